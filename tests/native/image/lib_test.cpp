// Whole-image operations: RGBA packing, half reduction, perspective warps, the adaptive
// thresholds, upscale-sharpen and the neural input tensor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

#include "common/numeric.hpp"
#include "native-core/image/enhance.hpp"
#include "native-core/image/lib.hpp"
#include "native-core/image/neural_input.hpp"
#include "native-core/image/preprocess.hpp"
#include "native-core/image/pyramid.hpp"
#include "native-core/image/rgba.hpp"
#include "native-core/image/warp.hpp"
#include "tests/native/fixtures.hpp"

namespace {

using namespace native_test;
namespace sampling = native::sampling;
using sampling::Error;
using sampling::ImageView;

// A raster the test owns, with its view.
struct Raster {
  std::uint64_t width, height, channels, stride;
  std::vector<std::uint8_t> bytes;
  Raster(std::uint64_t w, std::uint64_t h, std::uint64_t c, std::uint64_t padding = 0,
         std::uint8_t fill = 0)
      : width(w), height(h), channels(c), stride(w * c + padding), bytes(stride * h, fill) {}
  std::uint8_t* at(std::uint64_t x, std::uint64_t y) {
    return bytes.data() + y * stride + x * channels;
  }
  ImageView view() const {
    return *ImageView::create(bytes.data(), bytes.size(), width, height, channels, stride);
  }
};

// A deterministic pattern that varies in every channel.
Raster pattern(std::uint64_t w, std::uint64_t h, std::uint64_t c, std::uint64_t padding = 0) {
  Raster r(w, h, c, padding, 0xAB);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x)
      for (std::uint64_t k = 0; k < c; ++k)
        r.at(x, y)[k] = static_cast<std::uint8_t>((x * 37 + y * 91 + k * 53 + x * y * 7) % 256);
  return r;
}

sampling::Transform identity() { return *sampling::Transform::create({1, 0, 0, 0, 1, 0, 0, 0, 1}); }

// ---------------------------------------------------------------- RGBA packing

TEST(Rgba, PacksEveryChannelCount) {
  native::rgba::RgbaImage rgba;
  for (std::uint64_t c : {1u, 3u, 4u}) {
    for (std::uint64_t padding : {0u, 5u}) {
      SCOPED_TRACE(std::to_string(c) + " channels, padding " + std::to_string(padding));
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

// ---------------------------------------------------------------- half reduction

TEST(Half, RoundedMeansOfTwoByTwoBlocks) {
  EXPECT_EQ(native::pyramid::luminance(std::array<std::uint8_t, 3>{255, 255, 255}.data()), 255);
  EXPECT_EQ(native::pyramid::luminance(std::array<std::uint8_t, 3>{0, 0, 0}.data()), 0);
  EXPECT_EQ(native::pyramid::luminance(std::array<std::uint8_t, 3>{255, 0, 0}.data()), 76);

  native::pyramid::HalfImage half;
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
      const std::uint64_t x1 = std::min<std::uint64_t>(2 * ox + 1, 4);
      unsigned sum = 0;
      for (std::uint64_t y : {2 * oy, 2 * oy + 1})
        for (std::uint64_t x : {2 * ox, x1}) sum += native::pyramid::luminance(c.at(x, y));
      EXPECT_EQ((*rc)[oy * 3 + ox], (sum + 2) >> 2);
    }
}

// ---------------------------------------------------------------- warp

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

// ---------------------------------------------------------------- thresholds

TEST(Gaussian, RadiusAndWeights) {
  struct Case {
    std::uint64_t block, radius;
    double sigma;
  } cases[] = {
      {3, 3, 0.8},    {5, 4, 1.1}, {11, 6, 2.0}, {31, 15, 5.0}, {51, 24, 7.999999999999999},
      {101, 47, 15.5}};
  for (const Case& c : cases) {
    EXPECT_EQ(native::preprocess::gaussian_radius(c.block), c.radius) << c.block;
    EXPECT_DOUBLE_EQ(native::preprocess::gaussian_sigma(c.block), c.sigma) << c.block;
    std::vector<double> w;
    ASSERT_TRUE(native::preprocess::gaussian_weights(c.block, w));
    ASSERT_EQ(w.size(), 2 * c.radius + 1);
    double sum = 0;
    for (double v : w) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_EQ(w.front(), w.back());
    EXPECT_GT(w[c.radius], w[c.radius - 1]);
  }
  EXPECT_EQ(native::preprocess::gaussian_sigma(51), 7.999999999999999);
  const auto& blur = native::enhance::UpscaleSharpen::blur_weights();
  EXPECT_EQ(blur[9], 0.1331759960155365);
  EXPECT_EQ(blur[0], 0.0014794516787135662);
  EXPECT_EQ(blur[18], 0.0014794516787135662);
}

TEST(Kernel, CreationLimits) {
  EXPECT_FALSE(native::Kernel::create(0, 10));
  EXPECT_FALSE(native::Kernel::create(10, 0));
  EXPECT_FALSE(native::Kernel::create(4000, 2001));
  EXPECT_FALSE(native::Kernel::create(std::uint64_t{1} << 32, std::uint64_t{1} << 32));
  auto k = native::Kernel::create(1, 1);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->input().size(), 1u);
  EXPECT_EQ(k->output()[0], 0);
}

TEST(Kernel, UniformImages) {
  for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 9}, std::pair{23, 17}}) {
    for (std::uint8_t v : {0, 77, 255}) {
      SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + " of " + std::to_string(v));
      auto k = native::Kernel::create(w, h);
      ASSERT_TRUE(k);
      std::fill(k->input().begin(), k->input().end(), v);
      const auto all = [&](std::uint8_t want) {
        return std::all_of(k->output().begin(), k->output().end(),
                           [&](auto o) { return o == want; });
      };
      for (std::uint64_t size : {3u, 5u, 101u}) {
        // The box mean of a uniform image is exactly the pixel value.
        ASSERT_TRUE(k->box_threshold(size, 0.0));
        EXPECT_TRUE(all(0)) << size;
        ASSERT_TRUE(k->box_threshold(size, 1.0));
        EXPECT_TRUE(all(255)) << size;
        for (double offset : {1.0, 2.5}) {
          ASSERT_TRUE(k->process(size, offset));
          EXPECT_TRUE(all(255)) << size;
        }
      }
    }
  }
}

TEST(Kernel, RefusedParametersLeaveTheOutput) {
  auto k = native::Kernel::create(6, 5);
  ASSERT_TRUE(k);
  for (std::size_t i = 0; i < 30; ++i) k->input()[i] = static_cast<std::uint8_t>(i * 8);
  ASSERT_TRUE(k->box_threshold(3, 0.0));
  const std::vector<std::uint8_t> before(k->output().begin(), k->output().end());
  ASSERT_NE(std::count(before.begin(), before.end(), 255), 0);
  ASSERT_NE(std::count(before.begin(), before.end(), 0), 0);
  std::fill(k->input().begin(), k->input().end(), 0);
  const double nan = std::numeric_limits<double>::quiet_NaN(),
               inf = std::numeric_limits<double>::infinity();
  for (auto [size, offset] : {std::pair{2.0, 0.0},
                              {4.0, 0.0},
                              {1.0, 0.0},
                              {103.0, 0.0},
                              {0.0, 0.0},
                              {5.0, nan},
                              {5.0, inf},
                              {5.0, -inf}}) {
    const auto s = static_cast<std::uint64_t>(size);
    EXPECT_FALSE(k->box_threshold(s, offset)) << size << " " << offset;
    EXPECT_FALSE(k->process(s, offset)) << size << " " << offset;
  }
  EXPECT_EQ(std::vector<std::uint8_t>(k->output().begin(), k->output().end()), before);
}

// The running sums against a direct window mean (pixels where the two could differ by
// rounding are skipped).
TEST(Kernel, BoxThresholdIsTheWindowMean) {
  const std::uint64_t w = 31, h = 19;
  Raster img = pattern(w, h, 1);
  for (std::uint64_t size : {3u, 7u, 41u}) {
    auto k = native::Kernel::create(w, h);
    std::copy(img.bytes.begin(), img.bytes.end(), k->input().begin());
    const double offset = 3.0;
    ASSERT_TRUE(k->box_threshold(size, offset));
    const auto r = static_cast<std::int64_t>(size / 2);
    for (std::int64_t y = 0; y < static_cast<std::int64_t>(h); ++y)
      for (std::int64_t x = 0; x < static_cast<std::int64_t>(w); ++x) {
        double sum = 0;
        for (std::int64_t j = -r; j <= r; ++j)
          for (std::int64_t i = -r; i <= r; ++i)
            sum += img.at(std::clamp<std::int64_t>(x + i, 0, w - 1),
                          std::clamp<std::int64_t>(y + j, 0, h - 1))[0];
        const double mean = sum / static_cast<double>(size * size);
        const double p = img.at(x, y)[0];
        if (std::fabs(p - (mean - offset)) < 1e-6) continue;
        EXPECT_EQ(k->output()[y * w + x], p > mean - offset ? 255 : 0)
            << size << " " << x << "," << y;
      }
  }
  // A one-pixel-wide image averages the same pixel across each row.
  auto k = native::Kernel::create(1, 3);
  k->input()[0] = 10, k->input()[1] = 40, k->input()[2] = 100;
  ASSERT_TRUE(k->box_threshold(3, 0.0));
  // Column means over rows (10, 10, 40), (10, 40, 100), (40, 100, 100).
  EXPECT_EQ(k->output()[0], 0);    // 10 > 20 is false
  EXPECT_EQ(k->output()[1], 0);    // 40 > 50 is false
  EXPECT_EQ(k->output()[2], 255);  // 100 > 80
}

// The crop threshold and the kernel's Gaussian follow one rule: on gray bytes they agree,
// and a colour crop is first converted with the BT.601 products.
TEST(AdaptiveThreshold, MatchesTheKernelAndConvertsColour) {
  EXPECT_EQ(native::preprocess::gray_of(std::array<std::uint8_t, 3>{255, 0, 0}.data()), 76);
  EXPECT_EQ(native::preprocess::gray_of(std::array<std::uint8_t, 3>{255, 255, 255}.data()), 255);
  native::preprocess::AdaptiveThreshold at;
  for (std::uint64_t c : {1u, 3u, 4u}) {
    Raster img = pattern(37, 23, c, 3);
    auto k = native::Kernel::create(37, 23);
    for (std::uint64_t y = 0; y < 23; ++y)
      for (std::uint64_t x = 0; x < 37; ++x)
        k->input()[y * 37 + x] =
            c == 1 ? img.at(x, y)[0] : native::preprocess::gray_of(img.at(x, y));
    for (auto [block, offset] : {std::pair{3u, 0.0}, {11u, 2.0}, {101u, -4.0}, {11u, 2.0}}) {
      SCOPED_TRACE(std::to_string(c) + " channels, block " + std::to_string(block));
      auto r = at.process(img.view(), block, offset);
      ASSERT_TRUE(r);
      ASSERT_TRUE(k->process(block, offset));
      EXPECT_EQ(std::vector<std::uint8_t>(r->begin(), r->end()),
                std::vector<std::uint8_t>(k->output().begin(), k->output().end()));
    }
  }
  // A dark bar on light ground: the bar is 0, the ground next to it 255.
  Raster bar(21, 5, 1, 0, 200);
  for (std::uint64_t y = 0; y < 5; ++y) bar.at(10, y)[0] = 20;
  auto r = at.process(bar.view(), 5, 0.0);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[2 * 21 + 10], 0);
  EXPECT_EQ((*r)[2 * 21 + 9], 255);

  for (auto [block, offset] : {std::pair{4u, 0.0},
                               {1u, 0.0},
                               {103u, 0.0},
                               {5u, std::numeric_limits<double>::quiet_NaN()}}) {
    auto e = at.process(bar.view(), block, offset);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), Error::Parameters);
  }
  Raster big(4000, 2001, 1);
  auto e = at.process(big.view(), 3, 0.0);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), Error::OutputShape);
}

// ---------------------------------------------------------------- upscale and sharpen

TEST(UpscaleSharpen, SizeLimitAndUniformImages) {
  native::enhance::UpscaleSharpen up;
  Raster ok(1000, 500, 1, 0, 100);
  auto r = up.process(ok.view());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 2'000'000u);
  Raster over(1000, 501, 1);
  auto e = up.process(over.view());
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), Error::OutputShape);

  // The two products are rounded apart and the sum truncated: 15 and 255 lose one.
  struct Case {
    std::uint8_t in, out;
  } cases[] = {{0, 0}, {100, 100}, {200, 200}, {15, 14}, {255, 254}};
  for (std::uint64_t c : {1u, 3u}) {
    for (const Case& cs : cases) {
      Raster img(9, 6, c, 1, cs.in);
      auto u = up.process(img.view());
      ASSERT_TRUE(u);
      ASSERT_EQ(u->size(), 18u * 12 * c);
      EXPECT_TRUE(std::all_of(u->begin(), u->end(), [&](auto v) { return v == cs.out; }))
          << int(cs.in) << " in " << c << " channels";
    }
  }
}

TEST(UpscaleSharpen, SharpensAnEdgeAndKeepsChannelsApart) {
  native::enhance::UpscaleSharpen up;
  // A vertical edge 50 | 150: the unsharp mask overshoots on both sides.
  Raster img(20, 4, 3);
  for (std::uint64_t y = 0; y < 4; ++y)
    for (std::uint64_t x = 0; x < 20; ++x) {
      img.at(x, y)[0] = x < 10 ? 50 : 150;
      img.at(x, y)[1] = 0;
      img.at(x, y)[2] = 255;
    }
  auto r = up.process(img.view());
  ASSERT_TRUE(r);
  const auto px = [&](std::uint64_t x, std::uint64_t y, int k) {
    return (*r)[(y * 40 + x) * 3 + k];
  };
  EXPECT_LT(px(17, 3, 0), 50);
  EXPECT_GT(px(22, 3, 0), 150);
  EXPECT_EQ(px(0, 0, 0), 50);
  EXPECT_EQ(px(39, 7, 0), 150);
  for (std::uint64_t x = 0; x < 40; ++x) {
    EXPECT_EQ(px(x, 5, 1), 0);
    EXPECT_EQ(px(x, 5, 2), 254);
  }
}

// The doubling and unsharp mask as whole-image passes, one output at a time: the form the
// stage's rolling rows and paired lanes must match byte for byte.
std::vector<std::uint8_t> plain_upscale_sharpen(const Raster& img) {
  const auto to_byte = [](double v) {
    return quorvel::numeric::saturate<std::uint8_t>(std::clamp(v, 0.0, 255.0));
  };
  const auto tap = [](std::uint64_t o, std::uint64_t n) {
    const double s = std::min(double(n - 1), (double(o) + 0.5) * 0.5 - 0.5);
    const double i0 = std::max(0.0, std::floor(s));
    const auto k0 = static_cast<std::uint64_t>(i0);
    return std::tuple{k0, std::min(n - 1, k0 + 1), std::max(0.0, s - i0)};
  };
  const std::uint64_t ow = 2 * img.width, oh = 2 * img.height, ch = img.channels, len = ow * ch;
  std::vector<std::uint8_t> up(oh * len), out(oh * len);
  for (std::uint64_t oy = 0; oy < oh; ++oy)
    for (std::uint64_t ox = 0; ox < ow; ++ox)
      for (std::uint64_t c = 0; c < ch; ++c) {
        const auto [y0, y1, fy] = tap(oy, img.height);
        const auto [x0, x1, fx] = tap(ox, img.width);
        const auto px = [&](std::uint64_t x, std::uint64_t y) {
          return double(img.bytes[y * img.stride + x * ch + c]);
        };
        const double top = px(x0, y0) + (px(x1, y0) - px(x0, y0)) * fx;
        const double bottom = px(x0, y1) + (px(x1, y1) - px(x0, y1)) * fx;
        up[oy * len + ox * ch + c] = to_byte(top + (bottom - top) * fy);
      }
  const auto& w = native::enhance::UpscaleSharpen::blur_weights();
  const auto clamp = [](std::int64_t v, std::uint64_t n) {
    return std::uint64_t(std::clamp<std::int64_t>(v, 0, std::int64_t(n) - 1));
  };
  std::vector<double> horizontal(oh * len);
  for (std::uint64_t y = 0; y < oh; ++y)
    for (std::uint64_t x = 0; x < ow; ++x)
      for (std::uint64_t c = 0; c < ch; ++c) {
        double sum = 0.0;
        for (std::int64_t j = 0; j < 19; ++j)
          sum += double(up[y * len + clamp(std::int64_t(x) + j - 9, ow) * ch + c]) * w[j];
        horizontal[y * len + x * ch + c] = sum;
      }
  for (std::uint64_t y = 0; y < oh; ++y)
    for (std::uint64_t i = 0; i < len; ++i) {
      double sum = 0.0;
      for (std::int64_t j = 0; j < 19; ++j)
        sum += horizontal[clamp(std::int64_t(y) + j - 9, oh) * len + i] * w[j];
      out[y * len + i] = to_byte(1.6 * double(up[y * len + i]) + (1.0 - 1.6) * double(to_byte(sum)));
    }
  return out;
}

TEST(UpscaleSharpen, MatchesTheWholeImageForm) {
  native::enhance::UpscaleSharpen up;
  std::mt19937 rng(5);
  // Rows shorter than one block of lanes, images shorter than the blur, and a mix; noise
  // and hard edges so every tap and every clamp of the mask matters.
  const std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t> shapes[] = {
      {1, 1, 1, 0}, {1, 30, 3, 2}, {5, 2, 4, 1}, {7, 3, 1, 0}, {37, 11, 3, 0},
      {64, 29, 1, 3}, {23, 41, 4, 0}, {130, 6, 1, 0}};
  for (const auto& [w, h, c, padding] : shapes) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + " x " + std::to_string(c));
    Raster img(w, h, c, padding);
    for (auto& b : img.bytes) b = rng() % 3 == 0 ? (rng() % 2) * 255 : rng() % 256;
    const auto got = up.process(img.view());
    ASSERT_TRUE(got);
    const auto want = plain_upscale_sharpen(img);
    ASSERT_EQ(got->size(), want.size());
    EXPECT_TRUE(std::equal(got->begin(), got->end(), want.begin()));
  }
}

// ---------------------------------------------------------------- neural input

TEST(NeuralInput, LetterboxedPlanarTensor) {
  native::neural_input::Input input;
  Raster img(640, 480, 3, 4);
  for (std::uint64_t y = 0; y < 480; ++y)
    for (std::uint64_t x = 0; x < 640; ++x) {
      img.at(x, y)[0] = 10;
      img.at(x, y)[1] = 20;
      img.at(x, y)[2] = static_cast<std::uint8_t>(x / 4);
    }
  auto p = input.prepare(img.view(), 320);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->size, 320u);
  EXPECT_EQ(p->scale, 0.5);
  EXPECT_EQ(p->left, 0u);
  EXPECT_EQ(p->top, 40u);
  EXPECT_EQ(p->scaled_width, 320u);
  EXPECT_EQ(p->scaled_height, 240u);
  const auto t = input.tensor();
  ASSERT_EQ(t.size(), 3u * 320 * 320);
  const float pad = 0.44705883f;
  EXPECT_EQ(native::neural_input::Input::pad_value, pad);
  for (std::uint64_t plane = 0; plane < 3; ++plane)
    for (std::uint64_t row : {0u, 39u, 280u, 319u})
      for (std::uint64_t x = 0; x < 320; ++x) ASSERT_EQ(t[(plane * 320 + row) * 320 + x], pad);
  // Plane 0 holds the third byte: column j samples source x = 2 j + 0.5, bytes x / 4.
  for (std::uint64_t j : {0u, 1u, 100u, 319u}) {
    const double c = std::min(639.0, 2.0 * j + 0.5);
    const double x0 = std::floor(c), f = c - x0;
    const double a = std::floor(x0 / 4), b = std::floor(std::min(639.0, x0 + 1) / 4);
    EXPECT_EQ(t[(0 * 320 + 40) * 320 + j], static_cast<float>((a + (b - a) * f) / 255.0)) << j;
    EXPECT_EQ(t[(1 * 320 + 279) * 320 + j], static_cast<float>(20.0 / 255.0));
    EXPECT_EQ(t[(2 * 320 + 150) * 320 + j], static_cast<float>(10.0 / 255.0));
  }

  // Portrait: the pad is left and right.
  Raster tall(30, 60, 4, 0, 255);
  p = input.prepare(tall.view(), 21);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->scaled_width, 11u);  // 10.5 rounds away from zero
  EXPECT_EQ(p->scaled_height, 21u);
  EXPECT_EQ(p->left, 5u);
  EXPECT_EQ(input.tensor()[4], pad);
  EXPECT_EQ(input.tensor()[5], 1.0f);
}

TEST(NeuralInput, RefusedInputsLeaveAnEmptyTensor) {
  native::neural_input::Input input;
  Raster colour(10, 10, 3, 0, 9);
  struct Case {
    std::uint64_t w, h, c, size;
    Error error;
  } cases[] = {{10, 10, 1, 8, Error::Parameters},
               {10, 10, 3, 0, Error::Parameters},
               {10, 10, 3, 2049, Error::Parameters},
               {1, 3000, 3, 1, Error::Dimensions},
               {3000, 1, 4, 1, Error::Dimensions}};
  for (const Case& c : cases) {
    ASSERT_TRUE(input.prepare(colour.view(), 4));
    ASSERT_FALSE(input.tensor().empty());
    Raster img(c.w, c.h, c.c);
    auto r = input.prepare(img.view(), c.size);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error) << c.w << " x " << c.h << " at " << c.size;
    EXPECT_TRUE(input.tensor().empty());
  }
  EXPECT_TRUE(input.prepare(colour.view(), 2048));
}

}  // namespace
