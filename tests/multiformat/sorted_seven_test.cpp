// The sorting network of the Codabar reader against std::sort: every 0/1 input (which
// decides whether a network sorts at all), random widths with ties, and the inputs that
// take the std::sort path (zeros of both signs, NaN).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include "multiformat/linear/decoders.hpp"

namespace sorted_seven_test {

namespace bl = barcode_multiformat::linear;

namespace {

std::array<float, 7> plain_sorted(const std::array<float, 7>& in) {
  std::array<float, 7> out = in;
  std::sort(out.begin(), out.end());
  return out;
}

void expect_same_bits(const std::array<float, 7>& in) {
  const auto fast = bl::sorted_seven(in);
  const auto plain = plain_sorted(in);
  for (std::size_t i = 0; i < 7; ++i)
    ASSERT_EQ(std::bit_cast<std::uint32_t>(fast[i]), std::bit_cast<std::uint32_t>(plain[i])) << i;
}

TEST(SortedSeven, SortsEveryZeroOneInput) {
  for (unsigned bits = 0; bits < 128; ++bits) {
    std::array<float, 7> in{};
    for (std::size_t i = 0; i < 7; ++i) in[i] = (bits >> i) & 1 ? 2.0f : 1.0f;
    expect_same_bits(in);
  }
}

TEST(SortedSeven, MatchesStdSortOnRandomWidths) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> width(0.01f, 12.0f);
  std::uniform_int_distribution<int> small(1, 4);
  for (int trial = 0; trial < 20000; ++trial) {
    std::array<float, 7> in{};
    for (float& w : in) w = trial % 2 == 0 ? width(rng) : static_cast<float>(small(rng));
    if (trial % 5 == 0) in[static_cast<std::size_t>(trial) % 7] = INFINITY;
    expect_same_bits(in);
  }
  for (const float odd : {0.0f, -0.0f, NAN}) {
    std::array<float, 7> in{3.0f, 1.0f, 2.0f, 5.0f, 4.0f, 0.5f, 6.0f};
    in[3] = odd;
    expect_same_bits(in);
  }
}

}  // namespace

}  // namespace sorted_seven_test
