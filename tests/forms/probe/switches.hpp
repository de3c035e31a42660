#pragma once
// One native configuration's switches as its code is compiled: each switch of the switch
// table (tiers/table.hpp) by name, with its value (booleans as 0 and 1). Each configuration's
// probe (switches.cpp) is compiled against that configuration alone.
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel_forms {

struct SwitchesOutcome {
  std::string_view configuration;
  std::vector<std::pair<std::string_view, std::uint64_t>> switches;  // in the table's order
};

}  // namespace quorvel_forms
