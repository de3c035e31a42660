#pragma once
// The number of set bits of a 32-bit word without a library call: on a target without a
// population-count instruction std::popcount becomes a call into the compiler's runtime,
// which the detectors' per-position counts pay for on every test. The count is exact for
// every word (pairs, nibbles, then bytes summed by one multiply).
#include <cstdint>

namespace quorvel::bits {

constexpr unsigned count_ones(std::uint32_t x) {
  x = x - ((x >> 1) & 0x55555555u);
  x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0Fu;
  return static_cast<unsigned>((x * 0x01010101u) >> 24);
}

}  // namespace quorvel::bits
