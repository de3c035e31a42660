// Perspective warps, in colour and as luminance: identity, scale and shift, the shape and
// corner checks and a failure after the buffer was resized.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "native-core/image/pyramid.hpp"
#include "native-core/image/warp.hpp"
#include "tests/native/image/raster.hpp"

namespace warp_test {

namespace {

using namespace native_test;
namespace sampling = native::sampling;
using sampling::Error;

sampling::Transform identity() { return *sampling::Transform::create({1, 0, 0, 0, 1, 0, 0, 0, 1}); }

TEST(Warp, IdentityReproducesTheSource) {
  native::warp::Warper warper;
  for (std::uint64_t c : {1u, 3u, 4u}) {
    Raster img = pattern(13, 9, c, 3);
    auto r = warper.warp_inner(img.view(), identity(), 13, 9);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 13u * 9 * c);
    for (std::uint64_t y = 0; y < 9; ++y)
      EXPECT_EQ(std::memcmp(r->data() + y * 13 * c, img.at(0, y), 13 * c), 0) << c << " row " << y;
    EXPECT_EQ(warper.used_length(), 13u * 9 * c);
  }
}

TEST(Warp, ScaledShiftedAndFarOutside) {
  native::warp::Warper warper;
  Raster img(2, 1, 1);
  img.at(0, 0)[0] = 0;
  img.at(1, 0)[0] = 100;
  // Output 4 x 1 over the 2 x 1 source: centres at 0.25, 0.75, 1.25, 1.75 read sample
  // positions -0.25, 0.25, 0.75, 1.25: edge, 25, 75, edge.
  auto r = warper.warp_inner(img.view(),
                             *sampling::Transform::create({0.5, 0, 0, 0, 1, 0, 0, 0, 1}), 4, 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(std::vector<std::uint8_t>(r->begin(), r->end()),
            (std::vector<std::uint8_t>{0, 25, 75, 100}));
  // Halves round away from zero: position 0.5 between 0 and 101 is 50.5 -> 51.
  img.at(1, 0)[0] = 101;
  r = warper.warp_inner(img.view(), *sampling::Transform::create({1, 0, 0.5, 0, 1, 0, 0, 0, 1}), 1,
                        1);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0], 51);
  // Far outside the source: the nearest edge pixel.
  Raster p = pattern(5, 4, 3);
  r = warper.warp_inner(p.view(), *sampling::Transform::create({1, 0, 1e6, 0, 1, -1e6, 0, 0, 1}), 2,
                        2);
  ASSERT_TRUE(r);
  for (int k = 0; k < 3; ++k) EXPECT_EQ((*r)[k], p.at(4, 0)[k]);
}

TEST(Warp, ShapeAndCornerChecks) {
  native::warp::Warper warper;
  Raster img = pattern(4, 4, 1);
  struct Case {
    const char* name;
    std::array<double, 9> m;
    std::uint64_t w, h;
    std::optional<Error> error;
  } cases[] = {
      {"4000 x 2000", {1, 0, 0, 0, 1, 0, 0, 0, 1}, 4000, 2000, std::nullopt},
      {"4000 x 2001", {1, 0, 0, 0, 1, 0, 0, 0, 1}, 4000, 2001, Error::OutputShape},
      {"zero width", {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0, 5, Error::OutputShape},
      {"product overflows",
       {1, 0, 0, 0, 1, 0, 0, 0, 1},
       std::uint64_t{1} << 33,
       std::uint64_t{1} << 33,
       Error::OutputShape},
      {"third row zero", {1, 0, 0, 0, 1, 0, 0, 0, 0}, 8, 8, Error::Geometry},
      {"sign change across corners", {1, 0, 0, 0, 1, 0, 1, 0, -10}, 20, 8, Error::Geometry},
      {"denominator below 1e-9", {1, 0, 0, 0, 1, 0, 0, 0, 1e-10}, 8, 8, Error::Geometry},
      {"corner point overflows", {1e308, 0, 0, 0, 1, 0, 0, 0, 1}, 8, 8, Error::Geometry},
      {"all denominators negative", {-1, 0, 0, 0, -1, 0, 0, 0, -1}, 4, 4, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The warper checks the matrix itself; it is built here without the transform's own
    // determinant test.
    auto r = warper.warp_inner(img.view(), sampling::Transform{c.m}, c.w, c.h);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->size(), c.w * c.h);
    }
  }
  // A warp refused before it starts keeps the previous result.
  ASSERT_TRUE(warper.warp_inner(img.view(), identity(), 4, 4));
  EXPECT_FALSE(
      warper.warp_inner(img.view(), sampling::Transform{{1, 0, 0, 0, 1, 0, 0, 0, 0}}, 9, 9));
  EXPECT_EQ(warper.used_length(), 16u);
  EXPECT_EQ(std::memcmp(warper.used().data(), img.bytes.data(), 16), 0);
}

// Corner points within range can still give a pixel whose source point overflows by
// rounding; that warp has already resized the buffer, so it leaves no result at all.
TEST(Warp, FailureAfterResizingLeavesNoResult) {
  native::warp::Warper warper;
  Raster img = pattern(6, 6, 3);
  const sampling::Transform m{{-0x1.6ffffffffffffp+975, 0, 0x1.fffffffffffd9p+1023, 0, 0, 0,
                               -0x1.7p-49, 0, 0x1.fffffffffffdap-1}};
  for (bool luminance : {false, true}) {
    ASSERT_TRUE(warper.warp_inner(img.view(), identity(), 6, 6));
    ASSERT_EQ(warper.used_length(), 108u);
    auto r = luminance ? warper.warp_luminance(img.view(), m, 1, 1)
                       : warper.warp_inner(img.view(), m, 1, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::Geometry);
    EXPECT_EQ(warper.used_length(), 0u);
    EXPECT_TRUE(warper.used().empty());
  }
}

TEST(Warp, LuminanceWarp) {
  native::warp::Warper colour, luma;
  const auto m = *sampling::Transform::create({0.9, 0.2, 1.5, -0.1, 1.1, 0.5, 0.001, 0.002, 1});
  // A gray source: the luminance warp is the colour warp.
  Raster g = pattern(20, 15, 1, 1);
  auto a = colour.warp_inner(g.view(), m, 17, 12);
  auto b = luma.warp_luminance(g.view(), m, 17, 12);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(std::vector<std::uint8_t>(a->begin(), a->end()),
            std::vector<std::uint8_t>(b->begin(), b->end()));
  // Colour: the luminance of each warped pixel; the buffer keeps its colour size.
  for (std::uint64_t c : {3u, 4u}) {
    Raster img = pattern(20, 15, c, 2);
    auto w = colour.warp_inner(img.view(), m, 17, 12);
    ASSERT_TRUE(w);
    const std::vector<std::uint8_t> warped(w->begin(), w->end());
    auto l = luma.warp_luminance(img.view(), m, 17, 12);
    ASSERT_TRUE(l);
    ASSERT_EQ(l->size(), 17u * 12);
    EXPECT_EQ(luma.used_length(), 17u * 12);
    for (std::size_t i = 0; i < 17 * 12; ++i)
      ASSERT_EQ((*l)[i], native::pyramid::luminance(warped.data() + c * i)) << i;
  }
  // Errors pass through.
  auto e = luma.warp_luminance(g.view(), m, 4001, 2000);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), Error::OutputShape);
}

}  // namespace

}  // namespace warp_test
