#include "native-core/region/association.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/total_order.hpp"

namespace QUORVEL_NATIVE_NS::association {

namespace {

constexpr double max_coordinate = 1e9;
constexpr double parallel_cos = 0.965925826;  // cos 15 degrees
constexpr double line_distance = 2.0;
constexpr double min_length = 1e-9;
constexpr double parallel_edge = 1e-10;

// A hull has at most as many vertices as points; clipping one convex polygon by the edges of
// another adds at most one vertex per edge. The clip buffers keep room for rounding noise on
// nearly straight edges and refuse anything beyond it.
constexpr std::size_t clip_capacity = 4 * max_polygon_points;

struct Hull {
  std::array<Point, 2 * max_polygon_points + 1> p{};
  std::size_t n = 0;
};

using quorvel::total_order::order_key;

bool point_less(const Point& a, const Point& b) {
  const std::int64_t ax = order_key(a.x), bx = order_key(b.x);
  if (ax != bx) return ax < bx;
  return order_key(a.y) < order_key(b.y);
}

// (b - a) x (p - a): positive when p lies left of a -> b (y up), also the clip's edge test.
double turn(const Point& a, const Point& b, const Point& p) {
  return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

bool valid(std::span<const Point> points) {
  if (points.size() < 2 || points.size() > max_polygon_points) return false;
  for (const Point& p : points)
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || std::fabs(p.x) > max_coordinate ||
        std::fabs(p.y) > max_coordinate)
      return false;
  return true;
}

std::expected<Hull, sampling::Error> convex_hull(std::span<const Point> points) {
  if (!valid(points)) return std::unexpected(sampling::Error::Geometry);
  std::array<Point, max_polygon_points> sorted{};
  std::copy(points.begin(), points.end(), sorted.begin());
  std::sort(sorted.begin(), sorted.begin() + points.size(), point_less);
  std::size_t m = 0;
  for (std::size_t i = 0; i < points.size(); ++i)
    if (m == 0 || !(sorted[i] == sorted[m - 1])) sorted[m++] = sorted[i];
  if (m < 2) return std::unexpected(sampling::Error::Geometry);

  Hull h;
  for (std::size_t i = 0; i < m; ++i) {
    while (h.n >= 2 && turn(h.p[h.n - 2], h.p[h.n - 1], sorted[i]) <= 0) --h.n;
    h.p[h.n++] = sorted[i];
  }
  const std::size_t lower = h.n + 1;
  for (std::size_t i = m - 1; i-- > 0;) {
    while (h.n >= lower && turn(h.p[h.n - 2], h.p[h.n - 1], sorted[i]) <= 0) --h.n;
    h.p[h.n++] = sorted[i];
  }
  --h.n;  // the last point repeats the first
  return h;
}

double area(const Point* p, std::size_t n) {
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const Point& a = p[i];
    const Point& b = p[(i + 1) % n];
    s += a.x * b.y - a.y * b.x;
  }
  return std::fabs(s) / 2.0;
}

// Area of hull a clipped by every edge of hull b (both turning positively); NaN when the
// clip outgrows its buffer.
double clipped_area(const Hull& a, const Hull& b) {
  std::array<Point, clip_capacity> buf_a{}, buf_b{};
  Point* cur = buf_a.data();
  Point* next = buf_b.data();
  std::size_t n = a.n;
  std::copy(a.p.begin(), a.p.begin() + n, cur);
  // Edges HB[i - 1] -> HB[i], then the closing edge back to HB[0].
  for (std::size_t i = 1; i <= b.n && n > 0; ++i) {
    const Point& e = b.p[i - 1];
    const Point& f = b.p[i % b.n];
    std::size_t m = 0;
    Point w = cur[n - 1];
    double fw = turn(e, f, w);
    for (std::size_t k = 0; k < n; ++k) {
      const Point p = cur[k];
      const double fp = turn(e, f, p);
      const bool w_in = fw >= 0, p_in = fp >= 0;
      if (m + 2 > clip_capacity) return std::nan("");
      if (w_in != p_in) {
        const double r = fw / (fw - fp);
        next[m++] = Point{w.x + r * (p.x - w.x), w.y + r * (p.y - w.y)};
      }
      if (p_in) next[m++] = p;
      w = p;
      fw = fp;
    }
    std::swap(cur, next);
    n = m;
  }
  return n == 0 ? 0.0 : area(cur, n);
}

// Fraction of the segment a0 -> a1 inside a positively turning convex polygon.
double segment_inside(const Point& a0, const Point& a1, const Hull& poly) {
  double entry = 0.0, exit = 1.0;
  for (std::size_t i = 1; i <= poly.n; ++i) {
    const Point& e = poly.p[i - 1];
    const Point& f = poly.p[i % poly.n];
    const double f0 = turn(e, f, a0), f1 = turn(e, f, a1);
    const double df = f1 - f0;
    if (std::fabs(df) < parallel_edge) {
      if (f0 < 0) return 0.0;
      continue;
    }
    const double k = -f0 / df;
    if (df > 0)
      entry = std::max(entry, k);
    else
      exit = std::min(exit, k);
  }
  return std::clamp(exit - entry, 0.0, 1.0);
}

}  // namespace

std::expected<std::vector<Point>, sampling::Error> hull(std::span<const Point> points) {
  auto h = convex_hull(points);
  if (!h) return std::unexpected(h.error());
  return std::vector<Point>(h->p.begin(), h->p.begin() + h->n);
}

double line_line(const std::array<Point, 2>& a, const std::array<Point, 2>& b) {
  const double ax = a[1].x - a[0].x, ay = a[1].y - a[0].y;
  const double bx = b[1].x - b[0].x, by = b[1].y - b[0].y;
  const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
  // Written so that a NaN anywhere falls out as 0.
  if (!(la >= min_length) || !(lb >= min_length)) return 0.0;
  if (!(std::fabs(bx * ax + by * ay) / (la * lb) >= parallel_cos)) return 0.0;
  for (const Point& p : b)
    if (!(std::fabs(ax * (p.y - a[0].y) - ay * (p.x - a[0].x)) / la <= line_distance)) return 0.0;
  const double q0 = ((b[0].x - a[0].x) * ax + (b[0].y - a[0].y) * ay) / la;
  const double q1 = ((b[1].x - a[0].x) * ax + (b[1].y - a[0].y) * ay) / la;
  const double hi = std::min(std::max(q0, q1), la);
  const double lo = std::max(std::min(q0, q1), 0.0);
  const double r = std::max(hi - lo, 0.0) / std::min(la, lb);
  return std::isfinite(r) ? std::min(r, 1.0) : 0.0;
}

std::expected<double, sampling::Error> overlap(std::span<const Point> a, std::span<const Point> b) {
  auto ha = convex_hull(a);
  if (!ha) return std::unexpected(ha.error());
  auto hb = convex_hull(b);
  if (!hb) return std::unexpected(hb.error());
  double result;
  if (ha->n >= 3 && hb->n >= 3) {
    const double smaller = std::min(area(ha->p.data(), ha->n), area(hb->p.data(), hb->n));
    result = clipped_area(*ha, *hb) / smaller;
  } else if (ha->n == 2 && hb->n == 2) {
    const std::array<Point, 2> sa{ha->p[0], ha->p[1]}, sb{hb->p[0], hb->p[1]};
    result = std::min(line_line(sa, sb), line_line(sb, sa));
  } else if (ha->n == 2) {
    result = segment_inside(ha->p[0], ha->p[1], *hb);
  } else {
    result = segment_inside(hb->p[0], hb->p[1], *ha);
  }
  if (!std::isfinite(result)) return std::unexpected(sampling::Error::Geometry);
  return std::clamp(result, 0.0, 1.0);
}

}  // namespace QUORVEL_NATIVE_NS::association
