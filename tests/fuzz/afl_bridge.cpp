// Coverage for AFL++ from g++'s -fsanitize-coverage=trace-pc: g++ calls
// __sanitizer_cov_trace_pc at every basic block; this hashes the block's address with the
// previous block's into the engine's shared edge map, as the engine's own instrumentation
// does. Linked only into campaign builds, together with the engine's run-time and driver.
#include <cstdint>

extern "C" {
extern std::uint8_t* __afl_area_ptr;
extern std::uint32_t __afl_map_size;
}

namespace {
thread_local std::uintptr_t previous = 0;
}

extern "C" __attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void
__sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  // Mix the address bits, so blocks a few bytes apart land far apart in the map.
  std::uintptr_t here = (pc ^ (pc >> 4) ^ (pc >> 12)) * 0x9E3779B1u;
  here = (here >> 8) & (__afl_map_size - 1);
  __afl_area_ptr[(here ^ previous) & (__afl_map_size - 1)]++;
  previous = here >> 1;
}
