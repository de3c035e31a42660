// The oriented localiser: cell rules on synthetic cell patterns, stripe fields at any angle and
// rendered EAN-13 symbols.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "native-core/localizers/oriented.hpp"
#include "tests/native/localizers/cell_fixture.hpp"

namespace oriented_test {

namespace {

using namespace native_test;
namespace oriented = native::oriented;

// Direction of the line p -> q modulo 180 degrees, in degrees [0, 180).
double line_degrees(const Point& p, const Point& q) {
  double d = std::atan2(q.y - p.y, q.x - p.x) * 180 / std::numbers::pi;
  while (d < 0) d += 180;
  while (d >= 180) d -= 180;
  return d;
}

double degrees_apart(double a, double b) {
  const double d = std::fabs(a - b);
  return std::min(d, 180 - d);
}

bool inside(const oriented::OrientedQuad& q, const Point& p) {
  bool neg = false, pos = false;
  for (int i = 0; i < 4; ++i) {
    const Point& a = q.corners[i];
    const Point& b = q.corners[(i + 1) % 4];
    const double cr = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    (cr < 0 ? neg : pos) = true;
  }
  return !(neg && pos);
}

TEST(OrientedLocaliser, EmptyWithoutCoherentTexture) {
  oriented::Localizer loc;
  tk::Image noisy = tk::noise(tk::Image::blank(300, 200, 128), 60, 3);
  for (const tk::Image& img : {tk::Image::blank(300, 200), noisy, tk::Image::blank(1, 1)}) {
    auto r = loc.detect(view_of(img));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
  }
}

TEST(OrientedLocaliser, VerticalBarsGiveAnAxisAlignedQuad) {
  // 6 cells across, 2 along, fully filled: kept with score 1, one cell outside the cells.
  tk::Image img = cell_image(12, 8, block(2, 3, 6, 2));
  oriented::Localizer loc;
  auto r = loc.detect(view_of(img));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  const auto& q = (*r)[0];
  EXPECT_EQ(q.score, 1.0);
  EXPECT_NEAR(q.corners[0].x, 8, 1e-9);
  EXPECT_NEAR(q.corners[0].y, 16, 1e-9);
  EXPECT_NEAR(q.corners[1].x, 72, 1e-9);
  EXPECT_NEAR(q.corners[1].y, 16, 1e-9);
  EXPECT_NEAR(q.corners[2].x, 72, 1e-9);
  EXPECT_NEAR(q.corners[2].y, 48, 1e-9);
  EXPECT_NEAR(q.corners[3].x, 8, 1e-9);
  EXPECT_NEAR(q.corners[3].y, 48, 1e-9);

  // At 1,600 pixels wide (f = 2) the same cells come back in doubled pixels.
  tk::Image big = tk::Image::blank(1600, 160);
  for (std::size_t y = 0; y < 2 * img.height; ++y)
    for (std::size_t x = 0; x < 2 * img.width; ++x)
      big.pixels[y * big.stride + x] = img.pixels[(y / 2) * img.stride + x / 2];
  auto rb = loc.detect(view_of(big));
  ASSERT_TRUE(rb);
  ASSERT_EQ(rb->size(), 1u);
  EXPECT_NEAR((*rb)[0].corners[0].x, 16, 1e-9);
  EXPECT_NEAR((*rb)[0].corners[2].y, 96, 1e-9);
}

TEST(OrientedLocaliser, ComponentShapeRules) {
  struct Case {
    const char* name;
    int cw, ch;
    Cells cells;
    bool vertical;
    int quads;
  };
  const Case cases[] = {
      {"5 cells", 12, 8, block(2, 3, 5, 1), true, 0},
      {"5 x 2", 12, 8, block(2, 3, 5, 2), true, 0},
      {"25 : 1", 56, 8, block(2, 3, 50, 2), true, 1},
      {"26 : 1", 56, 8, block(2, 3, 52, 2), true, 0},
      {"along 2.5 x across", 12, 20, block(2, 2, 6, 15), true, 1},
      {"along over 2.5 x across", 12, 22, block(2, 2, 6, 16), true, 0},
      // Bars running down: the gap between a left and a right cell is bridged.
      {"gap across vertical bars", 12, 8, join(block(2, 3, 3, 2), block(6, 3, 3, 2)), true, 1},
      // Bars running across, cells side by side: the pair lies along the bars, no bridge.
      {"gap along horizontal bars", 12, 12, join(block(2, 2, 3, 6), block(6, 2, 3, 6)), false, 2},
      // Bars running across, cells above one another: bridged into one component.
      {"gap across horizontal bars", 8, 12, join(block(2, 1, 2, 3), block(2, 5, 2, 3)), false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tk::Image img = cell_image(c.cw, c.ch, c.cells, c.vertical);
    oriented::Localizer loc;
    auto r = loc.detect(view_of(img));
    ASSERT_TRUE(r);
    EXPECT_EQ(static_cast<int>(r->size()), c.quads);
  }
}

// The tensor of hard-edged oblique bars leans towards the nearer axis by a few degrees, so
// the oblique fields are softened as a camera would.
TEST(OrientedLocaliser, RotatedStripeFieldGivesOneAlignedQuad) {
  tk::Image img = tk::blur(stripe_field(480, 360, 120, 110, 360, 250, 30, 12), 1.0);
  oriented::Localizer loc;
  auto r = loc.detect(view_of(img));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  const auto& q = (*r)[0];
  EXPECT_GE(q.score, 0.3);
  EXPECT_LT(degrees_apart(line_degrees(q.corners[0], q.corners[1]), 30), 2.0);
  EXPECT_LT(degrees_apart(line_degrees(q.corners[1], q.corners[2]), 120), 2.0);
  EXPECT_TRUE(inside(q, {240, 180}));
}

TEST(OrientedLocaliser, OrientationsApartBy30DegreesSplit) {
  // Two touching fields: bars running down on the left, turned by 30 degrees on the right.
  tk::Image img = stripe_field(480, 300, 40, 60, 240, 240, 0);
  tk::Image right = stripe_field(480, 300, 240, 60, 440, 240, 30);
  for (std::size_t y = 60; y < 240; ++y)
    for (std::size_t x = 240; x < 440; ++x)
      img.pixels[y * img.stride + x] = right.pixels[y * right.stride + x];
  oriented::Localizer loc;
  auto r = loc.detect(view_of(img));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  std::vector<double> angles;
  for (const auto& q : *r) angles.push_back(line_degrees(q.corners[0], q.corners[1]));
  std::sort(angles.begin(), angles.end());
  // Hard-edged oblique bars read a few degrees further from the axis.
  EXPECT_LT(degrees_apart(angles[0], 0), 1.0);
  EXPECT_LT(degrees_apart(angles[1], 30), 6.0);
}

TEST(OrientedLocaliser, KeepsTheTwelveBest) {
  // 14 components of 6 x 2 cells; two miss a corner (score 11/12) and are dropped.
  Cells cells;
  for (int row = 0; row < 7; ++row)
    for (int col = 0; col < 2; ++col) {
      const int cx = 2 + 9 * col, cy = 2 + 4 * row;
      Cells b = block(cx, cy, 6, 2);
      if ((row == 1 && col == 0) || (row == 4 && col == 1)) b = without(b, {cx, cy});
      cells = join(cells, b);
    }
  tk::Image img = cell_image(20, 30, cells);
  oriented::Localizer loc;
  auto r = loc.detect(view_of(img));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ((*r)[i].score, 1.0) << i;
    if (i > 0) {
      const Point &a = (*r)[i - 1].corners[0], &b = (*r)[i].corners[0];
      EXPECT_TRUE(a.y < b.y || (a.y == b.y && a.x < b.x)) << i;
    }
  }
}

TEST(OrientedLocaliser, FindsRenderedEan13AtAnAngle) {
  const Retail& ean = retail_symbols[0];
  for (double angle : {0.0, 30.0}) {
    SCOPED_TRACE(angle);
    tk::Image img = retail_canvas(ean, 3, 600, 460, 120, 120, 5);
    if (angle != 0) img = tk::rotate(img, angle);
    oriented::Localizer loc;
    auto r = loc.detect(view_of(img));
    ASSERT_TRUE(r);
    const auto& s = img.quad;
    const Point centre{(s[0].x + s[2].x) / 2, (s[0].y + s[2].y) / 2};
    const double across = line_degrees({s[0].x, s[0].y}, {s[1].x, s[1].y});
    bool found = false;
    for (const auto& q : *r)
      found |= inside(q, centre) &&
               degrees_apart(line_degrees(q.corners[0], q.corners[1]), across) < 6.0;
    EXPECT_TRUE(found);
  }
}

}  // namespace

}  // namespace oriented_test
