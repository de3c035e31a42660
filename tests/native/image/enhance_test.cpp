// Upscale-sharpen: the size limit, uniform images, a sharpened edge, and the rolling rows
// against the whole-image passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "common/numeric.hpp"
#include "native-core/image/enhance.hpp"
#include "tests/native/image/raster.hpp"

namespace enhance_test {

namespace {

using namespace native_test;
namespace sampling = native::sampling;
using sampling::Error;

TEST(UpscaleSharpen, SizeLimitAndUniformImages) {
  native::enhance::UpscaleSharpen up;
  // Doubling both sides of 1000 x 500 gives 2000 x 1000, exactly 2,000,000 output bytes, which is
  // still accepted. One more source row makes 2,004,000 and is refused.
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
      // Source rows carry padding here, but the output is packed: 18 x 12 pixels times the channel
      // count.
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
  // The source edge at x = 10 lands between output columns 19 and 20, and interpolation changes
  // only those two (75 and 125). Columns 17 and 22 are still flat before the mask, so any
  // difference there comes from the blur reaching across the edge.
  EXPECT_LT(px(17, 3, 0), 50);
  EXPECT_GT(px(22, 3, 0), 150);
  // The blur reaches nine pixels each way, so the outermost columns never see the edge and keep
  // their values.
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
  // The clamp is needed because the mask leaves the byte range: a 0 whose blur is 255 gives -153.
  const auto to_byte = [](double v) {
    return quorvel::numeric::saturate<std::uint8_t>(std::clamp(v, 0.0, 255.0));
  };
  const auto tap = [](std::uint64_t o, std::uint64_t n) {
    // Maps an output centre to a source position. For n = 4, output 0 falls at -0.25 and takes
    // sample 0 alone, output 1 at 0.25 mixes samples 0 and 1 by 3 : 1, and output 7 at 3.25 is
    // capped to sample 3. With n = 1 both taps are sample 0.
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
        // The enlarged image is stored as bytes before blurring, so the mask works on these values
        // and not on the exact interpolation.
        up[oy * len + ox * ch + c] = to_byte(top + (bottom - top) * fy);
      }
  // The weights come from the stage itself, so the comparison tests how they are applied, not
  // their values.
  const auto& w = native::enhance::UpscaleSharpen::blur_weights();
  // Signed because the taps start nine before the pixel. Indices past either end repeat the border
  // sample.
  const auto clamp = [](std::int64_t v, std::uint64_t n) {
    return std::uint64_t(std::clamp<std::int64_t>(v, 0, std::int64_t(n) - 1));
  };
  // Kept as doubles: rounding between the two blur passes would change the final bytes.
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
      // The blur becomes a byte before it is weighted. A pixel of 50 with blur 60 gives 80 - 36 =
      // 44.
      out[y * len + i] = to_byte(1.6 * double(up[y * len + i]) + (1.0 - 1.6) * double(to_byte(sum)));
    }
  return out;
}

TEST(UpscaleSharpen, MatchesTheWholeImageForm) {
  // One instance handles every shape, so results must not depend on the sizes processed before.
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
    // About a third of the bytes are 0 or 255, the rest uniform noise. Padding is filled too, so
    // reading it as pixels would show.
    for (auto& b : img.bytes) b = rng() % 3 == 0 ? (rng() % 2) * 255 : rng() % 256;
    const auto got = up.process(img.view());
    ASSERT_TRUE(got);
    const auto want = plain_upscale_sharpen(img);
    // Must stop the test on a mismatch, since std::equal below reads as many bytes from want as
    // got holds.
    ASSERT_EQ(got->size(), want.size());
    EXPECT_TRUE(std::equal(got->begin(), got->end(), want.begin()));
  }
}

}  // namespace

}  // namespace enhance_test
