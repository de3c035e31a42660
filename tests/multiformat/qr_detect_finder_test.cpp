// Finder-pattern search on binary images.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "multiformat/qr_detect/finder.hpp"
#include "testkit/canvas.hpp"

namespace qr_detect_finder_test {

namespace bm = barcode_multiformat;
namespace qd = barcode_multiformat::qr_detect;

namespace {

struct Binary : quorvel::testkit::Canvas {
  using quorvel::testkit::Canvas::Canvas;
  // A finder pattern of module m with its top-left corner at (x, y).
  void finder(std::size_t x, std::size_t y, std::size_t m) {
    fill(x, y, x + 7 * m, y + 7 * m, 1);
    fill(x + m, y + m, x + 6 * m, y + 6 * m, 0);
    fill(x + 2 * m, y + 2 * m, x + 5 * m, y + 5 * m, 1);
  }
  // One row from a run list, starting dark or light.
  static Binary row(std::initializer_list<std::size_t> runs, bool dark_first) {
    std::size_t total = 0;
    for (std::size_t r : runs) total += r;
    Binary b(total, 1);
    std::size_t x = 0;
    bool dark = dark_first;
    for (std::size_t r : runs) {
      b.fill(x, 0, x + r, 1, dark ? 1 : 0);
      x += r;
      dark = !dark;
    }
    return b;
  }
};

qd::FinderSearch search(const Binary& b) { return qd::finders_with_rows(b.pixels, b.width, b.height, nullptr); }

}  // namespace

TEST(QrFinderSearch, CleanFinderWithItsStone) {
  Binary b(60, 50);
  b.finder(10, 8, 4);
  const auto found = search(b);
  EXPECT_FALSE(found.truncated);
  ASSERT_EQ(found.finders.size(), 1u);
  const qd::Finder& f = found.finders[0];
  EXPECT_EQ(f.hits, 12u);  // the rows through the 3-module stone
  EXPECT_FLOAT_EQ(f.x, 24.0f);
  EXPECT_FLOAT_EQ(f.y, 22.0f);
  EXPECT_FLOAT_EQ(f.module, 4.0f);
  ASSERT_TRUE(f.quad.has_value());
  const bm::Polygon stone{{{18, 16}, {30, 16}, {30, 28}, {18, 28}}};
  EXPECT_EQ(*f.quad, stone);

  // The same search reading its rows from a run table gives the same finders.
  bm::binarization::RunTable table;
  for (std::size_t y = 0; y < b.height; y += 2) {
    std::vector<std::size_t> offsets;
    bm::transition_offsets_into(std::span<const std::uint8_t>(b.pixels).subspan(y * b.width, b.width), offsets);
    table.rows.push_back({y, std::vector<std::uint32_t>(offsets.begin(), offsets.end())});
  }
  const auto with_table = qd::finders_with_rows(b.pixels, b.width, b.height, &table);
  ASSERT_EQ(with_table.finders.size(), 1u);
  EXPECT_EQ(with_table.finders[0].hits, 12u);
  EXPECT_FLOAT_EQ(with_table.finders[0].x, 24.0f);
}

TEST(QrFinderSearch, NothingWithoutPatterns) {
  Binary stripes(40, 40);
  for (std::size_t x = 0; x < 40; x += 8) stripes.fill(x, 0, x + 4, 40, 1);
  EXPECT_TRUE(search(stripes).finders.empty());
  Binary two_edges(40, 40);  // fewer than 6 transitions on every row
  two_edges.fill(10, 0, 20, 40, 1);
  EXPECT_TRUE(search(two_edges).finders.empty());
  EXPECT_TRUE(qd::finders_with_rows({}, 0, 0, nullptr).finders.empty());
  // An image shorter than its stated size.
  EXPECT_TRUE(qd::finders_with_rows(two_edges.pixels, 40, 41, nullptr).finders.empty());
}

TEST(QrFinderSearch, SmallestRowWindow) {
  // A window of 5 pixels in total (m = 0.714) is too small; one of 6 (m = 0.857) is examined.
  Binary five(20, 20);  // runs 1, 1, 1, 1, 1 both ways
  five.fill(5, 5, 10, 10, 1);
  five.fill(6, 6, 9, 9, 0);
  five.fill(7, 7, 8, 8, 1);
  EXPECT_TRUE(search(five).finders.empty());
  Binary six(20, 20);  // runs 1, 1, 2, 1, 1 both ways
  six.fill(5, 5, 11, 11, 1);
  six.fill(6, 6, 10, 10, 0);
  six.fill(7, 7, 9, 9, 1);
  const auto found = search(six);
  ASSERT_EQ(found.finders.size(), 1u);
  EXPECT_EQ(found.finders[0].hits, 2u);
  EXPECT_FLOAT_EQ(found.finders[0].module, 6.0f / 7.0f);
}

TEST(QrFinderSearch, CrossCheckAlongOneLine) {
  struct Case {
    const char* what;
    Binary line;
    std::size_t x;
    bool valid;
    float centre;
  };
  const Case cases[] = {
      {"ratio 1:1:3:1:1", Binary::row({3, 2, 2, 6, 2, 2, 3}, false), 10, true, 10.0f},
      {"outer runs end at the border", Binary::row({2, 2, 6, 2, 2}, true), 6, true, 7.0f},
      {"light run reaches the border", Binary::row({2, 6, 2, 2, 3}, false), 4, false, 0.0f},
      {"centre run too short", Binary::row({3, 2, 2, 1, 2, 2, 3}, false), 7, false, 0.0f},
      {"light pixel at the point", Binary::row({3, 2, 2, 6, 2, 2, 3}, false), 6, false, 0.0f},
  };
  for (const Case& k : cases) {
    const auto c = qd::cross(k.line.pixels, k.line.width, 1, k.x, 2.0f, 0, false);
    EXPECT_EQ(c.valid, k.valid) << k.what;
    if (k.valid) {
      EXPECT_FLOAT_EQ(c.centre, k.centre) << k.what;
      EXPECT_FLOAT_EQ(c.module, 2.0f) << k.what;
    }
  }
  const Binary line = Binary::row({3, 2, 2, 6, 2, 2, 3}, false);
  // The measured module must lie within 0.4 .. 2.5 times the expected one.
  EXPECT_TRUE(qd::cross(line.pixels, line.width, 1, 10, 0.81f, 0, false).valid);
  EXPECT_FALSE(qd::cross(line.pixels, line.width, 1, 10, 0.79f, 0, false).valid);
  EXPECT_FALSE(qd::cross(line.pixels, line.width, 1, 10, 5.1f, 0, false).valid);
  // Points outside the image.
  EXPECT_FALSE(qd::cross(line.pixels, line.width, 1, line.width, 2.0f, 0, false).valid);
  EXPECT_FALSE(qd::cross(line.pixels, line.width, 1, 10, 2.0f, 1, true).valid);
}

TEST(QrFinderSearch, At513CandidatesThe512StrongestAreKept) {
  // A grid of clean finders of module 2 (6 hits each); one finder of module 3 (9 hits).
  for (const std::size_t count : {512u, 513u}) {
    Binary b(23 * 22 + 10, 24 * 22 + 10);
    std::size_t drawn = 0;
    for (std::size_t r = 0; drawn < count; ++r)
      for (std::size_t c = 0; c < 23 && drawn < count; ++c, ++drawn) {
        if (drawn == count - 1) {
          b.finder(4 + 22 * c, 4 + 22 * r, 3);  // 21 x 21: still inside its cell
        } else {
          b.finder(4 + 22 * c, 4 + 22 * r, 2);
        }
      }
    const auto found = search(b);
    EXPECT_EQ(found.finders.size(), 512u) << count;
    EXPECT_EQ(found.truncated, count == 513) << count;
    ASSERT_FALSE(found.finders.empty());
    // The strongest comes first whatever its place of creation; equal hits keep their order.
    EXPECT_EQ(found.finders[0].hits, 9u) << count;
    EXPECT_EQ(found.finders[1].hits, 6u) << count;
    EXPECT_LT(found.finders[1].y, found.finders[2].y + 1.0f) << count;
    EXPECT_LT(found.finders[1].x, found.finders[2].x) << count;
  }
}

TEST(QrFinderSearch, PatternTestThroughTheStoneQuad) {
  Binary b(60, 50);
  b.finder(10, 8, 4);
  qd::Finder f{12, bm::Polygon{{{18, 16}, {30, 16}, {30, 28}, {18, 28}}}, 24.0f, 22.0f, 4.0f};
  EXPECT_TRUE(qd::isolated_finder_valid(b.pixels, b.width, b.height, f));
  qd::Finder blank = f;  // the same quad over an empty part of the image
  blank.quad = bm::Polygon{{{40, 30}, {52, 30}, {52, 42}, {40, 42}}};
  EXPECT_FALSE(qd::isolated_finder_valid(b.pixels, b.width, b.height, blank));
  qd::Finder outside = f;  // mostly outside the image: every outside cell is wrong
  outside.quad = bm::Polygon{{{55, 45}, {67, 45}, {67, 57}, {55, 57}}};
  EXPECT_FALSE(qd::isolated_finder_valid(b.pixels, b.width, b.height, outside));
  qd::Finder no_quad = blank;
  no_quad.quad.reset();
  EXPECT_TRUE(qd::isolated_finder_valid(b.pixels, b.width, b.height, no_quad));
  qd::Finder degenerate = blank;  // collinear corners: no transform, kept untested
  degenerate.quad = bm::Polygon{{{40, 30}, {44, 30}, {48, 30}, {52, 30}}};
  EXPECT_TRUE(qd::isolated_finder_valid(b.pixels, b.width, b.height, degenerate));
}

TEST(QrFinderSearch, TwoDirectionFilter) {
  Binary b(80, 40);
  b.finder(4, 4, 4);
  for (std::size_t x = 44; x < 80; x += 4) b.fill(x, 0, x + 2, 40, 1);  // vertical stripes only
  std::vector<qd::Finder> finders{{5, std::nullopt, 18.0f, 18.0f, 4.0f}, {5, std::nullopt, 62.0f, 20.0f, 2.0f},
                                  {3, std::nullopt, 19.0f, 18.0f, 4.0f}};
  qd::keep_two_direction_finders(finders, b.pixels, b.width, b.height);
  ASSERT_EQ(finders.size(), 2u);
  EXPECT_EQ(finders[0].hits, 5u);
  EXPECT_EQ(finders[1].hits, 3u);
}

}  // namespace qr_detect_finder_test
