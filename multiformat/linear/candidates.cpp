#include "multiformat/linear/candidates.hpp"

#include <algorithm>
#include <cmath>

#include "common/numeric.hpp"
#include "common/pixel.hpp"
#include "multiformat/linear/bar_extent.hpp"
#include "multiformat/linear/decode.hpp"
#include "multiformat/linear/decoders.hpp"
#include "multiformat/linear_geometry.hpp"

namespace barcode_multiformat {

namespace {

bool is_retail(std::string_view name) {
  return (format::bit(name) & (format::ean13 | format::upca | format::ean8 | format::upce)) != 0;
}

// The pixel at position t along and d across a line of angle theta.
PointF at(double t, double d, double c, double s) {
  return {static_cast<float>(t * c - d * s), static_cast<float>(t * s + d * c)};
}

// Sums of the squared gradients over the group's sample grid.
struct Tensor {
  double sxx = 0.0, syy = 0.0, sxy = 0.0;
};

Tensor gradient_tensor(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                       const Group& group) {
  using quorvel::numeric::round_saturate;
  const double theta = group.angle;
  const double c = std::cos(theta), s = std::sin(theta);
  double sxx = 0.0, syy = 0.0, sxy = 0.0;
  const auto w = static_cast<long long>(width), h = static_cast<long long>(height);
  for (int i = 0; i < 64; ++i) {
    const float t =
        group.start + (static_cast<float>(i) + 0.5f) * (group.end - group.start) / 64.0f;
    for (int j = 0; j < 5; ++j) {
      const float d = group.first_offset + (static_cast<float>(j) + 0.5f) *
                                               (group.last_offset - group.first_offset) / 5.0f;
      const auto x =
          round_saturate<long long>(static_cast<double>(t) * c - static_cast<double>(d) * s);
      const auto y =
          round_saturate<long long>(static_cast<double>(t) * s + static_cast<double>(d) * c);
      if (x <= 0 || y <= 0 || x >= w - 1 || y >= h - 1) continue;
      auto px = [&](long long xx, long long yy) {
        return static_cast<double>(
            gray[static_cast<std::size_t>(yy) * width + static_cast<std::size_t>(xx)]);
      };
      const double gx = px(x + 1, y) - px(x - 1, y);
      const double gy = px(x, y + 1) - px(x, y - 1);
      sxx += gx * gx;
      syy += gy * gy;
      sxy += gx * gy;
    }
  }
  return {sxx, syy, sxy};
}

// Bars have one gradient direction; the modules of a 2D symbol, print and texture have
// edges in every direction. A read on fewer lines than this is refused where the image
// has such edges.
constexpr std::size_t oriented_support = 3;

// Reads that must stand between quiet zones of their own, beyond what the decoder saw on
// the lines that read them: EAN-8 and UPC-E, short enough to fit inside a longer retail
// symbol's half, and ITF, whose two widths and missing check character let a stretch of
// any other bars between two wide spaces spell digits.
struct OwnQuiet {
  float modules = 0.0f;  // the symbol's length in (narrow) modules
  float quiet = 0.0f;    // how far beyond its ends the lines must stay light, in modules
};

std::optional<OwnQuiet> own_quiet(std::string_view name, const std::string& text,
                                  bool every_itf = false) {
  // Seven modules of quiet zone; an add-on starts seven modules on at the nearest.
  if (name == format::name_of<format::ean8>) return OwnQuiet{67.0f, 5.0f};
  if (name == format::name_of<format::upce>) return OwnQuiet{51.0f, 5.0f};
  // An ITF: start, stop and five elements per digit, two of them wide, taken at 2.5 narrow
  // widths (the middle of the ratios the decoder accepts). Four digits are what a stretch of
  // another symbology's bars between two of its wide spaces spells: the standard asks for
  // ten narrow widths of quiet zone, the decoder saw seven on the reading lines, so the bars
  // of such a larger pattern stand between the two. A longer read is held to its quiet zones
  // only against a shorter ITF read inside it (`every_itf`, see keep_honest_itf): the
  // print a label carries beyond a quiet zone of six or seven widths must not cost it.
  if (name == format::name_of<format::itf> && (every_itf || text.size() <= 4))
    return OwnQuiet{8.5f + 8.0f * static_cast<float>(text.size()), 9.0f};
  return std::nullopt;
}

bool is_itf(std::string_view name) { return name == format::name_of<format::itf>; }

// The paper beyond an ITF's end bars, in the narrow widths of a read taken at 2.5 (see
// own_quiet), that ends the symbol there whatever print follows: wider than any space inside
// an ITF (three narrow widths at most), a Code 128 or a retail symbol (four modules).
constexpr float itf_clear = 4.0f;

using linear::inside;

PointF centre_of(const Polygon& q) {
  return {(q[0].x + q[1].x + q[2].x + q[3].x) / 4.0f, (q[0].y + q[1].y + q[2].y + q[3].y) / 4.0f};
}

// Whether two polygons share some area, as far as their corners and centres tell.
bool overlapping(const Polygon& a, const Polygon& b) {
  if (inside(a, centre_of(b)) || inside(b, centre_of(a))) return true;
  for (const PointF& p : a)
    if (inside(b, p)) return true;
  for (const PointF& p : b)
    if (inside(a, p)) return true;
  return false;
}

// The end bars of a linear read: on its centre line, `modules` modules in from each end
// (P0 -> P1 runs across the bars), of a read `length` modules long.
std::array<PointF, 2> end_bars(const Polygon& q, float modules, float length) {
  const PointF a{(q[0].x + q[3].x) / 2.0f, (q[0].y + q[3].y) / 2.0f};
  const PointF b{(q[1].x + q[2].x) / 2.0f, (q[1].y + q[2].y) / 2.0f};
  const float f = std::clamp(modules / length, 0.0f, 0.5f);
  return {PointF{a.x + f * (b.x - a.x), a.y + f * (b.y - a.y)},
          PointF{b.x + f * (a.x - b.x), b.y + f * (a.y - b.y)}};
}

// Samples a line square to the read's bars, per pixel half, through lines across it.
constexpr float across_step = 0.5f;
// How far beyond each end of the read the line across reaches, in parts of its length: a
// piece of a turned ITF holds a third of its digits at the least.
constexpr float across_reach = 2.0f;
// The paper, in narrow widths, that the reads of the line across must see before their start
// and after their stop: wider than any space inside an ITF (three narrow widths at most), so
// that print a few modules beside a symbol does not hide its ends.
constexpr float across_quiet = 4.0f;

// Whether a line square to the read's bars (along its P0 -> P1 axis), through its middle or a
// third of its height to either side and reaching well beyond both its ends, reads in either
// direction a longer ITF across the read's middle that holds its text (the read is a piece of
// that symbol, read by lines that left its bars through their top or bottom edge), or a
// shorter ITF within the read whose text the read holds, on every line that shows bars (the
// read ran on past that symbol's stop into the print beside it), or on any of them a Code 128,
// an EAN-13 or a UPC-A over one of the read's end bars (the read ran on into a symbol that
// stands too near it for the sweep to read that: the stop, the gap and the neighbour's first
// bars spell one more pair of digits, on lines that leave its bars through their top or bottom).
bool other_itf_across(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                      const Detection& d, std::vector<float>& profile, std::vector<float>& runs,
                      std::vector<float>& places) {
  using quorvel::numeric::saturate;
  const Polygon& q = d.polygon;
  const PointF edge{q[1].x - q[0].x, q[1].y - q[0].y};
  const float length = std::hypot(edge.x, edge.y);
  if (!(length >= 8.0f) || !std::isfinite(length)) return false;
  const auto own = own_quiet(d.format, d.text, true);
  if (!own) return false;
  const float modules = own->modules;
  const PointF a{edge.x / length, edge.y / length};
  const PointF n{-a.y, a.x};
  const PointF side{q[3].x - q[0].x, q[3].y - q[0].y};
  const float tall = std::fabs(side.x * n.x + side.y * n.y);
  const PointF c = centre_of(q);
  const float w1 = static_cast<float>(width - 1), h1 = static_cast<float>(height - 1);
  const auto count =
      saturate<std::size_t>(std::ceil((1.0f + 2.0f * across_reach) * length / across_step));
  if (count < 16 || count > (std::size_t{1} << 20)) return false;
  // Lines across that read a shorter ITF within the read, of the lines looked along. A line
  // that leaves a turned symbol's bars through their top or bottom edge reads a piece of it:
  // a shorter symbol counts only where every line reads it.
  std::size_t looked = 0, ran_on = 0;
  for (const float across : {0.0f, -1.0f / 3.0f, 1.0f / 3.0f}) {
    const PointF o{c.x + across * tall / 2.0f * n.x, c.y + across * tall / 2.0f * n.y};
    const float t0 = -(0.5f + across_reach) * length;
    float first_t = t0;
    profile.clear();
    float lo = 255.0f, hi = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
      const float t = t0 + static_cast<float>(i) * across_step;
      const float x = o.x + t * a.x, y = o.y + t * a.y;
      if (!(x >= 0.0f && y >= 0.0f && x < w1 && y < h1)) {
        if (!profile.empty()) break;  // the line has left the image
        first_t = t + across_step;
        continue;
      }
      const float fx = std::floor(x), fy = std::floor(y);
      const std::size_t x0 = saturate<std::size_t>(fx), y0 = saturate<std::size_t>(fy);
      const std::uint8_t* row = gray.data() + y0 * width + x0;
      const float v = quorvel::pixel::bilinear<float>(row[0], row[1], row[width], row[width + 1],
                                                      x - fx, y - fy);
      profile.push_back(v);
      if (std::fabs(t) <= length / 2.0f) lo = std::min(lo, v), hi = std::max(hi, v);
    }
    if (profile.size() < 16 || !(hi - lo >= 16.0f)) continue;
    const float level = (lo + hi) / 2.0f;
    runs.clear();
    const bool first_dark = profile.front() < level;
    bool dark = first_dark;
    float run = 0.0f;
    for (const float v : profile) {
      if ((v < level) != dark) {
        runs.push_back(run * across_step);
        run = 0.0f;
        dark = !dark;
      }
      run += 1.0f;
    }
    runs.push_back(run * across_step);
    // Where each run starts along the line (the read's middle at 0), and one past the last.
    const std::size_t m = runs.size();
    places.resize(m + 1);
    places[0] = first_t - across_step / 2.0f;
    for (std::size_t k = 0; k < m; ++k) places[k + 1] = places[k] + runs[k];
    const float half = length / 2.0f, slack = 0.1f * length;
    // The read's end bars along the line, as the check against other reads takes them.
    const float end_bar = half - 1.5f * length / modules;
    bool shorter = false;
    for (const bool reversed : {false, true}) {
      if (reversed) std::reverse(runs.begin(), runs.end());
      const bool starts_dark = reversed ? dark : first_dark;
      bool cap = false;
      for (std::size_t s = starts_dark ? 2 : 1; s + 1 < m; s += 2) {
        // A Code 128, EAN-13 or UPC-A read over an end bar of the read, its start wherever a
        // space before it lets it begin (the decoders take the first run as the paper before
        // a symbol, however narrow): the read ran on past its stop into it.
        const auto over_end = [&](const std::optional<linear::Read>& c) {
          if (!c || !c->complete) return false;
          const std::size_t last = s - 1 + c->end;
          const float from = reversed ? places[m - last] : places[s];
          const float to = reversed ? places[m - s] : places[last];
          return (from <= -end_bar && to >= -end_bar) || (from <= end_bar && to >= end_bar);
        };
        const std::span<const float> on = std::span<const float>(runs).subspan(s - 1);
        bool code_cap = false;
        if (over_end(linear::code128(on, 1, false, code_cap)) ||
            over_end(linear::ean_upc(on, 1, format::ean13 | format::upca, false)))
          return true;
        const auto r = linear::itf(runs, s, cap, across_quiet);
        if (!r) continue;
        const float from = reversed ? places[m - r->end] : places[s];
        const float to = reversed ? places[m - s] : places[r->end];
        const bool holds_read = r->text.find(d.text) != std::string::npos;
        const bool held = d.text.find(r->text) != std::string::npos;
        if (r->text.size() > d.text.size() && holds_read && from <= 0.0f && to >= 0.0f) return true;
        shorter = shorter || (r->text.size() < d.text.size() && held && from >= -half - slack &&
                              to <= half + slack);
      }
    }
    ++looked;
    if (shorter) ++ran_on;
  }
  return looked >= 2 && ran_on == looked;
}

// ITF carries no check character, so its reads are held to what the image around them shows
// once every other read of the sweep is known. Left out are
// - a read with an end bar inside a read of another symbology: it ran on past its stop into
//   the print beside it (a line that leaves that print's bars through their top or bottom
//   edge sees a quiet zone there);
// - of two ITF reads, one inside the other whose text holds the shorter one's, the shorter
//   where the longer stands between quiet zones of its own (a piece of a turned symbol,
//   read by lines that leave its bars through their top or bottom edge). Where it does not,
//   both stay: a symbol with print a few modules beside it and its piece look as the
//   shorter symbol and a read run on past its stop into that print do;
// - a read that a line square to its bars, reaching beyond its ends, reads as part of a
//   longer ITF (a piece of a turned symbol whose whole read no scan line of the sweep gave)
//   or whose end bar it reads inside a Code 128, an EAN-13 or a UPC-A (the read ran on).
void keep_honest_itf(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                     std::vector<Detection>& accepted) {
  std::vector<bool> dropped(accepted.size(), false);
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    const Detection& d = accepted[i];
    if (!is_itf(d.format)) continue;
    const auto own = own_quiet(d.format, d.text, true);
    if (!own) continue;
    const auto ends = end_bars(d.polygon, 1.5f, own->modules);
    for (const Detection& k : accepted)
      if (!is_itf(k.format) && (inside(k.polygon, ends[0]) || inside(k.polygon, ends[1])))
        dropped[i] = true;
  }
  // Whether the longer read stands alone: the print of the sweep's other reads beside it (a
  // symbol of its own, however near) not counted, nor a stretch of paper wider than any
  // space of a symbol.
  std::vector<Polygon> others;
  std::vector<std::uint8_t> alone(accepted.size(), 2);  // 2: not looked at yet
  const auto stands = [&](std::size_t j) {
    if (alone[j] == 2) {
      const Detection& k = accepted[j];
      const auto own = own_quiet(k.format, k.text, true);
      others.clear();
      for (std::size_t m = 0; m < accepted.size(); ++m)
        if (m != j && (!is_itf(accepted[m].format) || !overlapping(k.polygon, accepted[m].polygon)))
          others.push_back(accepted[m].polygon);
      alone[j] =
          own && linear::stands_alone(linear::bar_extent(
                     gray, width, height, k.polygon, own->modules, own->quiet, itf_clear, others))
              ? 1
              : 0;
    }
    return alone[j] == 1;
  };
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    const Detection& d = accepted[i];
    if (dropped[i] || !is_itf(d.format)) continue;
    const PointF c = centre_of(d.polygon);
    for (std::size_t j = 0; j < accepted.size() && !dropped[i]; ++j) {
      const Detection& k = accepted[j];
      if (j == i || dropped[j] || !is_itf(k.format) || k.text.size() <= d.text.size() ||
          k.text.find(d.text) == std::string::npos || !inside(k.polygon, c))
        continue;
      dropped[i] = stands(j);
    }
  }
  std::vector<float> profile, runs, places;
  for (std::size_t i = 0; i < accepted.size(); ++i)
    if (!dropped[i] && is_itf(accepted[i].format) &&
        other_itf_across(gray, width, height, accepted[i], profile, runs, places))
      dropped[i] = true;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < accepted.size(); ++i)
    if (!dropped[i]) {
      if (kept != i) accepted[kept] = std::move(accepted[i]);
      ++kept;
    }
  accepted.resize(kept);
}

void count_add_on(Group& g, const std::string& text) {
  ++g.add_on_support;
  for (AddOnLines& a : g.add_ons)
    if (a.text == text) {
      ++a.lines;
      return;
    }
  g.add_ons.push_back({text, 1});
}

bool edges_without_direction(std::span<const std::uint8_t> gray, std::size_t width,
                             std::size_t height, const Group& group) {
  const auto [sxx, syy, sxy] = gradient_tensor(gray, width, height, group);
  const double r = std::hypot(sxx - syy, 2.0 * sxy);
  return sxx + syy >= 100.0 && r < 0.35 * (sxx + syy);
}

}  // namespace

AddOnVerdict add_on_verdict(const Group& group, std::size_t needed) {
  const AddOnLines* top = nullptr;
  for (const AddOnLines& a : group.add_ons)
    if (!top || a.lines > top->lines) top = &a;
  if (!top) return {};
  const std::size_t others = group.add_on_support - top->lines;
  if (2 * top->lines >= 3 * others) {
    if (top->lines >= needed) return {top->text, false};
    return {};
  }
  return {std::nullopt, true};
}

bool direction_agrees(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                      const Group& group) {
  const double theta = group.angle;
  const auto [sxx, syy, sxy] = gradient_tensor(gray, width, height, group);
  const double r = std::hypot(sxx - syy, 2.0 * sxy);
  if (r < 0.35 * (sxx + syy) || r < 100.0) return true;
  return (2.0 * sxy * std::sin(2.0 * theta) + (sxx - syy) * std::cos(2.0 * theta)) / r >= 0.55;
}

Candidates::Candidates(float spacing, std::size_t width, std::size_t height, std::uint32_t formats)
    : spacing_(spacing), width_(width), height_(height), formats_(formats) {}

void Candidates::add_line(std::size_t line, float d, float t0, float angle,
                          std::span<const LineEntry> entries) {
  for (const LineEntry& e : entries) {
    const float a = static_cast<float>(e.from) + t0;
    const float b = static_cast<float>(e.to) + t0;
    const float quarter = (b - a) * 0.25f;
    key_.assign(e.format);
    key_.push_back('\0');
    key_.append(e.text);
    auto found = by_key_.find(std::string_view(key_));
    Group* match = nullptr;
    if (found != by_key_.end()) {
      for (const std::size_t index : found->second) {
        Group& g = groups_[index];
        if (g.complete != e.complete) continue;
        if (!(std::fabs(g.angle - angle) < 0.01f)) continue;
        if (!(std::fabs(g.start - a) < quarter) || !(std::fabs(g.end - b) < quarter)) continue;
        if (!(3.0f * spacing_ >= d - g.last_offset)) continue;
        match = &g;
        break;
      }
    }
    if (match) {
      Group& g = *match;
      g.late_only = g.late_only && e.pass > 1;
      if (g.last_line != line) {
        ++g.support;
        if (e.add_on) count_add_on(g, *e.add_on);
        g.last_line = line;
        g.last_offset = d;
        g.start = std::min(g.start, a);
        g.end = std::max(g.end, b);
        g.error = std::min(g.error, e.error);
      }
      continue;
    }
    Group g;
    g.format = std::string(e.format);
    g.text = e.text;
    if (e.add_on) count_add_on(g, *e.add_on);
    g.support = 1;
    g.last_line = line;
    g.angle = angle;
    g.start = a;
    g.end = b;
    g.first_offset = g.last_offset = d;
    g.error = e.error;
    g.complete = e.complete;
    g.gs1 = e.gs1;
    g.late_only = e.pass > 1;
    if (found == by_key_.end()) found = by_key_.emplace(key_, std::vector<std::size_t>{}).first;
    found->second.push_back(groups_.size());
    groups_.push_back(std::move(g));
  }
}

std::vector<Detection> Candidates::accept(std::span<const std::uint8_t> gray,
                                          regions::Regions& regions) {
  std::vector<const Group*> order;
  order.reserve(groups_.size());
  for (const Group& g : groups_) order.push_back(&g);
  std::stable_sort(order.begin(), order.end(),
                   [](const Group* a, const Group* b) { return a->support > b->support; });

  const bool tiny = std::min(width_, height_) < 5;
  const std::size_t addon_needed = tiny ? 1 : 2;
  const bool addon_required = (formats_ & format::addon_required) != 0;

  std::vector<Detection> accepted;
  for (const Group* gp : order) {
    const Group& g = *gp;
    if (g.late_only && g.error > 0.14f) continue;
    if (!tiny && g.support < 2) continue;
    AddOnVerdict add_on;
    if (g.complete) {
      add_on = add_on_verdict(g, addon_needed);
      if (addon_required && is_retail(g.format) && !add_on.text) continue;
    } else if (g.support < 3 || g.error > 0.08f) {
      continue;
    }
    if (!direction_agrees(gray, width_, height_, g)) continue;
    if (g.complete && g.support < oriented_support && !tiny &&
        edges_without_direction(gray, width_, height_, g))
      continue;

    const double c = std::cos(static_cast<double>(g.angle)),
                 s = std::sin(static_cast<double>(g.angle));
    const double d0 = static_cast<double>(g.first_offset) - static_cast<double>(spacing_) / 2.0;
    const double d1 = static_cast<double>(g.last_offset) + static_cast<double>(spacing_) / 2.0;
    const Polygon box = {at(g.start, d0, c, s), at(g.end, d0, c, s), at(g.end, d1, c, s),
                         at(g.start, d1, c, s)};
    const Polygon polygon = linear_geometry::refine_axes(gray, width_, height_, box,
                                                         g.format == format::name_of<format::ean8>);

    if (!g.complete) {
      regions.add(g.format, polygon, g.support, 1.0f - g.error);
      continue;
    }
    // A short retail or ITF read must be a symbol of its own: one whose bars go on past its
    // ends on most lines across it is a stretch of a larger pattern (a longer symbol's
    // half read on the lines where its other bars stop, the bars of a symbol the sweep did
    // not read between two of its wide spaces).
    if (const auto own = own_quiet(g.format, g.text);
        own && !tiny &&
        !linear::stands_alone(
            linear::bar_extent(gray, width_, height_, polygon, own->modules, own->quiet)))
      continue;
    const float cx = (polygon[0].x + polygon[1].x + polygon[2].x + polygon[3].x) / 4.0f;
    const float cy = (polygon[0].y + polygon[1].y + polygon[2].y + polygon[3].y) / 4.0f;
    const bool duplicate = std::any_of(accepted.begin(), accepted.end(), [&](const Detection& k) {
      if (k.format != g.format || k.text != g.text) return false;
      float x0 = k.polygon[0].x, x1 = x0, y0 = k.polygon[0].y, y1 = y0;
      for (const PointF& p : k.polygon) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
      }
      return cx >= x0 - spacing_ && cx <= x1 + spacing_ && cy >= y0 - spacing_ &&
             cy <= y1 + spacing_;
    });
    if (duplicate) continue;
    Detection det;
    det.format = g.format;
    det.text = g.text;
    det.polygon = polygon;
    det.support = g.support;
    det.error = g.error;
    det.gs1 = g.gs1;
    det.ean_add_on = std::move(add_on.text);
    det.ean_add_on_ambiguous = add_on.ambiguous;
    accepted.push_back(std::move(det));
  }
  if (!tiny) keep_honest_itf(gray, width_, height_, accepted);
  return accepted;
}

}  // namespace barcode_multiformat
