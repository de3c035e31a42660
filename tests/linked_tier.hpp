#pragma once
// The constants of the tier whose internal archive a front-end test program links, read at run
// time. The test sources that reach the library only through its C interface take them from
// here instead of the tier header, so they are compiled once and linked into every tier's
// program; linked_tier.cpp, compiled per tier, is the one file that reads the header.
#include <cstdint>
#include <string_view>

namespace quorvel::test {

struct LinkedTier {
  std::int32_t code = 0;
  std::string_view name{};
  bool has_recovery_stage = false;
  std::uint32_t linear_effort = 0;
  bool native_retail_pass = false;
};

const LinkedTier& linked_tier();

}  // namespace quorvel::test
