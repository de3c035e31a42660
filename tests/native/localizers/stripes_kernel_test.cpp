// The stripe detector's magnitude tests from squares against the plain magnitudes: the
// source refinements' hypot_at_least against std::hypot, and the edge points' early refusal
// and acceptance (edge_rejected, edge_accepted) against the test they stand in front of, with either magnitude the
// configurations take, on varied gradients: integer, sixteenths and 256ths of a level (the
// gradient planes' values), arbitrary, and points within a few units in the last place of
// each boundary.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "native-core/localizers/stripes.hpp"
#include "tests/native/fixtures.hpp"

namespace stripes_kernel_test {

namespace {

using namespace native_test;
namespace stripes = native::stripes;

bool plain_edge(double m, double p) { return m > 18.0 && p > 0.85 * m; }

TEST(StripesKernel, MagnitudeTestsMatchPlainMagnitudes) {
  std::mt19937_64 rng(23);
  std::uniform_real_distribution<double> component(-300.0, 300.0), angle(0.0, std::numbers::pi);
  for (int i = 0; i < 600000; ++i) {
    double a = component(rng), b = component(rng);
    switch (i % 4) {
      case 0: a = std::round(a), b = std::round(b); break;
      case 1: a = std::round(a * 16) / 16, b = std::round(b * 16) / 16; break;
      case 2: a = static_cast<float>(std::round(a * 4096) / 4096), b = static_cast<float>(b); break;
      default: a /= 10, b /= 10; break;
    }
    for (const double limit : {18.0, 1.0, 76.0})
      ASSERT_EQ(stripes::hypot_at_least(a, b, limit), std::hypot(a, b) >= limit) << a << " " << b << " " << limit;
    const double t = angle(rng);
    const double p = std::fabs(a * std::cos(t) + b * std::sin(t));
    if (stripes::edge_rejected(a, b, p)) {
      ASSERT_FALSE(plain_edge(std::hypot(a, b), p)) << a << " " << b << " " << p;
      ASSERT_FALSE(plain_edge(std::sqrt(a * a + b * b), p)) << a << " " << b << " " << p;
    }
    if (stripes::edge_accepted(a, b, p)) {
      ASSERT_TRUE(plain_edge(std::hypot(a, b), p)) << a << " " << b << " " << p;
      ASSERT_TRUE(plain_edge(std::sqrt(a * a + b * b), p)) << a << " " << b << " " << p;
    }
  }
}

TEST(StripesKernel, MagnitudeTestsAtTheirBoundaries) {
  std::mt19937_64 rng(29);
  std::uniform_real_distribution<double> angle(0.0, 2 * std::numbers::pi);
  for (int i = 0; i < 20000; ++i) {
    const double t = angle(rng);
    // A gradient of magnitude a few units in the last place around 18.
    double r = 18.0;
    for (int k = 0; k < 8; ++k) r = std::nextafter(r, 0.0);
    for (int k = 0; k < 16; ++k, r = std::nextafter(r, INFINITY)) {
      const double a = r * std::cos(t), b = r * std::sin(t);
      ASSERT_EQ(stripes::hypot_at_least(a, b, 18.0), std::hypot(a, b) >= 18.0) << a << " " << b;
      // A projection around 0.85 of the magnitude.
      const double m = std::hypot(a, b);
      double p = 0.85 * m;
      for (int k2 = 0; k2 < 4; ++k2) p = std::nextafter(p, 0.0);
      for (int k2 = 0; k2 < 8; ++k2, p = std::nextafter(p, INFINITY)) {
        if (stripes::edge_rejected(a, b, p)) {
          ASSERT_FALSE(plain_edge(m, p));
          ASSERT_FALSE(plain_edge(std::sqrt(a * a + b * b), p));
        }
        if (stripes::edge_accepted(a, b, p)) {
          ASSERT_TRUE(plain_edge(m, p));
          ASSERT_TRUE(plain_edge(std::sqrt(a * a + b * b), p));
        }
      }
      // A projection of the whole magnitude, at the magnitude's boundary.
      if (stripes::edge_accepted(a, b, m)) {
        ASSERT_TRUE(plain_edge(m, m));
        ASSERT_TRUE(plain_edge(std::sqrt(a * a + b * b), m));
      }
    }
  }
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  for (const double a : {0.0, -0.0, 18.0, -18.0, inf, -inf, nan})
    for (const double b : {0.0, 17.999, 18.0, inf, nan})
      EXPECT_EQ(stripes::hypot_at_least(a, b, 18.0), std::hypot(a, b) >= 18.0) << a << " " << b;
  // Clear cases are refused; the edge a clear edge.
  EXPECT_TRUE(stripes::edge_rejected(10.0, 10.0, 14.0));   // magnitude 14.1
  EXPECT_TRUE(stripes::edge_rejected(30.0, 30.0, 30.0));   // projection 0.71 of the magnitude
  EXPECT_FALSE(stripes::edge_rejected(30.0, 0.0, 29.0));
  EXPECT_TRUE(stripes::edge_accepted(30.0, 0.0, 29.0));
  EXPECT_FALSE(stripes::edge_accepted(30.0, 30.0, 30.0));
  EXPECT_FALSE(stripes::edge_accepted(12.0, 12.0, 16.9));  // magnitude 16.97
}

}  // namespace

}  // namespace stripes_kernel_test
