// The inline forms of the native pass's per-sample reads against their plain forms on varied
// input: the exact rounding of a coordinate (std::round) and the bilinear read (std::floor
// and clamped neighbours), bit for bit, including edges, signed zeros and values that are
// not finite.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "common/numeric.hpp"
#include "common/pixel.hpp"
#include "tests/native/fixtures.hpp"

namespace sampling_kernel_test {

namespace {

using namespace native_test;
namespace sampling = native::sampling;
namespace numeric = quorvel::numeric;

// Compares numeric::round_whole with std::round and ImageView::bilinear with a plainly written
// read, on fixed seeds so that a failure repeats. rounding_cases supplies the first comparison
// with hand-picked values followed by random ones, for float and double alike. For the second,
// plain_bilinear finds two neighbours and a weight on each axis, then hands four luma values to
// quorvel::pixel::bilinear.
template <class F>
std::vector<F> rounding_cases(std::mt19937& rng) {
  // This is 2^52 for double and 2^23 for float. From here up each value is whole, and just below
  // it the spacing is 0.5, so the value before it is still a half.
  const F big = static_cast<F>(1ull << (std::numeric_limits<F>::digits - 1));
  // Adding 0.5 to the largest value below 0.5 rounds to 1, so a plain floor(x + 0.5) would return
  // 1 where std::round returns 0.
  std::vector<F> v = {F(0),  -F(0), F(0.5), F(-0.5), F(1.5), F(-1.5), F(2.5), F(-2.5),
                      F(0.49999997), F(-0.49999997), std::nextafter(F(0.5), F(0)),
                      std::nextafter(F(-0.5), F(0)), big, -big, std::nextafter(big, F(0)),
                      std::nextafter(-big, F(0)), big - F(0.5), -(big - F(0.5)), big * 4,
                      std::numeric_limits<F>::infinity(), -std::numeric_limits<F>::infinity(),
                      std::numeric_limits<F>::quiet_NaN(), std::numeric_limits<F>::denorm_min(),
                      -std::numeric_limits<F>::denorm_min(), std::numeric_limits<F>::max(),
                      std::numeric_limits<F>::lowest()};
  std::uniform_real_distribution<F> wide(F(-5000), F(5000));
  for (int i = 0; i < 20000; ++i) {
    v.push_back(wide(rng));
    // Halves and their neighbours, where the rounding turns.
    const F half = static_cast<F>(static_cast<int>(rng() % 4001) - 2000) + F(0.5);
    v.push_back(half);
    v.push_back(std::nextafter(half, F(0)));
    v.push_back(std::nextafter(half, F(10000)));
  }
  return v;
}

template <class F>
void expect_round_whole_is_std_round() {
  std::mt19937 rng(11);
  for (const F x : rounding_cases<F>(rng)) {
    const F expected = std::round(x);
    const F got = numeric::round_whole(x);
    // A NaN is checked apart, as its payload bits need not match.
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(got)) << x;
      continue;
    }
    using Bits = std::conditional_t<sizeof(F) == 8, std::uint64_t, std::uint32_t>;
    // Bits tell -0 from +0: std::round(-0.25) is -0, which a comparison of values would not
    // distinguish from 0.
    EXPECT_EQ(std::bit_cast<Bits>(got), std::bit_cast<Bits>(expected)) << x;
  }
}

TEST(NativeSpeedKernels, RoundWholeIsStdRound) {
  expect_round_whole_is_std_round<double>();
  expect_round_whole_is_std_round<float>();
}

// The bilinear read as plainly as it can be written: std::floor, neighbours clamped one by
// one, weights from the unclamped fraction, a coordinate that is not finite at the nearest
// edge with weight 0.
double plain_bilinear(const sampling::ImageView& v, double x, double y) {
  const auto taps = [](double c, std::uint64_t n, std::uint64_t& i0, std::uint64_t& i1, double& f) {
    const double last = static_cast<double>(n - 1);
    // This comes first because an infinity minus its own floor is NaN, and a NaN must not reach
    // the integer cast. NaN fails c > 0 and so reads index 0, like minus infinity.
    if (!std::isfinite(c)) {
      i0 = i1 = c > 0 ? n - 1 : 0;
      f = 0.0;
      return;
    }
    const double fl = std::floor(c);
    // The limits are compared as doubles before the cast, because converting -1 or 1e300 to an
    // unsigned 64-bit integer is undefined.
    const auto clamp = [&](double k) -> std::uint64_t {
      if (k < 0) return 0;
      if (k > last) return n - 1;
      return static_cast<std::uint64_t>(k);
    };
    // With n = 5, c = 4.5 gives pixels 4 and 4 with weight 0.5, and c = -0.25 gives pixels 0 and 0
    // with weight 0.75.
    i0 = clamp(fl);
    i1 = clamp(fl + 1.0);
    f = c - fl;
  };
  std::uint64_t x0, x1, y0, y1;
  double fx, fy;
  taps(x, v.width, x0, x1, fx);
  taps(y, v.height, y0, y1, fy);
  return quorvel::pixel::bilinear(v.luma(x0, y0), v.luma(x1, y0), v.luma(x0, y1), v.luma(x1, y1), fx, fy);
}

TEST(NativeSpeedKernels, InlineBilinearIsThePlainRead) {
  std::mt19937 rng(3);
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const std::uint64_t channels : {1u, 3u, 4u}) {
    for (const auto& [w, h] : {std::pair<std::uint64_t, std::uint64_t>{1, 1}, {2, 1}, {1, 5}, {7, 5}, {40, 33}}) {
      const std::uint64_t stride = w * channels + 3;
      std::vector<std::uint8_t> bytes(stride * h);
      for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
      const auto view = sampling::ImageView::create(bytes.data(), bytes.size(), w, h, channels, stride);
      ASSERT_TRUE(view.has_value());
      // Both axes share the range of the longer side, so a 1 x 5 image also gets x values far past
      // its only column.
      std::uniform_real_distribution<double> coord(-3.0, static_cast<double>(std::max(w, h)) + 3.0);
      std::vector<std::pair<double, double>> points = {{0, 0},       {-0.0, -0.0}, {inf, 0},     {-inf, 1},
                                                       {nan, 0.5},   {0.5, nan},   {1e300, -1e300},
                                                       {static_cast<double>(w - 1), static_cast<double>(h - 1)}};
      for (int i = 0; i < 2000; ++i) points.emplace_back(coord(rng), coord(rng));
      // The values run from -1 to w and from -1 to h, one pixel beyond the image on each side.
      for (int i = 0; i < 200; ++i)  // whole coordinates: fractions of zero
        points.emplace_back(static_cast<double>(rng() % (w + 2)) - 1.0, static_cast<double>(rng() % (h + 2)) - 1.0);
      for (const auto& [x, y] : points) {
        const double expected = plain_bilinear(*view, x, y);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(view->bilinear(x, y)), std::bit_cast<std::uint64_t>(expected))
            << channels << " " << w << "x" << h << " at " << x << "," << y;
      }
    }
  }
}

}  // namespace

}  // namespace sampling_kernel_test
