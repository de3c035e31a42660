// The stripe measurement's fast forms against their plain ones: the edge test of a row of
// pixels (gradients and tests four and two at a time) against each pixel's gradient and the
// scalar test, which itself matches the plain magnitude test, on planes of whole levels, of
// 256ths of a level and of arbitrary floats, in single and double precision, with steps of
// heights around the test's boundaries and rows of every length up to 8; and the projection
// searches and band refinement over packed edge pixels against the same over EdgePoints.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "native-core/localizers/stripes.hpp"
#include "native-core/localizers/stripes_steps.hpp"
#include "tests/native/fixtures.hpp"

namespace stripes_steps_kernel_test {

namespace {

using namespace native_test;
namespace stripes = native::stripes;
namespace steps = native::stripes::steps;

steps::Grid plane(std::size_t dw, std::size_t dh, int kind, bool in_double, std::mt19937_64& rng) {
  steps::Grid g;
  g.dw = dw, g.dh = dh, g.in_double = in_double;
  g.values.allocate(dw * dh);
  std::uniform_real_distribution<double> level(0.0, 255.0), unit(0.0, 1.0);
  // Heights of steps around 18 (a vertical step of height d has the gradient (d, 0)) and
  // around the alignment's boundary.
  const double heights[] = {18.0, 18.0 + 1.0 / 256, 18.0 - 1.0 / 256, 17.0, 19.0, 25.5, 21.1875};
  for (std::size_t y = 0; y < dh; ++y)
    for (std::size_t x = 0; x < dw; ++x) {
      double v = level(rng);
      switch (kind) {
        case 0: v = std::round(v); break;
        case 1: v = std::round(v * 256) / 256; break;
        case 2: break;
        default: {
          // Tilted steps: bars whose edges give gradients of every direction near the bounds.
          const double h = heights[(x / 5 + y / 7) % std::size(heights)];
          v = (x + y / 3) % 6 < 3 ? 40.0 : 40.0 + h;
          if (unit(rng) < 0.2) v += std::round(unit(rng) * 4) / 256;
        }
      }
      g.values.data()[y * dw + x] = static_cast<float>(v);
    }
  return g;
}

TEST(StripesEdgesKernel, EdgeRowsMatchThePixelTest) {
  std::mt19937_64 rng(31);
  std::uniform_real_distribution<double> angle(-std::numbers::pi, std::numbers::pi);
  std::size_t edges = 0, tested = 0;
  for (int kind = 0; kind < 4; ++kind)
    for (const bool in_double : {false, true}) {
      const steps::Grid g = plane(37, 23, kind, in_double, rng);
      for (int trial = 0; trial < 40; ++trial) {
        const double t = angle(rng);
        const double ct = std::cos(t), st = std::sin(t);
        for (std::size_t y = 1; y + 1 < g.dh; ++y)
          for (std::size_t x0 = 1; x0 + 1 < g.dw; ++x0)
            for (std::size_t n = 1; n <= 8 && x0 + n + 1 <= g.dw; ++n) {
              unsigned expected = 0;
              float ra[8], rb[8];
              ASSERT_TRUE(steps::row_gradients(g, y, x0, x0 + n, ra, rb));
              for (std::size_t k = 0; k < n; ++k) {
                const auto [a, b] = g.gradient(x0 + k, y);
                // The same floats, bit for bit.
                ASSERT_EQ(std::bit_cast<std::uint32_t>(ra[k]), std::bit_cast<std::uint32_t>(a)) << x0 + k << " " << y;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(rb[k]), std::bit_cast<std::uint32_t>(b)) << x0 + k << " " << y;
                const bool edge = stripes::edge_pixel(a, b, ct, st);
                // The scalar test is the plain one with either magnitude where those agree.
                const double p = std::fabs(a * ct + b * st);
                const double mh = std::hypot(double{a}, double{b});
                const double ms = std::sqrt(double{a} * a + double{b} * b);
                const bool ph = mh > 18.0 && p > 0.85 * mh, ps = ms > 18.0 && p > 0.85 * ms;
                if (ph == ps) {
                  EXPECT_EQ(edge, ph) << a << " " << b << " " << t;
                }
                expected |= static_cast<unsigned>(edge) << k;
              }
              ASSERT_EQ(steps::edge_row(g, y, x0, x0 + n, ct, st), expected)
                  << kind << " " << in_double << " " << y << " " << x0 << " " << n << " " << t;
              edges += static_cast<std::size_t>(__builtin_popcount(expected)), tested += n;
            }
      }
    }
  // Both outcomes are well represented.
  EXPECT_GT(edges, tested / 20);
  EXPECT_LT(edges, tested - tested / 20);
  // Rows on or over the border test nothing.
  std::mt19937_64 rng2(1);
  const steps::Grid g = plane(12, 6, 3, false, rng2);
  EXPECT_EQ(steps::edge_row(g, 0, 1, 5, 1.0, 0.0), 0u);
  EXPECT_EQ(steps::edge_row(g, 5, 1, 5, 1.0, 0.0), 0u);
  EXPECT_EQ(steps::edge_row(g, 2, 0, 5, 1.0, 0.0), 0u);
  EXPECT_EQ(steps::edge_row(g, 2, 4, 12, 1.0, 0.0), 0u);
  EXPECT_EQ(steps::edge_row(g, 2, 1, 10, 1.0, 0.0), 0u);  // more than 8 pixels
  float a[8], b[8];
  EXPECT_FALSE(steps::row_gradients(g, 0, 1, 5, a, b));
  EXPECT_FALSE(steps::row_gradients(g, 2, 4, 12, a, b));
  EXPECT_FALSE(steps::row_gradients(g, 2, 1, 5, std::span(a, 3), b));
}

TEST(StripesEdgesKernel, PackedPointsSearchAsEdgePoints) {
  std::mt19937_64 rng(37);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const std::size_t dw = 300, dh = 200;
  std::mt19937_64 plane_rng(3);
  steps::Grid g = plane(dw, dh, 3, false, plane_rng);
  g.sx = 2.5, g.sy = 2.5;
  std::size_t refined = 0;
  for (const std::size_t count : {1u, 100u, 2047u, 2049u, 5000u})
    for (const double phi : {0.3, -1.2, 1.55}) {
      // Edge pixels along bars at phi, with scatter, their magnitudes arbitrary.
      std::vector<std::uint32_t> pixels;
      std::vector<double> magnitudes;
      std::vector<stripes::EdgePoint> points;
      const double c = std::cos(phi), s = std::sin(phi);
      for (std::size_t i = 0; i < count; ++i) {
        const double u = std::floor(unit(rng) * 12) * 5 + unit(rng), v = (unit(rng) - 0.5) * 80;
        const std::size_t x = static_cast<std::size_t>(std::clamp(150 + u * c - v * s, 1.0, dw - 2.0));
        const std::size_t y = static_cast<std::size_t>(std::clamp(100 + u * s + v * c, 1.0, dh - 2.0));
        const double m = 18 + unit(rng) * 200;
        pixels.push_back(static_cast<std::uint32_t>(x | y << 16));
        magnitudes.push_back(m);
        points.push_back({static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5, m});
      }
      for (const double theta : {phi, phi + 0.02, phi - 0.05}) {
        const steps::BandAngles plain = steps::band_angles(theta, points, dw, dh);
        const steps::BandAngles packed = steps::band_angles(theta, pixels, magnitudes, dw, dh);
        EXPECT_EQ(plain.coarse.angle, packed.coarse.angle);
        EXPECT_EQ(plain.coarse.offset, packed.coarse.offset);
        EXPECT_EQ(plain.full.angle, packed.full.angle);
        EXPECT_EQ(plain.full.offset, packed.full.offset);
        EXPECT_EQ(plain.coarse.offset, stripes::coarse_to_fine_band_angle(theta, points, dw, dh).offset);
        for (const auto& [vlo, vhi] : {std::pair{-40.0, 40.0}, std::pair{-10.0, 25.0}}) {
          const double v0 = 100 * c - 150 * s;  // the centre's v at phi
          const auto a = steps::refine_band_angle(theta, points, g, v0 + vlo, v0 + vhi);
          const auto b = steps::refine_band_angle(theta, pixels, magnitudes, g, v0 + vlo, v0 + vhi);
          ASSERT_EQ(a.has_value(), b.has_value());
          if (!a) continue;
          ++refined;
          EXPECT_EQ(a->score, b->score);
          for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(a->quad.corners[k].x, b->quad.corners[k].x);
            EXPECT_EQ(a->quad.corners[k].y, b->quad.corners[k].y);
          }
        }
      }
    }
  EXPECT_GT(refined, 0u);
  // Lists of different lengths are refused.
  const std::vector<std::uint32_t> two = {1 | 1 << 16, 2 | 1 << 16};
  const std::vector<double> one = {30.0};
  EXPECT_FALSE(steps::refine_band_angle(0.0, two, one, g, -10, 10).has_value());
}

}  // namespace

}  // namespace stripes_steps_kernel_test
