// Component outlines and candidate quads.
#include <gtest/gtest.h>

#include <vector>

#include "multiformat/component_geometry/outline.hpp"
#include "testkit/canvas.hpp"

namespace component_outline_test {

namespace bm = barcode_multiformat;
namespace cg = barcode_multiformat::component_geometry;

namespace {

using quorvel::testkit::Canvas;

// Corners run clockwise from the top-left with y growing downwards, on pixel edges, so a side of 3
// from 5 ends at 8. Whole vectors are compared, so the starting corner and the direction are part
// of the expected result.
std::vector<bm::PointF> square(float a, float t, float side) {
  return {{a, t}, {a + side, t}, {a + side, t + side}, {a, t + side}};
}

}  // namespace

TEST(ComponentOutline, SquareOnWholePixelEdges) {
  Canvas c(20, 20);
  c.fill(5, 6, 8, 9);  // 3 x 3, top-left (5, 6)
  // Right and bottom are exclusive, as in fill: columns 2 to 10 and rows 3 to 11 leave light
  // pixels all round the square.
  const cg::Window window{2, 3, 11, 12};  // 9 x 9
  const auto outline = cg::outline(c.pixels, c.width, 6, 7, window, {1.0f, 100.0f});
  ASSERT_TRUE(outline.has_value());
  EXPECT_EQ(*outline, square(5.0f, 6.0f, 3.0f));
}

TEST(ComponentOutline, Rejections) {
  Canvas c(20, 20);
  c.fill(5, 6, 8, 9);
  struct Case {
    const char* what;
    cg::Window window;
    std::size_t seed_x, seed_y;
    cg::AreaLimits limits;
  };
  // The last case has 81 - 9 = 72 light pixels in the window, well under its maximum of 1000, so
  // the area limit cannot be what rejects it.
  const Case cases[] = {
      {"square touches the window's last column", {2, 3, 8, 12}, 6, 7, {1.0f, 100.0f}},
      {"square touches the window's first row", {2, 6, 11, 12}, 6, 7, {1.0f, 100.0f}},
      {"9 pixels below a minimum of 10", {2, 3, 11, 12}, 6, 7, {10.0f, 100.0f}},
      {"9 pixels above a maximum of 8", {2, 3, 11, 12}, 6, 7, {1.0f, 8.0f}},
      {"seed on the window's border", {6, 3, 11, 12}, 6, 7, {1.0f, 100.0f}},
      {"window beyond the image", {2, 3, 21, 12}, 6, 7, {1.0f, 100.0f}},
      {"light background reaching the border", {2, 3, 11, 12}, 3, 4, {1.0f, 1000.0f}},
  };
  for (const Case& k : cases)
    EXPECT_FALSE(cg::outline(c.pixels, c.width, k.seed_x, k.seed_y, k.window, k.limits).has_value()) << k.what;
  // Exactly at the limits is accepted.
  EXPECT_TRUE(cg::outline(c.pixels, c.width, 6, 7, {2, 3, 11, 12}, {9.0f, 9.0f}).has_value());
  // An image too short for the window.
  const std::vector<std::uint8_t> short_image(c.pixels.begin(), c.pixels.begin() + 20 * 11);
  // Eleven rows of 20 pixels remain, rows 0 to 10, while the window needs row 11 as well.
  EXPECT_FALSE(cg::outline(short_image, c.width, 6, 7, {2, 3, 11, 12}, {1.0f, 100.0f}).has_value());
}

TEST(ComponentOutline, RingOutlineIgnoresTheHoleAndCornersAreFourConnected) {
  Canvas c(20, 20);
  c.fill(4, 4, 12, 12);
  c.fill(6, 6, 10, 10, 0);  // hole
  c.fill(13, 13, 14, 14);   // touches the ring only diagonally: not part of it
  const auto outline = cg::outline(c.pixels, c.width, 4 + 1, 4, {1, 1, 17, 17}, {1.0f, 1000.0f});
  ASSERT_TRUE(outline.has_value());
  // The 4 x 4 hole adds no points: the outline has just the four outer corners of the 8 x 8 ring.
  EXPECT_EQ(*outline, square(4.0f, 4.0f, 8.0f));
}

TEST(ComponentOutline, QuadsOfASquare) {
  Canvas c(20, 20);
  c.fill(5, 6, 8, 9);
  bool limited = false;
  const auto quads = cg::quads(c.pixels, c.width, 6, 7, {2, 3, 11, 12}, {1.0f, 100.0f}, limited);
  ASSERT_EQ(quads.size(), 2u);
  const bm::Polygon corners{{{5, 6}, {8, 6}, {8, 9}, {5, 9}}};
  EXPECT_EQ(quads[0], corners);
  // The enclosing quad starts at the end of the first selected edge: top-right.
  const bm::Polygon enclosing{{{8, 6}, {8, 9}, {5, 9}, {5, 6}}};
  // These are the same four corners rotated by one place, so the two candidates differ as ordered
  // polygons.
  EXPECT_EQ(quads[1], enclosing);
  EXPECT_FALSE(limited);
  // The square touches this window's last column, so there is no outline to build quads from.
  EXPECT_TRUE(cg::quads(c.pixels, c.width, 6, 7, {2, 3, 8, 12}, {1.0f, 100.0f}, limited).empty());
}

}  // namespace component_outline_test
