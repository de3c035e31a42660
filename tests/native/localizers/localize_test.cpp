// The block and oriented localisers: cell rules on synthetic cell patterns, stripe fields and
// rendered EAN-13 symbols.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>
#include <utility>
#include <vector>

#include "native-core/localizers/localize.hpp"
#include "native-core/localizers/oriented.hpp"
#include "tests/native/fixtures.hpp"

namespace {

using namespace native_test;
namespace localize = native::localize;
namespace oriented = native::oriented;
using Cells = std::vector<std::pair<int, int>>;  // (cx, cy)

// A white image of cw x ch cells of 8 x 8 pixels with bar texture in the listed cells:
// 2-pixel bars running down (vertical) or across (horizontal). A cell next to a textured one
// sees at most half a row or column of steps, so only the listed cells are flagged.
tk::Image cell_image(int cw, int ch, const Cells& cells, bool vertical = true) {
  tk::Image img =
      tk::Image::blank(static_cast<std::size_t>(cw) * 8, static_cast<std::size_t>(ch) * 8);
  for (auto [cx, cy] : cells)
    for (int y = 8 * cy; y < 8 * cy + 8; ++y)
      for (int x = 8 * cx; x < 8 * cx + 8; ++x)
        if ((vertical ? x : y) % 4 < 2)
          img.pixels[static_cast<std::size_t>(y) * img.stride + x] = 0;
  return img;
}

Cells block(int cx0, int cy0, int w, int h) {
  Cells c;
  for (int y = cy0; y < cy0 + h; ++y)
    for (int x = cx0; x < cx0 + w; ++x) c.push_back({x, y});
  return c;
}

Cells join(Cells a, const Cells& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Cells without(Cells a, std::pair<int, int> cell) {
  std::erase(a, cell);
  return a;
}

// Parallel stripes of the given period whose normal (across the stripes) is at angle
// degrees, drawn inside the rectangle [x0, x1) x [y0, y1) of a w x h white image.
tk::Image stripe_field(std::size_t w, std::size_t h, int x0, int y0, int x1, int y1, double degrees,
                       double period = 8) {
  tk::Image img = tk::Image::blank(w, h);
  const double a = degrees * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const double u = (x + 0.5) * c + (y + 0.5) * s;
      if (std::fmod(std::fmod(u, period) + period, period) < period / 2)
        img.pixels[static_cast<std::size_t>(y) * img.stride + x] = 0;
    }
  return img;
}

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

// ---------------------------------------------------------------- block localiser

TEST(BlockLocaliser, ReducesLongSidesAbove1536) {
  struct Case {
    std::size_t w, h;
    std::uint64_t f, rw, rh, cw, ch;
  } cases[] = {{1536, 1000, 1, 1536, 1000, 192, 125},
               {1537, 1000, 2, 769, 500, 97, 63},
               {1, 4000, 3, 1, 1334, 1, 167}};
  for (const Case& c : cases) {
    tk::Image img = tk::Image::blank(c.w, c.h);
    const auto r = localize::reduction_of(view_of(img));
    EXPECT_EQ(r.factor, c.f) << c.w;
    EXPECT_EQ(r.width, c.rw) << c.w;
    EXPECT_EQ(r.height, c.rh) << c.w;
    EXPECT_EQ(r.cells_x, c.cw) << c.w;
    EXPECT_EQ(r.cells_y, c.ch) << c.w;
  }
}

TEST(BlockLocaliser, EmptyWithoutBarTexture) {
  localize::Localizer loc;
  tk::Image noisy = tk::noise(tk::Image::blank(300, 200, 128), 60, 7);
  for (const tk::Image& img : {tk::Image::blank(300, 200), tk::Image::blank(1, 300, 0), noisy,
                               tk::Image::blank(2000, 40)}) {
    loc.set_counts(5, true);
    auto r = loc.detect(view_of(img));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty()) << img.width;
    EXPECT_EQ(loc.omitted(), 0u);
    EXPECT_FALSE(loc.limited());
  }
}

// Vertical stripes 4 pixels wide over 200 x 60 pixels from (64, 80): cells 8 ... 32 across
// and 10 ... 16 down are flagged; the box is those cells and one more on every side. At
// twice the size the reduction (f = 2) gives the same cells in doubled pixels.
TEST(BlockLocaliser, BoxAroundStripeField) {
  for (int f : {1, 2}) {
    SCOPED_TRACE(f);
    tk::Image img = stripe_field(400 * f + (f == 2 ? 1137 : 0), 300 * f, 64 * f, 80 * f, 264 * f,
                                 140 * f, 0, 8.0 * f);
    localize::Localizer loc;
    auto r = loc.detect(view_of(img));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    const localize::CellBox& b = (*r)[0];
    EXPECT_EQ(b.left, 56.0 * f);
    EXPECT_EQ(b.top, 72.0 * f);
    EXPECT_EQ(b.right, 272.0 * f);
    EXPECT_EQ(b.bottom, 144.0 * f);
    EXPECT_EQ(b.fill, 1.0);
  }
}

TEST(BlockLocaliser, ComponentShapeRules) {
  struct Case {
    const char* name;
    int cw, ch;
    Cells cells;
    bool vertical;
    int boxes;
  };
  const Case cases[] = {
      {"5 across", 12, 6, block(2, 2, 5, 2), true, 0},
      {"6 across, 2 along", 12, 6, block(2, 2, 6, 2), true, 1},
      {"6 across, 1 along", 12, 6, block(2, 2, 6, 1), true, 0},
      {"square", 12, 12, block(2, 2, 6, 6), true, 0},
      {"6 : 5", 12, 12, block(2, 2, 6, 5), true, 1},
      {"25 : 1", 56, 6, block(2, 2, 50, 2), true, 1},
      {"26 : 1", 56, 6, block(2, 2, 52, 2), true, 0},
      {"horizontal bars, 2 x 6", 6, 12, block(2, 2, 2, 6), false, 1},
      {"horizontal bars, 6 x 2", 12, 6, block(2, 2, 6, 2), false, 0},
      // A 12 x 6 box holding a full row and a tail of 5 cells fills less than a third; two
      // full rows and a tail of 4 fill more.
      {"sparse", 16, 10, join(block(2, 2, 12, 1), block(2, 3, 1, 5)), true, 0},
      {"a third filled", 16, 10, join(block(2, 2, 12, 2), block(2, 4, 1, 4)), true, 1},
      {"one-cell gap bridged", 12, 6, join(block(2, 2, 3, 2), block(6, 2, 3, 2)), true, 1},
      {"two-cell gap", 12, 6, join(block(2, 2, 3, 2), block(7, 2, 3, 2)), true, 0},
      {"gap along the bars", 12, 12, join(block(2, 2, 6, 1), block(2, 4, 6, 1)), true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tk::Image img = cell_image(c.cw, c.ch, c.cells, c.vertical);
    localize::Localizer loc;
    auto r = loc.detect(view_of(img));
    ASSERT_TRUE(r);
    EXPECT_EQ(static_cast<int>(r->size()), c.boxes);
  }
  // The bridged pair is one box over all seven cells.
  tk::Image img = cell_image(12, 6, join(block(2, 2, 3, 2), block(6, 2, 3, 2)));
  localize::Localizer loc;
  auto r = loc.detect(view_of(img));
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].left, 8.0);
  EXPECT_EQ((*r)[0].right, 80.0);
  EXPECT_EQ((*r)[0].fill, 1.0);
}

TEST(BlockLocaliser, BoxesAreClippedToTheImage) {
  // Cells 0 ... 5 of the first two rows, in an image whose last cell column and row are
  // partial: the first row and column use 7 rows and columns of statistics.
  tk::Image full = cell_image(7, 3, block(0, 0, 6, 2));
  tk::Image img = tk::Image::blank(51, 21);
  for (std::size_t y = 0; y < 21; ++y)
    for (std::size_t x = 0; x < 51; ++x)
      img.pixels[y * img.stride + x] = full.pixels[y * full.stride + x];
  localize::Localizer loc;
  auto r = loc.detect(view_of(img));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  const auto& b = (*r)[0];
  EXPECT_EQ(b.left, 0.0);
  EXPECT_EQ(b.top, 0.0);
  EXPECT_EQ(b.right, 51.0);
  EXPECT_EQ(b.bottom, 21.0);
}

TEST(BlockLocaliser, KeepsTheTwelveBestAndCountsTheRest) {
  // 15 components of 6 x 2 cells on a 3 x 5 grid; three of them miss a corner cell
  // (fill 11/12) and fall off the list.
  Cells cells;
  const std::set<std::pair<int, int>> partial = {{1, 0}, {0, 2}, {2, 4}};
  for (int row = 0; row < 5; ++row)
    for (int col = 0; col < 3; ++col) {
      const int cx = 2 + 9 * col, cy = 2 + 4 * row;
      Cells b = block(cx, cy, 6, 2);
      if (partial.contains({col, row})) b = without(b, {cx, cy});
      cells = join(cells, b);
    }
  tk::Image img = cell_image(30, 22, cells);
  localize::Localizer loc;
  auto r = loc.detect(view_of(img));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 12u);
  EXPECT_EQ(loc.omitted(), 3u);
  EXPECT_FALSE(loc.limited());
  // Equal fill and area: top, then left, ascending.
  std::vector<std::pair<double, double>> expected;
  for (int row = 0; row < 5; ++row)
    for (int col = 0; col < 3; ++col)
      if (!partial.contains({col, row}))
        expected.push_back({8.0 * (1 + 4 * row), 8.0 * (1 + 9 * col)});
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ((*r)[i].fill, 1.0) << i;
    EXPECT_EQ((*r)[i].top, expected[i].first) << i;
    EXPECT_EQ((*r)[i].left, expected[i].second) << i;
  }
  // A second call on the same image gives the same list.
  auto again = loc.detect(view_of(img));
  ASSERT_EQ(again->size(), 12u);
  EXPECT_EQ((*again)[11].left, expected[11].second);
}

TEST(BlockLocaliser, FindsRenderedEan13) {
  const Retail& ean = retail_symbols[0];
  // The cell test wants a step in at least a sixth of a cell's pixels, i.e. modules of at
  // most about 2 reduced pixels; the 4-pixel symbol on the large canvas is reduced by 2.
  struct Case {
    int scale;
    std::size_t w, h;
  } cases[] = {{1, 400, 300}, {2, 640, 480}, {4, 2400, 1200}};
  for (const Case& c : cases) {
    for (std::uint32_t channels : {1u, 3u, 4u}) {
      const int scale = c.scale;
      SCOPED_TRACE(std::to_string(scale) + " px/module, " + std::to_string(channels) + " channels");
      tk::Image img = retail_canvas(ean, scale, c.w, c.h, 80, 120, 11 + scale);
      if (channels != 1) img = tk::to_channels(img, channels, 3);
      localize::Localizer loc;
      auto r = loc.detect(view_of(img));
      ASSERT_TRUE(r);
      const auto& q = img.quad;
      const double cx = (q[0].x + q[2].x) / 2, cy = (q[0].y + q[2].y) / 2;
      bool found = false;
      for (const auto& b : *r)
        found |= b.left <= q[0].x + 8 && b.right >= q[1].x - 8 && b.top <= cy && b.bottom >= cy &&
                 b.left < cx && b.right > cx;
      EXPECT_TRUE(found);
    }
  }
}

// ---------------------------------------------------------------- oriented localiser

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
