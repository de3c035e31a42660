// The magnified crop in whole numbers against the plain bilinear formula in doubles, on random
// rasters of every channel layout, on the sizes at the edges (one pixel, odd widths, the
// largest crop) and on bytes that put the means next to a half.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/numeric.hpp"
#include "scanner/recovery/magnify.hpp"

namespace crop_magnify_test {

namespace {

namespace mag = quorvel::detail::crop_magnify;

// The plain form: each byte is ((p00 cg) rg + (p01 cf) rg) + (p10 cg) rf + (p11 cf) rf, rounded
// by round_to_byte.
std::vector<std::uint8_t> plain(const std::vector<std::uint8_t>& image, std::size_t stride, std::size_t channels,
                                std::size_t x, std::size_t y, std::size_t cw, std::size_t ch, std::size_t used) {
  const auto cols = mag::taps(cw), rows = mag::taps(ch);
  std::vector<std::uint8_t> out;
  for (const mag::Tap& r : rows)
    for (const mag::Tap& c : cols)
      for (std::size_t b = 0; b < used; ++b) {
        const auto at = [&](std::size_t row, std::size_t col) {
          return static_cast<double>(image[(y + row) * stride + (x + col) * channels + b]);
        };
        const double v = (at(r.lo, c.lo) * c.g) * r.g + (at(r.lo, c.hi) * c.f) * r.g +
                         (at(r.hi, c.lo) * c.g) * r.f + (at(r.hi, c.hi) * c.f) * r.f;
        out.push_back(quorvel::numeric::round_to_byte(v));
      }
  return out;
}

void expect_same(const std::vector<std::uint8_t>& image, std::size_t stride, std::size_t channels, std::size_t x,
                 std::size_t y, std::size_t cw, std::size_t ch, std::size_t used) {
  const std::size_t length = used * mag::factor * cw * mag::factor * ch;
  std::vector<std::uint8_t> out(length + 16, 7);
  ASSERT_TRUE(mag::magnify_thirds(image.data(), stride, channels, x, y, used, mag::taps(cw), mag::taps(ch),
                                  out.data()));
  const auto want = plain(image, stride, channels, x, y, cw, ch, used);
  ASSERT_EQ(want.size(), length);
  for (std::size_t i = 0; i < length; ++i)
    ASSERT_EQ(out[i], want[i]) << "byte " << i << " of a " << cw << " x " << ch << " crop, used " << used;
  for (std::size_t i = length; i < out.size(); ++i) ASSERT_EQ(out[i], 7) << "written past the crop";
}

TEST(CropMagnify, ByteOfThirdsIsTheRoundedMean) {
  for (std::uint32_t n = 0; n <= mag::max_sum; ++n)
    ASSERT_EQ(mag::third_byte(n), quorvel::numeric::round_to_byte(n / 9.0)) << n;
}

TEST(CropMagnify, EveryWeightIsAThird) {
  for (std::size_t size : {1u, 2u, 3u, 17u, 255u, 256u}) {
    std::vector<mag::Third> thirds;
    EXPECT_TRUE(mag::in_thirds(mag::taps(size), thirds)) << size;
  }
  // A weight that is not a third is refused.
  std::vector<mag::Third> thirds;
  EXPECT_FALSE(mag::in_thirds({{0, 1, 0.25, 0.75}}, thirds));
}

TEST(CropMagnify, RandomRastersMatchThePlainFormula) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> byte(0, 255);
  const std::size_t sizes[][2] = {{1, 1}, {1, 5}, {2, 2}, {3, 7}, {5, 1}, {9, 4}, {16, 3}, {37, 11}, {256, 6}};
  for (const auto& size : sizes)
    for (std::size_t channels : {1u, 3u, 4u})
      for (std::size_t used : {1u, 3u}) {
        if (used > channels) continue;
        const std::size_t cw = size[0], ch = size[1];
        const std::size_t x = 2, y = 1, width = cw + 5, height = ch + 3;
        const std::size_t stride = width * channels + 3;
        std::vector<std::uint8_t> image(stride * height);
        for (auto& v : image) v = static_cast<std::uint8_t>(byte(rng));
        expect_same(image, stride, channels, x, y, cw, ch, used);
      }
}

TEST(CropMagnify, MeansNextToAHalf) {
  // Neighbours one apart and at the extremes give means k + 1/9 ... k + 8/9, the closest to a
  // half that the crop has, and the saturating ends.
  std::vector<std::uint8_t> image;
  const std::size_t cw = 64, ch = 8;
  for (std::size_t r = 0; r < ch; ++r)
    for (std::size_t c = 0; c < cw; ++c) {
      const std::size_t k = (r * 7 + c * 3) % 6;
      image.push_back(static_cast<std::uint8_t>(k == 0 ? 0 : k == 1 ? 255 : k == 2 ? 254 : k == 3 ? 1 : 127 + (c % 2)));
    }
  expect_same(image, cw, 1, 0, 0, cw, ch, 1);
}

}  // namespace

}  // namespace crop_magnify_test
