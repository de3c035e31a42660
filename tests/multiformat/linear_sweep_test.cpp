// The scan-line sweep with its grouping and acceptance, on rendered retail symbols.
#include <gtest/gtest.h>
#include <zint.h>

#include <cmath>
#include <string>
#include <vector>

#include "multiformat/linear/sweep.hpp"
#include "testkit/distort.hpp"
#include "testkit/render.hpp"
#include "testkit/retail_symbols.hpp"
#include "testkit/scan.hpp"

namespace linear_sweep_test {

namespace {

using namespace barcode_multiformat;
namespace tk = quorvel::testkit;

// On a render failure this records the error and hands back a blank 10 by 10 image, so the caller
// goes on and fails at its own check instead of dereferencing nothing. Otherwise the symbol sits
// 60 pixels from the sides and 50 from the top and bottom before it is turned.
tk::Image render_on_canvas(int symbology, const std::string& data, int scale, double degrees) {
  tk::RenderOptions o;
  o.symbology = symbology;
  o.data = data;
  o.scale = scale;
  o.quiet_zone = 10;
  std::string error;
  auto img = tk::render(o, &error);
  EXPECT_TRUE(img) << error;
  if (!img) return tk::Image::blank(10, 10);
  tk::Image placed = tk::place(*img, img->width + 120, img->height + 100, 60, 50);
  if (degrees != 0.0) placed = tk::rotate(placed, degrees);
  return placed;
}

// Narrows the corners to float in their given order, so the region functions can compare the true
// outline with a detection.
Polygon as_polygon(const std::array<tk::PointD, 4>& q) {
  Polygon out;
  for (int i = 0; i < 4; ++i) out[i] = {static_cast<float>(q[i].x), static_cast<float>(q[i].y)};
  return out;
}

TEST(LinearSweep, RetailSymbolsUprightAndRotated) {
  for (const auto& c : tk::retail_symbols) {
    for (const int scale : {2, 3}) {
      for (const double degrees : {0.0, 22.5, 45.0}) {
        const auto img = render_on_canvas(c.symbology, c.data, scale, degrees);
        regions::Regions regions;
        const auto r = linear::sweep(img.pixels, img.width, img.height, 0xF, 1, regions);
        SCOPED_TRACE(std::string(c.format) + " scale " + std::to_string(scale) + " at " + std::to_string(degrees));
        ASSERT_EQ(r.accepted.size(), 1u);
        const Detection& d = r.accepted[0];
        EXPECT_EQ(d.format, c.format);
        EXPECT_EQ(d.text, c.text);
        EXPECT_GE(d.support, 2u);
        EXPECT_FALSE(d.ean_add_on);
        // The polygon lies around the bars.
        const Polygon quad = as_polygon(img.quad);
        EXPECT_GT(regions::overlap(d.polygon, quad), 0.8f);
        EXPECT_GT(regions::region_coverage(quad, d.polygon), 0.8f);
        // The area limit rejects a polygon that holds the whole symbol only because it is far too
        // large.
        EXPECT_LT(regions::area(d.polygon), 1.5f * regions::area(quad));
        EXPECT_FALSE(regions.limited());
      }
    }
  }
}

TEST(LinearSweep, UniformImageCountsEveryLine) {
  const std::vector<std::uint8_t> flat(100 * 100, 200);
  regions::Regions regions;
  // A flat image has no bars, yet its lines count: at spacing 2 a side of 100 gives 50 lines, so
  // 100 lines are two directions.
  auto r = linear::sweep(flat, 100, 100, 0xF, 0, regions);
  EXPECT_EQ(r.lines, 100u);
  EXPECT_TRUE(r.accepted.empty());
  // Effort 1: four angles; spacing stays 2.
  r = linear::sweep(flat, 100, 100, 0xF, 1, regions);
  // Four directions of 50 lines would give exactly 200; a slanted one spans more than 100 pixels
  // of the square and needs more lines.
  EXPECT_GT(r.lines, 200u);
}

}  // namespace

}  // namespace linear_sweep_test
