// The transition offsets of bit rows against the sample-by-sample walk: rows of every
// change density (none, every sample, random), short ones around the block size and long
// ones, written over a buffer that holds more than the result.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "multiformat/binarization.hpp"

namespace transition_kernel_test {

TEST(TransitionKernel, OffsetsMatchTheSampleWalkAtEveryDensity) {
  std::mt19937 rng(47);
  std::vector<std::size_t> out(5000, 9);
  for (int trial = 0; trial < 400; ++trial) {
    const std::size_t n = trial < 80 ? static_cast<std::size_t>(trial) : 100 + rng() % 3000;
    const unsigned density = static_cast<unsigned>(trial % 6);  // 0: none, 5: every sample
    std::vector<std::uint8_t> bits(n);
    std::uint8_t value = static_cast<std::uint8_t>(rng() % 2);
    for (std::size_t i = 0; i < n; ++i) {
      const bool change = density == 5 || (density > 0 && rng() % 8 < 2 * density);
      if (change) value = static_cast<std::uint8_t>(1 - value);
      bits[i] = value;
    }
    std::vector<std::size_t> expected{0};
    for (std::size_t j = 1; j < n; ++j)
      if (bits[j] != bits[j - 1]) expected.push_back(j);
    if (n > 0) expected.push_back(n);
    barcode_multiformat::transition_offsets_into(bits, out);
    ASSERT_EQ(out, expected) << "trial " << trial << " length " << n;
  }
}

}  // namespace transition_kernel_test
