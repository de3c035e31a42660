#include "scanner/footprint.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "multiformat/records.hpp"

namespace quorvel::footprint {

namespace {

using geom::Point;
using geom::Quad;

Point mid(Point a, Point b) { return {a.x * 0.5 + b.x * 0.5, a.y * 0.5 + b.y * 0.5}; }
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

namespace {

// How one read stands: the direction of its bars (along its start and end sides), the
// direction across them, and where its start and end sides lie across the bars.
struct Stance {
  Point along, across;
  double start = 0.0, end = 0.0;
  double width() const { return end - start; }
};

std::optional<Stance> stance_of(const Quad& q) {
  if (!finite(q)) return std::nullopt;
  const auto& c = q.corners;
  const Axis axis = axis_of(q);
  const Point ax = axis.vector();
  Point along = {c[3].x - c[0].x + c[2].x - c[1].x, c[3].y - c[0].y + c[2].y - c[1].y};
  double l = std::hypot(along.x, along.y);
  // A read of no height (a line through the bars) stands square to its axis.
  if (!(l > 1e-9)) {
    along = {-ax.y, ax.x};
    l = std::hypot(along.x, along.y);
    if (!(l > 0.0)) return std::nullopt;
  }
  along = {along.x / l, along.y / l};
  Point across{along.y, -along.x};
  if (dot(across, ax) < 0.0) across = {-across.x, -across.y};
  Stance s{along, across, dot(axis.left, across), dot(axis.right, across)};
  if (!(s.width() > 0.0)) return std::nullopt;
  return s;
}

}  // namespace

double span_modules(const Quad& a, const Quad& b, std::uint32_t modules) {
  const std::optional<Stance> s = stance_of(a);
  if (modules == 0 || !s || !finite(b)) return std::nan("");
  double low = dot(a.corners[0], s->along), high = low;
  for (const Quad* q : {&a, &b})
    for (const Point& p : q->corners) {
      low = std::min(low, dot(p, s->along));
      high = std::max(high, dot(p, s->along));
    }
  return (high - low) / (s->width() / static_cast<double>(modules));
}

bool one_symbol(const Quad& a, const Quad& b, std::uint32_t modules) {
  if (modules == 0) return false;
  const std::optional<Stance> sa = stance_of(a), sb = stance_of(b);
  if (!sa || !sb) return false;
  // The bars of the two reads: either read may run from the other end.
  const double min_cosine = std::cos(max_turn_degrees * std::numbers::pi / 180.0);
  if (!(std::fabs(dot(sa->along, sb->along)) >= min_cosine)) return false;
  if (!(std::fabs(sa->width() - sb->width()) <= module_width_share * std::max(sa->width(), sb->width())))
    return false;
  // The guards: where b's start and end sides fall across a's bars, against a's own.
  const Axis ab = axis_of(b);
  double start = dot(ab.left, sa->across), end = dot(ab.right, sa->across);
  if (start > end) std::swap(start, end);
  const double module = sa->width() / static_cast<double>(modules);
  if (!(std::fabs(start - sa->start) <= guard_modules * module &&
        std::fabs(end - sa->end) <= guard_modules * module))
    return false;
  return span_modules(a, b, modules) <= tallest_bars_modules;
}

}  // namespace quorvel::footprint
