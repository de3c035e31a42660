#pragma once
// Batteries on samples an earlier, not adjacent line already decoded take the kept decoder
// results: what one configuration's scanner gives that way against every battery decoded
// afresh, over the same segments of one region. Each configuration's probe (line_memo.cpp)
// is compiled against that configuration alone.
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/forms/probe/forms.hpp"

namespace quorvel_forms {

struct LineMemoInputs {
  Raster image;
  Corners quad{};
  std::uint32_t retail_mode = 1;  // short runs and peak passes when > 3
  bool local_signal = false, bias = false;
};

struct LineMemoOutcome {
  std::string_view configuration;
  std::string kept, fresh;     // observations, work counters and collector state as text
  bool repeat_seen = false;    // some battery read the samples of one before the last
  std::uint64_t batteries = 0;
};

}  // namespace quorvel_forms
