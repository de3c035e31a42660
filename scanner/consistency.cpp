#include "scanner/consistency.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "scanner/evidence.hpp"
#include "scanner/formats.hpp"
#include "scanner/json_access.hpp"

namespace quorvel::formats {

namespace {

using nlohmann::json;

using json_access::field;
using json_access::support_of;

// The read as one comparable key: a UPC-A read is the EAN-13 read with a leading 0, so the
// two spellings of one symbol never count as different reads.
std::pair<json, json> identity(const json& barcode) {
  const json& format = field(barcode, "format");
  const json& text = field(barcode, "text");
  if (format.is_string() && format.get_ref<const std::string&>() == "UPCA" && text.is_string()) {
    std::string ean13(1, '0');
    ean13.append(text.get_ref<const std::string&>());
    return {json("EAN13"), json(std::move(ean13))};
  }
  return {format, text};
}

// Whether at least `share` of a read's area lies inside another read's polygon. A read
// whose polygon has no area (a line) is inside when its centre is.
bool mostly_inside(const json& inner, const json& outer, double share) {
  const Quad a = quad(inner), b = quad(outer);
  if (!finite(a) || !finite(b)) return false;
  if (std::fabs(doubled_area(a)) / 2.0 < tolerance) {
    Point c{0.0, 0.0};
    for (const Point& p : a.corners) c = {c.x + p.x / 4.0, c.y + p.y / 4.0};
    return contains_point(c, b);
  }
  return overlap(a, b).of_first >= share;
}

// Signed distance of p from the line through a and b, positive on the side where `inner`
// lies; NaN when a and b coincide.
double from_line(Point p, Point a, Point b, Point inner) {
  const double dx = b.x - a.x, dy = b.y - a.y, length = std::hypot(dx, dy);
  if (!(length > tolerance)) return NAN;
  const double d = ((p.x - a.x) * dy - (p.y - a.y) * dx) / length;
  return (inner.x - a.x) * dy - (inner.y - a.y) * dx < 0.0 ? -d : d;
}

// How far a short retail read spells what a long symbol's bars spell read as a short symbol:
// a UPC-E its left half, guard to middle guard (the six digits, their parity pattern giving
// number system 1 and the long symbol's first digit as the check character), an EAN-8 the
// eight digits around its middle guard (four of each half, the left ones in the parity an
// EAN-8's left half has, as in every UPC-A). A UPC-E read there under glare over a few bars
// may differ in a digit or two, and in the parity that gives its first and last.
enum class Spelling : std::uint8_t { none, nearly, exactly };

Spelling spelling_of(const std::pair<json, json>& short_read,
                     const std::pair<json, json>& long_read) {
  if (long_read.first != "EAN13" || !short_read.second.is_string() || !long_read.second.is_string())
    return Spelling::none;
  const std::string& s = short_read.second.get_ref<const std::string&>();
  const std::string& l = long_read.second.get_ref<const std::string&>();
  if (l.size() != 13 || s.size() != 8) return Spelling::none;
  if (short_read.first == "EAN8")
    return s.compare(0, 8, l, 3, 8) == 0 ? Spelling::exactly : Spelling::none;
  if (short_read.first != "UPCE") return Spelling::none;
  if (s[0] == '1' && s.compare(1, 6, l, 1, 6) == 0 && s[7] == l[0]) return Spelling::exactly;
  std::size_t differ = 0;
  for (std::size_t i = 1; i < 7; ++i) differ += s[i] != l[i] ? 1 : 0;
  return differ <= nearly_spelled_digits ? Spelling::nearly : Spelling::none;
}

// The image's evidence that a short retail read lies on bars of its own beside a long read,
// not on the long symbol's: the long symbol's bars above the short read's stretch end between
// the long read's band and the short read's centre line (paper between them), and on the short
// read's centre line the stretches of the long symbol's length beyond the short read's ends show
// paper (a short symbol is narrower than a long one; on the long symbol's own bars those
// stretches hold its other bars). A glare patch over part of a long symbol gives one of these,
// not both: it would have to whiten the bars between the two reads and, beyond them, the long
// symbol's bars on the short read's line outside its stretch only.
bool on_own_bars(const ImageRef& image, const Quad& s, const Quad& l) {
  const auto middle = [](Point a, Point b) {
    return Point{a.x * 0.5 + b.x * 0.5, a.y * 0.5 + b.y * 0.5};
  };
  const Point left = middle(l.corners[0], l.corners[3]), right = middle(l.corners[1], l.corners[2]);
  const double length = std::hypot(right.x - left.x, right.y - left.y);
  if (!(length > tolerance)) return false;
  const Point along{(right.x - left.x) / length, (right.y - left.y) / length};
  const Point normal{-along.y, along.x};
  const auto across = [&](Point p) {
    return (p.x - left.x) * normal.x + (p.y - left.y) * normal.y;
  };
  const auto at = [&](Point p) { return ((p.x - left.x) * along.x + (p.y - left.y) * along.y); };
  double band_lo = INFINITY, band_hi = -INFINITY, from = INFINITY, to = -INFINITY;
  Point centre{0.0, 0.0};
  for (std::size_t i = 0; i < 4; ++i) {
    band_lo = std::min(band_lo, across(l.corners[i]));
    band_hi = std::max(band_hi, across(l.corners[i]));
    from = std::min(from, at(s.corners[i]));
    to = std::max(to, at(s.corners[i]));
    centre = {centre.x + s.corners[i].x / 4.0, centre.y + s.corners[i].y / 4.0};
  }
  const double c = across(centre);
  if (!(c > band_hi || c < band_lo)) return false;
  const double module = length / long_retail_modules;
  // Two samples a module along the long symbol's length, at an offset across it.
  constexpr auto count = static_cast<std::size_t>(2.0 * long_retail_modules);
  static_assert(count <= detail::Profile::capacity);
  const auto profile = [&](double offset, detail::Profile& out) {
    detail::continuous(image, left, right, offset, count, out);
  };
  detail::Profile reference, line;
  profile((band_lo + band_hi) / 2.0, reference);
  if (!(reference.deviation >= own_bars_contrast)) return false;
  const double flat = paper_share * reference.deviation;

  // The long symbol's bars under the short read's stretch, followed from the long read's band
  // towards the short read's centre line, end: each meets paper on the way. Followed along the
  // bars, not the symbol's length, a slightly misjudged direction drifts a fraction of a module.
  // The bars are picked up a module inside the band: its edge may be their very end.
  const double inset = std::min(module, (band_hi - band_lo) / 2.0);
  const double edge = c > band_hi ? band_hi - inset : band_lo + inset;
  const double step = c > band_hi ? 0.5 : -0.5;
  const double dark = reference.mean - 0.5 * reference.deviation;
  const double bright = reference.mean + 0.5 * reference.deviation;
  const auto point = [&](double x, double offset) {
    return Point{left.x + x * along.x + offset * normal.x,
                 left.y + x * along.y + offset * normal.y};
  };
  std::size_t bars = 0, ended = 0;
  for (double x = std::max(from, 0.0); x <= std::min(to, length); x += module / 2.0) {
    const Point start = point(x, edge);
    if (!(detail::sample(image, start.x, start.y) < dark)) continue;
    ++bars;
    for (double offset = edge + step; (c - offset) * step > 0.0; offset += step) {
      const Point p = point(x, offset);
      if (detail::sample(image, p.x, p.y) >= bright) {
        ++ended;
        break;
      }
    }
  }
  if (!(bars >= ended_bars_needed && static_cast<double>(ended) >= ended_share * bars))
    return false;

  // The short read's centre line beyond its ends: a margin of a guard's width on each side, as
  // readers end a read at different bars of a guard.
  profile(c, line);
  const double margin = guard_modules * module;
  double sum = 0.0, squares = 0.0, n = 0.0;
  for (std::size_t i = 0; i < line.count; ++i) {
    const double t = 0.02 + 0.96 * static_cast<double>(i) / static_cast<double>(line.count - 1);
    const double x = t * length;
    if (x >= from - margin && x <= to + margin) continue;
    sum += line.values[i];
    squares += line.values[i] * line.values[i];
    n += 1.0;
  }
  // Too little of the long symbol's length lies beyond the short read to tell.
  if (!(n * length / static_cast<double>(line.count) >= beyond_short_modules * module))
    return false;
  const double mean = sum / n;
  const double deviation = std::sqrt(std::max(squares / n - mean * mean, 0.0));
  return deviation <= flat && mean >= reference.mean;
}

// Whether a short retail read lies on a long retail read's bars, away from the band of lines
// that read the long symbol: a read's polygon covers only the lines that read it, so the
// short decoder's lines may cross the long symbol's bars above or below the long read, and
// on a turned symbol a band of image rows crosses the bars aslant. Its corners then lie
// between the long read's sides (which follow the bars), with the long read no taller than
// EAN/UPC bars stand, and either it spells what the long symbol's bars spell there, or one
// of its sides lies on one of the long read's (it takes the long symbol's guard for its own)
// and it nearly spells them or crosses the long read's band. A short symbol printed above or
// below a long one, on bars of its own, may do all of these (its guard under the long one's,
// its digits the long one's): where the image is at hand, it shows the bars between them end
// (on_own_bars), and then the short read stays whatever its place and digits.
bool on_long_symbol(const json& inner, const json& outer, Spelling spelling,
                    const ImageRef* image) {
  const Quad s = quad(inner), l = quad(outer);
  if (!finite(s) || !finite(l)) return false;
  if (image != nullptr && on_own_bars(*image, s, l)) return false;
  const auto middle = [](Point a, Point b) {
    return Point{a.x * 0.5 + b.x * 0.5, a.y * 0.5 + b.y * 0.5};
  };
  const Point left = middle(l.corners[0], l.corners[3]), right = middle(l.corners[1], l.corners[2]);
  const double length = std::hypot(right.x - left.x, right.y - left.y);
  if (!(length > tolerance)) return false;
  const double module = length / long_retail_modules, reach = guard_modules * module;
  const Point normal{-(right.y - left.y) / length, (right.x - left.x) / length};
  const auto across = [&](Point p) {
    return (p.x - left.x) * normal.x + (p.y - left.y) * normal.y;
  };

  std::array<double, 4> from_start{}, from_end{};
  double lo = INFINITY, hi = -INFINITY, outer_lo = INFINITY, outer_hi = -INFINITY;
  bool between_sides = true;
  for (std::size_t i = 0; i < 4; ++i) {
    from_start[i] = from_line(s.corners[i], l.corners[0], l.corners[3], right);
    from_end[i] = from_line(s.corners[i], l.corners[1], l.corners[2], left);
    between_sides = between_sides && from_start[i] >= -reach && from_end[i] >= -reach;
    lo = std::min(lo, across(s.corners[i])), hi = std::max(hi, across(s.corners[i]));
    outer_lo = std::min(outer_lo, across(l.corners[i]));
    outer_hi = std::max(outer_hi, across(l.corners[i]));
  }
  if (!(std::max(hi, outer_hi) - std::min(lo, outer_lo) <= tallest_bars_modules * module))
    return false;
  if (spelling == Spelling::exactly) {
    // A read spelling those bars exactly is their reading even where its polygon, drawn along
    // scan lines that cross slightly turned bars, runs past the long read's sides: its centre
    // lies between them.
    const Point centre =
        middle(middle(s.corners[0], s.corners[1]), middle(s.corners[2], s.corners[3]));
    return from_line(centre, l.corners[0], l.corners[3], right) >= 0.0 &&
           from_line(centre, l.corners[1], l.corners[2], left) >= 0.0;
  }
  if (!between_sides) return false;
  const auto on_side = [&](const std::array<double, 4>& d, std::size_t a, std::size_t b) {
    return std::fabs(d[a]) <= reach && std::fabs(d[b]) <= reach;
  };
  const bool shares_guard = on_side(from_start, 0, 3) || on_side(from_start, 1, 2) ||
                            on_side(from_end, 0, 3) || on_side(from_end, 1, 2);
  return shares_guard && (spelling == Spelling::nearly || (lo <= outer_hi && hi >= outer_lo));
}

// Whether two retail reads of one length agree on exactly one half: the six digits on
// either side of an EAN-13's (or UPC-A's) middle guard, or the four of an EAN-8's.
bool share_one_half(const std::pair<json, json>& a, const std::pair<json, json>& b) {
  if (a.first != b.first || !a.second.is_string() || !b.second.is_string()) return false;
  const std::string& x = a.second.get_ref<const std::string&>();
  const std::string& y = b.second.get_ref<const std::string&>();
  if (x.size() != y.size() || x == y) return false;
  // An EAN-13's first digit lies in the parity of its left half, outside both halves.
  const bool ean13 = a.first == "EAN13" && x.size() == 13;
  if (!ean13 && !(a.first == "EAN8" && x.size() == 8)) return false;
  const std::size_t left = ean13 ? 1 : 0, half = ean13 ? 6 : 4;
  const bool same_left = x.compare(left, half, y, left, half) == 0;
  const bool same_right = x.compare(left + half, half, y, left + half, half) == 0;
  return same_left != same_right;
}

// The fit error a reader gave, when it gave one.
std::optional<double> error_of(const json& barcode) {
  const json& e = field(barcode, "error");
  if (!e.is_number()) return std::nullopt;
  return e.get<double>();
}

// The localization regions whose scans read a retail read ("candidate_indices": the
// proposals and the full-frame search), ascending and each once; none for a read that names
// none (the multi-format reader's).
std::vector<std::uint64_t> regions_of(const json& barcode) {
  std::vector<std::uint64_t> out;
  const json& indices = field(barcode, "candidate_indices");
  if (!indices.is_array()) return out;
  for (const json& index : indices)
    if (const auto i = json_access::non_negative_integer(index)) out.push_back(*i);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Which of two reads one kind of evidence shows to be the misread, if either.
enum class Misread : std::uint8_t { neither, first, second };

// The fit errors: the larger one, when both readers gave one and they differ.
Misread by_fit_error(const json& a, const json& b) {
  const auto ea = error_of(a), eb = error_of(b);
  if (!ea || !eb || !(*ea != *eb)) return Misread::neither;
  return *ea > *eb ? Misread::first : Misread::second;
}

// The regions that read them: a read that only some of the regions reading the other one
// made, every region that read it having read the other too. A misread made on a few of one
// region's lines where they cross a glare is not made again on the other regions' lines that
// read the symbol; a glare over many lines misreads the half on the lines of every region
// that crosses it, and then both reads come from the same regions.
Misread by_regions(const json& a, const json& b) {
  const auto ra = regions_of(a), rb = regions_of(b);
  if (ra.empty() || rb.empty() || ra == rb) return Misread::neither;
  if (std::includes(rb.begin(), rb.end(), ra.begin(), ra.end())) return Misread::first;
  if (std::includes(ra.begin(), ra.end(), rb.begin(), rb.end())) return Misread::second;
  return Misread::neither;
}

// The stretch across a read's axis that a polygon covers on the line through the read's centre
// at right angles to its axis: {lo, hi} measured from the centre, or nothing when the line
// misses the polygon.
std::optional<std::pair<double, double>> across_centre(const Quad& read, const Quad& polygon) {
  Point c{0.0, 0.0};
  for (const Point& p : read.corners) c = {c.x + p.x / 4.0, c.y + p.y / 4.0};
  const Point axis{read.corners[1].x - read.corners[0].x, read.corners[1].y - read.corners[0].y};
  const double length = std::hypot(axis.x, axis.y);
  if (!(length > tolerance)) return std::nullopt;
  const Point u{axis.x / length, axis.y / length};  // along the axis
  double lo = INFINITY, hi = -INFINITY;
  for (std::size_t i = 0; i < 4; ++i) {
    const Point a = polygon.corners[i], b = polygon.corners[(i + 1) % 4];
    // Positions along the axis (x) and across it (y), from the centre.
    const double ax = (a.x - c.x) * u.x + (a.y - c.y) * u.y,
                 ay = (a.y - c.y) * u.x - (a.x - c.x) * u.y;
    const double bx = (b.x - c.x) * u.x + (b.y - c.y) * u.y,
                 by = (b.y - c.y) * u.x - (b.x - c.x) * u.y;
    if ((ax > 0.0) == (bx > 0.0)) continue;  // the side does not cross the line
    const double y = ay + (by - ay) * (0.0 - ax) / (bx - ax);
    lo = std::min(lo, y), hi = std::max(hi, y);
  }
  if (!(lo <= hi)) return std::nullopt;
  return std::pair{lo, hi};
}

// Whether a read's lines lie between lines that read another text on both sides, across the
// symbol: a module or more of the others' bands stands beyond each side of its own band.
bool between_lines_of(const json& read, const std::vector<const json*>& others) {
  const Quad q = quad(read);
  if (!finite(q)) return false;
  const auto own = across_centre(q, q);
  if (!own) return false;
  const double length =
      std::hypot(q.corners[1].x - q.corners[0].x, q.corners[1].y - q.corners[0].y);
  const double module = length / (is_long_retail(read) ? long_retail_modules : ean8_modules);
  bool before = false, after = false;
  for (const json* other : others) {
    const Quad o = quad(*other);
    if (!finite(o)) continue;
    const auto band = across_centre(q, o);
    if (!band) continue;
    before = before || band->first <= own->first - module;
    after = after || band->second >= own->second + module;
  }
  return before && after;
}

// The lines that read one text on a symbol: their count over every read of the text there
// (strips read at other heights), and whether they lie between lines of the other text.
struct Lines {
  std::uint64_t support = 0;
  bool between = false;
};

// Of two retail reads on one symbol that agree on one half, the one the evidence shows to be
// the misread, or nothing. The lines that read each are no such evidence alone: a glare over
// part of one half misreads it on every line that crosses the glare, as often more lines than
// the true read's as fewer. So a read with at most half the other's support goes only when
// the fit errors, the regions that read them or where its lines lie point at it too and none
// points at the other; at equal support, the larger fit error goes. Its lines point at it when
// they lie between lines that read the other text on both sides (`a_between`, `b_between`):
// the glare or crease over a band of lines misread the half there, and the lines either side
// read the symbol, where the other text's lines would need two bands misreading the half alike
// with a clear band between them.
std::optional<bool> first_is_misread(const json& a, const json& b, const Lines& a_lines,
                                     const Lines& b_lines) {
  const std::uint64_t sa = a_lines.support, sb = b_lines.support;
  const bool a_between = a_lines.between, b_between = b_lines.between;
  const Misread errors = by_fit_error(a, b);
  if (sa == sb) {
    if (errors == Misread::neither) return std::nullopt;
    return errors == Misread::first;
  }
  Misread lines = Misread::neither;
  if (sa <= sb / shares_half_ratio) lines = Misread::first;
  if (sb <= sa / shares_half_ratio) lines = Misread::second;
  if (lines == Misread::neither) return std::nullopt;
  const Misread regions = by_regions(a, b);
  const Misread place =
      a_between == b_between ? Misread::neither : (a_between ? Misread::first : Misread::second);
  if (errors == Misread::neither && regions == Misread::neither && place == Misread::neither)
    return std::nullopt;
  for (const Misread other : {errors, regions, place})
    if (other != Misread::neither && other != lines) return std::nullopt;
  return lines == Misread::first;
}

// Whether two reads lie on one linear symbol: at one place, or strips of it read at other
// heights (the retail pass reports the band of lines that read each), that is first edges
// in one direction, nearly one extent along it and centres less than half the length apart
// across it. Two symbols printed one above the other stand further apart: their bars are
// about three quarters of their length high.
bool on_one_symbol(const json& a, const json& b) {
  if (overlap(a, b).of_smaller >= same_place_share) return true;
  const Quad qa = quad(a), qb = quad(b);
  if (!finite(qa) || !finite(qb)) return false;
  const Point ea{qa.corners[1].x - qa.corners[0].x, qa.corners[1].y - qa.corners[0].y};
  const Point eb{qb.corners[1].x - qb.corners[0].x, qb.corners[1].y - qb.corners[0].y};
  const double la = std::hypot(ea.x, ea.y), lb = std::hypot(eb.x, eb.y);
  if (!(la >= 20.0 && lb >= 20.0)) return false;
  if (!(std::fabs(ea.x * eb.x + ea.y * eb.y) >= one_axis_cosine * la * lb)) return false;
  const Point axis{ea.x / la, ea.y / la};
  double lo_a = INFINITY, hi_a = -INFINITY, lo_b = INFINITY, hi_b = -INFINITY;
  Point ca{0.0, 0.0}, cb{0.0, 0.0};
  for (std::size_t i = 0; i < 4; ++i) {
    const double pa = qa.corners[i].x * axis.x + qa.corners[i].y * axis.y;
    const double pb = qb.corners[i].x * axis.x + qb.corners[i].y * axis.y;
    lo_a = std::min(lo_a, pa), hi_a = std::max(hi_a, pa);
    lo_b = std::min(lo_b, pb), hi_b = std::max(hi_b, pb);
    ca = {ca.x + qa.corners[i].x / 4.0, ca.y + qa.corners[i].y / 4.0};
    cb = {cb.x + qb.corners[i].x / 4.0, cb.y + qb.corners[i].y / 4.0};
  }
  const double common = std::min(hi_a, hi_b) - std::max(lo_a, lo_b);
  if (!(common >= one_axis_extent * std::min(hi_a - lo_a, hi_b - lo_b))) return false;
  const double across = std::fabs((cb.x - ca.x) * -axis.y + (cb.y - ca.y) * axis.x);
  return across <= one_symbol_height * std::max(la, lb);
}

bool format_in(const json& barcode, std::uint32_t mask) {
  const json& f = field(barcode, "format");
  return f.is_string() &&
         (barcode_multiformat::format::bit(f.get_ref<const std::string&>()) & mask) != 0;
}

}  // namespace

bool is_two_dimensional(const json& barcode) {
  const json& f = field(barcode, "format");
  if (!f.is_string()) return false;
  const std::string& s = f.get_ref<const std::string&>();
  return s == "QRCode" || s == "DataMatrix" || s == "PDF417" || s == "Aztec" || s == "MaxiCode";
}

bool is_unchecked_linear(const json& barcode) {
  namespace f = barcode_multiformat::format;
  return format_in(barcode, f::itf | f::codabar | f::code39);
}

bool is_checked_linear(const json& barcode) {
  namespace f = barcode_multiformat::format;
  return format_in(barcode, f::ean13 | f::upca | f::ean8 | f::upce | f::code128 | f::code93 |
                                f::databar | f::databar_expanded);
}

bool is_short_retail(const json& barcode) {
  namespace f = barcode_multiformat::format;
  return format_in(barcode, f::ean8 | f::upce);
}

bool is_long_retail(const json& barcode) {
  namespace f = barcode_multiformat::format;
  return format_in(barcode, f::ean13 | f::upca);
}

namespace {

// The 95 modules (1 dark) of an EAN-13 text, start guard to end guard; nothing for a text
// that is not 13 digits.
std::optional<std::array<std::uint8_t, 95>> ean13_modules(const std::string& text) {
  if (text.size() != 13 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // The odd-parity (L) code of each digit, most significant bit first; the even-parity (G)
  // code is its complement reversed, the right half's (R) its complement.
  static constexpr std::array<std::uint8_t, 10> odd = {0x0D, 0x19, 0x13, 0x3D, 0x23,
                                                       0x31, 0x2F, 0x3B, 0x37, 0x0B};
  // The parity of the left half's six digits for each first digit, bit 5 the first digit's
  // (set: even).
  static constexpr std::array<std::uint8_t, 10> parities = {0x00, 0x0B, 0x0D, 0x0E, 0x13,
                                                            0x19, 0x1C, 0x15, 0x16, 0x1A};
  std::array<std::uint8_t, 95> out{};
  std::size_t at = 0;
  const auto put = [&](unsigned bits, std::size_t width) {
    for (std::size_t i = width; i-- > 0;) out[at++] = static_cast<std::uint8_t>((bits >> i) & 1u);
  };
  const auto digit = [&](std::size_t i) { return static_cast<std::size_t>(text[i] - '0'); };
  put(0x5, 3);
  for (std::size_t i = 0; i < 6; ++i) {
    const unsigned l = odd[digit(1 + i)];
    if (((parities[digit(0)] >> (5 - i)) & 1u) == 0) {
      put(l, 7);
    } else {
      unsigned g = 0;  // the complement of l, read backwards
      for (std::size_t b = 0; b < 7; ++b) g |= ((~l >> b) & 1u) << (6 - b);
      put(g, 7);
    }
  }
  put(0x0A, 5);
  for (std::size_t i = 0; i < 6; ++i) put(~odd[digit(7 + i)] & 0x7Fu, 7);
  put(0x5, 3);
  return out;
}

// Whether the bars an EAN-13 or UPC-A read's text spells are seen at its place. The text's
// modules are laid along lines across the read's polygon (a quarter, half and three quarters
// of the way across its bars), in whichever direction (a reader draws its polygon along its
// lines' own direction, which need not be the one it read in), at the shift and scale where
// they fit the image best; on the line where they fit best, no module the text leaves paper
// may fall on ink nearly as dark as the darkest of its bars. Blur and thin print lighten bars
// and darken narrow spaces towards the middle gray, never a space to a bar's ink; a misread
// made of other bars (a thin-barred symbol read backwards) puts spaces where the ink is.
bool spelled_bars_seen(const ImageRef& image, const json& read) {
  const auto id = identity(read);
  if (!id.second.is_string()) return false;
  const auto modules = ean13_modules(id.second.get_ref<const std::string&>());
  const Quad q = quad(read);
  if (!modules || !finite(q)) return false;
  const auto lerp = [](Point a, Point b, double t) {
    return Point{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
  };
  constexpr std::size_t n = 95;
  double dark_share = 0.0;  // of the modules, for the correlation
  for (const std::uint8_t m : *modules) dark_share += m / static_cast<double>(n);
  double best = -INFINITY;
  std::array<double, n> fitted{}, values{};
  bool reversed_best = false;
  for (const double across : {0.25, 0.5, 0.75}) {
    const Point a = lerp(q.corners[0], q.corners[3], across);
    const Point b = lerp(q.corners[1], q.corners[2], across);
    if (!(std::hypot(b.x - a.x, b.y - a.y) >= static_cast<double>(n) / 2.0)) return false;
    for (int shift = -8; shift <= 8; ++shift)
      for (int scale = -3; scale <= 3; ++scale) {
        double mean = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
          const double t = ((static_cast<double>(k) + 0.5) * (1.0 + 0.01 * scale) + 0.25 * shift) /
                           static_cast<double>(n);
          const Point p = lerp(a, b, t);
          values[k] = detail::sample(image, p.x, p.y);
          mean += values[k] / static_cast<double>(n);
        }
        double spread = 0.0;
        for (const double v : values) spread += (v - mean) * (v - mean);
        if (!(spread > 0.0)) continue;
        for (const bool reversed : {false, true}) {
          double covariance = 0.0;
          for (std::size_t k = 0; k < n; ++k) {
            const double dark = (*modules)[reversed ? n - 1 - k : k];
            covariance += (values[k] - mean) * (dark_share - dark);
          }
          const double fit = covariance / std::sqrt(spread);
          if (fit > best) {
            best = fit;
            fitted = values;
            reversed_best = reversed;
          }
        }
      }
  }
  if (!(best > 0.0)) return false;
  const auto [lo, hi] = std::minmax_element(fitted.begin(), fitted.end());
  const double ink = *lo + spelled_ink_share * (*hi - *lo);
  for (std::size_t k = 0; k < n; ++k)
    if ((*modules)[reversed_best ? n - 1 - k : k] == 0 && fitted[k] <= ink) return false;
  return true;
}

}  // namespace

void drop_unconfirmed_long_retail(std::vector<json>& barcodes, std::size_t first,
                                  const ImageRef* image) {
  if (first >= barcodes.size()) return;
  const auto has_add_on = [](const json& b) { return field(b, "eanAddOn").is_string(); };
  std::vector<std::pair<json, json>> confirmed;
  for (std::size_t i = 0; i < barcodes.size(); ++i)
    if (is_long_retail(barcodes[i]) && (i < first || has_add_on(barcodes[i])))
      confirmed.push_back(identity(barcodes[i]));
  // Whether another read of the scan, of another text, stands on the read's symbol.
  const auto contradicted = [&](std::size_t i) {
    const auto id = identity(barcodes[i]);
    for (std::size_t j = 0; j < barcodes.size(); ++j)
      if (j != i && identity(barcodes[j]) != id && on_one_symbol(barcodes[i], barcodes[j]))
        return true;
    return false;
  };
  std::vector<bool> drop(barcodes.size(), false);
  for (std::size_t i = first; i < barcodes.size(); ++i) {
    const json& b = barcodes[i];
    const bool alone =
        is_long_retail(b) && !has_add_on(b) &&
        std::find(confirmed.begin(), confirmed.end(), identity(b)) == confirmed.end();
    const auto error = error_of(b);
    if (!alone || (error && *error <= unconfirmed_long_retail_error)) continue;
    drop[i] = image == nullptr || contradicted(i) || !spelled_bars_seen(*image, b);
  }
  std::size_t kept = first;
  for (std::size_t i = first; i < barcodes.size(); ++i) {
    if (drop[i]) continue;
    if (kept != i) barcodes[kept] = std::move(barcodes[i]);
    ++kept;
  }
  barcodes.resize(kept);
}

Consistency consistent_reads(std::vector<json>& barcodes, const ImageRef* image,
                             const std::vector<json>& folded) {
  Consistency out;
  const std::size_t n = barcodes.size();
  if (n < 2) return out;

  using Reason = Consistency::Reason;
  // Why a read is dropped; nothing while it is kept.
  std::vector<std::optional<Reason>> fate(n);
  std::vector<std::size_t> by(n, 0);  // the read that decided a dropped read's fate

  // Linear reads inside a decoded two-dimensional symbol.
  for (std::size_t j = 0; j < n; ++j) {
    if (!is_two_dimensional(barcodes[j])) continue;
    for (std::size_t i = 0; i < n; ++i) {
      if (fate[i] || is_two_dimensional(barcodes[i])) continue;
      if (mostly_inside(barcodes[i], barcodes[j], inside_two_d_share)) {
        fate[i] = Reason::inside_two_d;
        by[i] = j;
      }
    }
  }

  // Reads without a check character inside a checked linear read: ITF, Codabar and Code 39
  // accept what another symbol's bars happen to spell, the checked read does not.
  for (std::size_t j = 0; j < n; ++j) {
    if (fate[j] || !is_checked_linear(barcodes[j])) continue;
    const std::uint64_t sj = support_of(barcodes[j]);
    for (std::size_t i = 0; i < n; ++i) {
      if (fate[i] || !is_unchecked_linear(barcodes[i])) continue;
      if (support_of(barcodes[i]) <= sj &&
          mostly_inside(barcodes[i], barcodes[j], inside_checked_share)) {
        fate[i] = Reason::inside_checked;
        by[i] = j;
      }
    }
  }

  // EAN-8 and UPC-E reads inside a read EAN-13 or UPC-A: a short symbol's guards, digits
  // and quiet zone fit inside a long symbol's half (its middle guard ends like a UPC-E,
  // and lines that graze its bar ends see white where the other half's bars stop), and a
  // short symbol printed beside a long one never lies inside it.
  for (std::size_t j = 0; j < n; ++j) {
    if (fate[j] || !is_long_retail(barcodes[j])) continue;
    const auto idj = identity(barcodes[j]);
    for (std::size_t i = 0; i < n; ++i) {
      if (fate[i] || !is_short_retail(barcodes[i])) continue;
      if (mostly_inside(barcodes[i], barcodes[j], inside_long_retail_share) ||
          on_long_symbol(barcodes[i], barcodes[j], spelling_of(identity(barcodes[i]), idj),
                         image)) {
        fate[i] = Reason::inside_long_retail;
        by[i] = j;
      }
    }
  }

  // Two retail reads on one symbol that agree on one half: one symbol whose other half one
  // of them misread (glare or a crease over that half gives digits that still pass the
  // check). The one the evidence shows to be the misread goes; otherwise both stay, in
  // conflict, as a true read beside a misread serves a host better than the misread alone.
  std::vector<std::pair<std::size_t, std::size_t>> conflicts;
  for (std::size_t k = 0; k < n; ++k) {
    if (fate[k] || !is_retail(barcodes[k])) continue;
    const auto idk = identity(barcodes[k]);
    for (std::size_t i = k + 1; i < n && !fate[k]; ++i) {
      if (fate[i] || !is_retail(barcodes[i])) continue;
      if (!share_one_half(idk, identity(barcodes[i]))) continue;
      if (!on_one_symbol(barcodes[k], barcodes[i])) continue;
      // Every read of each text on this symbol: the strips of one text read at other heights,
      // those the duplicate merge folded into a kept read among them (the kept read carries
      // its own lines only).
      const auto idi = identity(barcodes[i]);
      std::vector<const json*> of_k, of_i;
      const auto add = [&](const json& read) {
        const auto idj = identity(read);
        if (idj == idk && on_one_symbol(read, barcodes[i])) of_k.push_back(&read);
        if (idj == idi && on_one_symbol(read, barcodes[k])) of_i.push_back(&read);
      };
      for (std::size_t j = 0; j < n; ++j)
        if (!fate[j]) add(barcodes[j]);
      for (const json& read : folded) add(read);
      const auto lines_of = [&](const std::vector<const json*>& reads, const json& read,
                                const std::vector<const json*>& others) {
        Lines out;
        for (const json* r : reads) out.support += support_of(*r);
        out.between = between_lines_of(read, others);
        return out;
      };
      const auto misread =
          first_is_misread(barcodes[i], barcodes[k], lines_of(of_i, barcodes[i], of_k),
                           lines_of(of_k, barcodes[k], of_i));
      if (!misread) {
        conflicts.emplace_back(k, i);
        continue;
      }
      const std::size_t lost = *misread ? i : k, kept = *misread ? k : i;
      fate[lost] = Reason::shares_half;
      by[lost] = kept;
    }
  }

  // Different reads at one place, in support order: a read meets only the better-supported
  // reads that stay.
  for (std::size_t i = 0; i < n; ++i) {
    if (fate[i]) continue;
    const auto id = identity(barcodes[i]);
    const std::uint64_t si = support_of(barcodes[i]);
    for (std::size_t k = 0; k < i; ++k) {
      if (fate[k] || identity(barcodes[k]) == id) continue;
      const Overlap o = overlap(barcodes[k], barcodes[i]);
      if (!(o.of_smaller >= same_place_share)) continue;
      const std::uint64_t sk = support_of(barcodes[k]);
      const bool listed =
          std::find(conflicts.begin(), conflicts.end(), std::pair{k, i}) != conflicts.end();
      // At half the support, the fit errors must agree: a reader's misread of a symbol it reads
      // truly on more lines fits the bars worse. A pair the half rule left in conflict stays so.
      // Or, of two retail reads, where its lines lie between the other's on both sides: the
      // glare or crease over a band of lines misread the symbol there.
      const auto between = [&] {
        return is_retail(barcodes[i]) && is_retail(barcodes[k]) &&
               between_lines_of(barcodes[i], {&barcodes[k]});
      };
      const bool dominated =
          sk > si && (si <= sk / dominance_ratio ||
                      (!listed && si <= sk / shares_half_ratio &&
                       (by_fit_error(barcodes[i], barcodes[k]) == Misread::first || between())));
      if (dominated) {
        fate[i] = Reason::outsupported;
        by[i] = k;
        break;
      }
      if (!listed) conflicts.emplace_back(k, i);
    }
  }
  // A conflict with a read that is dropped after all is no conflict.
  std::erase_if(conflicts, [&](const auto& c) { return fate[c.first] || fate[c.second]; });

  bool any = false;
  for (const auto& f : fate) any = any || f.has_value();
  if (!any && conflicts.empty()) return out;

  std::vector<std::size_t> position(n, 0);
  std::vector<json> kept;
  kept.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    if (!fate[i]) {
      position[i] = kept.size();
      kept.push_back(barcodes[i]);
    }
  for (std::size_t i = 0; i < n; ++i)
    if (fate[i]) out.dropped.push_back({std::move(barcodes[i]), position[by[i]], *fate[i]});
  for (const auto& [a, b] : conflicts) out.conflicts.emplace_back(position[a], position[b]);
  barcodes = std::move(kept);
  return out;
}

namespace {

const char* reason_name(Consistency::Reason reason) {
  switch (reason) {
    case Consistency::Reason::inside_two_d:
      return "insideTwoDimensionalSymbol";
    case Consistency::Reason::inside_checked:
      return "insideCheckedSymbol";
    case Consistency::Reason::inside_long_retail:
      return "insideLongerRetailSymbol";
    case Consistency::Reason::shares_half:
      return "sharesHalfWithStrongerRead";
    case Consistency::Reason::outsupported:
      break;
  }
  return "outsupportedAtSamePlace";
}

}  // namespace

json consistency_json(const Consistency& consistency) {
  json dropped = json::array();
  for (const Consistency::Dropped& d : consistency.dropped) {
    json read = d.read;
    if (!read.is_object()) read = {{"read", read}};
    read.erase("rank");
    read["droppedBecause"] = reason_name(d.reason);
    read["keptRank"] = static_cast<std::uint64_t>(d.kept + 1);
    dropped.push_back(std::move(read));
  }
  json conflicts = json::array();
  for (const auto& [a, b] : consistency.conflicts)
    conflicts.push_back(
        json::array({static_cast<std::uint64_t>(a + 1), static_cast<std::uint64_t>(b + 1)}));
  return {{"conflictingRanks", std::move(conflicts)},
          {"droppedCount", static_cast<std::uint64_t>(consistency.dropped.size())},
          {"droppedReads", std::move(dropped)}};
}

}  // namespace quorvel::formats
