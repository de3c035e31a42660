// The cell grid the Aztec and MaxiCode detectors find nearby centres with: every point closer
// than r along both axes is visited, wherever it lies (outside the image, NaN, moved).
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "multiformat/cell_grid.hpp"

namespace cell_grid_test {

namespace {

using barcode_multiformat::CellGrid;

struct P {
  float x, y;
};

std::set<std::size_t> visited(const CellGrid& grid, float x, float y, float r) {
  std::set<std::size_t> out;
  grid.for_each_near(x, y, r, [&](std::size_t n) {
    // A point lies in one cell and is listed there once, moved or not.
    EXPECT_TRUE(out.insert(n).second) << "point " << n << " visited twice";
    return false;
  });
  return out;
}

TEST(CellGrid, VisitsEveryPointWithinTheRadiusAfterMoves) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> pos(-20.0f, 220.0f), radius(0.1f, 40.0f);
  for (std::size_t cell : {1u, 7u, 16u, 32u}) {
    CellGrid grid(200, 150, cell);
    std::vector<P> points;
    for (std::size_t i = 0; i < 400; ++i) {
      points.push_back({pos(rng), pos(rng)});
      grid.add(i, points[i].x, points[i].y);
    }
    // Some points move, as centres do when hits merge into them.
    for (std::size_t i = 0; i < 400; i += 3) {
      const P to{pos(rng), pos(rng)};
      grid.move(i, points[i].x, points[i].y, to.x, to.y);
      points[i] = to;
    }
    for (int q = 0; q < 300; ++q) {
      const float x = pos(rng), y = pos(rng), r = radius(rng);
      const std::set<std::size_t> seen = visited(grid, x, y, r);
      for (std::size_t i = 0; i < points.size(); ++i)
        if (std::fabs(points[i].x - x) < r && std::fabs(points[i].y - y) < r) {
          ASSERT_TRUE(seen.count(i)) << "cell " << cell << " point " << i;
        }
    }
  }
}

TEST(CellGrid, NonFinitePositionsAndEarlyStop) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  CellGrid grid(64, 64, 16);
  grid.add(0, nan, nan);    // first cell
  grid.add(1, inf, 1e30f);  // last cell
  grid.add(2, 1.0f, 1.0f);
  EXPECT_EQ(grid.cell_of(nan, nan), grid.cell_of(0.0f, 0.0f));
  EXPECT_EQ(grid.cell_of(inf, inf), grid.cell_of(63.0f, 63.0f));
  EXPECT_EQ(visited(grid, 2.0f, 2.0f, 1.0f), (std::set<std::size_t>{0, 2}));
  EXPECT_EQ(visited(grid, 60.0f, 60.0f, 1.0f), (std::set<std::size_t>{1}));
  // An infinite radius reaches every cell; a NaN one only the first.
  EXPECT_EQ(visited(grid, 30.0f, 30.0f, inf).size(), 3u);
  EXPECT_EQ(visited(grid, 30.0f, 30.0f, nan), (std::set<std::size_t>{0, 2}));
  std::size_t calls = 0;
  grid.for_each_near(0.0f, 0.0f, inf, [&](std::size_t) { return ++calls == 2; });
  EXPECT_EQ(calls, 2u);
}

}  // namespace

}  // namespace cell_grid_test
