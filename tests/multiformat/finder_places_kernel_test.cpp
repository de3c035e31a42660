// The DataBar finder places of a run list against the place tests written out run by run:
// every bit of every place (possible finder, left and right half guards, wide middle), for
// lists from empty to several chunks long, runs near finder proportions and random ones,
// with zeros, infinities and NaNs among them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "multiformat/linear/databar.hpp"

namespace finder_places_kernel_test {

namespace db = barcode_multiformat::databar;

namespace {

std::uint8_t plain_place(const std::vector<float>& w, std::size_t at) {
  const std::size_t n = w.size();
  if (at + 5 > n) return 0;
  float total = 0.0f;
  for (std::size_t i = 0; i < 5; ++i) total += w[at + i];
  const float m = total / 15.0f;
  const auto near = [&](std::size_t k) { return std::fabs(w[k] - m) <= m; };
  if (!(m >= 0.65f) || !((near(at) && near(at + 1)) || (near(at + 3) && near(at + 4)))) return 0;
  const auto guard = [&](std::size_t k) { return std::fabs(w[k] - m) <= 0.65f * m; };
  std::uint8_t bits = db::finder_place;
  if (at >= 9 && at + 14 <= n && guard(at - 9) && guard(at + 13)) bits |= db::left_half_guards;
  if (at >= 10 && at + 15 <= n && guard(at - 10) && guard(at + 14) && guard(at - 9)) bits |= db::right_half_guards;
  if (!(w[at + 2] < 2.99f * m)) bits |= db::wide_middle;
  return bits;
}

}  // namespace

TEST(FinderPlacesKernel, EveryBitMatchesThePlainPlace) {
  std::mt19937 rng(37);
  std::uniform_real_distribution<float> any(0.0f, 9.0f);
  std::uniform_int_distribution<int> modules(1, 4);
  std::uniform_real_distribution<float> jitter(-0.4f, 0.4f);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 80; ++n) lengths.push_back(n);
  for (const std::size_t n : {255u, 256u, 257u, 258u, 259u, 260u, 270u, 511u, 512u, 513u, 1000u, 2051u})
    lengths.push_back(n);
  std::vector<std::uint8_t> places(3, 7);
  std::size_t kinds[4] = {};
  for (int round = 0; round < 6; ++round) {
    for (const std::size_t n : lengths) {
      std::vector<float> w(n);
      for (float& v : w) {
        v = round % 3 == 0 ? any(rng) : 1.3f * static_cast<float>(modules(rng)) + jitter(rng);
        if (round == 5 && rng() % 29 == 0) {
          const float odd[] = {0.0f, -0.0f, inf, nan, -1.0f};
          v = odd[rng() % 5];
        }
      }
      db::finder_places_into(w, places);
      ASSERT_EQ(places.size(), n);
      for (std::size_t at = 0; at < n; ++at) {
        const std::uint8_t expected = plain_place(w, at);
        ASSERT_EQ(places[at], expected) << "length " << n << " place " << at << " round " << round;
        for (int b = 0; b < 4; ++b) kinds[b] += (expected >> b) & 1;
      }
    }
  }
  for (const std::size_t k : kinds) EXPECT_GT(k, 20u);
}

}  // namespace finder_places_kernel_test
