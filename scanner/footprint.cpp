#include "scanner/footprint.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>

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
  // The guards: every corner of the shorter read lies on the taller one's start or end side
  // drawn on along its bars (a strip a few pixels high has sides too short to give the bars'
  // direction well; its corners stand where the guards are all the same).
  const auto extent = [](const Quad& q, Point along) {
    double low = dot(q.corners[0], along), high = low;
    for (const Point& p : q.corners) {
      low = std::min(low, dot(p, along));
      high = std::max(high, dot(p, along));
    }
    return std::pair{low, high};
  };
  const auto [a_low, a_high] = extent(a, sa->along);
  const auto [b_low, b_high] = extent(b, sb->along);
  const bool a_taller = a_high - a_low >= b_high - b_low;
  const Stance& tall = a_taller ? *sa : *sb;
  const Quad& other = a_taller ? b : a;
  const double module = tall.width() / static_cast<double>(modules);
  const double reach = guard_modules * module;
  const double start = dot(mid(other.corners[0], other.corners[3]), tall.across);
  const double end = dot(mid(other.corners[1], other.corners[2]), tall.across);
  const bool reversed = start > end;
  for (std::size_t i = 0; i < 4; ++i) {
    // Corners 0 and 3 stand on the start side, 1 and 2 on the end side (the other way round
    // when the read runs from the other end).
    const bool on_start = (i == 0 || i == 3) != reversed;
    const double guard = on_start ? tall.start : tall.end;
    if (!(std::fabs(dot(other.corners[i], tall.across) - guard) <= reach)) return false;
  }
  // Reads that share bars are one symbol however tall it stands; two labels never overlap.
  const auto [b_low_a, b_high_a] = extent(b, sa->along);
  if (std::max(a_low, b_low_a) <= std::min(a_high, b_high_a)) return true;
  return span_modules(a, b, modules) <= tallest_bars_modules;
}

}  // namespace quorvel::footprint
