#include "scanner/footprint.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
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
  std::array<bool, max_line> in{};    // the sample lies in the image
  std::size_t count = 0;
  double lowest = 0.0, highest = 0.0, mean = 0.0;
  double contrast() const { return highest - lowest; }
};

bool inside(const ImageRef& image, Point p) {
  return p.x >= 0.0 && p.y >= 0.0 && p.x <= static_cast<double>(image.width) &&
         p.y <= static_cast<double>(image.height);
}

// A line is judged on its samples inside the image (a symbol cut by the image's edge, a read
// of a close crop whose ends lie on the border); one with less than half of them inside is
// not judged at all.
bool line_at(const ImageRef& image, Point left, Point right, std::size_t count, Line& out) {
  out.count = count;
  out.lowest = 255.0;
  out.highest = 0.0;
  double sum = 0.0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double t = (static_cast<double>(i) + 0.5) / static_cast<double>(count);
    const Point p = lerp(left, right, t);
    out.in[i] = inside(image, p);
    out.dark[i] = false;
    out.values[i] = 0.0;
    if (!out.in[i]) continue;
    const double v = detail::sample(image, p.x, p.y);
    out.values[i] = v;
    out.lowest = std::min(out.lowest, v);
    out.highest = std::max(out.highest, v);
    sum += v;
    ++n;
  }
  if (2 * n < count || n == 0) return false;
  out.mean = sum / static_cast<double>(n);
  const double threshold = (out.highest + out.lowest) * 0.5;
  for (std::size_t i = 0; i < count; ++i) out.dark[i] = out.in[i] && out.values[i] < threshold;
  return true;
}

// The brightness of the paper: the quiet zone beside the guards, on the lines of the two
// reads (the brighter side, as one may lie in shadow), from the samples that lie in the
// image; nothing when none does (a crop to the bars).
std::optional<double> paper_of(const ImageRef& image, const Place& a, const Place& b,
                               std::uint32_t modules) {
  std::optional<double> best;
  for (const double side : {-1.0, 1.0}) {
    double sum = 0.0;
    int n = 0;
    for (const Place* p : {&a, &b}) {
      for (const double k : {2.5, 3.5, 4.5}) {
        // k modules beyond the start or the end guard.
        const double t =
            side < 0.0 ? -k / static_cast<double>(modules) : 1.0 + k / static_cast<double>(modules);
        const Point q = lerp(p->left, p->right, t);
        if (!inside(image, q)) continue;
        sum += detail::sample(image, q.x, q.y);
        ++n;
      }
    }
    if (n > 0) best = std::max(best.value_or(0.0), sum / n);
  }
  return best;
}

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
// A symbol's bottom: its guards (with a module to spare for where the line's ends lie) go
// on below the data bars beside them, nine modules of data on the inner side of each end
// guard and on both sides of the centre guard. A UPC-A's first and last characters reach
// down with its guards, to 10 modules from its ends, and count with neither.
constexpr double guard_zone_modules = 4.0;
constexpr double end_zone_modules = 11.0;
constexpr double centre_zone_modules = 4.0;
constexpr double data_zone_modules = 9.0;
// Below the data bars lies paper (a sample or two dark) or the printed digits: strokes
// thinner than the bars (fewer dark samples than the reference shows there) or following
// none of them (differing from the reference in this share of the samples at every shift).
constexpr std::size_t stray_samples = 2;
constexpr double digits_dark_share = 0.6;
constexpr double digits_share = 0.25;
// The guards below the data bars are ink: the line's darkest sample there lies in the
// darker half between the reference's ink and the paper.
constexpr double ink_share = 0.5;
// A guard reaches on past the end of the data bars beside it over this many modules (of
// five, the printed digits beside it or not) before a symbol's bottom counts: a glare
// band's edge crossing the lines at a slant leaves a guard outside the band while the data
// beside it lie inside, but the guard enters the band a module or so later. The centre
// guard counts past the data on both its sides, or where both end guards stand past theirs
// on the same line; no straight edge of glare shows either.
// At a pixel or so a module a band's blurred edge spans two lines, on which a guard may seem
// to stand past data already in the band: the reach is three lines at the least.
constexpr double end_modules = 2.0;
constexpr std::size_t end_lines_least = 3;

// Shifts of the reference up to a module either way: two reads of one symbol place their
// ends up to a module or so apart, and the lines between them are drawn from ends
// interpolated between theirs.
constexpr std::size_t max_shift = 2;

std::size_t shifted(std::size_t i, std::size_t k, const Line& line) {
  // Samples shifted past either end compare with the nearest end sample.
  return std::min(line.count - 1, i + k >= max_shift ? i + k - max_shift : std::size_t{0});
}

// Of the samples from `begin` to `end` that both lines have inside the image, how many
// there are and in how many a line differs from the reference shifted by k - max_shift
// samples.
struct Compared {
  std::size_t samples = 0, changed = 0;
};

Compared changed(const Line& line, const Line& ref, std::size_t k, std::size_t begin,
                 std::size_t end) {
  Compared c;
  for (std::size_t i = begin; i < end; ++i) {
    const std::size_t j = shifted(i, k, line);
    if (!line.in[i] || !ref.in[j]) continue;
    ++c.samples;
    c.changed += line.dark[i] != ref.dark[j];
  }
  return c;
}

// The fewest changed samples over the shifts, as a share of the samples compared (1 when
// none is).
double fewest_changed(const Line& line, const Line& ref, std::size_t begin, std::size_t end,
                      std::size_t& compared) {
  double fewest = 1.0;
  compared = 0;
  for (std::size_t shift = 0; shift <= 2 * max_shift; ++shift) {
    const Compared c = changed(line, ref, shift, begin, end);
    compared = std::max(compared, c.samples);
    if (c.samples > 0)
      fewest = std::min(fewest, static_cast<double>(c.changed) / static_cast<double>(c.samples));
  }
  return fewest;
}

// A line is judged by stretches of eight, each against the reference at its own best
// shift: readers place a strip's ends a module or two off the guards, and a keystone
// narrows the symbol along its bars, so one shift may not fit the whole line. A stretch
// mostly outside the image is not judged.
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
    std::size_t n = 0;
    for (std::size_t i = begin; i < end; ++i) {
      if (!line.in[i]) continue;
      lowest = std::min(lowest, line.values[i]);
      highest = std::max(highest, line.values[i]);
      sum += line.values[i];
      ++n;
    }
    if (2 * n < end - begin) continue;
    if (highest - lowest < flat && sum / static_cast<double>(n) >= paper_floor) {
      ++out.glare;
      continue;
    }
    std::size_t compared = 0;
    const double fewest = fewest_changed(line, ref, begin, end, compared);
    ++(2 * compared >= end - begin && fewest <= changed_share ? out.bars : out.neither);
  }
  return out;
}

// A symbol's bottom at each of its guards: the guard goes on, as dark as the bars' ink,
// where the data bars beside it have ended (paper below them, or the printed digits). Each
// guard is judged with the data next to it alone, so that a line a little off square to
// the bars still shows it.
enum Guard : std::uint8_t { left_guard = 1, centre_guard = 2, right_guard = 4 };

struct Zones {
  // Sample ranges of each guard and of the data beside it (the centre guard's on both sides).
  std::array<std::pair<std::size_t, std::size_t>, 3> guard{};
  std::array<std::pair<std::size_t, std::size_t>, 4> data{};
  std::uint8_t guards = 0;  // the guards the symbol has
};

Zones zones_of(std::size_t count, std::uint32_t modules) {
  const double per_module = static_cast<double>(count) / static_cast<double>(modules);
  const double m = static_cast<double>(modules);
  auto at = [&](double x) {
    return std::min(count, numeric::saturate<std::size_t>(std::max(0.0, x) * per_module));
  };
  const bool centre = modules != 51;  // a UPC-E has none; its end guard is six modules
  const double end_guard = centre ? guard_zone_modules : guard_zone_modules + 3.0;
  const double c = m * 0.5;
  Zones z;
  z.guards = left_guard | right_guard | (centre ? centre_guard : 0);
  z.guard[0] = {0, at(guard_zone_modules)};
  z.guard[1] = {at(c - centre_zone_modules), at(c + centre_zone_modules)};
  z.guard[2] = {at(m - end_guard), count};
  z.data[0] = {at(end_zone_modules), at(end_zone_modules + data_zone_modules)};
  z.data[1] = {at(c - centre_zone_modules - data_zone_modules), at(c - centre_zone_modules)};
  z.data[2] = {at(c + centre_zone_modules), at(c + centre_zone_modules + data_zone_modules)};
  z.data[3] = {at(m - end_zone_modules - data_zone_modules), at(m - end_zone_modules)};
  return z;
}

// The guards a line shows going on, those past the end of the data bars beside them, and
// those past it with nothing printed beside them (blank paper).
struct GuardsSeen {
  std::uint8_t on = 0, past = 0, blank = 0;
};

GuardsSeen guards_of(const Line& line, const Line& ref, const Zones& z, double paper) {
  const double ink = std::min(ref.lowest, paper);
  const double dark_enough = ink + ink_share * (paper - ink);
  // The guard goes on: a sample of it dark, as dark as ink.
  auto guard_on = [&](std::size_t g) {
    const auto [begin, end] = z.guard[g];
    double lowest = 255.0;
    std::size_t dark = 0, in = 0;
    for (std::size_t i = begin; i < end; ++i) {
      if (!line.in[i]) continue;
      ++in;
      dark += line.dark[i];
      lowest = std::min(lowest, line.values[i]);
    }
    return 2 * in >= end - begin && dark > 0 && lowest <= dark_enough;
  };
  // Nothing printed beside the guard: a sample or two dark at most, as on the paper.
  auto data_blank = [&](std::size_t d) {
    const auto [begin, end] = z.data[d];
    std::size_t dark = 0, in = 0;
    for (std::size_t i = begin; i < end; ++i) {
      in += line.in[i];
      dark += line.dark[i];
    }
    return 2 * in >= end - begin && dark <= stray_samples;
  };
  auto data_off = [&](std::size_t d) {
    const auto [begin, end] = z.data[d];
    std::size_t dark = 0, in = 0, ref_dark = 0;
    for (std::size_t i = begin; i < end; ++i) {
      in += line.in[i];
      dark += line.dark[i];
      ref_dark += ref.in[i] && ref.dark[i];
    }
    if (2 * in < end - begin) return false;
    if (dark <= stray_samples) return true;
    // Digits' strokes are thinner than the bars they stand below, and follow none of them.
    if (static_cast<double>(dark) < digits_dark_share * static_cast<double>(ref_dark)) return true;
    std::size_t compared = 0;
    return fewest_changed(line, ref, begin, end, compared) >= digits_share;
  };
  GuardsSeen out;
  for (std::size_t g = 0; g < 3; ++g) {
    const auto bit = static_cast<std::uint8_t>(1u << g);
    if ((z.guards & bit) && guard_on(g)) out.on |= bit;
  }
  if ((out.on & left_guard) && data_off(0)) out.past |= left_guard;
  if ((out.on & right_guard) && data_off(3)) out.past |= right_guard;
  // At a pixel or so a module the digits printed beside the centre guard may follow the data
  // bars above them; where both end guards stand past the data beside them, the centre guard
  // going on between them stands past it too. No band or patch of glare leaves dark both end
  // guards and the centre one while it whitens the data beside the end guards alone.
  const bool ends_past = (out.past & (left_guard | right_guard)) == (left_guard | right_guard);
  if ((out.on & centre_guard) && (ends_past || (data_off(1) && data_off(2))))
    out.past |= centre_guard;
  if ((out.past & left_guard) && data_blank(0)) out.blank |= left_guard;
  if ((out.past & centre_guard) && data_blank(1) && data_blank(2)) out.blank |= centre_guard;
  if ((out.past & right_guard) && data_blank(3)) out.blank |= right_guard;
  return out;
}

// Whether a line shows the bars of a reference line, wherever the image is bright: every
// stretch but one follows them.
bool same_bars(const Line& line, const Line& ref) {
  const Stretches parts = stretches_of(line, ref, std::numeric_limits<double>::infinity(),
                                       flat_contrast);
  return parts.neither <= 1 && parts.bars > 0;
}

bool bars_of(const Line& line, const Line& ref, double paper) {
  const double flat = std::max(flat_contrast, flat_share * ref.contrast());
  if (line.contrast() < flat) return false;
  const double paper_floor = paper - std::max(paper_levels, paper_share * ref.contrast());
  // The bars go on where every stretch but one shows them (a mark across the bars, a stretch
  // a reader's end placed badly).
  const Stretches parts = stretches_of(line, ref, paper_floor, flat);
  return parts.glare == 0 && parts.neither <= 1 && parts.bars > 0;
}

// Whether the gap between two reads lies inside one symbol. A symbol ends only where the
// image shows its end: its bottom, the guard bars reaching on past the data bars (with the
// printed digits between them), which stands between any two labels one above the other.
// Every other line between two reads whose guards line up belongs to the symbol, whatever
// it shows: the bars, a glare band of any profile, a crease, a specular streak, a shadow.
bool gap_inside_symbol(const ImageRef& image, const Place& from, const Place& to,
                       std::uint32_t modules) {
  const double rows_real =
      std::ceil(std::max(std::hypot(to.left.x - from.left.x, to.left.y - from.left.y),
                         std::hypot(to.right.x - from.right.x, to.right.y - from.right.y)));
  if (!(rows_real >= 1.0 && rows_real <= max_rows)) return false;
  const auto rows = numeric::saturate<std::size_t>(rows_real);
  const std::size_t count = std::min<std::size_t>(max_line, modules * samples_per_module);

  auto line_of = [&](std::size_t s, Line& out) {
    const double t = static_cast<double>(s) / static_cast<double>(rows);
    return line_at(image, lerp(from.left, to.left, t), lerp(from.right, to.right, t), count, out);
  };
  // Each read's centre line is the reference for the lines on its side of the gap; where
  // glare lies on it (a read already joined from strips on either side of a band), or it
  // runs out of the image, the nearest line of its own towards the gap that shows bars.
  auto reach = [&](const Place& p) {
    return std::min(rows, numeric::saturate<std::size_t>(std::ceil(p.height * 0.5)));
  };
  // A reference shows the bars clearly, well above a flat line's contrast. Under a glossy
  // pack's sheen a whole symbol may stand faint, one read's lines or both reads' below that;
  // a faint line above the flat level is a read's reference where it shows the same bars as
  // the other read's (each the other's, when both are faint).
  Line first, second, line;
  auto contrasted_at = [&](std::size_t s, Line& out, double least) {
    return line_of(s, out) && out.contrast() >= least;
  };
  auto from_begin = [&](double least, std::size_t below, auto&& also) {
    std::optional<std::size_t> found;
    for (std::size_t s = 0; s <= reach(from) && s < below && !found; ++s)
      if (contrasted_at(s, first, least) && also(first)) found = s;
    return found;
  };
  auto from_end = [&](double least, std::size_t above, auto&& also) {
    std::optional<std::size_t> found;
    for (std::size_t s = rows; rows - s <= reach(to) && s > above && !found; --s)
      if (contrasted_at(s, second, least) && also(second)) found = s;
    return found;
  };
  const auto any = [](const Line&) { return true; };
  constexpr double clear = 2.0 * flat_contrast;
  std::optional<std::size_t> found_begin = from_begin(clear, rows, any);
  std::optional<std::size_t> found_end = from_end(clear, found_begin.value_or(0), any);
  if (found_end && !found_begin) {
    found_begin = from_begin(flat_contrast, *found_end,
                             [&](const Line& l) { return same_bars(l, second); });
  } else if (found_begin && !found_end) {
    found_end = from_end(flat_contrast, *found_begin,
                         [&](const Line& l) { return same_bars(l, first); });
  } else if (!found_begin && !found_end) {
    found_begin = from_begin(flat_contrast, rows, any);
    if (found_begin) found_end = from_end(flat_contrast, *found_begin, any);
    if (found_end && !(same_bars(first, second) && same_bars(second, first))) return false;
  }
  if (!found_begin || !found_end) return false;
  std::size_t begin = *found_begin, end = *found_end;
  // A line at a band's blurred edge shows the bars faintly: on past it, to one that shows
  // them about as strongly as the other read's.
  const double strong = full_share * std::max(first.contrast(), second.contrast());
  while (!(first.contrast() >= strong))
    if (++begin > reach(from) || begin >= end || !line_of(begin, first)) return false;
  while (!(second.contrast() >= strong))
    if (--end <= begin || rows - end > reach(to) || !line_of(end, second)) return false;
  // The paper: the quiet zone where the image shows it; in a crop without one, the brightest
  // the reads' lines and the flat lines between them show (the spaces between the bars, a
  // blank or a glare band), as bright as the paper or brighter.
  double paper = std::max(first.highest, second.highest);
  if (const std::optional<double> quiet = paper_of(image, from, to, modules)) {
    paper = *quiet;
  } else {
    const double flat = std::max(flat_contrast, flat_share * first.contrast());
    for (std::size_t s = begin + 1; s < end; ++s)
      if (line_of(s, line) && line.contrast() < flat) paper = std::max(paper, line.mean);
  }

  // The guards that lie in the image; the symbol ends where each shows its bottom.
  const Zones zones = zones_of(count, modules);
  std::uint8_t wanted = 0;
  for (std::size_t g = 0; g < 3; ++g) {
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << g);
    if ((zones.guards & bit) && first.in[(zones.guard[g].first + zones.guard[g].second) / 2] &&
        second.in[(zones.guard[g].first + zones.guard[g].second) / 2])
      wanted |= bit;
  }
  if (wanted == 0) return true;
  // A symbol's bottom is looked for on lines square to its bars, through the middle of each
  // line of the walk (whose ends follow the bars, but which may cross them at a slant: a
  // read's polygon drawn along the scan line that read it), so that it shows at every
  // guard on the same lines.
  const Point step = {(to.left.x + to.right.x - from.left.x - from.right.x) * 0.5,
                      (to.left.y + to.right.y - from.left.y - from.right.y) * 0.5};
  const double step_length = std::hypot(step.x, step.y);
  if (!(step_length > 0.0)) return false;
  const Point along = {step.x / step_length, step.y / step_length};
  auto square_of = [&](std::size_t s, Line& out) {
    const double t = static_cast<double>(s) / static_cast<double>(rows);
    const Point l = lerp(from.left, to.left, t), r = lerp(from.right, to.right, t);
    const Point c = mid(l, r);
    Point u{r.x - l.x, r.y - l.y};
    const double k = dot(u, along);
    u = {(u.x - k * along.x) * 0.5, (u.y - k * along.y) * 0.5};
    return line_at(image, {c.x - u.x, c.y - u.y}, {c.x + u.x, c.y + u.y}, count, out);
  };
  const double module = from.width() / static_cast<double>(modules);
  const std::size_t end_lines =
      std::max(end_lines_least, numeric::saturate<std::size_t>(std::ceil(end_modules * module)));
  Line square;
  // For each guard: the lines in a row it has gone on without the bars, whether it stood past
  // the data beside it on one of them, and whether the row began after a line without it.
  // A bottom is that row with paper (or the digits' lower part) on its far side: the walk
  // may meet it from either side, the guard ending after it or before it.
  std::array<std::size_t, 3> reach_lines{}, blank_lines{};
  std::uint8_t past = 0, after_paper = 0, off = 0, ended = 0;
  for (std::size_t s = begin + 1; s < end; ++s) {
    if (!line_of(s, line)) continue;
    const bool nearer_first = 2 * (s - begin) <= end - begin;
    // A line that shows the bars of either read is inside the symbol (one that does not show
    // the nearer read's may show the other's: a strip drawn at the bars' end, where they
    // stand a little apart).
    if (bars_of(line, nearer_first ? first : second, paper) ||
        bars_of(line, nearer_first ? second : first, paper)) {
      // Where the blank row below a label blurs into the next label's top (a module or so
      // of paper at a pixel or so a module), the guards run on from one label's bars into
      // the next one's: such a run is a bottom where the guard stood on blank paper, nothing
      // printed beside it, over two modules of lines. A crease or a shadow across the bars
      // darkens the data beside the guards as much as the guards.
      for (std::size_t g = 0; g < 3; ++g)
        if (reach_lines[g] >= end_lines && blank_lines[g] >= end_lines)
          ended |= static_cast<std::uint8_t>(1u << g);
      if ((ended & wanted) == wanted) return false;
      reach_lines = {};
      blank_lines = {};
      past = off = 0;
      continue;
    }
    const GuardsSeen seen = square_of(s, square)
                                ? guards_of(square, nearer_first ? first : second, zones, paper)
                                : GuardsSeen{};
    for (std::size_t g = 0; g < 3; ++g) {
      const auto bit = static_cast<std::uint8_t>(1u << g);
      const bool far_enough = (past & bit) && reach_lines[g] >= end_lines;
      if (!(seen.on & bit)) {
        if (far_enough) ended |= bit;
        reach_lines[g] = 0;
        blank_lines[g] = 0;
        past &= static_cast<std::uint8_t>(~bit);
        off |= bit;
        continue;
      }
      if (reach_lines[g]++ == 0)
        after_paper = static_cast<std::uint8_t>((after_paper & ~bit) | (off & bit));
      past |= seen.past & bit;
      blank_lines[g] += (seen.blank & bit) != 0;
      if ((past & bit) && (after_paper & bit) && reach_lines[g] >= end_lines) ended |= bit;
    }
    if ((ended & wanted) == wanted) return false;
  }
  return true;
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
