// Data Matrix candidate search: component labelling, acceptance and the proposed outlines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "multiformat/dm_detect/candidates.hpp"
#include "multiformat/dm_detect/geometry.hpp"
#include "testkit/canvas.hpp"
#include "testkit/random.hpp"

namespace dm_candidates_test {

namespace {

namespace dd = barcode_multiformat::dm_detect;
using barcode_multiformat::PointF;

struct Canvas : quorvel::testkit::Canvas {
  using quorvel::testkit::Canvas::Canvas;
  dd::CandidateList run(dd::Labelling l = dd::Labelling::automatic) const { return dd::candidates(pixels, width, height, l); }
};

dd::Quad box(float x0, float y0, float x1, float y1) { return {PointF{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

TEST(DmCandidates, EmptyInputs) {
  const Canvas light(50, 40);
  const auto r = light.run();
  EXPECT_TRUE(r.quads.empty());
  EXPECT_FALSE(r.limited);
  EXPECT_TRUE(dd::candidates({}, 0, 10).quads.empty());
  EXPECT_TRUE(dd::candidates(light.pixels, 50, 41).quads.empty()) << "slice shorter than the size";
}

TEST(DmCandidates, SolidAndHollowSquares) {
  Canvas solid(60, 60);
  solid.fill(10, 10, 30, 30);
  EXPECT_TRUE(solid.run().quads.empty()) << "fill 1.0";

  Canvas hollow(60, 60);
  hollow.hollow(10, 10, 20);
  const auto r = hollow.run();
  EXPECT_FALSE(r.limited);
  // Rectangle, enclosing quad, reduced quad on the pixel centres, and the pixel bounding box;
  // no corner variant (every completion equals its corner).
  ASSERT_EQ(r.quads.size(), 4u);
  EXPECT_EQ(r.quads[0], box(10.5f, 10.5f, 29.5f, 29.5f));
  EXPECT_EQ(r.quads[1], (dd::Quad{PointF{29.5f, 10.5f}, {29.5f, 29.5f}, {10.5f, 29.5f}, {10.5f, 10.5f}}));
  EXPECT_EQ(r.quads[2], box(10.5f, 10.5f, 29.5f, 29.5f));
  EXPECT_EQ(r.quads[3], box(10.0f, 10.0f, 30.0f, 30.0f));
}

TEST(DmCandidates, SizeBounds) {
  Canvas tall(40, 60);
  tall.hollow(5, 5, 8);  // 8 wide
  tall.fill(5, 5, 13, 45);
  tall.fill(6, 6, 12, 44);
  for (std::size_t y = 6; y < 44; ++y)
    for (std::size_t x = 6; x < 12; ++x) tall.pixels[y * 40 + x] = 0;
  EXPECT_TRUE(tall.run().quads.empty()) << "8 columns are too few";

  Canvas low(40, 30);
  low.fill(5, 5, 14, 6);    // 9 wide
  low.fill(5, 11, 14, 12);  // 7 high
  low.fill(5, 5, 6, 12);
  low.fill(13, 5, 14, 12);
  low.fill(5, 8, 14, 9);  // 35 dark pixels, fill 0.56
  EXPECT_EQ(low.run().quads.size(), 4u);
}

TEST(DmCandidates, EightConnectedRuns) {
  // Two outlines meeting only at one diagonal step form one component.
  Canvas diag(80, 80);
  diag.hollow(5, 5, 20);
  diag.hollow(25, 25, 20);
  const auto d = diag.run();
  ASSERT_FALSE(d.quads.empty());
  EXPECT_EQ(d.quads[3], box(5.0f, 5.0f, 45.0f, 45.0f));

  // One long run above two shorter ones joins both.
  Canvas fork(120, 30);
  fork.fill(0, 5, 100, 6);
  fork.fill(10, 6, 20, 16);
  fork.fill(50, 6, 60, 16);
  const auto f = fork.run();
  ASSERT_FALSE(f.quads.empty());
  EXPECT_EQ(f.quads[3], box(0.0f, 5.0f, 100.0f, 16.0f));
}

TEST(DmCandidates, FloodFillFindsWhatTheRunPassFinds) {
  // A noisy field has far more runs than the budget of a 300 x 300 image.
  Canvas c(300, 300);
  std::uint64_t s = 12345;
  for (auto& p : c.pixels) {
    s = quorvel::testkit::lcg_next(s);
    p = (s >> 63) == 0 ? 1 : 0;
  }
  for (std::size_t y = 100; y < 200; ++y)
    for (std::size_t x = 100; x < 200; ++x) c.pixels[y * 300 + x] = 0;
  c.hollow(110, 110, 40);
  c.hollow(160, 160, 30);
  const auto runs = c.run(dd::Labelling::runs_only);
  const auto flood = c.run(dd::Labelling::flood_fill_only);
  const auto automatic = c.run();
  EXPECT_FALSE(runs.quads.empty());
  EXPECT_EQ(runs.quads, flood.quads);
  EXPECT_EQ(runs.quads, automatic.quads);
  EXPECT_EQ(runs.limited, flood.limited);
}

TEST(DmCandidates, RunsAtBlockAndRowEnds) {
  // The run pass reads a row in blocks of 64 bytes and the flood fill keeps a row in 64-bit
  // words: widths around the block size, runs that start or end at a block edge or at the
  // row's end, stretches found far right of their start, and dark values other than 1, each
  // pass against the other.
  quorvel::testkit::SplitMix rng{7};
  for (const std::size_t width : {9u, 63u, 64u, 65u, 127u, 128u, 129u, 191u, 200u}) {
    Canvas c(width, 48);
    c.hollow(0, 2, 20);
    c.hollow(static_cast<long>(width) - 20, 20, 20);
    c.fill(0, 44, static_cast<long>(width), 46);  // a whole row, first to last byte
    c.fill(0, 30, 1, 46);
    // A bar down the right edge, then a row reaching left from it across every word.
    c.fill(static_cast<long>(width) - 3, 0, static_cast<long>(width), 11);
    c.fill(0, 10, static_cast<long>(width), 11);
    for (std::size_t y = 0; y < c.height; ++y)
      for (std::size_t x = 0; x < width; ++x)
        if (rng.chance(x % 64 == 0 || x % 64 == 63 || x + 1 == width ? 60 : 15)) c.pixels[y * width + x] = 255;
    const auto runs = c.run(dd::Labelling::runs_only);
    const auto flood = c.run(dd::Labelling::flood_fill_only);
    EXPECT_FALSE(runs.quads.empty()) << width;
    EXPECT_EQ(runs.quads, flood.quads) << width;
    EXPECT_EQ(runs.limited, flood.limited) << width;
  }
}

TEST(DmCandidates, OutlineFromSortedRows) {
  // A component's row ends go to the hull already sorted (by column, then row): its quads
  // against those of the hull of the same row ends in row order, on rings with ragged walls.
  quorvel::testkit::SplitMix rng{11};
  for (int round = 0; round < 20; ++round) {
    Canvas c(120, 90);
    long left = 20, right = 90;
    const long top = 5 + static_cast<long>(rng.below(10)), bottom = 60 + static_cast<long>(rng.below(20));
    for (long y = top; y < bottom; ++y) {
      left += static_cast<long>(rng.below(3)) - 1;
      right += static_cast<long>(rng.below(3)) - 1;
      c.fill(left, y, left + 2, y + 1);
      c.fill(right - 2, y, right, y + 1);
      if (y == top || y + 1 == bottom) c.fill(left, y, right, y + 1);
    }
    std::vector<PointF> ends;
    for (std::size_t y = 0; y < c.height; ++y) {
      std::size_t x0 = c.width, x1 = 0;
      for (std::size_t x = 0; x < c.width; ++x)
        if (c.pixels[y * c.width + x] != 0) x0 = std::min(x0, x), x1 = x + 1;
      if (x0 >= x1) continue;
      const float fy = static_cast<float>(y) + 0.5f;
      ends.push_back({static_cast<float>(x0) + 0.5f, fy});
      ends.push_back({static_cast<float>(x1) - 0.5f, fy});
    }
    const std::vector<PointF> h = dd::hull(ends);
    bool limited = false;
    const auto q = dd::quad(h);
    const auto e = dd::enclosing_quad(h, limited, 0.0f);
    const auto found = c.run();
    ASSERT_TRUE(q.has_value());
    EXPECT_NE(std::find(found.quads.begin(), found.quads.end(), *q), found.quads.end()) << round;
    if (e) {
      EXPECT_NE(std::find(found.quads.begin(), found.quads.end(), *e), found.quads.end()) << round;
    }
  }
}

TEST(DmCandidates, OrderAndCaps) {
  // Equal areas come in raster order of their first pixels: the upper square first.
  Canvas two(100, 100);
  two.hollow(50, 5, 20);
  two.hollow(5, 40, 20);
  const auto t = two.run();
  ASSERT_EQ(t.quads.size(), 8u);
  EXPECT_EQ(t.quads[3], box(50.0f, 5.0f, 70.0f, 25.0f));
  EXPECT_EQ(t.quads[7], box(5.0f, 40.0f, 25.0f, 60.0f));
  // Larger first.
  two.hollow(30, 70, 25);
  EXPECT_EQ(two.run().quads[3], box(30.0f, 70.0f, 55.0f, 95.0f));

  // 30 outlines of four counted proposals each: the 26th passes 100 and ends the list.
  Canvas many(300, 200);
  for (std::size_t i = 0; i < 30; ++i) many.hollow(5 + (i % 10) * 29, 5 + (i / 10) * 60, 20);
  const auto m = many.run();
  EXPECT_TRUE(m.limited);
  EXPECT_EQ(m.quads.size(), 104u);
}

TEST(DmCandidates, RunBudget) {
  EXPECT_EQ(dd::run_budget(1000), 16'384u);
  EXPECT_EQ(dd::run_budget(262'160 + 16), 16'386u);
  EXPECT_EQ(dd::run_budget(100'000'000), 262'144u);
}

}  // namespace

}  // namespace dm_candidates_test
