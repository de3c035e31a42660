// Shear refinement and its robust line fit and quantile.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "native-core/localizers/shear.hpp"
#include "tests/native/fixtures.hpp"

namespace shear_test {

namespace {

using namespace native_test;
namespace shear = native::shear;

TEST(ShearQuantile, Interpolates) {
  std::vector<double> one = {7.5};
  for (double q : {0.0, 0.3, 1.0}) EXPECT_EQ(shear::quantile(one, q), 7.5);
  std::vector<double> four = {4, 1, 3, 2};
  EXPECT_DOUBLE_EQ(shear::quantile(four, 0.5), 2.5);
  std::vector<double> five = {9, 5, 2, 7, 3};
  EXPECT_DOUBLE_EQ(shear::quantile(five, 0.08), 2 + 0.32 * (3 - 2));
  EXPECT_DOUBLE_EQ(shear::quantile(five, 1.0), 9);
}

TEST(ShearLine, RobustFit) {
  std::vector<double> xs, ys, ws;
  for (int i = 0; i < 20; ++i) {
    xs.push_back(i);
    ys.push_back(0.5 * i - 3);
    ws.push_back(1 + i % 3);
  }
  auto exact = shear::line(xs, ys, ws);
  ASSERT_TRUE(exact.has_value());
  EXPECT_NEAR(exact->first, 0.5, 1e-12);
  EXPECT_NEAR(exact->second, -3, 1e-12);
  // One far outlier barely moves the fit.
  ys[7] += 100;
  auto robust = shear::line(xs, ys, ws);
  ASSERT_TRUE(robust.has_value());
  EXPECT_NEAR(robust->first, 0.5, 0.05);
  EXPECT_NEAR(robust->second, -3, 0.5);
  std::vector<double> same_x(20, 4.0);
  EXPECT_FALSE(shear::line(same_x, ys, ws).has_value());
  EXPECT_FALSE(shear::line(xs, std::span(ys).first(19), ws).has_value());
}

// Vertical bars (period 6, 3 dark) between x0 and x1; the bars run from top(x) to bottom(x).
template <typename Top, typename Bottom>
tk::Image bar_field(std::size_t w, std::size_t h, int x0, int x1, Top top, Bottom bottom) {
  tk::Image img = tk::Image::blank(w, h);
  for (int x = x0; x < x1; ++x) {
    if ((x - x0) % 6 >= 3) continue;
    for (std::size_t y = 0; y < h; ++y)
      if (y >= top(x) && y < bottom(x)) img.pixels[y * w + static_cast<std::size_t>(x)] = 20;
  }
  return img;
}

Quad rect(double x0, double y0, double x1, double y1) {
  return {{Point{x0, y0}, Point{x1, y0}, Point{x1, y1}, Point{x0, y1}}};
}

TEST(ShearRefine, UprightFieldAndCornerOrder) {
  const auto img = bar_field(400, 300, 100, 300, [](int) { return 100.0; }, [](int) { return 200.0; });
  const Quad q = rect(110, 110, 290, 190);
  auto r = shear::refine(view_of(img), q);
  ASSERT_TRUE(r.has_value());
  const auto& c = r->quad.corners;
  // q0 top-left, q1 top-right, q2 bottom-right, q3 bottom-left; ends at +-0.58 L from the centre.
  const double L = 180, cx = 200;
  EXPECT_NEAR(c[0].x, cx - 0.58 * L, 1e-6);
  EXPECT_NEAR(c[1].x, cx + 0.58 * L, 1e-6);
  EXPECT_NEAR(c[2].x, cx + 0.58 * L, 1e-6);
  EXPECT_NEAR(c[3].x, cx - 0.58 * L, 1e-6);
  // The ends are the 8% and 92% points of the edge offsets in each bin: a little inside the
  // bars' ends at 100 and 200.
  EXPECT_NEAR(c[0].y, c[1].y, 1e-9);
  EXPECT_NEAR(c[2].y, c[3].y, 1e-9);
  EXPECT_GT(c[0].y, 100);
  EXPECT_LT(c[0].y, 112);
  EXPECT_LT(c[2].y, 200);
  EXPECT_GT(c[2].y, 185);
  EXPECT_GT(r->score, 0.9);
  EXPECT_LE(r->score, 1.0);
  // The same quad given from the other side: n still points from p0 towards p1.
  const Quad flipped{{q.corners[1], q.corners[0], q.corners[3], q.corners[2]}};
  auto f = shear::refine(view_of(img), flipped);
  ASSERT_TRUE(f.has_value());
  EXPECT_GT(f->quad.corners[0].x, f->quad.corners[1].x);
}

TEST(ShearRefine, TrapezoidFollowsBothEnds) {
  // Top end slanted by 0.1, bottom end by -0.05.
  const auto img = bar_field(400, 320, 100, 300, [](int x) { return 90.0 + 0.1 * (x - 100); },
                             [](int x) { return 230.0 - 0.05 * (x - 100); });
  auto r = shear::refine(view_of(img), rect(110, 120, 290, 200));
  ASSERT_TRUE(r.has_value());
  const auto& c = r->quad.corners;
  EXPECT_NEAR((c[1].y - c[0].y) / (c[1].x - c[0].x), 0.1, 0.02);
  EXPECT_NEAR((c[2].y - c[3].y) / (c[2].x - c[3].x), -0.05, 0.02);
  const double top = 90 + 0.1 * (c[0].x - 100), bottom = 230 - 0.05 * (c[3].x - 100);
  EXPECT_GT(c[0].y, top);
  EXPECT_LT(c[0].y, top + 0.12 * (bottom - top));
  EXPECT_LT(c[3].y, bottom);
  EXPECT_GT(c[3].y, bottom - 0.12 * (bottom - top));
}

TEST(ShearRefine, Refusals) {
  const auto img = bar_field(400, 300, 100, 300, [](int) { return 100.0; }, [](int) { return 200.0; });
  // Too short or too low: refused before any pixel is read (the view has no bytes at all).
  const auto empty = *native::sampling::ImageView::create(nullptr, 400 * 300, 400, 300, 1, 400);
  EXPECT_FALSE(shear::refine(empty, rect(110, 110, 157.9, 190)).has_value());
  EXPECT_FALSE(shear::refine(empty, rect(110, 110, 290, 121.9)).has_value());
  // Non-convex and degenerate quads.
  const Quad dart{{Point{110, 110}, Point{290, 110}, Point{200, 130}, Point{110, 190}}};
  EXPECT_FALSE(shear::refine(view_of(img), dart).has_value());
  EXPECT_FALSE(shear::refine(view_of(img), rect(110, 110, 290, 110)).has_value());
  // Bars along p0 -> p1 instead of across.
  const Quad along{{Point{110, 110}, Point{110, 190}, Point{290, 190}, Point{290, 110}}};
  EXPECT_FALSE(shear::refine(view_of(img), along).has_value());
  // A uniform image.
  const auto blank = tk::Image::blank(400, 300, 90);
  EXPECT_FALSE(shear::refine(view_of(blank), rect(110, 110, 290, 190)).has_value());
}

TEST(ShearGradient, BorderAndRounding) {
  tk::Image img = tk::Image::blank(5, 5, 0);
  for (std::size_t y = 0; y < 5; ++y) img.pixels[y * 5 + 3] = 100;
  const auto v = view_of(img);
  EXPECT_FALSE(shear::gradient(v, 0.4, 2).has_value());
  EXPECT_FALSE(shear::gradient(v, 3.5, 2).has_value());  // rounds to 4, the last column
  EXPECT_FALSE(shear::gradient(v, NAN, 2).has_value());  // NaN is 0: on the border
  auto g = shear::gradient(v, 2.4, 2.5);  // (2, 3)
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->first, 400);
  EXPECT_EQ(g->second, 0);
}

// A one-byte view of colour pixels with three equal bytes (the retail pass's view of a gray
// input) gives the gradients and the refinement of its three-byte colour copy, to the bit: its
// luminance is not always the byte, so it must not take the gray form's integer sums.
TEST(ShearGradient, EqualColourViewAsItsColourCopy) {
  auto img = bar_field(400, 300, 100, 300, [](int x) { return 90.0 + 0.1 * (x - 100); }, [](int) { return 210.0; });
  std::mt19937_64 rng(7);
  // Noise over both levels, so that many bytes are ones whose colour luminance is not the byte.
  for (std::uint8_t& p : img.pixels) p = static_cast<std::uint8_t>((p == 255 ? 220 : p) + rng() % 32);
  std::vector<std::uint8_t> colour(3 * img.pixels.size());
  for (std::size_t k = 0; k < img.pixels.size(); ++k) colour[3 * k] = colour[3 * k + 1] = colour[3 * k + 2] = img.pixels[k];
  const auto one =
      native::sampling::ImageView::create_equal_colour(img.pixels.data(), img.pixels.size(), 400, 300, 400);
  const auto three = native::sampling::ImageView::create(colour.data(), colour.size(), 400, 300, 3, 1200);
  ASSERT_TRUE(one && three);
  const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  std::size_t differ_from_gray = 0;
  for (double y = 0.5; y < 300; y += 3.7)
    for (double x = 0.5; x < 400; x += 2.9) {
      const auto a = shear::gradient(*one, x, y), b = shear::gradient(*three, x, y);
      ASSERT_EQ(a.has_value(), b.has_value());
      if (!a) continue;
      EXPECT_EQ(bits(a->first), bits(b->first)) << x << " " << y;
      EXPECT_EQ(bits(a->second), bits(b->second)) << x << " " << y;
      if (a != shear::gradient(view_of(img), x, y)) ++differ_from_gray;
    }
  EXPECT_GT(differ_from_gray, 0u);  // the case is one the gray form would get wrong
  const auto a = shear::refine(*one, rect(110, 120, 290, 200)), b = shear::refine(*three, rect(110, 120, 290, 200));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(bits(a->score), bits(b->score));
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(bits(a->quad.corners[k].x), bits(b->quad.corners[k].x));
    EXPECT_EQ(bits(a->quad.corners[k].y), bits(b->quad.corners[k].y));
  }
}

}  // namespace

}  // namespace shear_test
