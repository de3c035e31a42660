// Half reduction: rounded means of two-by-two blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "native-core/image/pyramid.hpp"
#include "tests/native/image/raster.hpp"

namespace pyramid_test {

namespace {

using namespace native_test;

// Each output pixel is (sum of four + 2) / 4 in integers, and odd sides round up. One HalfImage
// serves all the cases, and its width and height follow the latest reduce.
TEST(Half, RoundedMeansOfTwoByTwoBlocks) {
  EXPECT_EQ(native::pyramid::luminance(std::array<std::uint8_t, 3>{255, 255, 255}.data()), 255);
  EXPECT_EQ(native::pyramid::luminance(std::array<std::uint8_t, 3>{0, 0, 0}.data()), 0);
  // The first byte weighs less than a third; a plain average would give 85.
  EXPECT_EQ(native::pyramid::luminance(std::array<std::uint8_t, 3>{255, 0, 0}.data()), 76);

  native::pyramid::HalfImage half;
  // The single pixel stands in for all four samples: (4 * 201 + 2) / 4 = 201.
  Raster one(1, 1, 1, 0, 201);
  auto r1 = half.reduce(one.view());
  ASSERT_TRUE(r1);
  EXPECT_EQ(half.width(), 1u);
  EXPECT_EQ((*r1)[0], 201);

  // 3 x 3: the right column and bottom row count twice.
  Raster g(3, 3, 1, 2);
  const std::uint8_t v[3][3] = {{10, 20, 30}, {40, 50, 60}, {70, 80, 91}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) g.at(x, y)[0] = v[y][x];
  auto r = half.reduce(g.view());
  ASSERT_TRUE(r);
  EXPECT_EQ(half.width(), 2u);
  EXPECT_EQ(half.height(), 2u);
  // The expected bytes are 30, 45, 75 and 91. The second block's exact mean is 45, and its 182 / 4
  // = 45.5 is cut back to that.
  EXPECT_EQ(std::vector<std::uint8_t>(r->begin(), r->end()),
            (std::vector<std::uint8_t>{(10 + 20 + 40 + 50 + 2) / 4, (30 + 30 + 60 + 60 + 2) / 4,
                                       (70 + 80 + 70 + 80 + 2) / 4, (91 * 4 + 2) / 4}));

  // Colour: means of the integer luminances.
  Raster c = pattern(5, 4, 4, 3);
  auto rc = half.reduce(c.view());
  ASSERT_TRUE(rc);
  EXPECT_EQ(half.width(), 3u);
  EXPECT_EQ(half.height(), 2u);
  for (std::uint64_t oy = 0; oy < 2; ++oy)
    for (std::uint64_t ox = 0; ox < 3; ++ox) {
      // At ox = 2 the right neighbour would be column 5, so it falls back to column 4. The height
      // is even, so rows need no such limit.
      const std::uint64_t x1 = std::min<std::uint64_t>(2 * ox + 1, 4);
      unsigned sum = 0;
      // Each pixel is turned to gray and rounded before averaging; averaging the colours first
      // could give a different byte.
      for (std::uint64_t y : {2 * oy, 2 * oy + 1})
        for (std::uint64_t x : {2 * ox, x1}) sum += native::pyramid::luminance(c.at(x, y));
      EXPECT_EQ((*rc)[oy * 3 + ox], (sum + 2) >> 2);
    }
}

}  // namespace

}  // namespace pyramid_test
