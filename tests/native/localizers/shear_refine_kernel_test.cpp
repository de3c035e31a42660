// The shear refinement's fast forms against the plain ones, on varied input: refine (which
// reuses a sample's gradient for a sample on the same pixel, appends edges without a branch
// and selects quantiles among integer keys) against the refinement written out plainly from
// the exposed gradient, line fit and quotient test, and quantile against the sorted values.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "native-core/image/scan.hpp"
#include "native-core/localizers/shear.hpp"
#include "tests/native/fixtures.hpp"

namespace shear_refine_kernel_test {

namespace {

using namespace native_test;
namespace shear = native::shear;

// Maps a double to a signed integer that sorts in the total order of doubles: -NaN, -inf, the
// negatives, -0.0, 0.0, the positives, inf, NaN. No two bit patterns share a key.
std::int64_t key(double v) {
  const auto bits = std::bit_cast<std::int64_t>(v);
  // For a set sign bit the arithmetic shift gives all ones and the unsigned shift clears the top
  // one, so the xor flips every bit but the sign and larger magnitudes sort lower. -0.0 becomes
  // -1, just below 0.0 at 0.
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// The q-quantile from a full sort in the total order of doubles.
double plain_quantile(std::vector<double> v, double q) {
  // Plain < is no strict weak ordering once a NaN is present, so the sort compares keys. The list
  // must not be empty, or size() - 1 wraps around.
  std::sort(v.begin(), v.end(), [](double a, double b) { return key(a) < key(b); });
  // Five values at q = 0.08 give pos = 0.32: ranks 0 and 1, and 0.32 of the way between them.
  const double pos = static_cast<double>(v.size() - 1) * q;
  const std::size_t lo = std::min(static_cast<std::size_t>(std::floor(pos)), v.size() - 1);
  const std::size_t hi = std::min(lo + 1, v.size() - 1);
  // With infinities at these ranks the difference can be inf - inf, so the result may be NaN even
  // where no input is.
  return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
}

// Stricter than ==: it tells -0.0 from 0.0, and accepts a NaN only with the same sign and payload.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

TEST(ShearRefineKernel, GradientMatchesPlainSobel) {
  // Gray and colour pixels with row padding: the gradient against the 3 x 3 Sobel of the
  // view's luminance written out in double.
  std::mt19937 rng(41);
  for (const std::uint64_t channels : {1u, 3u}) {
    // Five bytes follow each row's pixels, so a row of 23 colour pixels takes 74 bytes. They are
    // filled with random values too, so a gradient that took the stride for the width would read
    // wrong pixels.
    const std::uint64_t width = 23, height = 17, stride = width * channels + 5;
    std::vector<std::uint8_t> bytes(stride * height);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng() % 256);
    const auto view = native::sampling::ImageView::create(bytes.data(), bytes.size(), width, height, channels, stride);
    ASSERT_TRUE(view.has_value());
    const auto I = [&](std::uint64_t x, std::uint64_t y) { return view->luma(x, y); };
    // The border pixels are left out, as their 3 x 3 neighbourhood reaches outside the image.
    for (std::uint64_t y = 1; y + 1 < height; ++y)
      for (std::uint64_t x = 1; x + 1 < width; ++x) {
        const double gx = I(x + 1, y - 1) + 2 * I(x + 1, y) + I(x + 1, y + 1) - I(x - 1, y - 1) - 2 * I(x - 1, y) -
                          I(x - 1, y + 1);
        const double gy = I(x - 1, y + 1) + 2 * I(x, y + 1) + I(x + 1, y + 1) - I(x - 1, y - 1) - 2 * I(x, y - 1) -
                          I(x + 1, y - 1);
        const auto g = shear::gradient(*view, static_cast<double>(x), static_cast<double>(y));
        ASSERT_TRUE(g.has_value());
        ASSERT_TRUE(same_bits(g->first, gx) && same_bits(g->second, gy)) << channels << " " << x << " " << y;
      }
  }
}

TEST(ShearRefineKernel, QuantileMatchesSortedValues) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> wide(-1e3, 1e3);
  // Signed zeros, infinities, NaNs of both signs and the smallest denormal are the values where
  // the order by keys and the order by < part, or where interpolation gives NaN.
  const double specials[] = {0.0, -0.0, std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), std::nan(""), -std::nan(""),
                             std::numeric_limits<double>::denorm_min(), 1.0, -1.0};
  for (int round = 0; round < 3000; ++round) {
    const std::size_t n = 1 + rng() % (round % 10 == 0 ? 2000 : 300);
    std::vector<double> v(n);
    for (double& x : v) {
      const auto pick = rng() % 8;
      // One value in eight is a special, and one in eight a whole number from -20 to 20, which
      // brings many duplicates; the rest spread over the wide range.
      x = pick == 0 ? specials[rng() % std::size(specials)] : pick == 1 ? std::round(wide(rng) / 50) : wide(rng);
    }
    // The five inner values are the quantiles that the refinement asks for; 0 and 1 add the two
    // ends, where the upper rank must not run past the list.
    for (const double q : {0.0, 0.08, 0.5, 0.72, 0.78, 0.92, 1.0}) {
      std::vector<double> work = v;
      const double got = shear::quantile(work, q);
      const double want = plain_quantile(v, q);
      // Two NaNs count as equal whatever their bits, since the payload and sign that arithmetic
      // leaves in a NaN are not part of the result.
      ASSERT_TRUE(same_bits(got, want) || (std::isnan(got) && std::isnan(want))) << n << " " << q;
      // quantile may reorder its list but must not lose or change a value. Distinct bit patterns
      // have distinct keys, so both sorted lists must agree bit by bit at each index.
      std::sort(work.begin(), work.end(), [](double a, double b) { return key(a) < key(b); });
      std::vector<double> sorted = v;
      std::sort(sorted.begin(), sorted.end(), [](double a, double b) { return key(a) < key(b); });
      for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(same_bits(work[i], sorted[i]));  // a permutation
    }
  }
}

TEST(ShearRefineKernel, LongQuantileMatchesSortedValuesAtBucketEdges) {
  // Long lists take the selection by buckets: all values equal, two values (rank lo the last
  // of one bucket and lo + 1 the first of another), one far outlier (every other value in one
  // bucket), NaNs and infinities at the ends, and projections of the size of the second pass.
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::size_t n;
    int kind;
  };
  // 18432 is 288 x 64, the number of samples in the refinement's second pass and so the longest
  // list of projections it can make.
  const Case cases[] = {{257, 0}, {4000, 0}, {300, 1}, {301, 1}, {1000, 2}, {1000, 3}, {257, 3}, {18432, 4}, {600, 5}};
  std::mt19937_64 rng(17);
  for (const Case c : cases) {
    std::vector<double> v(c.n);
    for (std::size_t i = 0; i < c.n; ++i) {
      switch (c.kind) {
        case 0: v[i] = 3.25; break;
        // With 300 values, q = 0.5 gives pos = 149.5: rank 149 is the last 1.0 and rank 150 the
        // first 2.0, so the result is 1.5.
        case 1: v[i] = i < c.n / 2 ? 1.0 : 2.0; break;
        // The steps of 1e-12 are still distinct doubles near 40, while 1e300 stretches the range
        // so far that they look alike on its scale.
        case 2: v[i] = i == 7 ? 1e300 : 40.0 + static_cast<double>(rng() % 64) * 1e-12; break;
        case 3: v[i] = i % 5 == 0 ? std::nan("") : i % 5 == 1 ? -std::nan("") : i % 5 == 2 ? inf : i % 5 == 3 ? -inf : 0.0; break;
        case 4: v[i] = std::fabs(std::ldexp(static_cast<double>(rng() % 100000), -int(rng() % 8))); break;
        // These three have the neighbouring keys 0, -1 and 1, so only an exact order by keys
        // separates them.
        default: v[i] = i % 3 == 0 ? -0.0 : i % 3 == 1 ? 0.0 : std::numeric_limits<double>::denorm_min(); break;
      }
    }
    // Without the shuffle the two-value lists would arrive already sorted.
    std::shuffle(v.begin(), v.end(), rng);
    // 0.4983 is there for the list of 301: 300 x 0.4983 = 149.49, again between the last 1.0 and
    // the first 2.0.
    for (const double q : {0.0, 0.08, 0.4983, 0.5, 0.72, 0.78, 0.92, 1.0}) {
      std::vector<double> work = v;
      const double got = shear::quantile(work, q);
      const double want = plain_quantile(v, q);
      ASSERT_TRUE(same_bits(got, want) || (std::isnan(got) && std::isnan(want))) << c.n << " " << c.kind << " " << q;
    }
  }
}

// The refinement written out plainly: every sample's gradient read afresh, the alignment
// quotient itself, edges appended one by one into per-bin lists, quantiles from sorts.
std::optional<native::stripes::Proposal> plain_refine(const native::sampling::ImageView& image, const Quad& quad) {
  if (!native::scan::transform(quad)) return std::nullopt;
  const auto& p = quad.corners;
  const double ux = p[1].x - p[0].x, uy = p[1].y - p[0].y;
  const double vx = p[3].x - p[0].x, vy = p[3].y - p[0].y;
  const double L = std::hypot(ux, uy), H = std::hypot(vx, vy);
  // Written as !(x >= limit), here and below, so that a NaN is refused as well.
  if (!(L >= 48) || !(H >= 12)) return std::nullopt;
  struct Grad {
    double gx, gy, m;
  };
  std::vector<Grad> grads;
  std::vector<double> magnitudes;
  // First pass: 40 x 96 samples at cell centres of the parallelogram spanned by p0, p1 and p3. The
  // fourth corner p2 only enters through the centre further down.
  for (std::size_t i = 0; i < 40; ++i) {
    const double s = (static_cast<double>(i) + 0.5) / 40;
    for (std::size_t j = 0; j < 96; ++j) {
      const double t = (static_cast<double>(j) + 0.5) / 96;
      const auto g = shear::gradient(image, p[0].x + t * ux + s * vx, p[0].y + t * uy + s * vy);
      if (!g) continue;
      const double m = std::sqrt(g->first * g->first + g->second * g->second);
      grads.push_back({g->first, g->second, m});
      magnitudes.push_back(m);
    }
  }
  if (grads.size() < 80) return std::nullopt;
  // Keeps about the strongest 28% of the samples, but none weaker than 18, so a flat area does not
  // pass its noise on as edges.
  const double t1 = std::max(plain_quantile(magnitudes, 0.72), 18.0);
  double sxx = 0, sxy = 0, syy = 0;
  std::size_t strong = 0;
  for (const Grad& g : grads) {
    if (!(g.m >= t1)) continue;
    // The cap keeps a few very strong edges from deciding the direction alone.
    const double w = std::min(g.m, 100.0);
    sxx += w * g.gx * g.gx;
    sxy += w * g.gx * g.gy;
    syy += w * g.gy * g.gy;
    ++strong;
  }
  if (strong < 80) return std::nullopt;
  // The principal axis of the gradient tensor. The products are the same for g and -g, so both
  // sides of a bar support one direction instead of cancelling.
  const double theta = 0.5 * std::atan2(2 * sxy, sxx - syy);
  double nx = std::cos(theta), ny = std::sin(theta);
  const double alignment = (nx * ux + ny * uy) / L;
  // The bars' normal must lie within about 57 degrees of the side p0 -> p1, whichever way it
  // points.
  if (!(std::fabs(alignment) >= 0.55)) return std::nullopt;
  // The axis has no sign of its own; turning n towards p1 keeps the output corners in the order of
  // the input ones.
  if (alignment < 0) nx = -nx, ny = -ny;
  const double dx = -ny, dy = nx;
  // Near 1 when all gradients share one axis and near 0 when they have none; the small term avoids
  // dividing by zero.
  const double score = std::sqrt((sxx - syy) * (sxx - syy) + (2 * sxy) * (2 * sxy)) / (sxx + syy + 1e-6);
  const double cx = (p[0].x + p[1].x + p[2].x + p[3].x) / 4;
  const double cy = (p[0].y + p[1].y + p[2].y + p[3].y) / 4;
  struct Edge {
    std::size_t bin;
    double b, p;
  };
  std::vector<Edge> edges;
  std::vector<double> projected;
  // Second pass, in the bars' own frame: a runs across the bars to 0.58 L either side of the
  // centre, b along them to 1.05 H, so bars reaching past the given quad are still seen.
  for (std::size_t r = 0; r < 288; ++r) {
    const double a = ((static_cast<double>(r) + 0.5) * (2 * 0.58) / 288 - 0.58) * L;
    for (std::size_t k = 0; k < 64; ++k) {
      const double b = ((static_cast<double>(k) + 0.5) * (2 * 1.05) / 64 - 1.05) * H;
      const auto g = shear::gradient(image, cx + a * nx + b * dx, cy + a * ny + b * dy);
      if (!g) continue;
      const double pr = std::fabs(nx * g->first + ny * g->second);
      const double n2 = g->first * g->first + g->second * g->second;
      // The gradient must lie within about 31 degrees of n. The floor of 1 also makes gradients
      // shorter than that fail unless their projection itself reaches 0.86.
      if (!(pr / std::max(std::sqrt(n2), 1.0) >= 0.86)) continue;
      // Four neighbouring sample columns share a bin: 288 / 4 = 72, so r = 287 falls in bin 71.
      edges.push_back({r / 4, b, pr});
      projected.push_back(pr);
    }
  }
  if (edges.size() < 80) return std::nullopt;
  // The threshold depends on all projections, so the edges are collected first and sorted into
  // bins only afterwards.
  const double t2 = std::max(plain_quantile(projected, 0.78), 22.0);
  std::array<std::vector<double>, 72> offsets;
  for (const Edge& e : edges)
    if (e.p >= t2) offsets[e.bin].push_back(e.b);
  std::vector<double> xs, lows, highs, weights;
  for (std::size_t i = 0; i < 72; ++i) {
    if (offsets[i].size() <= 4) continue;
    xs.push_back(((static_cast<double>(i) + 0.5) * (2 * 0.58) / 72 - 0.58) * L);
    // The 8% and 92% points stand for the two ends of the bars in this bin, so a few stray edges
    // beyond them do not move the ends.
    lows.push_back(plain_quantile(offsets[i], 0.08));
    highs.push_back(plain_quantile(offsets[i], 0.92));
    weights.push_back(static_cast<double>(offsets[i].size()));
  }
  if (xs.size() < 31) return std::nullopt;
  const auto low = shear::line(xs, lows, weights);
  const auto high = shear::line(xs, highs, weights);
  if (!low || !high) return std::nullopt;
  const auto [s1, c1] = *low;
  const auto [s2, c2] = *high;
  std::vector<double> heights(xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i) {
    // Both lines are functions of a, so their difference is the height at this bin; a value below
    // 5, or a negative one where the lines cross, refuses the quad.
    heights[i] = (s2 - s1) * xs[i] + (c2 - c1);
    if (!(heights[i] >= 5)) return std::nullopt;
  }
  const double median = plain_quantile(heights, 0.5);
  if (!(median >= 8) || !(median <= 2.4 * H)) return std::nullopt;
  const double am = -0.58 * L, ap = 0.58 * L;
  const auto corner = [&](double a, double b) { return Point{cx + a * nx + b * dx, cy + a * ny + b * dy}; };
  native::stripes::Proposal out;
  // Low line from am to ap, then the high line back, which gives the order p0, p1, p2, p3.
  out.quad.corners = {corner(am, s1 * am + c1), corner(ap, s1 * ap + c1), corner(ap, s2 * ap + c2),
                      corner(am, s2 * am + c2)};
  out.score = score;
  if (!native::scan::transform(out.quad)) return std::nullopt;
  return out;
}

// Retail symbols at several scales and angles, gray and colour, blurred and noisy, with the
// detector's quads and quads moved, shrunk and grown around them (short quads put many
// samples on one pixel, long ones few).
TEST(ShearRefineKernel, RefineMatchesPlainForm) {
  std::mt19937_64 rng(11);
  std::size_t refined = 0, compared = 0;
  for (const Retail& r : retail_symbols) {
    for (int scale : {1, 2, 3}) {
      for (double degrees : {0.0, 7.0, 31.0, 90.0, 143.0}) {
        tk::Image img = retail_canvas(r, scale, 420, 300, 40, 50, rng());
        if (degrees != 0.0) img = tk::rotate(img, degrees);
        if (rng() % 2) img = tk::blur(img, 0.8);
        if (rng() % 2) img = tk::noise(img, 12, rng());
        const std::uint32_t channels = std::array<std::uint32_t, 3>{1, 3, 4}[rng() % 3];
        img = tk::to_channels(img, channels);
        const auto view = view_of(img);
        const auto detected = native::stripes::detect(view);
        ASSERT_TRUE(detected.has_value());
        std::vector<Quad> quads;
        for (const auto& p : detected->proposals) quads.push_back(p.quad);
        std::uniform_real_distribution<double> shift(-15.0, 15.0), grow(0.4, 1.6);
        // The count is taken before the loop, because the loop appends to the same vector; for
        // that reason too, q is a copy and not a reference.
        const std::size_t found = quads.size();
        for (std::size_t i = 0; i < std::min<std::size_t>(found, 3); ++i) {
          Quad q = quads[i];
          const double f = grow(rng), ox = shift(rng), oy = shift(rng);
          Point c{0, 0};
          for (const Point& pt : q.corners) c.x += pt.x / 4, c.y += pt.y / 4;
          // Scales the quad by f about the mean of its corners, then shifts it.
          for (Point& pt : q.corners) pt = {c.x + (pt.x - c.x) * f + ox, c.y + (pt.y - c.y) * f + oy};
          quads.push_back(q);
        }
        // A quad reaching over the border, and one in the middle of the canvas.
        quads.push_back({{Point{-30, 20}, Point{200, 30}, Point{190, 140}, Point{-40, 130}}});
        quads.push_back({{Point{120, 90}, Point{300, 100}, Point{295, 200}, Point{115, 190}}});
        for (const Quad& q : quads) {
          const auto got = shear::refine(view, q);
          const auto want = plain_refine(view, q);
          ++compared;
          // A refusal must match as well: both forms give a quad or neither does.
          ASSERT_EQ(got.has_value(), want.has_value()) << r.name << " " << scale << " " << degrees;
          if (!got) continue;
          ++refined;
          ASSERT_TRUE(same_bits(got->score, want->score));
          for (std::size_t k = 0; k < 4; ++k) {
            ASSERT_TRUE(same_bits(got->quad.corners[k].x, want->quad.corners[k].x)) << r.name << " " << k;
            ASSERT_TRUE(same_bits(got->quad.corners[k].y, want->quad.corners[k].y)) << r.name << " " << k;
          }
        }
      }
    }
  }
  // The cases reach the end of the refinement, not only its early refusals.
  EXPECT_GT(refined * 4, compared);
}

}  // namespace

}  // namespace shear_refine_kernel_test
