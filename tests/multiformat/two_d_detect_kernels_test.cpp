// The 2D detectors' faster helpers against plain forms written here: the inline bit count
// against std::popcount, and the convex hull's key sort against a hull built with a plain
// comparison sort, on random input with repeats, signed zeros, infinities and NaNs.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "common/bit_count.hpp"
#include "multiformat/dm_detect/geometry.hpp"

namespace bm = barcode_multiformat;
namespace dd = barcode_multiformat::dm_detect;

namespace {

TEST(TwoDDetectKernels, BitCountMatchesPopcount) {
  std::mt19937 rng(7);
  std::vector<std::uint32_t> words = {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x55555555u, 0xAAAAAAAAu};
  for (int i = 0; i < 20000; ++i) words.push_back(static_cast<std::uint32_t>(rng()) >> (rng() % 32));
  for (const std::uint32_t w : words)
    ASSERT_EQ(quorvel::bits::count_ones(w), static_cast<unsigned>(std::popcount(w))) << w;
}

std::int32_t plain_key(float v) {
  std::int32_t bits;
  std::memcpy(&bits, &v, 4);
  return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7FFFFFFF) : bits;
}

// The hull as the monotone chain over points sorted with a plain comparator.
std::vector<bm::PointF> plain_hull(std::vector<bm::PointF> points) {
  if (points.size() < 2) return points;
  std::stable_sort(points.begin(), points.end(), [](bm::PointF p, bm::PointF q) {
    if (plain_key(p.x) != plain_key(q.x)) return plain_key(p.x) < plain_key(q.x);
    return plain_key(p.y) < plain_key(q.y);
  });
  std::vector<bm::PointF> kept{points[0]};
  for (std::size_t i = 1; i < points.size(); ++i)
    if (!(points[i].x == kept.back().x && points[i].y == kept.back().y)) kept.push_back(points[i]);
  if (kept.size() < 4) return kept;
  std::vector<bm::PointF> chain;
  for (const bm::PointF p : kept) {
    while (chain.size() >= 2 && dd::turn(chain[chain.size() - 2], chain.back(), p) <= 0.0f) chain.pop_back();
    chain.push_back(p);
  }
  const std::size_t lower = chain.size();
  for (std::size_t i = kept.size() - 1; i-- > 0;) {
    while (chain.size() > lower && dd::turn(chain[chain.size() - 2], chain.back(), kept[i]) <= 0.0f) chain.pop_back();
    chain.push_back(kept[i]);
  }
  chain.pop_back();
  return chain;
}

bool same_bits(const std::vector<bm::PointF>& a, const std::vector<bm::PointF>& b) {
  if (a.size() != b.size()) return false;
  return a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(bm::PointF)) == 0;
}

TEST(TwoDDetectKernels, HullMatchesPlainSort) {
  std::mt19937 rng(11);
  const float specials[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN(), 1e-40f, -1e-40f};
  for (int round = 0; round < 3000; ++round) {
    const std::size_t n = rng() % 60;
    const int kind = round % 4;
    std::vector<bm::PointF> points;
    for (std::size_t i = 0; i < n; ++i) {
      auto coordinate = [&] {
        if (kind == 3 && rng() % 6 == 0) return specials[rng() % 8];
        // Few distinct values (many repeats and collinear runs), half pixels as outlines
        // give, or arbitrary floats of both signs.
        if (kind == 0) return static_cast<float>(rng() % 8) - 3.0f;
        if (kind == 1) return static_cast<float>(rng() % 200) + 0.5f;
        return std::uniform_real_distribution<float>(-1000.0f, 1000.0f)(rng);
      };
      const float x = coordinate();
      points.push_back({x, coordinate()});
      if (rng() % 5 == 0) points.push_back(points.back());
    }
    ASSERT_TRUE(same_bits(dd::hull(points), plain_hull(points))) << round;
  }
}

}  // namespace
