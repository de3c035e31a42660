// The segment sampler's lane reads against the plain reads: the same bits for points inside,
// on and beyond the image's edges, at pixel centres, halves and -0, on gray and colour views
// of one pixel's width or height up, and on one-byte views of equal colour pixels.
#include "native-core/native.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "native-core/image/packed.hpp"
#include "native-core/image/segment_read.hpp"

namespace segment_read_kernel_test {

namespace {

namespace native = ::QUORVEL_NATIVE_NS;
namespace sr = native::segment_read;

std::vector<double> coordinates(std::uint64_t n, std::mt19937_64& rng) {
  const double last = static_cast<double>(n - 1);
  std::vector<double> c = {0.0,  -0.0, 0.5,        -0.5,        last,        last - 0.5, last + 0.5,
                           1e-300, -1e-300, std::nextafter(last, 0.0), last + 1.0, -1.0, 1e12, -1e12,
                           std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(), 2147483648.0};
  for (double k = 0; k <= last && k < 40; ++k)
    for (const double f : {0.0, 0.25, 0.5, 0.75, std::nextafter(0.5, 0.0), std::nextafter(0.5, 1.0)})
      c.push_back(k + f);
  std::uniform_real_distribution<double> any(-3.0, last + 3.0);
  for (int i = 0; i < 200; ++i) c.push_back(any(rng));
  return c;
}

TEST(SegmentReadKernel, LaneReadsMatchPlainReads) {
  std::mt19937_64 rng(7);
  struct Shape {
    std::uint64_t width, height, channels, pad;
  };
  for (const Shape s : {Shape{1, 1, 1, 0}, Shape{1, 9, 3, 2}, Shape{9, 1, 4, 0}, Shape{17, 13, 1, 3},
                        Shape{23, 11, 3, 1}, Shape{31, 29, 4, 4}}) {
    const std::uint64_t stride = s.width * s.channels + s.pad;
    std::vector<std::uint8_t> bytes(stride * s.height);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    const auto view = native::sampling::ImageView::create(bytes.data(), bytes.size(), s.width, s.height, s.channels,
                                                          stride);
    ASSERT_TRUE(view);
    const sr::Reader reader(*view);
    const auto xs = coordinates(s.width, rng), ys = coordinates(s.height, rng);
    for (const double x : xs)
      for (const double y : ys) {
        const double bilinear = view->bilinear(x, y);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(reader.bilinear(x, y)), std::bit_cast<std::uint64_t>(bilinear))
            << s.width << "x" << s.height << " " << x << " " << y;
        // The nearest read takes finite points only.
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(reader.nearest(x, y)),
                  std::bit_cast<std::uint64_t>(sr::plain_nearest(*view, x, y)))
            << s.width << "x" << s.height << " " << x << " " << y;
      }
  }
}

// A one-byte view of colour pixels with three equal bytes reads, through every read, the bits
// of the colour view it stands for: the luminance of (v, v, v), not v.
TEST(SegmentReadKernel, EqualColourViewReadsAsItsColourPixels) {
  std::mt19937_64 rng(13);
  for (const auto& [width, height] : {std::pair<std::uint64_t, std::uint64_t>{1, 1}, {1, 7}, {7, 1}, {19, 11}}) {
    std::vector<std::uint8_t> gray(width * height), colour(3 * width * height);
    for (std::size_t k = 0; k < gray.size(); ++k) {
      gray[k] = static_cast<std::uint8_t>(rng());
      for (std::size_t c = 0; c < 3; ++c) colour[3 * k + c] = gray[k];
    }
    const auto one = native::sampling::ImageView::create_equal_colour(gray.data(), gray.size(), width, height, width);
    const auto three =
        native::sampling::ImageView::create(colour.data(), colour.size(), width, height, 3, 3 * width);
    ASSERT_TRUE(one && three);
    EXPECT_FALSE(native::sampling::ImageView::create_equal_colour(gray.data(), gray.size() - 1, width, height, width));
    const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    for (std::uint64_t y = 0; y < height; ++y)
      for (std::uint64_t x = 0; x < width; ++x) EXPECT_EQ(bits(one->luma(x, y)), bits(three->luma(x, y)));
    const sr::Reader a(*one), b(*three);
    const auto xs = coordinates(width, rng), ys = coordinates(height, rng);
    for (const double x : xs)
      for (const double y : ys) {
        EXPECT_EQ(bits(one->bilinear(x, y)), bits(three->bilinear(x, y))) << x << " " << y;
        EXPECT_EQ(bits(one->gray(x, y)), bits(three->gray(x, y))) << x << " " << y;
        EXPECT_EQ(bits(a.bilinear(x, y)), bits(b.bilinear(x, y))) << x << " " << y;
        if (std::isfinite(x) && std::isfinite(y)) {
          EXPECT_EQ(bits(a.nearest(x, y)), bits(b.nearest(x, y))) << x << " " << y;
        }
      }
  }
}

#if defined(__SSE2__)
TEST(SegmentReadKernel, ProjectionLanesMatchTheScalarExpressions) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> entry(-400.0, 400.0), unit(-0.2, 1.2);
  for (int k = 0; k < 200; ++k) {
    std::array<double, 9> m;
    for (auto& e : m) e = entry(rng);
    const native::packed::Projection projection(m);
    for (int i = 0; i < 50; ++i) {
      const double u = unit(rng), v = unit(rng);
      const double w = i == 0 ? 0.0 : m[7] * v + m[6] * u + m[8];
      const __m128d q = projection.lanes(u, v, w);
      const auto plain = projection.plain(u, v, w);
      const double x = _mm_cvtsd_f64(q), y = _mm_cvtsd_f64(_mm_unpackhi_pd(q, q));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(x), std::bit_cast<std::uint64_t>(plain.x));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(y), std::bit_cast<std::uint64_t>(plain.y));
      EXPECT_EQ(native::packed::Projection::finite(q), std::isfinite(plain.x) && std::isfinite(plain.y));
    }
  }
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  for (const double a : {0.0, -0.0, 1.0, std::numeric_limits<double>::max(), -inf, inf, nan})
    for (const double b : {0.0, -std::numeric_limits<double>::max(), inf, nan})
      EXPECT_EQ(native::packed::Projection::finite(_mm_set_pd(b, a)), std::isfinite(a) && std::isfinite(b));
}

// Reads mapped a block ahead: every sample of a line in order, and where a point has none,
// exactly the samples before it (at the start, inside a block, at a block's first or last
// point, in the last short block), as a loop that maps and reads one sample at a time writes.
TEST(SegmentReadKernel, ReadAheadWritesWhatTheOneByOneLoopWrites) {
  std::vector<std::uint8_t> pixels(64 * 64);
  for (std::size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<std::uint8_t>(k * 37 % 251);
  const auto view = native::sampling::ImageView::create(pixels.data(), pixels.size(), 64, 64, 1, 64);
  ASSERT_TRUE(view);
  const sr::Reader reader(*view);
  const auto point = [](std::uint64_t i) { return _mm_set_pd(static_cast<double>(i % 61) + 0.25, static_cast<double>(i % 59) + 0.5); };
  const auto read = [&](__m128d p) { return reader.bilinear(p); };
  for (const std::uint64_t n : {1u, 31u, 32u, 33u, 64u, 100u, 512u}) {
    for (const std::uint64_t fails : {0u, 1u, 5u, 31u, 32u, 33u, 63u, 64u, 99u, 511u, 100000u}) {
      const auto map = [&](std::uint64_t i, __m128d& p) {
        p = point(i);
        return i != fails;
      };
      std::vector<float> got(n, -1.0f), want(n, -1.0f);
      std::uint64_t written = 0;
      for (; written < n && written != fails; ++written) want[written] = static_cast<float>(read(point(written)));
      EXPECT_EQ(sr::read_ahead(reader, n, map, read, got.data()), written) << n << " " << fails;
      EXPECT_EQ(got, want) << n << " " << fails;
    }
  }
}
#endif

}  // namespace

}  // namespace segment_read_kernel_test
