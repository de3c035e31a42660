/*
 * Turns three located finders and an assumed version into projective maps from module coordinates
 * to pixels, testing geometric guesses by reading 7 x 7 finder patterns from the image. The
 * constructor derives the module steps u_ and w_ from the finder centres and records whether all
 * three patterns pass along them. Stages 0 and 3 depend on that result, while stages 1 and 2 work
 * from the finders' quads and check the patterns again with their own steps. Stages 1 and 2 set
 * stage_found_, which can open stage 3, so the stages have to be asked for in ascending order.
 */
#include "multiformat/qr_detect/candidates.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/bit_count.hpp"
#include "common/numeric.hpp"
#include "common/pixel.hpp"
#include "multiformat/qr_detect/alignment.hpp"
#include "multiformat/qr_detect/transform.hpp"

namespace barcode_multiformat::qr_detect {

namespace {

PointF operator+(PointF a, PointF b) { return {a.x + b.x, a.y + b.y}; }
PointF operator-(PointF a, PointF b) { return {a.x - b.x, a.y - b.y}; }
PointF operator*(float k, PointF a) { return {k * a.x, k * a.y}; }
PointF operator/(PointF a, float k) { return {a.x / k, a.y / k}; }
float norm2(PointF a) { return a.x * a.x + a.y * a.y; }
PointF centre_of(const Finder& f) { return {f.x, f.y}; }

}  // namespace

// Reads one pixel per cell at centre + i s + j t, with i and j from -3 to 3. The steps are free
// vectors, so a rotated or skewed pattern is read as it lies. A cell outside the image counts as
// wrong. The result is capped at 21: it separates pass from fail but does not rank failures.
int pattern_mismatches(std::span<const std::uint8_t> image, std::size_t width, std::size_t height, PointF centre,
                       PointF s, PointF t) {
  constexpr int stop = max_pattern_mismatches + 1;
  // Dividing avoids an overflow of width * height: 100 bytes at width 30 allow at most 3 rows. A
  // size that does not fit reports a failed pattern, so no pixel is read.
  if (width == 0 || height == 0 || height > image.size() / width) return stop;
  const float fw = static_cast<float>(width);
  const float fh = static_cast<float>(height);
  // The template's offsets along s and t, in the order (centre + i s) + j t adds them.
  float isx[7], isy[7], jtx[7], jty[7];
  for (int k = 0; k < 7; ++k) {
    const float f = static_cast<float>(k - 3);
    isx[k] = f * s.x, isy[k] = f * s.y, jtx[k] = f * t.x, jty[k] = f * t.y;
  }
  // The module each cell expects: light on the ring two modules out, dark elsewhere.
  static constexpr std::uint8_t expected[7][7] = {
      {1, 1, 1, 1, 1, 1, 1}, {1, 0, 0, 0, 0, 0, 1}, {1, 0, 1, 1, 1, 0, 1}, {1, 0, 1, 1, 1, 0, 1},
      {1, 0, 1, 1, 1, 0, 1}, {1, 0, 0, 0, 0, 0, 1}, {1, 1, 1, 1, 1, 1, 1}};
  int wrong = 0;
#if defined(__SSE2__)
  // A row of seven cells in two vectors (the eighth lane a copy of the seventh, not
  // counted), with the same sums and comparisons; the count is the same in any order and
  // stops at `stop` either way. On an image whose sides are exact in float a point below a
  // side truncates below it.
  constexpr std::size_t exact = std::size_t{1} << 24;
  // From 2^24 on a side may round up in float (16777219 becomes 16777220), and a point below fw
  // could then truncate to a column past the end. Such images take the scalar loop, which checks
  // the integer indices again.
  if (width < exact && height < exact) {
    const __m128 vw = _mm_set1_ps(fw), vh = _mm_set1_ps(fh);
    const __m128 x_lo = _mm_setr_ps(centre.x + isx[0], centre.x + isx[1], centre.x + isx[2], centre.x + isx[3]);
    const __m128 x_hi = _mm_setr_ps(centre.x + isx[4], centre.x + isx[5], centre.x + isx[6], centre.x + isx[6]);
    const __m128 y_lo = _mm_setr_ps(centre.y + isy[0], centre.y + isy[1], centre.y + isy[2], centre.y + isy[3]);
    const __m128 y_hi = _mm_setr_ps(centre.y + isy[4], centre.y + isy[5], centre.y + isy[6], centre.y + isy[6]);
    for (int j = 0; j < 7; ++j) {
      unsigned mismatched = 0;
      auto four = [&](__m128 xs, __m128 ys, int first) {
        const __m128 x = _mm_add_ps(xs, _mm_set1_ps(jtx[j]));
        const __m128 y = _mm_add_ps(ys, _mm_set1_ps(jty[j]));
        // Pixel 0 stands in for a point outside; its value is not used then.
        std::uint8_t value[4];
        const unsigned inside = quorvel::pixel::gather4(image.data(), width, vw, vh, x, y, value);
        for (int l = 0; l < 4; ++l) {
          // The eighth lane fails the first + l < 7 test and sets bit 7, which the 0x7F mask
          // removes before counting.
          const bool ok =
              ((inside >> l) & 1u) != 0 && first + l < 7 && value[l] == expected[j][first + l < 7 ? first + l : 6];
          mismatched |= static_cast<unsigned>(!ok) << (first + l);
        }
      };
      four(x_lo, y_lo, 0);
      four(x_hi, y_hi, 4);
      wrong += static_cast<int>(quorvel::bits::count_ones(mismatched & 0x7Fu));
      // A whole row is added at once, so wrong can pass the cap, for example 18 + 7 = 25.
      // Returning stop gives the same 21 as the scalar loop, which leaves at exactly that count.
      if (wrong >= stop) return stop;
    }
    return wrong;
  }
#endif
  for (int j = 0; j < 7; ++j) {
    for (int i = 0; i < 7; ++i) {
      const float px = (centre.x + isx[i]) + jtx[j];
      const float py = (centre.y + isy[i]) + jty[j];
      // floor(p) >= 0 exactly when p >= 0 and floor(p) < size exactly when p < size (an
      // integer): the comparisons take the unfloored point and truncation floors it.
      // Comparisons first: a non-finite point is outside, never pixel 0.
      bool ok = px >= 0.0f && py >= 0.0f && px < fw && py < fh;
      if (ok) {
        const auto ix = quorvel::numeric::truncate_checked<std::size_t>(px);
        const auto iy = quorvel::numeric::truncate_checked<std::size_t>(py);
        ok = ix < width && iy < height && image[iy * width + ix] == expected[j][i];
      }
      if (!ok && ++wrong >= stop) return wrong;
    }
  }
  return wrong;
}

// With the ninth coefficient fixed at 1, each pair gives two linear equations in the eight others.
// Their products are summed into an 8 x 8 normal matrix with the right-hand side in column 8, so
// the memory needed does not grow with the number of pairs. An empty span leaves all pivots at
// zero and returns nothing.
std::optional<Homography> homography_least_squares(std::span<const std::pair<PointF, PointF>> correspondences) {
  double m[8][9] = {};
  for (const auto& [from, to] : correspondences) {
    const double x = from.x, y = from.y, X = to.x, Y = to.y;
    const double rows[2][9] = {{x, y, 1.0, 0.0, 0.0, 0.0, -X * x, -X * y, X},
                               {0.0, 0.0, 0.0, x, y, 1.0, -Y * x, -Y * y, Y}};
    for (const auto& r : rows)
      for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 9; ++j) m[i][j] += r[i] * r[j];
  }
  // Gauss-Jordan elimination: each column is cleared above and below its pivot, so column 8 ends
  // up holding the solution without back substitution.
  for (int k = 0; k < 8; ++k) {
    int pivot = k;
    double best = std::fabs(m[k][k]);
    for (int r = k + 1; r < 8; ++r) {
      const double v = std::fabs(m[r][k]);
      if (v >= best) {
        best = v;
        pivot = r;
      }
    }
    // Written as a negation so that a NaN pivot is rejected too; best < 1e-9 would let it through.
    if (!(best >= 1e-9)) return std::nullopt;
    if (pivot != k)
      for (int j = 0; j < 9; ++j) std::swap(m[pivot][j], m[k][j]);
    // The pivot, and the factor f below, are copied first because the loops overwrite m[k][k] and
    // m[r][k] in their first step.
    const double p = m[k][k];
    for (int j = k; j < 9; ++j) m[k][j] /= p;
    for (int r = 0; r < 8; ++r) {
      if (r == k) continue;
      const double f = m[r][k];
      for (int j = k; j < 9; ++j) m[r][j] -= f * m[k][j];
    }
  }
  Homography h{};
  for (int i = 0; i < 8; ++i) h[i] = static_cast<float>(m[i][8]);
  return h;
}

// Keeps references to the geometry's finders and a view of the pixels, so both must stay in place
// while this object is used.
TransformCandidates::TransformCandidates(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                                         std::span<const Finder* const, 3> triple, const TripleGeometry& geometry,
                                         int version)
    : image_(image),
      width_(width),
      height_(height),
      c_(*geometry.corner),
      a_(*geometry.right),
      b_(*geometry.down),
      version_(version),
      side_(static_cast<float>(4 * version + 17)) {
  // Finder centres lie 3.5 modules inside the symbol's edges, which leaves side - 7 modules
  // between them. Version 1 has side 21, so centres 140 pixels apart give a step of 10 pixels.
  u_ = (centre_of(a_) - centre_of(c_)) / (side_ - 7.0f);
  w_ = (centre_of(b_) - centre_of(c_)) / (side_ - 7.0f);
  finders_ok_ = true;
  for (const Finder* f : triple) {
    // One failing pattern closes stage 0, and stage 3 as well unless stage 1 or 2 succeeds.
    if (!pattern_ok(centre_of(*f), u_, w_)) {
      finders_ok_ = false;
      break;
    }
  }
}

bool TransformCandidates::pattern_ok(PointF centre, PointF s, PointF t) const {
  return pattern_mismatches(image_, width_, height_, centre, s, t) <= max_pattern_mismatches;
}

std::vector<Homography> TransformCandidates::stage(int stage) {
  switch (stage) {
    case 0: return stage0();
    case 1: return stage1();
    case 2: return stage2();
    case 3: return stage3();
    default: return {};
  }
}

// Completes the three centres to a parallelogram to get the fourth point a homography needs.
// Centres (10, 10), (110, 10) and (10, 110) put it at (110, 110).
std::vector<Homography> TransformCandidates::stage0() const {
  if (!finders_ok_) return {};
  const float n = side_;
  const PointF d = centre_of(a_) + centre_of(b_) - centre_of(c_);
  const std::array<PointF, 4> from{{{3.5f, 3.5f}, {n - 3.5f, 3.5f}, {n - 3.5f, n - 3.5f}, {3.5f, n - 3.5f}}};
  const std::array<PointF, 4> to{{centre_of(c_), centre_of(a_), d, centre_of(b_)}};
  if (auto h = homography(from, to)) return {*h};
  return {};
}

// Fits all twelve quad corners together, which lets the map take up perspective that three centres
// cannot show. It needs a quad on every finder.
std::vector<Homography> TransformCandidates::stage1() {
  if (!c_.quad || !a_.quad || !b_.quad) return {};
  const float n = side_;
  const std::array<std::pair<const Finder*, PointF>, 3> finders{
      {{&c_, {3.5f, 3.5f}}, {&a_, {n - 3.5f, 3.5f}}, {&b_, {3.5f, n - 3.5f}}}};
  std::vector<std::pair<PointF, PointF>> pairs;
  pairs.reserve(12);
  for (const auto& [f, c] : finders) {
    const PointF centre = centre_of(*f);
    // The corners of a 3 x 3 module square around the finder centre, predicted with the coarse
    // steps and listed in the same order as model below.
    const std::array<PointF, 4> expected{centre - 1.5f * u_ - 1.5f * w_, centre + 1.5f * u_ - 1.5f * w_,
                                         centre + 1.5f * u_ + 1.5f * w_, centre - 1.5f * u_ + 1.5f * w_};
    const Polygon& q = *f->quad;
    // A quad may start at any of its corners, so the four rotations are compared by summed squared
    // distance. With rotation 1, model corner 0 pairs with q[1] and corner 3 with q[0].
    std::size_t rotation = 0;
    float best = 0.0f;
    for (std::size_t r = 0; r < 4; ++r) {
      float cost = 0.0f;
      for (std::size_t k = 0; k < 4; ++k) cost += norm2(q[(r + k) % 4] - expected[k]);
      if (r == 0 || cost < best) {
        best = cost;
        rotation = r;
      }
    }
    const std::array<PointF, 4> model{c + PointF{-1.5f, -1.5f}, c + PointF{1.5f, -1.5f}, c + PointF{1.5f, 1.5f},
                                      c + PointF{-1.5f, 1.5f}};
    for (std::size_t k = 0; k < 4; ++k) pairs.push_back({model[k], q[(rotation + k) % 4]});
  }
  const auto t = homography_least_squares(pairs);
  if (!t) return {};
  // Under perspective the module step changes across the symbol, so it is measured at each finder
  // by projecting one module further along each axis, in place of u_ and w_.
  for (const auto& [f, c] : finders) {
    const PointF q = project(*t, c.x, c.y);
    const PointF s = project(*t, c.x + 1.0f, c.y) - q;
    const PointF r = project(*t, c.x, c.y + 1.0f) - q;
    if (!pattern_ok(q, s, r)) return {};
  }
  stage_found_ = true;
  return {*t};
}

// Takes each finder's centre from the crossing of its quad's diagonals and builds an affine map
// from the three crossings.
std::vector<Homography> TransformCandidates::stage2() {
  if (!c_.quad || !a_.quad || !b_.quad) return {};
  std::array<PointF, 3> stone{};
  const std::array<const Finder*, 3> finders{&c_, &a_, &b_};
  for (std::size_t i = 0; i < 3; ++i) {
    const Finder& f = *finders[i];
    const Polygon& q = *f.quad;
    const PointF d1 = q[2] - q[0];
    const PointF d2 = q[3] - q[1];
    // den is the cross product of the diagonals and t the crossing's position along the first one.
    // The quad (0, 0), (4, 0), (4, 4), (0, 4) gives den 32 and t = 16 / 32 = 0.5, hence (2, 2).
    // Parallel diagonals make den zero; the negated tests also turn NaN away.
    const float den = d2.y * d1.x - d2.x * d1.y;
    if (!(std::fabs(den) >= 1e-6f)) return {};
    const float t = ((q[1].x - q[0].x) * d2.y - (q[1].y - q[0].y) * d2.x) / den;
    if (!(t >= 0.0f && t <= 1.0f)) return {};
    stone[i] = q[0] + t * d1;
    const PointF off = stone[i] - centre_of(f);
    // A crossing more than 1.2 modules from the finder's own centre is not accepted as that
    // centre.
    if (!(std::hypot(off.x, off.y) <= 1.2f * f.module)) return {};
  }
  const float n = side_;
  const PointF u = (stone[1] - stone[0]) / (n - 7.0f);
  const PointF w = (stone[2] - stone[0]) / (n - 7.0f);
  // Steps back 3.5 modules along both axes from the corner finder, to the pixel position of module
  // point (0, 0).
  const PointF o = stone[0] - 3.5f * (u + w);
  const std::array<PointF, 3> centres{o + 3.5f * u + 3.5f * w, o + (n - 3.5f) * u + 3.5f * w,
                                      o + 3.5f * u + (n - 3.5f) * w};
  for (const PointF& c : centres)
    if (!pattern_ok(c, u, w)) return {};
  stage_found_ = true;
  // The two zero perspective terms keep the divisor at 1.
  return {Homography{u.x, w.x, o.x, u.y, w.y, o.y, 0.0f, 0.0f}};
}

// Replaces the extrapolated fourth corner with a measured alignment pattern, giving one transform
// for each position found. Version 1 symbols have no such pattern.
std::vector<Homography> TransformCandidates::stage3() const {
  if (version_ < 2 || !(finders_ok_ || stage_found_)) return {};
  const float n = side_;
  const PointF d = centre_of(a_) + centre_of(b_) - centre_of(c_);
  // The pattern's centre is at n - 6.5 on both axes, three modules inside the parallelogram's
  // corner at n - 3.5: for n = 25, 18.5 against 21.5.
  const PointF predicted = d - 3.0f * (u_ + w_);
  std::vector<Homography> result;
  const std::array<PointF, 4> from{{{3.5f, 3.5f}, {n - 3.5f, 3.5f}, {n - 6.5f, n - 6.5f}, {3.5f, n - 3.5f}}};
  for (const PointF& g : alignment(image_, width_, height_, predicted, u_, w_)) {
    const std::array<PointF, 4> to{{centre_of(c_), centre_of(a_), g, centre_of(b_)}};
    if (auto h = homography(from, to)) result.push_back(*h);
  }
  return result;
}

}  // namespace barcode_multiformat::qr_detect
