#include "scanner/footprint.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "multiformat/records.hpp"

namespace quorvel::footprint {

namespace {

using geom::Point;
using geom::Quad;

Point mid(Point a, Point b) { return {a.x * 0.5 + b.x * 0.5, a.y * 0.5 + b.y * 0.5}; }
Point sub(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }

}  // namespace

Axis axis_of(const Quad& q) {
  return {mid(q.corners[0], q.corners[3]), mid(q.corners[1], q.corners[2])};
}

bool finite(const Quad& q) {
  return std::all_of(q.corners.begin(), q.corners.end(),
                     [](const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

std::uint32_t modules_of(std::uint32_t format_bit) {
  namespace f = barcode_multiformat::format;
  switch (format_bit) {
    case f::ean13:
    case f::upca:
      return 95;
    case f::ean8:
      return 67;
    case f::upce:
      return 51;
    default:
      return 0;
  }
}

double span_modules(const Quad& a, const Quad& b, std::uint32_t modules) {
  if (modules == 0 || !finite(a) || !finite(b)) return std::nan("");
  const Point ax = axis_of(a).vector();
  const double length = std::hypot(ax.x, ax.y);
  if (!(length > 0.0)) return std::nan("");
  // Distance along the bars: the coordinate across a's axis.
  auto across = [&](Point p) { return (p.y * ax.x - p.x * ax.y) / length; };
  double low = across(a.corners[0]), high = low;
  for (const Quad* q : {&a, &b})
    for (const Point& p : q->corners) {
      low = std::min(low, across(p));
      high = std::max(high, across(p));
    }
  return (high - low) / (length / static_cast<double>(modules));
}

bool one_symbol(const Quad& a, const Quad& b, std::uint32_t modules) {
  if (modules == 0 || !finite(a) || !finite(b)) return false;
  const Axis aa = axis_of(a);
  Axis ab = axis_of(b);
  const Point va = aa.vector();
  const double la = std::hypot(va.x, va.y);
  if (!(la > 0.0)) return false;
  if (dot(va, ab.vector()) < 0.0) std::swap(ab.left, ab.right);  // read from the other end
  const Point vb = ab.vector();
  const double lb = std::hypot(vb.x, vb.y);
  if (!(lb > 0.0)) return false;
  const double min_cosine = std::cos(max_turn_degrees * std::numbers::pi / 180.0);
  if (!(dot(va, vb) / (la * lb) >= min_cosine)) return false;
  if (!(std::fabs(la - lb) <= module_width_share * std::max(la, lb))) return false;
  // The guards: where b's ends fall along a's axis, against a's own ends.
  const double module = la / static_cast<double>(modules);
  const Point u{va.x / la, va.y / la};
  const double start = dot(sub(ab.left, aa.left), u);
  const double end = dot(sub(ab.right, aa.left), u) - la;
  if (!(std::fabs(start) <= guard_modules * module && std::fabs(end) <= guard_modules * module))
    return false;
  return span_modules(a, b, modules) <= tallest_bars_modules;
}

}  // namespace quorvel::footprint
