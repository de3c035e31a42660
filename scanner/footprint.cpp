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
// direction across them, where its start and end sides lie across the bars, and how tall
// its sides are.
struct Stance {
  Point along, across;
  double start = 0.0, end = 0.0, height = 0.0;
  double width() const { return end - start; }
};

std::optional<Stance> stance_of(const Quad& q) {
  if (!finite(q)) return std::nullopt;
  const auto& c = q.corners;
  const Axis axis = axis_of(q);
  const Point ax = axis.vector();
  const Point left{c[3].x - c[0].x, c[3].y - c[0].y}, right{c[2].x - c[1].x, c[2].y - c[1].y};
  Point along = {left.x + right.x, left.y + right.y};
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
  Stance s{along, across, dot(axis.left, across), dot(axis.right, across),
           std::hypot(left.x, left.y) * 0.5 + std::hypot(right.x, right.y) * 0.5};
  if (!(s.width() > 0.0)) return std::nullopt;
  return s;
}

// Where a read lies along the bars `along`: its height about its centre. A read's polygon
// may be drawn square to the scan line that read it rather than to the bars; its corners
// then spread along the bars by the read's whole width, its centre does not.
std::pair<double, double> along_bars(const Quad& q, const Stance& s, Point along) {
  const Point c = axis_of(q).centre();
  const double at = dot(c, along);
  return {at - s.height * 0.5, at + s.height * 0.5};
}

}  // namespace

bool one_symbol(const Quad& a, const Quad& b, std::uint32_t modules) {
  if (modules == 0) return false;
  const std::optional<Stance> sa = stance_of(a), sb = stance_of(b);
  if (!sa || !sb) return false;
  // The taller read gives the bars' direction and the guards; the other is placed on them.
  const bool a_taller = sa->height >= sb->height;
  const Stance& tall = a_taller ? *sa : *sb;
  const Stance& low = a_taller ? *sb : *sa;
  const Quad& other = a_taller ? b : a;
  const double module = tall.width() / static_cast<double>(modules);
  // The guards, across the taller read's bars: either read may run from the other end.
  const double start = dot(mid(other.corners[0], other.corners[3]), tall.across);
  const double end = dot(mid(other.corners[1], other.corners[2]), tall.across);
  const bool reversed = start > end;
  const double other_width = std::fabs(end - start);
  if (!(std::fabs(tall.width() - other_width) <=
        module_width_share * std::max(tall.width(), other_width)))
    return false;
  // The bars of the two reads. A strip a few pixels high gives the bars' direction only as
  // well as its corners stand on the guards, about a module apart over its height.
  const double turn =
      std::max(max_turn_degrees * std::numbers::pi / 180.0, std::atan2(module, low.height));
  if (!(std::fabs(dot(tall.along, low.along)) >= std::cos(turn))) return false;
  // Every corner of the other read lies on the taller one's start or end side drawn on along
  // its bars. Beyond the taller read's own height those sides are drawn on from its bars'
  // direction, which its sides give to about a module over their height: the reach grows by
  // that much.
  const Quad& taller = a_taller ? a : b;
  const double centre = dot(axis_of(taller).centre(), tall.along);
  const double spread = module / std::max(tall.height, module);
  for (std::size_t i = 0; i < 4; ++i) {
    // Corners 0 and 3 stand on the start side, 1 and 2 on the end side (the other way round
    // when the read runs from the other end).
    const bool on_start = (i == 0 || i == 3) != reversed;
    const double guard = on_start ? tall.start : tall.end;
    const double beyond =
        std::max(std::fabs(dot(other.corners[i], tall.along) - centre) - tall.height * 0.5, 0.0);
    const double reach = guard_modules * module + beyond * spread;
    if (!(std::fabs(dot(other.corners[i], tall.across) - guard) <= reach)) return false;
  }
  // Reads that share bars are one symbol however tall it stands; two labels never overlap.
  // Apart, they stand together, gap included, no taller than such bars can.
  const auto [a_low, a_high] = along_bars(a, *sa, tall.along);
  const auto [b_low, b_high] = along_bars(b, *sb, tall.along);
  if (std::max(a_low, b_low) <= std::min(a_high, b_high)) return true;
  return (std::max(a_high, b_high) - std::min(a_low, b_low)) / module <= tallest_bars_modules;
}

Quad joined(const Quad& keep, const Quad& other) {
  Quad o = other;
  const Point ak = axis_of(keep).vector();
  if (dot(ak, axis_of(o).vector()) < 0.0)
    o.corners = {o.corners[2], o.corners[3], o.corners[0], o.corners[1]};
  const double len = std::hypot(ak.x, ak.y);
  auto normal = [&](Point p) { return (p.y * ak.x - p.x * ak.y) / len; };
  Quad out;
  const bool keep_top =
      normal(mid(keep.corners[0], keep.corners[1])) < normal(mid(o.corners[0], o.corners[1]));
  out.corners[0] = keep_top ? keep.corners[0] : o.corners[0];
  out.corners[1] = keep_top ? keep.corners[1] : o.corners[1];
  const bool keep_bottom =
      normal(mid(keep.corners[2], keep.corners[3])) > normal(mid(o.corners[2], o.corners[3]));
  out.corners[2] = keep_bottom ? keep.corners[2] : o.corners[2];
  out.corners[3] = keep_bottom ? keep.corners[3] : o.corners[3];
  return out;
}

}  // namespace quorvel::footprint
