// Image view, transforms, the path sampler, contrast bounds, the normaliser, the region
// transform and the hull overlap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "native-core/region/association.hpp"
#include "native-core/decoders/contrast.hpp"
#include "native-core/image/scan.hpp"
#include "tests/native/fixtures.hpp"

namespace sampling_test {

namespace {

using namespace native_test;
namespace sampling = native::sampling;
using sampling::Error;
using sampling::ImageView;

// Checks the path from an image to a normalised profile piece by piece, then two geometry helpers
// for quads and point sets. A view and a transform are validated when created, and the sampler
// combines them with a path, reads grey values and stretches them between the contrast bounds,
// with dark as 1 and bright as 0. Failures come back as error values, while low contrast is a
// success that holds no profile. Most cases sit right at a limit and just past it, so moving a
// limit or turning an inclusive comparison into a strict one shows up here.
TEST(ImageView, ChecksInOrder) {
  constexpr std::uint64_t max = ImageView::max_footprint;
  constexpr std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
  // A view spans (height - 1) * stride + width * channels bytes, so the last row needs no padding:
  // 11 rows of 10 bytes at stride 12 take 10 * 12 + 10 = 130. At a stride of 2^20, 128 full rows
  // fill the limit of 2^27 bytes exactly, and one pixel in a 129th row passes it. Where an input
  // breaks two rules, the expected error fixes which check runs first.
  struct Case {
    const char* name;
    std::uint64_t length, width, height, channels, stride;
    std::optional<Error> error;
  } cases[] = {
      {"1 x 1", 1, 1, 1, 1, 1, {}},
      {"zero width", 100, 0, 1, 1, 1, Error::Dimensions},
      {"zero height before channels", 100, 1, 0, 2, 1, Error::Dimensions},
      {"two channels", 100, 1, 1, 2, 2, Error::Channels},
      {"width times channels overflows", big, big / 2, 1, 3, big, Error::Dimensions},
      {"stride exactly the row", 30, 10, 1, 3, 30, {}},
      {"stride one short", 30, 10, 1, 3, 29, Error::Stride},
      {"rows overflow", big, 1, 1ull << 40, 1, 1ull << 40, Error::Dimensions},
      {"footprint exactly the limit", max, 1024, 32768, 4, 4096, {}},
      {"rows at the limit", max, 1 << 20, 128, 1, 1 << 20, {}},
      {"footprint one above", max + 1, 1, 129, 1, 1 << 20, Error::Dimensions},
      {"one row at the limit", max, max, 1, 1, max, {}},
      {"one row above", max + 1, max + 1, 1, 1, max + 1, Error::Dimensions},
      {"length above the footprint", 1000, 10, 10, 1, 10, {}},
      {"length one short", 99, 10, 10, 1, 10, Error::BufferLength},
      {"padding after the last row not needed", 10 * 12 + 10, 10, 11, 1, 12, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The data is never read, so no buffer stands behind these lengths.
    auto v = ImageView::create(nullptr, c.length, c.width, c.height, c.channels, c.stride);
    if (c.error) {
      ASSERT_FALSE(v.has_value());
      EXPECT_EQ(v.error(), *c.error);
    } else {
      ASSERT_TRUE(v.has_value());
      EXPECT_EQ(v->width, c.width);
      EXPECT_EQ(v->stride, c.stride);
      EXPECT_EQ(v->length, c.length);
    }
  }
  EXPECT_EQ(sampling::name(Error::BufferLength), "BufferLength");
  // The number is fixed as well as the name, so adding an error ahead of Parameters without an
  // explicit value fails here.
  EXPECT_EQ(static_cast<int>(Error::Parameters), 8);
}

TEST(Transform, DeterminantAndFiniteness) {
  EXPECT_TRUE(sampling::Transform::create({1e-12, 0, 0, 0, 1, 0, 0, 0, 1}).has_value());
  // The matrix is diagonal, so its determinant is the product of the three entries: 1e-12 is just
  // accepted and 0.99e-12 is refused.
  EXPECT_EQ(sampling::Transform::create({0.99e-12, 0, 0, 0, 1, 0, 0, 0, 1}).error(), Error::Geometry);
  EXPECT_EQ(sampling::Transform::create({1, 0, NAN, 0, 1, 0, 0, 0, 1}).error(), Error::Geometry);
  EXPECT_EQ(sampling::Transform::create({1, 0, 0, 0, INFINITY, 0, 0, 0, 1}).error(), Error::Geometry);
  // Each entry is finite, but their product of 1e600 is beyond a double, so checking the entries
  // alone is not enough.
  EXPECT_EQ(sampling::Transform::create({1e200, 0, 0, 0, 1e200, 0, 0, 0, 1e200}).error(),
            Error::Geometry);  // determinant overflows
}

// Pixel transform of a w x h box at (x0, y0), with a perspective term in W.
sampling::Transform box(double x0, double y0, double w, double h, double wu = 0, double wv = 0) {
  // The rows give X = w u + x0, Y = h v + y0 and W = 1 + wu u + wv v, and the pixel is (X / W, Y /
  // W). Without perspective, u = 0.5 in a box 64 wide at 0 lands on x = 32. The result is
  // dereferenced unchecked, so the arguments must form a valid transform.
  return *sampling::Transform::create({w, 0, x0, 0, h, y0, wu, wv, 1});
}

TEST(Sampler, PathValidation) {
  tk::Image img = tk::Image::blank(64, 64, 100);
  // The right half is brighter, which gives the accepted paths an edge to cross.
  for (std::size_t x = 32; x < 64; ++x)
    for (std::size_t y = 0; y < 64; ++y) img.pixels[y * 64 + x] = 200;
  sampling::Sampler sampler;
  const auto t = box(0, 0, 64, 64);
  // The path values are axis, offset, bow and margin. The limits themselves are valid: bow reaches
  // from -1 to 1 and margin up to 1. An offset of -0 compares equal to 0 and passes, while -1e-9
  // is refused.
  struct Case {
    const char* name;
    sampling::Path path;
    std::optional<Error> error;
  } cases[] = {
      {"plain", {0, 0.5, 0, 0.15}, {}},
      {"axis 2", {2, 0.5, 0, 0}, Error::Path},
      {"offset -0", {0, -0.0, 0, 0}, {}},
      {"offset below 0", {0, -1e-9, 0, 0}, Error::Path},
      {"offset NaN", {0, NAN, 0, 0}, Error::Path},
      {"bow 1", {0, 0.5, 1, 0}, {}},
      {"bow -1", {0, 0.5, -1, 0}, {}},
      {"bow above 1", {0, 0.5, 1.0000001, 0}, Error::Path},
      {"margin 1", {0, 0.5, 0, 1}, {}},
      {"margin above 1", {0, 0.5, 0, 1.0000001}, Error::Path},
      {"margin infinite", {0, 0.5, 0, INFINITY}, Error::Path},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = sampler.sample(view_of(img), t, c.path);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *c.error);
    } else {
      // Only the outer result counts here, as an accepted path may still yield no profile.
      EXPECT_TRUE(r.has_value());
    }
  }
}

TEST(Sampler, HorizonOfTheWholePath) {
  tk::Image img = tk::Image::blank(64, 64, 100);
  sampling::Sampler sampler;
  // W = 1 - 0.8 u: positive over the unit square, zero at u = 1.25.
  const auto t = box(0, 0, 64, 64, -0.8, 0);
  // The margin extends the line past the unit square: with 0.2 it ends at u = 1.2, where W = 1 -
  // 0.96 = 0.04 is still positive. With 0.25 it ends exactly on the horizon, which is already
  // refused.
  EXPECT_TRUE(sampler.sample(view_of(img), t, {0, 0.5, 0, 0.2}).has_value());
  EXPECT_EQ(sampler.sample(view_of(img), t, {0, 0.5, 0, 0.25}).error(), Error::Geometry);  // W = 0
  EXPECT_EQ(sampler.sample(view_of(img), t, {0, 0.5, 0, 0.5}).error(), Error::Geometry);
  // Along v the cross position u decides: W = 1 - 0.8 (0.5 + bow) at the bow's middle.
  const auto tv = box(0, 0, 64, 64, 0, -1.6);
  // Axis 0 with W = 1 - 1.6 v: the ends at v = 0.5 give 0.2, the middle at v = 1 gives -0.6.
  EXPECT_TRUE(sampler.sample(view_of(img), tv, {0, 0.5, 0.1, 0}).has_value());
  // Bow 0.1 took the middle only to v = 0.6, where W is 0.04. With 0.5 both ends still have W =
  // 0.2, so a check of the ends alone would accept this path.
  EXPECT_EQ(sampler.sample(view_of(img), tv, {0, 0.5, 0.5, 0}).error(), Error::Geometry);
}

TEST(Sampler, ContrastRuleAndStretch) {
  const auto two_halves = [](std::array<std::uint8_t, 3> left, std::array<std::uint8_t, 3> right) {
    tk::Image img;
    img.width = 64, img.height = 8, img.channels = 3, img.stride = 64 * 3;
    img.pixels.resize(img.stride * 8);
    for (std::size_t y = 0; y < 8; ++y)
      for (std::size_t x = 0; x < 64; ++x)
        for (int k = 0; k < 3; ++k) img.pixels[y * img.stride + x * 3 + k] = x < 32 ? left[k] : right[k];
    return img;
  };
  sampling::Sampler sampler;
  const auto t = box(0, 0, 64, 8);
  const sampling::Path path{0, 0.5, 0, 0.2};
  // Spread exactly 8 grey levels: a profile, half 1 (dark) and half 0.
  const auto eight = two_halves({100, 100, 100}, {108, 108, 108});
  auto r = sampler.sample(view_of(eight), t, path);
  // The outer value says that the read succeeded, the inner one that the contrast was enough for a
  // profile. Both must hold before the double dereference below.
  ASSERT_TRUE(r.has_value() && r->has_value());
  const auto profile = **r;
  // All but the few samples between the two pixel columns at the edge clip to 1 or 0.
  EXPECT_GE(std::count(profile.begin(), profile.end(), 1.0f), 250);
  EXPECT_GE(std::count(profile.begin(), profile.end(), 0.0f), 250);
  // Luminance 107.993 against 100: below 8, no profile.
  const auto below = two_halves({100, 100, 100}, {90, 109, 150});
  // The luminance is 0.299 * 90 + 0.587 * 109 + 0.114 * 150 = 107.993, a spread of 7.993. The
  // spread is not rounded up to 8, and too little of it is an empty profile, not an error.
  r = sampler.sample(view_of(below), t, path);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->has_value());
  // Uniform image, and a path wholly outside the image reading the edge pixels: low contrast.
  const auto uniform = two_halves({50, 50, 50}, {50, 50, 50});
  r = sampler.sample(view_of(uniform), t, path);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->has_value());
  // The image itself has enough contrast, but each sample clamps to the bottom right pixel. The
  // margin moves the start back by only 12.8 pixels, to about x = 987, so the line sees 108
  // throughout.
  r = sampler.sample(view_of(eight), box(1000, 1000, 64, 8), path);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->has_value());
}

TEST(Sampler, ClipsBothTailsOfARamp) {
  tk::Image img = tk::Image::blank(256, 4);
  for (std::size_t y = 0; y < 4; ++y)
    for (std::size_t x = 0; x < 256; ++x) img.pixels[y * 256 + x] = static_cast<std::uint8_t>(x);
  sampling::Sampler sampler;
  // Each row holds the same ramp, so the bow moves the path between rows without changing the
  // values read. The margin of 0.1 runs it 25.6 pixels past each side, where the edge pixel
  // repeats.
  auto r = sampler.sample(view_of(img), box(0, 0, 256, 4), {0, 0.5, 0.3, 0.1});
  ASSERT_TRUE(r.has_value() && r->has_value());
  const auto p = **r;
  // Over 512 samples the bounds sit at ranks 25 and 486, so ranks 0 to 25 clip to 1 and ranks 486
  // to 511 clip to 0, which is 26 at each end. Ties can only add more.
  EXPECT_GE(std::count(p.begin(), p.end(), 1.0f), 26);
  EXPECT_GE(std::count(p.begin(), p.end(), 0.0f), 26);
  EXPECT_TRUE(std::is_sorted(p.rbegin(), p.rend()));  // bright to the right: dark = 1 first
}

TEST(ContrastBounds, RanksByTotalOrder) {
  std::vector<float> v(512);
  // Each value equals its rank, so the bounds show the ranks directly: 5 * 512 / 100 = 25 and 95 *
  // 512 / 100 = 486 in integer division.
  std::iota(v.begin(), v.end(), 0.0f);
  std::reverse(v.begin(), v.end());
  auto [lo, hi] = sampling::contrast_bounds(v);
  EXPECT_EQ(lo, 25.0f);
  EXPECT_EQ(hi, 486.0f);
  std::vector<float> w(100, 1.0f);
  // Three -0 take ranks 0 to 2 and three +0 take ranks 3 to 5, so the low bound is the last +0. An
  // order that treats the zeros as equal could return either.
  for (int i = 0; i < 6; ++i) w[i * 7] = (i % 2) ? -0.0f : 0.0f;  // rank 5 of 100
  std::tie(lo, hi) = sampling::contrast_bounds(w);
  EXPECT_EQ(lo, 0.0f);
  EXPECT_FALSE(std::signbit(lo));  // -0 sorts below +0
  EXPECT_EQ(hi, 1.0f);
}

TEST(Normalizer, WindowsAndValidation) {
  native::contrast::Normalizer norm;
  std::vector<float> p(512, 0.4f);
  EXPECT_EQ(norm.normalize(std::span(p).first(511)).error(), native::profile::Error::Length);
  auto out = norm.normalize(p);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(std::equal(out->begin(), out->end(), p.begin()));  // constant: unchanged
  // The literal rounds to the next float above 1, the closest value that is out of range.
  p[100] = 1.0000001f;
  EXPECT_EQ(norm.normalize(p).error(), native::profile::Error::Value);
  p[100] = NAN;
  EXPECT_EQ(norm.normalize(p).error(), native::profile::Error::Value);
  // This compares equal to 0, so it is in range although its sign bit is set.
  p[100] = -0.0f;
  EXPECT_TRUE(norm.normalize(p).has_value());
  // A window of range 0.2499 is copied; 0.25 is stretched.
  for (float range : {0.2499f, 0.25f}) {
    std::vector<float> q(512, 0.3f);
    // With a peak every 8 samples, each window holds both a peak and the floor, so the whole
    // profile has one range. Stretching then sends the peaks to 1 and the floor to 0.
    for (std::size_t i = 0; i < 512; i += 8) q[i] = 0.3f + range;
    out = norm.normalize(q);
    ASSERT_TRUE(out.has_value());
    if (range < 0.25f) {
      EXPECT_EQ((*out)[8], q[8]);
      EXPECT_EQ((*out)[9], q[9]);
    } else {
      EXPECT_EQ((*out)[8], 1.0f);
      EXPECT_EQ((*out)[9], 0.0f);
    }
  }
  // The window is 16 each side: the peak at 199 and 200 stretches 183 ... 216 only.
  std::vector<float> r(512, 0.1f);
  r[200] = 0.9f;
  r[199] = 0.5f;
  out = norm.normalize(r);
  ASSERT_TRUE(out.has_value());
  // The window spans 0.1 to 0.9, so 0.5 becomes (0.5 - 0.1) / 0.8 = 0.5.
  EXPECT_FLOAT_EQ((*out)[199], 0.5f);
  // The window of 182 ends at 198 and is flat, so the sample is copied. That of 183 reaches the
  // 0.5 at 199, a range of 0.4, and its 0.1 becomes 0. On the other side 216 still reaches the
  // peak at 200, and 217 does not.
  EXPECT_EQ((*out)[182], 0.1f);
  EXPECT_EQ((*out)[183], 0.0f);
  EXPECT_EQ((*out)[216], 0.0f);
  EXPECT_EQ((*out)[217], 0.1f);
}

TEST(AxisLineSample, PixelCentresWithoutShift) {
  tk::Image img = tk::Image::blank(10, 10, 0);
  for (std::size_t i = 0; i < 100; ++i) img.pixels[i] = static_cast<std::uint8_t>(i * 2);
  const auto v = view_of(img);
  // With false the third argument is the row and the last the column, and with true they swap.
  // Pixel (4, 3) has index 34 and holds 68, which becomes 1 - 68 / 255.
  EXPECT_EQ(sampling::axis_line_sample(v, false, 3.0, 4), 68.0f / -255.0f + 1.0f);  // (4, 3)
  EXPECT_EQ(sampling::axis_line_sample(v, true, 3.0, 4), 86.0f / -255.0f + 1.0f);   // (3, 4)
  EXPECT_EQ(sampling::axis_line_sample(v, false, -5.0, 0), 1.0f);                   // clamped
  EXPECT_EQ(sampling::axis_line_sample(v, false, NAN, 0), 1.0f);      // not finite: the edge
  EXPECT_EQ(sampling::axis_line_sample(v, false, INFINITY, 9), 198.0f / -255.0f + 1.0f);
  // Whole coordinates are pixel centres, so x = 0.5 lies midway between the values 0 and 2.
  EXPECT_DOUBLE_EQ(v.bilinear(0.5, 0.0), 1.0);
  // The gray read takes the floor, not the nearest pixel: x = 2.9 reads column 2, which holds 4,
  // where rounding would read 6. The y of -3 clamps to row 0.
  EXPECT_DOUBLE_EQ(v.gray(2.9, -3.0), 4.0);
  EXPECT_DOUBLE_EQ(v.gray(NAN, 100.0), 180.0);
}

TEST(RegionTransform, MapsTheUnitSquare) {
  const Quad quads[] = {
      {{Point{10, 20}, Point{110, 25}, Point{105, 80}, Point{12, 70}}},   // projective
      {{Point{10, 20}, Point{110, 20}, Point{110, 80}, Point{10, 80}}},   // affine, g = h = 0
      {{Point{10, 20}, Point{12, 70}, Point{105, 80}, Point{110, 25}}},   // other orientation
  };
  const double unit[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (const Quad& q : quads) {
    auto t = native::scan::transform(q);
    ASSERT_TRUE(t.has_value());
    // Corner i must be the image of unit corner i, whichever way round the quad is listed. The
    // matrix is stored by rows, and its last row gives the divisor w.
    for (int i = 0; i < 4; ++i) {
      const auto& m = t->m;
      const double u = unit[i][0], v = unit[i][1];
      const double w = m[6] * u + m[7] * v + m[8];
      EXPECT_NEAR((m[0] * u + m[1] * v + m[2]) / w, q.corners[i].x, 1e-9);
      EXPECT_NEAR((m[3] * u + m[4] * v + m[5]) / w, q.corners[i].y, 1e-9);
    }
  }
  // A parallelogram needs no perspective, and the term must be exactly 0, not merely small.
  EXPECT_EQ(native::scan::transform(quads[1]).value().m[6], 0.0);
  // The corners must turn strictly the same way: (50, 0) lies on the line from (0, 0) to (100, 0),
  // and that zero turn is refused just like a wrong one.
  const Quad bad[] = {
      {{Point{0, 0}, Point{100, 0}, Point{20, 20}, Point{0, 100}}},       // not convex
      {{Point{0, 0}, Point{100, 0}, Point{0, 100}, Point{100, 100}}},     // self-crossing
      {{Point{0, 0}, Point{50, 0}, Point{100, 0}, Point{0, 100}}},        // straight corner
      {{Point{0, 0}, Point{100, 0}, Point{100, NAN}, Point{0, 100}}},     // not finite
      {{Point{0, 0}, Point{0, 0}, Point{0, 0}, Point{0, 0}}},             // a point
  };
  for (const Quad& q : bad) EXPECT_EQ(native::scan::transform(q).error(), Error::Geometry);
}

TEST(HullOverlap, AreasSegmentsAndLimits) {
  const std::vector<Point> a = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const std::vector<Point> b = {{5, 0}, {25, 0}, {25, 10}, {5, 10}, {15, 5}};  // inner point
  // The common part is 5 x 10 = 50, divided by the smaller area of 100, not by the 200 of b or by
  // the union. This is why the order of the arguments does not matter and a contained shape gives
  // 1.
  EXPECT_NEAR(*native::association::overlap(a, b), 0.5, 1e-12);
  EXPECT_NEAR(*native::association::overlap(b, a), 0.5, 1e-12);
  const std::vector<Point> inside = {{2, 2}, {4, 2}, {3, 4}};
  EXPECT_NEAR(*native::association::overlap(a, inside), 1.0, 1e-12);
  const std::vector<Point> far = {{100, 100}, {110, 100}, {105, 110}};
  EXPECT_EQ(*native::association::overlap(a, far), 0.0);
  const std::vector<Point> seg = {{5, 5}, {15, 5}};
  // A segment has no area, so lengths are compared: 5 of its 10 pixels lie inside the square.
  EXPECT_NEAR(*native::association::overlap(seg, a), 0.5, 1e-12);
  EXPECT_NEAR(*native::association::overlap(a, seg), 0.5, 1e-12);
  // Two segments: nearly parallel, within 2 pixels, half of the shorter in common.
  const std::vector<Point> s1 = {{0, 0}, {100, 0}};
  const std::vector<Point> s2 = {{50, 1.5}, {150, 1.5}};
  EXPECT_NEAR(*native::association::overlap(s1, s2), 0.5, 1e-12);
  const std::vector<Point> s3 = {{50, 3}, {150, 3}};  // too far from the line
  EXPECT_EQ(*native::association::overlap(s1, s3), 0.0);
  const std::vector<Point> s4 = {{0, 0}, {100, 30}};  // about 17 degrees
  EXPECT_EQ(*native::association::overlap(s1, s4), 0.0);
  // Limits.
  const std::vector<Point> one = {{1, 1}};
  std::vector<Point> many(65, Point{1, 1});
  // A second distinct point keeps the set from collapsing to a single one, which leaves the count
  // of 65 as the reason for refusal. The first 64 points pass below.
  many[1] = {2, 5};
  const std::vector<Point> huge = {{0, 0}, {2e9, 0}, {0, 1}};
  const std::vector<Point> nan = {{0, 0}, {NAN, 0}, {0, 1}};
  // The cast gives the list a single pointer type, as many is the only vector here that is not
  // const.
  for (const std::vector<Point>* bad : {&one, static_cast<const std::vector<Point>*>(&many), &huge, &nan})
    EXPECT_EQ(native::association::overlap(*bad, a).error(), Error::Geometry);
  EXPECT_TRUE(native::association::overlap(std::span(many).first(64), a).has_value());
}

}  // namespace

}  // namespace sampling_test
