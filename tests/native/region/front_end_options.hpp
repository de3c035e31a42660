#pragma once
// The region scanner's options as the front end's retail pass passes them, for the tests
// that scan the way a library scan does.
#include <cstdint>

#include "native-core/region/region_scan.hpp"

namespace front_end_options_fixture {

inline ::QUORVEL_NATIVE_NS::region_scan::ScanOptions front_end_options(std::uint64_t mask) {
  ::QUORVEL_NATIVE_NS::region_scan::ScanOptions o;
  o.window_mask = mask;
  o.path_limit = 512;
  o.retry_limit = 8192;
  o.check_budget = 200'000;
  o.sample_budget = 2'000'000;
  o.plan_limit = 1024;
  o.switches = {true, true, true, true, false};
  return o;
}

}  // namespace front_end_options_fixture
