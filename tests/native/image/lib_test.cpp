// The adaptive-threshold kernel a host drives: its creation limits, uniform images, refused
// parameters and the box threshold against the window mean.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "native-core/image/lib.hpp"
#include "tests/native/image/raster.hpp"

namespace lib_test {

namespace {

using namespace native_test;

// Each refusal comes back as a false result from create, so callers must test it before using the
// kernel. Sizes are refused when either side is zero or the area is too large.
TEST(Kernel, CreationLimits) {
  EXPECT_FALSE(native::Kernel::create(0, 10));
  EXPECT_FALSE(native::Kernel::create(10, 0));
  // This is 8,004,000 pixels, although neither side is extreme by itself.
  EXPECT_FALSE(native::Kernel::create(4000, 2001));
  // The product 2^64 wraps to 0 in 64 bits, so a limit that looked only at the multiplied area
  // would let this size through.
  EXPECT_FALSE(native::Kernel::create(std::uint64_t{1} << 32, std::uint64_t{1} << 32));
  auto k = native::Kernel::create(1, 1);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->input().size(), 1u);
  // The output reads as 0 before any threshold has run.
  EXPECT_EQ(k->output()[0], 0);
}

// On a uniform image every window mean equals the pixel v, so the test p > mean - offset depends
// on the offset alone, whatever the window size. The 101 window reaches far outside all these
// images and so relies on repeated edge pixels.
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
        // With offset 0 the comparison is v > v, which is false, so equality counts as dark.
        EXPECT_TRUE(all(0)) << size;
        ASSERT_TRUE(k->box_threshold(size, 1.0));
        EXPECT_TRUE(all(255)) << size;
        // The Gaussian is checked with positive offsets only. Its weights are rounded, so the
        // blurred value may land just below v and be truncated to v - 1, which would make the
        // result at offset 0 depend on rounding.
        for (double offset : {1.0, 2.5}) {
          ASSERT_TRUE(k->process(size, offset));
          EXPECT_TRUE(all(255)) << size;
        }
      }
    }
  }
}

// A refused call must return false before it writes anything. The output of one good run is saved,
// the input is changed, and the saved bytes must survive all the refusals.
TEST(Kernel, RefusedParametersLeaveTheOutput) {
  auto k = native::Kernel::create(6, 5);
  ASSERT_TRUE(k);
  for (std::size_t i = 0; i < 30; ++i) k->input()[i] = static_cast<std::uint8_t>(i * 8);
  ASSERT_TRUE(k->box_threshold(3, 0.0));
  const std::vector<std::uint8_t> before(k->output().begin(), k->output().end());
  // Both values must be present. On the zeroed input a run that was wrongly let through would give
  // all 0 (0 > 0 is false) or, with offset inf, all 255, and either differs from a mixed output.
  ASSERT_NE(std::count(before.begin(), before.end(), 255), 0);
  ASSERT_NE(std::count(before.begin(), before.end(), 0), 0);
  std::fill(k->input().begin(), k->input().end(), 0);
  const double nan = std::numeric_limits<double>::quiet_NaN(),
               inf = std::numeric_limits<double>::infinity();
  // Sizes are written as doubles so that each pair has one type, and are cast back below. They
  // cover even sizes, sizes under 3 and one above 101.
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
  // Window 41 is larger than both sides of the 31 x 19 image, so each of its windows runs past the
  // border.
  for (std::uint64_t size : {3u, 7u, 41u}) {
    auto k = native::Kernel::create(w, h);
    // The copy is flat, so it needs the image rows to lie back to back, as the kernel's own y * w
    // + x layout does.
    std::copy(img.bytes.begin(), img.bytes.end(), k->input().begin());
    const double offset = 3.0;
    ASSERT_TRUE(k->box_threshold(size, offset));
    const auto r = static_cast<std::int64_t>(size / 2);
    for (std::int64_t y = 0; y < static_cast<std::int64_t>(h); ++y)
      for (std::int64_t x = 0; x < static_cast<std::int64_t>(w); ++x) {
        double sum = 0;
        // Positions outside the image repeat the nearest edge pixel, so the divisor stays size *
        // size even in a corner.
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
  // Three copies of a pixel average to itself, so the column pass alone decides: 60 / 3 = 20, 150
  // / 3 = 50 and 240 / 3 = 80.
  k->input()[0] = 10, k->input()[1] = 40, k->input()[2] = 100;
  ASSERT_TRUE(k->box_threshold(3, 0.0));
  // Column means over rows (10, 10, 40), (10, 40, 100), (40, 100, 100).
  EXPECT_EQ(k->output()[0], 0);    // 10 > 20 is false
  EXPECT_EQ(k->output()[1], 0);    // 40 > 50 is false
  EXPECT_EQ(k->output()[2], 255);  // 100 > 80
}

}  // namespace

}  // namespace lib_test
