/*
 * Judges whether two quads cover the same place by how much area they share. The overlap comes
 * from clipping one quad by each edge of the other in turn, and is then weighed against the union
 * and against the smaller quad.
 */
#include "native-core/frame.hpp"

#include <algorithm>
#include <cmath>

namespace QUORVEL_NATIVE_NS::frame {

namespace {

constexpr double same_union = 0.5;
constexpr double same_containment = 0.85;

// Each clip by one edge at most doubles the vertex count: 4 -> 64 after four edges, whatever
// the quads (a convex pair never leaves more than 8).
constexpr std::size_t clip_capacity = 64;

double cross(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }

// Half the shoelace sum, signed.
double signed_area(const Quad& q) {
  double s = 0.0;
  for (std::size_t k = 0; k < 4; ++k) {
    const Point& p = q.corners[k];
    const Point& w = q.corners[(k + 1) % 4];
    s += p.x * w.y - p.y * w.x;
  }
  return s / 2.0;
}

}  // namespace

double intersection(const Quad& a, const Quad& b) {
  // Flips the edge test for a b that turns the other way, so that inside is non-negative in both
  // senses.
  const double sense = std::signbit(signed_area(b)) ? -1.0 : 1.0;
  std::array<Point, clip_capacity> buf_a{}, buf_b{};
  Point* cur = buf_a.data();
  Point* next = buf_b.data();
  std::copy(a.corners.begin(), a.corners.end(), cur);
  std::size_t n = 4;
  for (std::size_t i = 0; i < 4; ++i) {
    const Point& e = b.corners[i];
    const Point& f = b.corners[(i + 1) % 4];
    const double vx = f.x - e.x, vy = f.y - e.y;
    const auto inside = [&](const Point& p) { return sense * cross(vx, vy, p.x - e.x, p.y - e.y); };
    std::size_t m = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const Point p = cur[k];
      const Point w = cur[(k + 1) % n];
      const double fp = inside(p), fw = inside(w);
      const bool p_in = fp >= 0, w_in = fw >= 0;
      if (p_in) next[m++] = p;
      if (p_in != w_in) {
        // The ends lie on different sides, so for finite values the divisor is not zero. With fp =
        // 3 and fw = -1, r is 0.75, three quarters of the way from p to w.
        const double r = fp / (fp - fw);
        next[m++] = Point{p.x + r * (w.x - p.x), p.y + r * (w.y - p.y)};
      }
    }
    // The clipped polygon becomes the input for the next edge, and the old one's buffer is
    // overwritten.
    std::swap(cur, next);
    n = m;
    if (n == 0) return 0.0;
  }
  double s = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const Point& p = cur[k];
    const Point& w = cur[(k + 1) % n];
    s += p.x * w.y - p.y * w.x;
  }
  const double area = std::fabs(s) / 2.0;
  return std::isfinite(area) ? area : 0.0;
}

bool same_space(const Quad& a, const Quad& b) {
  const double sa = signed_area(a), sb = signed_area(b);
  // Zero areas must leave here, as both ratios below divide by them.
  if (!std::isfinite(sa) || sa == 0.0 || !std::isfinite(sb) || sb == 0.0) return false;
  const double area_a = std::fabs(sa), area_b = std::fabs(sb);
  const double smaller = std::min(area_a, area_b);
  // Capping at the smaller area keeps both ratios at most 1 and the union at least the larger
  // area.
  const double common = std::min(intersection(a, b), smaller);
  if (common / (area_a + area_b - common) >= same_union) return true;
  // Catches a small quad within a large one: areas 100 and 20 sharing 18 give only 18 / 102 of the
  // union, but 18 / 20 = 0.9 here.
  return common / smaller >= same_containment;
}

}  // namespace QUORVEL_NATIVE_NS::frame
