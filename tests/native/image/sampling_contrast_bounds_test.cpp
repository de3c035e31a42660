// Contrast bounds against a full sort in the total order of floats, for lengths on both sides
// of the selection's stack buffer and values with ties, signed zeros, infinities and NaNs.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "native-core/decoders/contrast.hpp"
#include "native-core/image/scan.hpp"
#include "tests/native/fixtures.hpp"

namespace sampling_contrast_bounds_test {

namespace {

namespace sampling = native_test::native::sampling;

// Checks contrast_bounds against the elements at ranks 5n/100 and 95n/100 of a fully sorted copy.
// The order comes from total_order, which keeps the bits of a positive float as a signed integer
// and flips the low 31 bits of a negative one, so larger negative magnitudes sort lower: -0
// becomes -1, just below +0 at 0. Results are compared as bits, since NaN never equals itself and
// -0 equals +0.
std::int32_t total_order(float v) {
  const auto bits = std::bit_cast<std::int32_t>(v);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

TEST(ContrastBounds, SameValuesAsAFullSort) {
  std::mt19937 rng(5);
  const float specials[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN()};
  for (const std::size_t n : {64, 100, 512, 777, 2047, 2048, 2049, 3000}) {
    for (int round = 0; round < 20; ++round) {
      std::vector<float> values(n);
      for (float& v : values) {
        const unsigned kind = rng() % 10;
        v = kind == 0   ? specials[rng() % 6]
            : kind < 4  ? static_cast<float>(rng() % 8)  // ties
                        : std::uniform_real_distribution<float>(-300.0f, 300.0f)(rng);
      }
      // Copied first because the call below may reorder its input.
      std::vector<float> sorted = values;
      std::sort(sorted.begin(), sorted.end(), [](float a, float b) { return total_order(a) < total_order(b); });
      const auto [lo, hi] = sampling::contrast_bounds(values);
      // Integer division rounds the rank down: for 777 values the ranks are 38 and 738.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(lo), std::bit_cast<std::uint32_t>(sorted[5 * n / 100])) << n;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(hi), std::bit_cast<std::uint32_t>(sorted[95 * n / 100])) << n;
    }
  }
}

}  // namespace

}  // namespace sampling_contrast_bounds_test
