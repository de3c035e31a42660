// The paired forms of the samplers' per-sample arithmetic against the scalar expressions, bit
// for bit, on varied input: projective points with every kind of denominator (tiny, negative,
// zero, not finite) and profile normalisations with odd lengths, values outside the bounds
// and spreads of every size.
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

namespace packed_kernel_test {

namespace {

using namespace native_test;
namespace packed = native::packed;

// Comparing bits tells 0.0 from -0.0, which == does not. Two NaNs count as equal whatever their
// sign or payload.
bool same(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (std::isnan(a) && std::isnan(b));
}

bool same(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

// The caller passes the denominator w separately from u and v, so the test can replace it with
// values that the matrix would hardly ever produce.
TEST(PackedKernel, ProjectionMatchesScalar) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> entry(-800.0, 800.0), unit(-0.3, 1.3), tiny(-1e-9, 1e-9);
  constexpr double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> odd_w = {0.0, -0.0, 1e-300, -1e-300, 5e-324, inf, -inf,
                                     std::numeric_limits<double>::quiet_NaN(), 1e300, 1.0};
  for (int t = 0; t < 400; ++t) {
    std::array<double, 9> m{};
    for (double& e : m) e = entry(rng);
    // With this last row w is exactly 1 for all points.
    if (t % 5 == 0) m[6] = m[7] = 0.0, m[8] = 1.0;  // affine
    // One entry becomes infinite for odd t and NaN for even t: t = 7 sets m[7] to infinity, t = 14
    // sets m[5] to NaN. This comes after the affine step, so it can also spoil an affine row.
    if (t % 7 == 0) m[t % 9] = t % 2 ? inf : std::numeric_limits<double>::quiet_NaN();
    const packed::Projection projection(m);
    for (int k = 0; k < 200; ++k) {
      const double u = unit(rng), v = unit(rng);
      double w = m[6] * u + m[7] * v + m[8];
      if (k % 9 == 0) w = tiny(rng);
      // This overrides the tiny value when both conditions hold, as at k = 0. As k / 13 runs from
      // 0 to 15, each matrix meets all ten odd denominators.
      if (k % 13 == 0) w = odd_w[static_cast<std::size_t>(k / 13) % odd_w.size()];
      const packed::Pair a = projection.at(u, v, w), b = projection.plain(u, v, w);
      ASSERT_TRUE(same(a.x, b.x) && same(a.y, b.y)) << t << " " << k;
    }
  }
}

TEST(PackedKernel, NormalisationMatchesScalar) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> value(-20.0f, 275.0f);
  // Odd lengths leave one element over after the pairs, and length 0 must write nothing.
  for (std::size_t n : {0u, 1u, 2u, 3u, 63u, 64u, 65u, 512u, 4097u}) {
    for (int t = 0; t < 20; ++t) {
      std::vector<float> from(n);
      for (float& v : from) v = value(rng);
      // The length guards keep these writes in range and apart: at n = 3 only the NaN is placed,
      // at index 1.
      if (n > 2) from[n / 2] = std::numeric_limits<float>::quiet_NaN();
      if (n > 3) from[1] = std::numeric_limits<float>::infinity(), from[2] = -0.0f;
      // The spread stays positive, from 0.5 at t = 1 to 576 at t = 17, so hi - lo is never zero.
      const double lo = value(rng), spread = t % 4 == 0 ? 8.0 : std::ldexp(1.0 + t, t % 9 - 3);
      const double hi = lo + spread;
      // The second call reads and writes the same array, so the function must load its inputs
      // before it overwrites them.
      std::vector<float> out(n), inplace = from;
      packed::normalise_dark_high(from.data(), out.data(), n, lo, hi);
      packed::normalise_dark_high(inplace.data(), inplace.data(), n, lo, hi);
      for (std::size_t i = 0; i < n; ++i) {
        // Dark values map high: with lo = 10 and hi = 18, a value of 12 gives 6 / 8 = 0.75. The
        // argument order matters for NaN: std::max(0.0, NaN) returns its first argument, so NaN
        // becomes 0.
        const float plain = static_cast<float>(std::min(1.0, std::max(0.0, (hi - from[i]) / (hi - lo))));
        ASSERT_TRUE(same(out[i], plain) && same(inplace[i], plain)) << n << " " << i;
      }
    }
  }
}

}  // namespace

}  // namespace packed_kernel_test
