/*
 * Judges from gray values read along straight lines whether a part of the image shows bars. One
 * path counts light-dark changes along lines across a quad and turns quads with enough of them
 * into bits of a mask. The other takes profiles parallel to a read's axis and correlates them, to
 * tell whether the same bars run on as far as a given point. Both read pixels through one clamped
 * bilinear sampler, so lines may leave the image. Nothing is kept between calls.
 */
#include "scanner/evidence.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/gray.hpp"
#include "common/numeric.hpp"

namespace quorvel::detail {

namespace {

using geom::Point;
using geom::Quad;

constexpr std::size_t max_line_samples = 2048;
constexpr std::size_t min_line_samples = 64;
constexpr std::size_t local_radius = 8;
constexpr double local_margin = 2.0;
constexpr double band_share = 0.06;

Point lerp(Point a, Point b, double t) { return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)}; }

// Clamped to [0, hi]; written so that NaN lands on 0.
double clamp_coordinate(double v, double hi) {
  if (!(v >= 0.0)) return 0.0;
  return v > hi ? hi : v;
}

// Transitions across the band around the middle of the line's range.
std::uint32_t band_transitions(const float* s, std::size_t n, double lowest, double highest) {
  const double mid = (highest + lowest) / 2.0;
  // The dead band stops noise around the middle from counting. With a range of 40 to 240, mid is
  // 140 and band 12: a light run ends below 128 and a dark one above 152.
  const double band = band_share * (highest - lowest);
  bool light = s[0] > mid;
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (light && s[i] < mid - band) {
      light = false;
      ++count;
    } else if (!light && s[i] > mid + band) {
      light = true;
      ++count;
    }
  }
  return count;
}

// Transitions against the mean of each sample's neighbourhood.
std::uint32_t local_transitions(const float* s, std::size_t n) {
  int state = 0;  // 1 above, -1 below, 0 not yet known
  std::uint32_t count = 0;
  for (std::size_t k = 0; k < n; ++k) {
    // The window holds up to 17 samples and shrinks at the ends: the first sample is compared with
    // the mean of samples 0 to 8.
    const std::size_t lo = k >= local_radius ? k - local_radius : 0;
    const std::size_t hi = std::min(k + local_radius, n - 1);
    double sum = 0.0;
    for (std::size_t j = lo; j <= hi; ++j) sum += s[j];
    const double mean = sum / static_cast<double>(hi - lo + 1);
    // A sample within the margin keeps the previous state, so flat stretches add no transitions.
    int now = state;
    if (s[k] > mean + local_margin)
      now = 1;
    else if (s[k] < mean - local_margin)
      now = -1;
    if (now != state) {
      // Leaving the unknown state only sets the starting side; it is not a transition.
      if (state != 0) ++count;
      state = now;
    }
  }
  return count;
}

}  // namespace

double gray(const ImageRef& image, std::size_t x, std::size_t y) {
  const std::uint8_t* px = image.data + y * image.stride + x * image.channels;
  // With one channel all three reads hit the same byte; with three or four they take bytes 0, 1
  // and 2, and a fourth is ignored.
  const std::size_t g = image.channels == 1 ? 0 : 1;
  return quorvel::gray::to_real(px[0], px[g], px[2 * g]);
}

double sample(const ImageRef& image, double x, double y) {
  // The image needs at least one column and one row, or these subtractions wrap.
  const std::size_t w1 = image.width - 1;
  const std::size_t h1 = image.height - 1;
  x = clamp_coordinate(x, static_cast<double>(w1));
  y = clamp_coordinate(y, static_cast<double>(h1));
  const auto x0 = numeric::floor_saturate<std::size_t>(x);
  const auto y0 = numeric::floor_saturate<std::size_t>(y);
  // On the last column x1 falls back to x0 and fx is 0, so no pixel past the edge is read.
  const std::size_t x1 = std::min(x0 + 1, w1);
  const std::size_t y1 = std::min(y0 + 1, h1);
  const double fx = x - static_cast<double>(x0);
  const double fy = y - static_cast<double>(y0);
  return gray(image, x0, y0) * (1 - fx) * (1 - fy) + gray(image, x1, y0) * fx * (1 - fy) +
         gray(image, x0, y1) * (1 - fx) * fy + gray(image, x1, y1) * fx * fy;
}

std::uint32_t evidence(const ImageRef& image, const Quad& quad, int mode, std::uint32_t needed) {
  if (!finite(quad)) return 0;
  const double min_contrast = mode == 1 ? 12.0 : 20.0;
  const auto& p = quad.corners;
  std::array<float, max_line_samples> s;
  std::uint32_t best = 0;
  for (int family = 0; family < 2; ++family) {
    for (double t : {0.2, 0.4, 0.6, 0.8}) {
      // The first family runs between sides 0-3 and 1-2, the second between sides 0-1 and 2-3, so
      // bars are crossed whichever way they lie in the quad.
      const Point a = family == 0 ? lerp(p[0], p[3], t) : lerp(p[1], p[0], t);
      const Point b = family == 0 ? lerp(p[1], p[2], t) : lerp(p[2], p[3], t);
      const double len = std::hypot(b.x - a.x, b.y - a.y);
      // About one sample per pixel of the extended line: a length of 400 gives 500 samples. A
      // length of 30 would give 38 and is raised to 64.
      const std::size_t n = std::clamp(numeric::saturate<std::size_t>(std::ceil(1.25 * len)),
                                       min_line_samples, max_line_samples);
      double lowest = 255.0;
      double highest = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        // The line reaches 12.5 % past both ends.
        const double u = 1.25 * static_cast<double>(i) / static_cast<double>(n - 1) - 0.125;
        const double v = sample(image, a.x + u * (b.x - a.x), a.y + u * (b.y - a.y));
        s[i] = static_cast<float>(v);
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
      }
      // Nearly flat lines are skipped, as their noise could pass for bars once scaled to the
      // line's own range.
      if (highest - lowest < min_contrast) continue;
      best = std::max(best, band_transitions(s.data(), n, lowest, highest));
      if (best >= needed) return best;
      // The local mean finds bars that uneven light keeps on one side of the line's overall
      // middle.
      if (mode == 1) {
        best = std::max(best, local_transitions(s.data(), n));
        if (best >= needed) return best;
      }
    }
  }
  return best;
}

std::uint64_t retry_mask(const ImageRef& image, std::span<const Quad> proposals) {
  constexpr std::uint32_t full_evidence = 48;
  std::uint64_t mask = 0;
  // The mask has 64 bits, so later proposals are left out. With three proposals of which 0 and 2
  // pass, the result is bits 0, 2 and 3, or 13.
  for (std::size_t i = 0; i < proposals.size() && i < 64; ++i)
    if (evidence(image, proposals[i], 0, full_evidence) >= full_evidence)
      mask |= std::uint64_t{1} << i;
  if (proposals.size() < 64) mask |= std::uint64_t{1} << proposals.size();
  return mask;
}

void continuous(const ImageRef& image, Point l, Point r, double offset, std::size_t count,
                Profile& out) {
  count = std::min(count, Profile::capacity);
  const Point m{r.x - l.x, r.y - l.y};
  const double g = std::hypot(m.x, m.y);
  // The ends must lie apart, as the axis length divides here; covered() ensures this with its
  // minimum length.
  const Point u{-m.y / g, m.x / g};
  double sum = 0.0;
  double squares = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double t =
        0.02 + 0.96 * static_cast<double>(i) / static_cast<double>(count > 1 ? count - 1 : 1);
    const double v = sample(image, l.x + t * m.x + offset * u.x, l.y + t * m.y + offset * u.y);
    out.values[i] = v;
    sum += v;
    squares += v * v;
  }
  out.count = count;
  const double n = static_cast<double>(count == 0 ? 1 : count);
  out.mean = sum / n;
  // Rounding can push the variance of a flat profile just below zero, hence the floor before the
  // root.
  out.deviation = std::sqrt(std::max(squares / n - out.mean * out.mean, 0.0));
}

bool covered(const ImageRef& image, const Quad& polygon, Point point) {
  // NaN passes no comparison, so an unusable position or polygon explains nothing.
  if (!finite(polygon) || !std::isfinite(point.x) || !std::isfinite(point.y)) return false;
  const auto& p = polygon.corners;

  // Even-odd test: each edge crossed to the right of the point flips the result. Level edges fail
  // the first condition, so the division never meets a zero height.
  bool inside = false;
  for (std::size_t i = 0, j = 3; i < 4; j = i++) {
    if ((p[i].y > point.y) != (p[j].y > point.y) &&
        point.x < (p[j].x - p[i].x) * (point.y - p[i].y) / (p[j].y - p[i].y) + p[i].x)
      inside = !inside;
  }
  if (inside) return true;

  const Point l{(p[0].x + p[3].x) / 2.0, (p[0].y + p[3].y) / 2.0};
  const Point r{(p[1].x + p[2].x) / 2.0, (p[1].y + p[2].y) / 2.0};
  const Point m{r.x - l.x, r.y - l.y};
  const double g = std::hypot(m.x, m.y);
  if (!(g >= 45.0)) return false;
  const Point h{point.x - l.x, point.y - l.y};
  const double k = (m.x * h.x + m.y * h.y) / (g * g);
  if (!(k >= 0.0 && k <= 1.0)) return false;
  // Signed distance from the axis, with the same sign as the normal in continuous(), so it can be
  // passed on as the offset.
  const double j = (m.x * h.y - m.y * h.x) / g;
  if (!(std::fabs(j) <= std::min(g / 2.0, 128.0))) return false;

  // An axis of 100 pixels gets 150 samples; the shortest accepted, 45, is raised to 95.
  const std::size_t count =
      std::clamp(numeric::round_saturate<std::size_t>(1.5 * g), std::size_t{95}, Profile::capacity);
  Profile ref;
  continuous(image, l, r, 0.0, count, ref);
  if (ref.deviation < 5.0) return false;
  Profile other;
  auto matches = [&](double offset) {
    continuous(image, l, r, offset, count, other);
    // Besides rejecting faded profiles, this keeps the divisor of the correlation below away from
    // zero.
    if (other.deviation < 5.0 || other.deviation < 0.65 * ref.deviation) return false;
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i)
      sum += (other.values[i] - other.mean) * (ref.values[i] - ref.mean);
    return sum / (other.deviation * static_cast<double>(count) * ref.deviation) > 0.8;
  };
  // The point's own line and the halfway line go first, so most mismatches can end before the full
  // walk.
  if (!matches(j) || !matches(j / 2.0)) return false;
  // Steps are at most half a pixel: a distance of 10 gives 20 steps, of which 1 to 19 are checked
  // here. At distance 0 the loop does not run.
  const auto steps = numeric::saturate<std::size_t>(std::ceil(2.0 * std::fabs(j)));
  for (std::size_t s = 1; s < steps; ++s)
    if (!matches(static_cast<double>(s) * j / static_cast<double>(steps))) return false;
  return true;
}

}  // namespace quorvel::detail
