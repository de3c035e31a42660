// The block localiser: cell rules on synthetic cell patterns, stripe fields and rendered
// EAN-13 symbols.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "native-core/localizers/localize.hpp"
#include "tests/native/localizers/cell_fixture.hpp"

namespace localize_test {

namespace {

using namespace native_test;
namespace localize = native::localize;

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

}  // namespace

}  // namespace localize_test
