// The shear refinement's alignment test from squares (shear::aligned_edge) against the plain
// quotient, on varied gradients: integer and fractional components, every direction, norms
// below and around one, and projections within a few units in the last place of the 0.86
// boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "native-core/native.hpp"
#include "native-core/localizers/shear.hpp"
#include "tests/native/fixtures.hpp"

namespace shear_kernel_test {

namespace {

using namespace native_test;

bool plain(double pr, double n2) { return pr / std::max(std::sqrt(n2), 1.0) >= 0.86; }

TEST(ShearKernel, AlignedEdgeMatchesQuotient) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> angle(0.0, std::numbers::pi), component(-1020.0, 1020.0),
      small(-2.5, 2.5);
  for (int i = 0; i < 400000; ++i) {
    double gx = component(rng), gy = component(rng);
    if (i % 3 == 0) gx = std::round(gx), gy = std::round(gy);
    if (i % 11 == 0) gx = small(rng), gy = small(rng);
    const double a = angle(rng);
    const double nx = std::cos(a), ny = std::sin(a);
    const double pr = std::fabs(nx * gx + ny * gy);
    const double n2 = gx * gx + gy * gy;
    ASSERT_EQ(native::shear::aligned_edge(pr, n2), plain(pr, n2)) << gx << " " << gy << " " << a;
    // At the boundary itself, a few units in the last place either way.
    double edge = 0.86 * std::max(std::sqrt(n2), 1.0);
    for (int k = 0; k < 6; ++k) edge = std::nextafter(edge, 0.0);
    for (int k = 0; k < 12; ++k, edge = std::nextafter(edge, INFINITY))
      ASSERT_EQ(native::shear::aligned_edge(edge, n2), plain(edge, n2)) << edge << " " << n2;
  }
  for (const double n2 : {0.0, 0.5, 1.0, 3.999, 4.0, 4.001})
    for (const double pr : {0.0, 0.5, 0.86, 0.9, 1.0, 1.72, 1.8, 2.0})
      EXPECT_EQ(native::shear::aligned_edge(pr, n2), plain(pr, n2)) << pr << " " << n2;
}

}  // namespace

}  // namespace shear_kernel_test
