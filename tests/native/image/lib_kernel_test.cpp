// The adaptive-threshold kernel on every shape: its box and Gaussian thresholds, which prime
// and block their sums so that their cost follows the pixels alone, give the bytes of the
// plain running-sum and padded-row formulas on thin, wide, narrow and square images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "native-core/image/lib.hpp"
#include "native-core/image/preprocess.hpp"
#include "tests/native/fixtures.hpp"

namespace lib_kernel_test {

namespace {

using namespace native_test;

// The box threshold's window means as plain running sums: each row's and each column's first
// window summed sample by sample over its clamped positions. A pixel p is light where
// p > mean - offset.
std::vector<double> plain_box(const std::vector<std::uint8_t>& in, std::int64_t w, std::int64_t h,
                              std::int64_t size) {
  const std::int64_t r = size / 2;
  const double s = static_cast<double>(size);
  const auto cx = [w](std::int64_t x) { return std::clamp<std::int64_t>(x, 0, w - 1); };
  const auto cy = [h](std::int64_t y) { return std::clamp<std::int64_t>(y, 0, h - 1); };
  std::vector<double> scratch(static_cast<std::size_t>(w * h)), sum(static_cast<std::size_t>(w), 0.0);
  for (std::int64_t y = 0; y < h; ++y) {
    const std::uint8_t* p = in.data() + y * w;
    double total = 0.0;
    for (std::int64_t j = -r; j <= r; ++j) total += p[cx(j)];
    for (std::int64_t x = 0; x < w; ++x) {
      scratch[y * w + x] = total / s;
      total += static_cast<double>(p[cx(x + r + 1)]) - static_cast<double>(p[cx(x - r)]);
    }
  }
  for (std::int64_t i = -r; i <= r; ++i)
    for (std::int64_t x = 0; x < w; ++x) sum[x] += scratch[cy(i) * w + x];
  std::vector<double> means(in.size());
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x) {
      means[y * w + x] = sum[x] / s;
      sum[x] += scratch[cy(y + r + 1) * w + x] - scratch[cy(y - r) * w + x];
    }
  return means;
}

// The Gaussian threshold's blurred values (clamped and truncated) as whole padded rows, then
// whole rows of the vertical sums. A pixel p is light where p > m - offset.
std::vector<double> plain_gaussian(const std::vector<std::uint8_t>& in, std::uint64_t w, std::uint64_t h,
                                   std::uint64_t size) {
  std::vector<double> weights;
  EXPECT_TRUE(native::preprocess::gaussian_weights(size, weights));
  const std::uint64_t taps = weights.size(), r = taps / 2;
  const auto clamped = [r](std::uint64_t k, std::uint64_t n) { return k < r ? 0 : std::min(k - r, n - 1); };
  std::vector<double> scratch(w * h, 0.0), pad(w + 2 * r), acc(w);
  for (std::uint64_t y = 0; y < h; ++y) {
    for (std::uint64_t k = 0; k < w + 2 * r; ++k) pad[k] = in[y * w + clamped(k, w)];
    for (std::uint64_t j = 0; j < taps; ++j)
      for (std::uint64_t x = 0; x < w; ++x) scratch[y * w + x] += pad[x + j] * weights[j];
  }
  std::vector<double> blurred(in.size());
  for (std::uint64_t y = 0; y < h; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0);
    for (std::uint64_t j = 0; j < taps; ++j)
      for (std::uint64_t x = 0; x < w; ++x) acc[x] += scratch[clamped(y + j, h) * w + x] * weights[j];
    for (std::uint64_t x = 0; x < w; ++x) blurred[y * w + x] = std::trunc(std::min(255.0, std::max(0.0, acc[x])));
  }
  return blurred;
}

std::vector<std::uint8_t> thresholded(const std::vector<std::uint8_t>& in, const std::vector<double>& means,
                                      double offset) {
  std::vector<std::uint8_t> out(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = static_cast<double>(in[i]) > means[i] - offset ? 255 : 0;
  return out;
}

// Bars of random widths and grays with noise, so that many window means fall close to their
// pixels; uniform stretches of many grays, where a blurred value summed in another order
// can fall a rounding below its gray.
std::vector<std::uint8_t> texture(std::uint64_t w, std::uint64_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> bars(std::max(w, h));
  for (std::size_t i = 0; i < bars.size();) {
    const std::size_t run = 1 + rng() % 9;
    const auto v = static_cast<std::uint8_t>(rng() % 256);
    for (std::size_t k = 0; k < run && i < bars.size(); ++k, ++i) bars[i] = v;
  }
  std::vector<std::uint8_t> img(w * h);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      const int v = bars[w >= h ? x : y] + static_cast<int>(rng() % 7) - 3;
      const std::uint64_t block = x / 97 + 4 * (y / 97);
      img[y * w + x] = block % 3 == 2 ? static_cast<std::uint8_t>(11 + 7 * (block % 35))
                                      : static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
  return img;
}

TEST(KernelShapes, BoxAndGaussianMatchThePlainFormulas) {
  struct Shape {
    std::uint64_t w, h;
  };
  // Thin both ways (one and two samples across), narrower and shorter than every window,
  // just around the blocks and the narrow-image switch, and wide enough for the box table.
  const Shape shapes[] = {{1, 1},    {1, 300},  {2, 257},   {3, 40},   {31, 70},  {32, 9},   {33, 5},
                          {300, 1},  {700, 2},  {30000, 1}, {26000, 2}, {40000, 3}, {1500, 7}, {1100, 50},
                          {1025, 3}, {60, 60},  {5, 1030},  {257, 33}};
  const std::uint64_t sizes[] = {3, 5, 9, 15, 31, 51, 77, 99, 101};
  std::uint32_t seed = 1;
  for (const Shape& shape : shapes) {
    const std::vector<std::uint8_t> img = texture(shape.w, shape.h, seed++);
    auto k = native::Kernel::create(shape.w, shape.h);
    ASSERT_TRUE(k);
    std::copy(img.begin(), img.end(), k->input().begin());
    for (const std::uint64_t size : sizes) {
      // Large shapes with every second window, to keep the plain formulas quick.
      if (shape.w * shape.h > 20000 && size % 4 == 1 && size != 101) continue;
      // Besides plain offsets, offsets that put the threshold of a few pixels exactly on the
      // pixel, where a mean summed in another order, one rounding apart, flips the output.
      const std::vector<double> means = plain_box(img, static_cast<std::int64_t>(shape.w),
                                                  static_cast<std::int64_t>(shape.h), static_cast<std::int64_t>(size));
      const std::vector<double> blurred = plain_gaussian(img, shape.w, shape.h, size);
      std::vector<double> offsets{0.0, 2.5, -1.0};
      for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t at = (i * 7919 + size) % img.size();
        offsets.push_back(means[at] - static_cast<double>(img[at]));
      }
      for (const double offset : offsets) {
        SCOPED_TRACE(std::to_string(shape.w) + " x " + std::to_string(shape.h) + ", window " +
                     std::to_string(size) + ", offset " + std::to_string(offset));
        ASSERT_TRUE(k->box_threshold(size, offset));
        const std::vector<std::uint8_t> box(k->output().begin(), k->output().end());
        ASSERT_EQ(box, thresholded(img, means, offset));
        ASSERT_TRUE(k->process(size, offset));
        const std::vector<std::uint8_t> gaussian(k->output().begin(), k->output().end());
        ASSERT_EQ(gaussian, thresholded(img, blurred, offset));
      }
    }
  }
}

}  // namespace

}  // namespace lib_kernel_test
