// The adaptive row threshold against its plain form (each sample's clipped window summed
// afresh) on rows of every length around the window: shorter than the radius, about one and
// two windows long, and long, for radii up to and past the widest one counted in lanes, on
// flat, barred and noisy rows. Each row is appended after what the buffer already holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "multiformat/binarization.hpp"

namespace adaptive_edges_kernel_test {

namespace {

std::vector<std::uint8_t> plain_adaptive(const std::vector<std::uint8_t>& row, std::size_t radius) {
  const std::size_t n = row.size();
  const std::size_t r = std::min(radius, n);
  std::vector<std::uint8_t> out(n);
  for (std::size_t x = 0; x < n; ++x) {
    const std::size_t lo = x >= r ? x - r : 0, hi = std::min(n - 1, x + r);
    std::uint64_t sum = 0;
    for (std::size_t k = lo; k <= hi; ++k) sum += row[k];
    out[x] = (std::uint64_t{row[x]} + 3) * (hi - lo + 1) < sum ? 1 : 0;
  }
  return out;
}

}  // namespace

TEST(AdaptiveEdgesKernel, EveryLengthAroundTheWindowMatchesThePlainForm) {
  std::mt19937 rng(53);
  for (const std::size_t radius : {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{24}, std::size_t{63},
                                   std::size_t{64}, std::size_t{65}}) {
    std::vector<std::size_t> lengths;
    for (std::size_t n = 1; n <= 2 * radius + 40; ++n) lengths.push_back(n);
    lengths.push_back(1000 + rng() % 50);
    for (const std::size_t n : lengths) {
      for (int kind = 0; kind < 3; ++kind) {
        std::vector<std::uint8_t> row(n);
        const std::size_t bar = 1 + rng() % 12;
        for (std::size_t i = 0; i < n; ++i) {
          if (kind == 0) row[i] = (i / bar) % 2 ? 230 : 20;
          else if (kind == 1) row[i] = static_cast<std::uint8_t>(rng());
          else row[i] = static_cast<std::uint8_t>(std::clamp<int>(((i / bar) % 2 ? 200 : 60) + static_cast<int>(rng() % 61) - 30, 0, 255));
        }
        std::vector<std::uint8_t> out{4, 4, 4};
        barcode_multiformat::adaptive_threshold_into(row, radius, out);
        std::vector<std::uint8_t> expected{4, 4, 4};
        const auto plain = plain_adaptive(row, radius);
        expected.insert(expected.end(), plain.begin(), plain.end());
        ASSERT_EQ(out, expected) << "radius " << radius << " length " << n << " kind " << kind;
      }
    }
  }
}

}  // namespace adaptive_edges_kernel_test
