// The projection search's paired bin positions and shares against the scalar expressions, bit
// for bit, on varied input: angles all round the circle, points across boxes of every size,
// positions on whole bins, at zero (either sign) and just below 2^31, and weights from zero to
// large.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "native-core/native.hpp"
#include "native-core/image/packed.hpp"
#include "tests/native/fixtures.hpp"

namespace packed_bin_pair_kernel_test {

namespace {

using namespace native_test;
namespace packed = native::packed;

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

void expect_same(const packed::BinPair& pair, double x, double y, double m) {
  const packed::BinShares a = pair.at(x, y, m), b = pair.plain(x, y, m);
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(a.u[k], b.u[k]) << x << " " << y << " " << m << " lane " << k;
    ASSERT_TRUE(same_bits(a.low[k], b.low[k])) << x << " " << y << " " << m << " lane " << k;
    ASSERT_TRUE(same_bits(a.high[k], b.high[k])) << x << " " << y << " " << m << " lane " << k;
  }
}

TEST(BinPairKernel, MatchesScalarOnVariedPoints) {
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> angle(-4.0, 4.0), weight(0.0, 400.0), side(1.0, 3000.0);
  for (int t = 0; t < 300; ++t) {
    const double a0 = angle(rng), a1 = a0 + (t % 3 == 0 ? 0.0 : 0.0087 * (1 + t % 5));
    const double w = side(rng), hgt = side(rng);
    // Every point of the box lands at or above bin 0: the diagonal outweighs the most
    // negative coordinate sum.
    const double diagonal = std::hypot(w, hgt);
    const packed::BinPair pair(std::cos(a0), std::cos(a1), std::sin(a0), std::sin(a1), diagonal);
    std::uniform_real_distribution<double> px(0.0, w), py(0.0, hgt);
    for (int k = 0; k < 200; ++k) {
      const double m = k % 17 == 0 ? 0.0 : weight(rng);
      double x = px(rng), y = py(rng);
      if (k % 11 == 0) x = std::round(x), y = std::round(y);  // small integers: whole bins often
      expect_same(pair, x, y, m);
    }
    expect_same(pair, 0.0, 0.0, 1.0);
    expect_same(pair, w, hgt, 1e30);
  }
}

TEST(BinPairKernel, MatchesScalarAtTheEdges) {
  // Zero of either sign, whole positions, and positions just below 2^31; only inputs whose
  // positions the caller would accept (both in [0, 2^31)) are compared.
  struct Angles {
    double c0, c1, s0, s1, d;
  };
  const std::vector<Angles> table = {{-1.0, 1.0, -1.0, 0.0, -0.0},
                                     {1.0, 0.5, 0.0, 0.25, 0.0},
                                     {1.0, 1.0, 0.0, 0.0, 1073741822.0},
                                     {0.0, 1.0, 1.0, 0.0, 0.5},
                                     {-0.0, 0.0, -0.0, -1.0, 4.0}};
  int compared = 0;
  for (const Angles& a : table) {
    const packed::BinPair pair(a.c0, a.c1, a.s0, a.s1, a.d);
    for (const double x : {0.0, -0.0, 0.25, 0.5, 1.0, 1.5, 3.0})
      for (const double y : {0.0, -0.0, 0.5, 2.0})
        for (const double m : {0.0, 1.0, 0.1, std::numeric_limits<double>::max()}) {
          const double t0 = 2.0 * (x * a.c0 + y * a.s0 + a.d), t1 = 2.0 * (x * a.c1 + y * a.s1 + a.d);
          if (!(t0 >= 0.0 && t0 < 2147483648.0 && t1 >= 0.0 && t1 < 2147483648.0)) continue;
          expect_same(pair, x, y, m);
          ++compared;
        }
  }
  EXPECT_GT(compared, 100);
}

}  // namespace

}  // namespace packed_bin_pair_kernel_test
