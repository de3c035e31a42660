// RGBA packing of every channel count, and its refusal of oversize images.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "native-core/image/rgba.hpp"
#include "tests/native/image/raster.hpp"

namespace rgba_test {

namespace {

using namespace native_test;
namespace sampling = native::sampling;
using sampling::Error;

// Packs rasters of one, three and four channels into four bytes a pixel and compares each output
// byte with the source pixel read through Raster::at. A single RgbaImage serves all preparations
// of a test, so the checks also cover what a smaller or a failed one leaves behind. A failure must
// clear the size and bytes that an earlier success set.
TEST(Rgba, PacksEveryChannelCount) {
  native::rgba::RgbaImage rgba;
  for (std::uint64_t c : {1u, 3u, 4u}) {
    for (std::uint64_t padding : {0u, 5u}) {
      SCOPED_TRACE(std::to_string(c) + " channels, padding " + std::to_string(padding));
      // The padding holds 0xAB, and a packer that ignores the stride would read shifted pixels
      // from the second row on.
      Raster img = pattern(7, 3, c, padding);
      auto r = rgba.prepare(img.view());
      ASSERT_TRUE(r);
      ASSERT_EQ(r->size(), 7u * 3 * 4);
      EXPECT_EQ(rgba.width(), 7u);
      EXPECT_EQ(rgba.height(), 3u);
      for (std::uint64_t y = 0; y < 3; ++y)
        for (std::uint64_t x = 0; x < 7; ++x) {
          const std::uint8_t* s = img.at(x, y);
          const std::uint8_t* o = r->data() + (y * 7 + x) * 4;
          for (int k = 0; k < 3; ++k) EXPECT_EQ(o[k], c == 1 ? s[0] : s[k]);
          EXPECT_EQ(o[3], c == 4 ? s[3] : 255);
        }
    }
  }
  // The image shrinks from 84 bytes to 4 here, and comparing the whole range catches any left
  // over.
  Raster px(1, 1, 3);
  px.at(0, 0)[0] = 10, px.at(0, 0)[1] = 20, px.at(0, 0)[2] = 30;
  auto r = rgba.prepare(px.view());
  EXPECT_EQ(std::vector<std::uint8_t>(r->begin(), r->end()),
            (std::vector<std::uint8_t>{10, 20, 30, 255}));
}

TEST(Rgba, OversizeFailsAndLeavesAnEmptyImage) {
  native::rgba::RgbaImage rgba;
  ASSERT_TRUE(rgba.prepare(pattern(4, 4, 3).view()));
  // 2^25 + 8,192 gray pixels: 4 bytes each exceed 2^27.
  Raster big(8192, 4097, 1);
  auto r = rgba.prepare(big.view());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::OutputShape);
  EXPECT_EQ(rgba.width(), 0u);
  EXPECT_EQ(rgba.height(), 0u);
  EXPECT_TRUE(rgba.bytes().empty());
  // Exactly 2^27 bytes is allowed.
  Raster edge(8192, 4096, 1);
  auto ok = rgba.prepare(edge.view());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 134'217'728u);
}

}  // namespace

}  // namespace rgba_test
