// The low detector's band-angle search: coarse to fine over at most ten half-degree offsets,
// each measured on at most 2,048 edge points.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "tests/native/fixtures.hpp"

namespace stripes_band_angle_test {

namespace {

namespace stripes = native_test::native::stripes;
using stripes::EdgePoint;

constexpr double pi = std::numbers::pi;
constexpr double theta = 0.3;
constexpr std::size_t width = 600, height = 400;

double offset_angle(double k) { return theta + k * pi / 360.0; }

// Edge points of twelve unevenly spaced bars whose normal points at angle phi: `count`
// points, bar after bar along 200 pixels, each of magnitude m, around the image centre.
std::vector<EdgePoint> bars(double phi, double m, std::size_t count) {
  static constexpr double across[12] = {0, 7, 11, 20, 26, 35, 41, 50, 53, 62, 70, 75};
  std::vector<EdgePoint> out;
  const double c = std::cos(phi), s = std::sin(phi);
  for (std::size_t i = 0; i < count; ++i) {
    const double u = across[i % 12] - 37.5;
    const double v = 2.0 * static_cast<double>((i / 12) % 100) - 99.0;
    out.push_back({300.0 + u * c - v * s, 200.0 + u * s + v * c, m});
  }
  return out;
}

TEST(LowStripes, BandAngleSearchReachesEveryOffset) {
  // Where the bars' true offset lies: the stages walk there (or to the nearest end of the
  // range) through the coarse offsets, the outer ones and the neighbours of the best.
  struct Case {
    double truth;
    int found;
  } cases[] = {{0, 0},   {1, 1},   {-1, -1}, {2, 2},   {3, 3},    {-5, -5},  {4, 4},
               {7, 7},   {9, 9},   {-9, -9}, {10, 10}, {-10, -10}, {12, 10}, {-13, -10},
               {0.2, 0}, {8.8, 9}};
  for (const Case& c : cases) {
    const auto points = bars(offset_angle(c.truth), 30.0, 1200);
    const auto r = stripes::coarse_to_fine_band_angle(theta, points, width, height);
    EXPECT_EQ(r.offset, c.found) << c.truth;
    EXPECT_EQ(r.angle, offset_angle(c.found)) << c.truth;
  }
}

TEST(LowStripes, BandAngleSearchStepsOverMoreThan2048Points) {
  // Even indices: bars at offset 0; odd indices: much stronger bars at offset 2. With 2,048
  // points every point counts and the strong bars win; one point more makes the step 2 and
  // only the even points (0, 2, ..., 2,048) count.
  const auto weak = bars(offset_angle(0), 20.0, 1025);
  const auto strong = bars(offset_angle(2), 200.0, 1024);
  std::vector<EdgePoint> points;
  for (std::size_t i = 0; i < 1024; ++i) {
    points.push_back(weak[i]);
    points.push_back(strong[i]);
  }
  ASSERT_EQ(points.size(), 2048u);
  EXPECT_EQ(stripes::coarse_to_fine_band_angle(theta, points, width, height).offset, 2);
  points.push_back(weak[1024]);
  EXPECT_EQ(stripes::coarse_to_fine_band_angle(theta, points, width, height).offset, 0);
  // A single point still gives an angle (its one bin pair is the energy).
  const std::vector<EdgePoint> one(points.begin(), points.begin() + 1);
  EXPECT_TRUE(std::isfinite(stripes::coarse_to_fine_band_angle(theta, one, width, height).angle));
}

}  // namespace

}  // namespace stripes_band_angle_test
