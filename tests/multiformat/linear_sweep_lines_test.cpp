// The sweep's diagonal scan lines: where each line enters and leaves the image. The direct
// line-rectangle computation must pick exactly the steps a walk along the whole line picks,
// on thin and square images, so that every line samples the same pixels as before.
#include <gtest/gtest.h>
#include <zint.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/numeric.hpp"
#include "multiformat/linear/sweep.hpp"
#include "testkit/distort.hpp"
#include "testkit/render.hpp"

namespace linear_sweep_lines_test {

namespace {

using namespace barcode_multiformat;
namespace tk = quorvel::testkit;
using Steps = std::optional<std::pair<std::size_t, std::size_t>>;

// The walk over every step of the line, testing each pixel (the sweep's former search).
Steps walked(const linear::ScanLine& line, std::size_t steps, std::size_t width, std::size_t height) {
  const auto iw = static_cast<long long>(width), ih = static_cast<long long>(height);
  std::size_t first = steps + 1, last = 0;
  for (std::size_t k = 0; k <= steps; ++k) {
    const long long x = line.x(k), y = line.y(k);
    if (x < 0 || y < 0 || x >= iw || y >= ih) continue;
    if (first > steps) first = k;
    last = k;
  }
  if (first > steps) return std::nullopt;
  return std::pair{first, last};
}

struct Family {
  double tmin = 0, dmin = 0, dmax = 0;
  std::size_t steps = 0;
  double c = 1, s = 0;
};

// The lines of one sweep angle over a width x height image, computed as the sweep does.
Family family(double degrees, std::size_t width, std::size_t height) {
  const double theta = degrees * std::numbers::pi / 180.0;
  Family f;
  f.c = std::cos(theta), f.s = std::sin(theta);
  const double w1 = static_cast<double>(width - 1), h1 = static_cast<double>(height - 1);
  const double cx[4] = {0.0, w1, 0.0, w1}, cy[4] = {0.0, 0.0, h1, h1};
  double tmin = 0, tmax = 0, dmin = 0, dmax = 0;
  for (int k = 0; k < 4; ++k) {
    const double t = cx[k] * f.c + cy[k] * f.s, d = -cx[k] * f.s + cy[k] * f.c;
    if (k == 0 || t < tmin) tmin = t;
    if (k == 0 || t > tmax) tmax = t;
    if (k == 0 || d < dmin) dmin = d;
    if (k == 0 || d > dmax) dmax = d;
  }
  f.tmin = tmin, f.dmin = dmin, f.dmax = dmax;
  f.steps = quorvel::numeric::saturate<std::size_t>(std::ceil(tmax - tmin));
  return f;
}

TEST(LinearSweepLines, InsideStepsMatchTheWalkOnThinAndSquareImages) {
  const std::pair<std::size_t, std::size_t> sizes[] = {
      {3, 3},   {40, 3},  {3, 40},  {600, 3},  {3, 600},  {1025, 4},  {5, 901},
      {1, 500}, {500, 1}, {64, 64}, {97, 61},  {61, 97},  {160, 120}, {120, 160},
  };
  const double angles[] = {45.0, -45.0, 22.5, -22.5, 67.5, -67.5, 89.9, -0.1};
  std::size_t lines = 0, inside = 0;
  for (const auto& [width, height] : sizes) {
    for (const double degrees : angles) {
      const Family f = family(degrees, width, height);
      // The sweep's own lines (spacing 2 and 3, from half a spacing in), and lines on a finer
      // grid that run along corners and just outside the image.
      std::vector<double> ds;
      for (const double spacing : {2.0, 3.0})
        for (double d = f.dmin + std::min((f.dmax - f.dmin) / 2.0, spacing / 2.0); d <= f.dmax; d += spacing)
          ds.push_back(d);
      for (double d = f.dmin - 3.0; d <= f.dmax + 3.0; d += 0.37) ds.push_back(d);
      for (const double d : ds) {
        const linear::ScanLine line{f.tmin, f.c, f.s, d};
        const Steps want = walked(line, f.steps, width, height);
        const Steps got = linear::inside_steps(line, f.steps, width, height);
        ++lines;
        inside += want.has_value();
        ASSERT_EQ(got, want) << width << "x" << height << " at " << degrees << " degrees, d = " << d;
      }
    }
  }
  // Most lines cross the image; the table is not vacuous.
  EXPECT_GT(inside, lines / 2);
}

TEST(LinearSweepLines, InsideStepsAtTheEdgesOfTheStepRange) {
  // Lines whose inside run touches step 0 or the last step, or is a single step, and lines
  // that miss the image by a hair.
  const double c = std::cos(std::numbers::pi / 4), s = std::sin(std::numbers::pi / 4);
  struct Case {
    double tmin, d;
    std::size_t steps, width, height;
  };
  const Case cases[] = {
      {0.0, 0.0, 0, 1, 1},        {0.0, 0.0, 10, 1, 1},      {-5.0, 0.0, 3, 8, 8},
      {0.0, 0.0, 100, 8, 8},      {0.0, 0.36, 50, 3, 3},     {0.0, -0.36, 50, 3, 3},
      {0.0, 2.2, 50, 3, 3},       {0.0, -2.2, 50, 3, 3},     {10.0, 0.0, 40, 3, 3},
      {-100.0, 0.0, 80, 3, 3},    {-1e6, 3.0, 3000000, 7, 5}, {0.0, 0.0, 0, 0, 5},
  };
  for (const Case& k : cases) {
    const linear::ScanLine line{k.tmin, c, s, k.d};
    const Steps want = k.width == 0 ? std::nullopt : walked(line, k.steps, k.width, k.height);
    EXPECT_EQ(linear::inside_steps(line, k.steps, k.width, k.height), want)
        << "tmin " << k.tmin << " d " << k.d << " steps " << k.steps << " " << k.width << "x" << k.height;
  }
}

// A thin strip of one Code 128 row, repeated across the short side.
std::vector<std::uint8_t> strip(std::size_t length, std::size_t across, bool wide) {
  tk::RenderOptions o;
  o.symbology = BARCODE_CODE128;
  o.data = "STRIP-7";
  o.scale = 2;
  const auto symbol = tk::render(o);
  EXPECT_TRUE(symbol);
  std::vector<std::uint8_t> pixels(length * across, 255);
  if (!symbol || symbol->width > length) return pixels;
  const std::size_t at = (length - symbol->width) / 2;
  for (std::size_t i = 0; i < symbol->width; ++i)
    for (std::size_t j = 0; j < across; ++j) {
      const std::uint8_t v = symbol->at(i, symbol->height / 2);
      pixels[wide ? j * length + at + i : (at + i) * across + j] = v;
    }
  return pixels;
}

TEST(LinearSweepLines, ThinImagesAreSweptAndRead) {
  // Both orientations, every effort: the strip is read, and the sweep visits its lines.
  for (const bool wide : {true, false}) {
    const std::size_t length = 3000, across = 3;
    const auto pixels = strip(length, across, wide);
    const std::size_t width = wide ? length : across, height = wide ? across : length;
    for (const std::size_t effort : {0u, 1u, 2u}) {
      regions::Regions regions;
      const auto r = linear::sweep(pixels, width, height, 0x10, effort, regions);
      EXPECT_GT(r.lines, 0u);
      ASSERT_EQ(r.accepted.size(), 1u) << (wide ? "wide" : "tall") << " effort " << effort;
      EXPECT_EQ(r.accepted[0].text, "STRIP-7");
    }
  }
}

}  // namespace

}  // namespace linear_sweep_lines_test
