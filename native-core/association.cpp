/*
 * Measures how far two small point sets overlap, as a fraction of the smaller one. overlap
 * validates both sets, reduces each to a convex hull and picks a measure by hull size: clipped
 * area for two polygons, inside fraction for a segment and a polygon, shared length for two
 * segments. Helpers return NaN where no ratio exists, and overlap turns that into a Geometry error
 * at the end. The clipping steps rely on the counter-clockwise order that convex_hull produces.
 */
#include "native-core/association.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace QUORVEL_NATIVE_NS::association {

namespace {

// Keeps coordinate differences within 2e9 and their products within 4e18, far from overflow in a
// double.
constexpr double max_coordinate = 1e9;
constexpr double parallel_cos = 0.965925826;  // cos 15 degrees
constexpr double line_distance = 2.0;

// The chain pushes each input point at most twice, once per direction, hence twice the input
// limit.
struct Hull {
  std::array<Point, 2 * max_polygon_points> p{};
  std::size_t n = 0;
};

// Twice the signed area of triangle o, a, b: positive when b lies to the left of o -> a, zero when
// collinear. For (0,0), (1,0), (0,1) it is 1.
double cross(const Point& o, const Point& a, const Point& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Counter-clockwise convex hull without collinear or repeated points (monotone chain):
// one point when all coincide, two when all are collinear.
Hull convex_hull(std::span<const Point> points) {
  std::array<Point, max_polygon_points> sorted{};
  std::copy(points.begin(), points.end(), sorted.begin());
  const auto first = sorted.begin(), last = sorted.begin() + points.size();
  std::sort(first, last, [](const Point& a, const Point& b) {
    return a.x < b.x || (a.x == b.x && a.y < b.y);
  });
  Hull h;
  for (auto it = first; it != last; ++it) {
    while (h.n >= 2 && cross(h.p[h.n - 2], h.p[h.n - 1], *it) <= 0) --h.n;
    h.p[h.n++] = *it;
  }
  // The return pass may pop only its own points. With a lower chain of 2 points the limit is 3, so
  // the chain's end is never removed.
  const std::size_t lower = h.n + 1;
  for (auto it = last - 1; it != first;) {
    --it;
    while (h.n >= lower && cross(h.p[h.n - 2], h.p[h.n - 1], *it) <= 0) --h.n;
    h.p[h.n++] = *it;
  }
  if (h.n > 1) --h.n;  // the last point repeats the first
  return h;
}

// Shoelace sum with the last vertex joined to the first; the absolute value makes the direction
// irrelevant. The unit square sums to 2 and gives 1.
double area(const Point* p, std::size_t n) {
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const Point& a = p[i];
    const Point& b = p[(i + 1) % n];
    s += a.x * b.y - b.x * a.y;
  }
  return std::fabs(s) / 2.0;
}

// Area of the intersection of two counter-clockwise convex polygons (subject clipped by
// every edge of the clip polygon).
double intersection_area(const Hull& subject, const Hull& clip) {
  // Cutting a convex polygon by one line adds at most one vertex in exact arithmetic, so 64 + 64 =
  // 128 would do.
  std::array<Point, 4 * max_polygon_points + 4> buf_a{}, buf_b{};
  Point* cur = buf_a.data();
  Point* nxt = buf_b.data();
  std::size_t n = subject.n;
  std::copy(subject.p.begin(), subject.p.begin() + n, cur);
  for (std::size_t e = 0; e < clip.n && n > 0; ++e) {
    const Point& a = clip.p[e];
    const Point& b = clip.p[(e + 1) % clip.n];
    std::size_t m = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const Point& p = cur[i];
      const Point& q = cur[(i + 1) % n];
      const double fp = cross(a, b, p), fq = cross(a, b, q);
      // Points on the edge count as inside, so polygons sharing a border keep it.
      if (fp >= 0) nxt[m++] = p;
      if ((fp >= 0) != (fq >= 0)) {
        // One of the two values is negative and the other is not, so the divisor cannot be zero.
        // With fp = 1 and fq = -3 the crossing lies at t = 0.25.
        const double t = fp / (fp - fq);
        nxt[m++] = Point{p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)};
      }
    }
    std::swap(cur, nxt);
    n = m;
  }
  return n >= 3 ? area(cur, n) : 0.0;
}

// Fraction of the segment s0 -> s1 inside a counter-clockwise convex polygon.
double segment_inside(const Point& s0, const Point& s1, const Hull& poly) {
  // Each edge narrows the parameter interval that is still inside: entering raises lo, leaving
  // lowers hi. A segment from (-1, 0.5) to (3, 0.5) across the unit square enters at 0.25 and
  // leaves at 0.5, so 0.25 of it is inside.
  double lo = 0.0, hi = 1.0;
  for (std::size_t e = 0; e < poly.n; ++e) {
    const Point& a = poly.p[e];
    const Point& b = poly.p[(e + 1) % poly.n];
    const double f0 = cross(a, b, s0), f1 = cross(a, b, s1);
    if (f0 < 0 && f1 < 0) return 0.0;
    if (f0 < 0) lo = std::max(lo, f0 / (f0 - f1));
    else if (f1 < 0) hi = std::min(hi, f0 / (f0 - f1));
  }
  if (hi <= lo) return 0.0;
  const double len = std::hypot(s1.x - s0.x, s1.y - s0.y);
  return len > 0 ? hi - lo : std::nan("");
}

// How much of b's projection lies on a, over the shorter length, when b lies along a's
// line; 0 otherwise.
double directed_segment(const Point& a0, const Point& a1, const Point& b0, const Point& b1) {
  const double dx = a1.x - a0.x, dy = a1.y - a0.y;
  const double la = std::hypot(dx, dy);
  const double lb = std::hypot(b1.x - b0.x, b1.y - b0.y);
  // Both ends must pass; the negated comparison also rejects a NaN distance.
  for (const Point& b : {b0, b1})
    if (!(std::fabs(dx * (b.y - a0.y) - dy * (b.x - a0.x)) / la <= line_distance)) return 0.0;
  const double t0 = ((b0.x - a0.x) * dx + (b0.y - a0.y) * dy) / la;
  const double t1 = ((b1.x - a0.x) * dx + (b1.y - a0.y) * dy) / la;
  // Ordering t0 and t1 makes b's direction irrelevant. For a covering 0 to 10 and b covering 6 to
  // 14, the common part is 10 - 6 = 4, and over the shorter length 8 the result is 0.5.
  const double common = std::min(std::max(t0, t1), la) - std::max(std::min(t0, t1), 0.0);
  return std::max(common, 0.0) / std::min(la, lb);
}

double segments(const Hull& a, const Hull& b) {
  const double ax = a.p[1].x - a.p[0].x, ay = a.p[1].y - a.p[0].y;
  const double bx = b.p[1].x - b.p[0].x, by = b.p[1].y - b.p[0].y;
  const double cosine = std::fabs(ax * bx + ay * by) / (std::hypot(ax, ay) * std::hypot(bx, by));
  // A zero-length segment makes the cosine NaN; it is passed on so that overlap reports an error,
  // not a zero overlap.
  if (!(cosine >= parallel_cos)) return std::isfinite(cosine) ? 0.0 : cosine;
  return std::min(directed_segment(a.p[0], a.p[1], b.p[0], b.p[1]),
                  directed_segment(b.p[0], b.p[1], a.p[0], a.p[1]));
}

bool valid(std::span<const Point> points) {
  // The upper limit protects the fixed arrays that convex_hull copies into.
  if (points.size() < 2 || points.size() > max_polygon_points) return false;
  for (const Point& p : points)
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || std::fabs(p.x) > max_coordinate ||
        std::fabs(p.y) > max_coordinate)
      return false;
  return true;
}

}  // namespace

std::expected<double, sampling::Error> overlap(std::span<const Point> a, std::span<const Point> b) {
  if (!valid(a) || !valid(b)) return std::unexpected(sampling::Error::Geometry);
  const Hull ha = convex_hull(a), hb = convex_hull(b);
  double result;
  if (ha.n < 2 || hb.n < 2) {
    // A hull of one point has neither length nor area to measure against.
    result = std::nan("");
  } else if (ha.n >= 3 && hb.n >= 3) {
    const double smaller = std::min(area(ha.p.data(), ha.n), area(hb.p.data(), hb.n));
    result = intersection_area(ha, hb) / smaller;
  } else if (ha.n == 2 && hb.n == 2) {
    result = segments(ha, hb);
  } else if (ha.n == 2) {
    result = segment_inside(ha.p[0], ha.p[1], hb);
  } else {
    result = segment_inside(hb.p[0], hb.p[1], ha);
  }
  // Must precede the clamp, which would let NaN through; the clamp itself only trims rounding
  // beyond the range.
  if (!std::isfinite(result)) return std::unexpected(sampling::Error::Geometry);
  return std::clamp(result, 0.0, 1.0);
}

}  // namespace QUORVEL_NATIVE_NS::association
