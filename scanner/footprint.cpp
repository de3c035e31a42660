#include "scanner/footprint.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>

#include "common/numeric.hpp"
#include "multiformat/records.hpp"
#include "scanner/evidence.hpp"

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

// The cosine of the angle between `along` and the closer of a read's start and end sides (its
// mean direction when a side has no length).
double closest_side(const Quad& q, const Stance& s, Point along) {
  double best = std::fabs(dot(s.along, along));
  for (const auto& [from, to] : {std::pair{0, 3}, std::pair{1, 2}}) {
    const Point side{q.corners[to].x - q.corners[from].x, q.corners[to].y - q.corners[from].y};
    const double l = std::hypot(side.x, side.y);
    if (l > 1e-9) best = std::max(best, std::fabs(dot(side, along)) / l);
  }
  return best;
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

namespace {

// Where a read stands in the frame of the taller read's bars: its axis from its start side to
// its end side (a read from the other end turned round), its centre along the bars and its
// height.
struct Place {
  Point left, right;
  double centre = 0.0, height = 0.0;
  double width() const { return std::hypot(right.x - left.x, right.y - left.y); }
};

Place place_of(const Quad& q, const Stance& own, const Stance& frame) {
  Axis axis = axis_of(q);
  if (dot(axis.vector(), frame.across) < 0.0) std::swap(axis.left, axis.right);
  return {axis.left, axis.right, dot(axis.centre(), frame.along), own.height};
}

Point lerp(Point a, Point b, double t) { return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)}; }

// One line across the bars from `left` to `right`: two samples per module, centred in each
// half. Nothing when a sample leaves the image.
constexpr std::size_t samples_per_module = 2;
constexpr std::size_t max_line = 95 * samples_per_module;

struct Line {
  std::array<double, max_line> values{};
  std::array<bool, max_line> dark{};  // below the middle of the line's own range
  std::size_t count = 0;
  double lowest = 0.0, highest = 0.0, mean = 0.0;
  double contrast() const { return highest - lowest; }
};

bool inside(const ImageRef& image, Point p) {
  return p.x >= 0.0 && p.y >= 0.0 && p.x <= static_cast<double>(image.width) &&
         p.y <= static_cast<double>(image.height);
}

bool line_at(const ImageRef& image, Point left, Point right, std::size_t count, Line& out) {
  out.count = count;
  out.lowest = 255.0;
  out.highest = 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double t = (static_cast<double>(i) + 0.5) / static_cast<double>(count);
    const Point p = lerp(left, right, t);
    if (!inside(image, p)) return false;
    const double v = detail::sample(image, p.x, p.y);
    out.values[i] = v;
    out.lowest = std::min(out.lowest, v);
    out.highest = std::max(out.highest, v);
    sum += v;
  }
  out.mean = sum / static_cast<double>(count);
  const double threshold = (out.highest + out.lowest) * 0.5;
  for (std::size_t i = 0; i < count; ++i) out.dark[i] = out.values[i] < threshold;
  return true;
}

// The brightness of the paper: the quiet zone beside the guards, on the lines of the two
// reads (the brighter side, as one may lie in shadow); nothing when neither side lies in
// the image.
std::optional<double> paper_of(const ImageRef& image, const Place& a, const Place& b,
                               std::uint32_t modules) {
  std::optional<double> best;
  for (const double side : {-1.0, 1.0}) {
    double sum = 0.0;
    int n = 0;
    bool all_in = true;
    for (const Place* p : {&a, &b}) {
      for (const double k : {2.5, 3.5, 4.5}) {
        // k modules beyond the start or the end guard.
        const double t =
            side < 0.0 ? -k / static_cast<double>(modules) : 1.0 + k / static_cast<double>(modules);
        const Point q = lerp(p->left, p->right, t);
        if (!inside(image, q)) {
          all_in = false;
          break;
        }
        sum += detail::sample(image, q.x, q.y);
        ++n;
      }
    }
    if (all_in && n > 0) best = std::max(best.value_or(0.0), sum / n);
  }
  return best;
}

enum class Row : std::uint8_t {
  bars,    // the bars of the first read go on
  bright,  // no bars, as bright as the paper or brighter: glare
  bottom,  // only the guards (and the bars next to them) dark: a symbol's bottom or top
  other,   // anything else: printed digits, a shadow, another pattern
};

// The walk from one read's centre line to the other's, one line a pixel along the bars.
constexpr double max_rows = 1024.0;
// A reference line shows the bars at least this share as strongly as the other read's.
constexpr double full_share = 0.6;
// A line whose contrast is below this share of the first read's line shows no bars.
constexpr double flat_share = 0.25;
constexpr double flat_contrast = 16.0;
// Lines that keep the first read's pattern differ from it in at most this share of samples.
constexpr double changed_share = 0.2;
// A glare band may be darker than the paper by this share of the bars' contrast (and a few
// gray levels): the paper is measured on other lines than the band.
constexpr double paper_share = 0.1;
constexpr double paper_levels = 6.0;
// Finer than this the lines across a symbol cannot tell its bars apart.
constexpr double min_module_pixels = 0.75;
// A symbol's bottom shows dark only this close to its ends (a UPC-A's first and last digits
// reach down with its guards, to 10 modules from its ends) and to its centre guard, with a
// module to spare for where the line's ends lie; and a sample or two elsewhere.
constexpr double end_zone_modules = 11.0;
constexpr double centre_zone_modules = 4.0;
constexpr std::size_t stray_samples = 2;

// Shifts of the reference up to a module either way: two reads of one symbol place their
// ends up to a module or so apart, and the lines between them are drawn from ends
// interpolated between theirs.
constexpr std::size_t max_shift = 2;

std::size_t shifted(std::size_t i, std::size_t k, const Line& line) {
  // Samples shifted past either end compare with the nearest end sample.
  return std::min(line.count - 1, i + k >= max_shift ? i + k - max_shift : std::size_t{0});
}

// The samples from `begin` to `end` in which a line differs from the reference shifted by
// k - max_shift samples.
std::size_t changed(const Line& line, const Line& ref, std::size_t k, std::size_t begin,
                    std::size_t end) {
  std::size_t n = 0;
  for (std::size_t i = begin; i < end; ++i) n += line.dark[i] != ref.dark[shifted(i, k, line)];
  return n;
}

// A line is judged by stretches of eight, each against the reference at its own best
// shift: readers place a strip's ends a module or two off the guards, and a keystone
// narrows the symbol along its bars, so one shift may not fit the whole line.
constexpr std::size_t stretches = 8;

struct Stretches {
  std::size_t bars = 0;     // showing the reference's bars
  std::size_t glare = 0;    // flat and as bright as the paper
  std::size_t neither = 0;  // anything else
};

Stretches stretches_of(const Line& line, const Line& ref, double paper_floor, double flat) {
  Stretches out;
  const std::size_t size = line.count / stretches;
  for (std::size_t part = 0; part < stretches; ++part) {
    const std::size_t begin = part * size, end = part + 1 == stretches ? line.count : begin + size;
    double lowest = 255.0, highest = 0.0, sum = 0.0;
    for (std::size_t i = begin; i < end; ++i) {
      lowest = std::min(lowest, line.values[i]);
      highest = std::max(highest, line.values[i]);
      sum += line.values[i];
    }
    if (highest - lowest < flat && sum / static_cast<double>(end - begin) >= paper_floor) {
      ++out.glare;
      continue;
    }
    std::size_t fewest = end - begin;
    for (std::size_t shift = 0; shift <= 2 * max_shift; ++shift)
      fewest = std::min(fewest, changed(line, ref, shift, begin, end));
    ++(static_cast<double>(fewest) <= changed_share * static_cast<double>(end - begin)
           ? out.bars
           : out.neither);
  }
  return out;
}

Row row_of(const Line& line, const Line& ref, std::uint32_t modules, double paper) {
  const double flat = std::max(flat_contrast, flat_share * ref.contrast());
  const double paper_floor = paper - std::max(paper_levels, paper_share * ref.contrast());
  if (line.contrast() < flat) return line.mean >= paper_floor ? Row::bright : Row::other;
  // The bars go on where every stretch but one shows them (a mark across the bars, a stretch
  // a reader's end placed badly).
  const Stretches parts = stretches_of(line, ref, paper_floor, flat);
  if (parts.glare == 0 && parts.neither <= 1) return Row::bars;
  std::size_t dark_left = 0, dark_right = 0, dark_centre = 0, dark_elsewhere = 0;
  const double per_module = static_cast<double>(line.count) / static_cast<double>(modules);
  const double end_zone = end_zone_modules * per_module;
  const double centre = static_cast<double>(line.count) * 0.5;
  const bool centre_guard = modules != 51;  // a UPC-E has none
  for (std::size_t i = 0; i < line.count; ++i) {
    if (!line.dark[i]) continue;
    const double x = static_cast<double>(i) + 0.5;
    if (x < end_zone)
      ++dark_left;
    else if (x > static_cast<double>(line.count) - end_zone)
      ++dark_right;
    else if (centre_guard && std::fabs(x - centre) <= centre_zone_modules * per_module)
      ++dark_centre;
    else
      ++dark_elsewhere;
  }
  // The centre guard reaches down as far as the others: a line aslant through a narrow glare
  // band that meets the bars at both its ends shows no centre guard.
  if (dark_left > 0 && dark_right > 0 && (dark_centre > 0 || !centre_guard) &&
      dark_elsewhere <= stray_samples)
    return Row::bottom;
  // A glare band's edge crossing the line at a slant: glare on part of it, the bars on the
  // rest, and at most two stretches, where the edges cross, showing neither.
  return parts.glare > 0 && parts.neither <= 2 ? Row::bright : Row::other;
}

// A line judged against the nearer read's reference; one that does not show its bars may show
// the other read's (a strip drawn at the bars' end, where they stand a little apart).
Row row_at(const Line& line, bool nearer_first, const Line& first, const Line& second,
           std::uint32_t modules, double paper) {
  const Row row = row_of(line, nearer_first ? first : second, modules, paper);
  if (row == Row::bars || row == Row::bottom) return row;
  return row_of(line, nearer_first ? second : first, modules, paper) == Row::bars ? Row::bars : row;
}

// Whether the gap between two reads lies inside one symbol: every line from the first read's
// centre to the second's shows the first read's bars, or belongs to a glare band (lines at
// least as bright as the paper, with a few lines of its blurred edges on either side), or to
// a short mark across the bars (a crease, a scratch). A line that shows a symbol's bottom, or
// a longer stretch of anything else (the printed digits, a shadow), ends the symbol.
bool gap_inside_symbol(const ImageRef& image, const Place& from, const Place& to,
                       std::uint32_t modules) {
  const double rows_real =
      std::ceil(std::max(std::hypot(to.left.x - from.left.x, to.left.y - from.left.y),
                         std::hypot(to.right.x - from.right.x, to.right.y - from.right.y)));
  if (!(rows_real >= 1.0 && rows_real <= max_rows)) return false;
  const auto rows = numeric::saturate<std::size_t>(rows_real);
  const std::size_t count = std::min<std::size_t>(max_line, modules * samples_per_module);
  const double module = from.width() / static_cast<double>(modules);
  const auto transition = numeric::saturate<std::size_t>(std::ceil(std::max(3.0, 2.0 * module)));

  auto line_of = [&](std::size_t s, Line& out) {
    const double t = static_cast<double>(s) / static_cast<double>(rows);
    return line_at(image, lerp(from.left, to.left, t), lerp(from.right, to.right, t), count, out);
  };
  // Each read's centre line is the reference for the lines on its side of the gap; where
  // glare lies on it (a read already joined from strips on either side of a band), the
  // nearest line of its own towards the gap that shows bars.
  auto reach = [&](const Place& p) {
    return std::min(rows, numeric::saturate<std::size_t>(std::ceil(p.height * 0.5)));
  };
  Line first, second, line;
  std::size_t begin = 0, end = rows;
  for (;; ++begin) {
    if (begin > reach(from) || !line_of(begin, first)) return false;
    if (first.contrast() >= 2.0 * flat_contrast) break;
  }
  for (;; --end) {
    if (rows - end > reach(to) || end <= begin || !line_of(end, second)) return false;
    if (second.contrast() >= 2.0 * flat_contrast) break;
  }
  // A line at a band's blurred edge shows the bars faintly: on past it, to one that shows
  // them about as strongly as the other read's.
  const double strong = full_share * std::max(first.contrast(), second.contrast());
  while (first.contrast() < strong)
    if (++begin > reach(from) || begin >= end || !line_of(begin, first)) return false;
  while (second.contrast() < strong)
    if (--end <= begin || rows - end > reach(to) || !line_of(end, second)) return false;
  const Line& ref = first;
  const std::optional<double> paper = paper_of(image, from, to, modules);
  // Without a quiet zone to compare with, only bars that go on count.
  const double paper_level = paper.value_or(256.0 + ref.highest);

  // The current stretch of lines that are not bars: its lines of glare and the other lines
  // before the first glare line, after the last one, and between glare lines.
  std::size_t bright = 0, before = 0, after = 0;
  for (std::size_t s = begin + 1; s <= end; ++s) {
    if (!line_of(s, line)) return false;
    switch (row_at(line, 2 * (s - begin) <= end - begin, first, second, modules, paper_level)) {
      case Row::bars:
        bright = before = after = 0;
        break;
      case Row::bottom:
        return false;
      case Row::bright:
        ++bright;
        before += after;  // marks inside the band count with its first edge
        after = 0;
        break;
      case Row::other:
        ++(bright == 0 ? before : after);
        break;
    }
    if (before > transition || after > transition) return false;
  }
  // The walk ends on the second read's own bars.
  return bright == 0 && before == 0 && after == 0;
}

}  // namespace

bool one_symbol(const ImageRef& image, const Quad& a, const Quad& b, std::uint32_t modules) {
  if (modules == 0 || modules * samples_per_module > max_line) return false;
  const std::optional<Stance> sa = stance_of(a), sb = stance_of(b);
  if (!sa || !sb) return false;
  // The taller read gives the bars' direction and the guards; the other is placed on them.
  const bool a_taller = sa->height >= sb->height;
  const Stance& tall = a_taller ? *sa : *sb;
  const Stance& low = a_taller ? *sb : *sa;
  const Quad& other = a_taller ? b : a;
  const double module = tall.width() / static_cast<double>(modules);
  if (!(module >= min_module_pixels)) return false;
  // The guards, across the taller read's bars: either read may run from the other end.
  const double start = dot(mid(other.corners[0], other.corners[3]), tall.across);
  const double end = dot(mid(other.corners[1], other.corners[2]), tall.across);
  const bool reversed = start > end;
  const double other_width = std::fabs(end - start);
  if (!(std::fabs(tall.width() - other_width) <=
        module_width_share * std::max(tall.width(), other_width)))
    return false;
  // The bars of the two reads. A strip a few pixels high gives the bars' direction only as
  // well as its corners stand on the guards, about a module apart over its height; and one
  // side of a strip that glare cut may be drawn off the bars, the other following them.
  const double turn =
      std::max(max_turn_degrees * std::numbers::pi / 180.0, std::atan2(module, low.height));
  if (!(closest_side(other, low, tall.along) >= std::cos(turn))) return false;
  // Every corner of the other read lies on the taller one's start or end side drawn on along
  // its bars. Beyond the taller read's own height those sides are drawn on from its bars'
  // direction, which its sides give to about a module over their height, and a keystone
  // moves the guards steadily: the reach grows by that much.
  const Quad& taller = a_taller ? a : b;
  const double centre = dot(axis_of(taller).centre(), tall.along);
  const double spread = std::max(module / std::max(tall.height, module), keystone_slope);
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
  // Apart, the image tells: the gap between them lies inside one symbol, or they are two.
  const auto [a_low, a_high] = along_bars(a, *sa, tall.along);
  const auto [b_low, b_high] = along_bars(b, *sb, tall.along);
  if (std::max(a_low, b_low) <= std::min(a_high, b_high)) return true;
  const Place pa = place_of(a, *sa, tall), pb = place_of(b, *sb, tall);
  return pa.centre <= pb.centre ? gap_inside_symbol(image, pa, pb, modules)
                                : gap_inside_symbol(image, pb, pa, modules);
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
