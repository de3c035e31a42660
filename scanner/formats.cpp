/*
 * Turns a barcode record's polygon into a quad, measures how quads overlap or contain one another,
 * and decides by format bits which reads count. The JSON form of overlap goes through quad, and
 * uncovered_mask goes through contains_point. Both geometric tests rest on the shoelace sum: its
 * size rules out degenerate quads, and overlap also takes the winding from its sign. No state is
 * kept between calls, and label_retail_read alone changes the object it is given.
 */
#include "scanner/formats.hpp"

#include <array>
#include <cmath>
#include <string_view>

#include "scanner/json_access.hpp"

namespace quorvel::formats {

namespace {

// A clipping polygon. Clipping n corners at one line keeps at most n - c/2 of them and adds
// one per crossing (c <= n), so each plane multiplies the count by at most 1.5: four planes
// take a quad (even a bent or crossed one) to at most 19 corners.
struct Polygon {
  std::array<Point, 32> points{};
  std::size_t size = 0;
  void push(Point p) {
    if (size < points.size()) points[size++] = p;
  }
};

double doubled_area(const Polygon& p) {
  if (p.size < 3) return 0.0;
  double s = 0.0;
  for (std::size_t i = 0; i < p.size; ++i) {
    const Point& a = p.points[i];
    const Point& b = p.points[(i + 1) % p.size];
    s += a.x * b.y - b.x * a.y;
  }
  return s;
}

using json_access::field;
using json_access::number_or_zero;

bool format_is(const nlohmann::json& barcode, std::string_view name) {
  const nlohmann::json& format = field(barcode, "format");
  // The type test must come first, as get_ref throws on a value that is no string.
  return format.is_string() && format.get_ref<const std::string&>() == name;
}

}  // namespace

// Shoelace sum: corners (0,0), (2,0), (2,1), (0,1) give 0 + 2 + 2 + 0 = 4, and the reverse order
// gives -4.
double doubled_area(const Quad& q) {
  double s = 0.0;
  for (std::size_t i = 0; i < 4; ++i) {
    const Point& a = q.corners[i];
    const Point& b = q.corners[(i + 1) % 4];
    s += a.x * b.y - b.x * a.y;
  }
  return s;
}

Quad quad(const nlohmann::json& barcode) {
  Quad q;
  const nlohmann::json& polygon = field(barcode, "polygon");
  if (!polygon.is_array()) return q;
  for (std::size_t i = 0; i < 4 && i < polygon.size(); ++i) {
    const nlohmann::json& pair = polygon[i];
    // Skipping a malformed entry leaves its corner at the default, so later corners keep their
    // index.
    if (!pair.is_array()) continue;
    if (pair.size() > 0) q.corners[i].x = number_or_zero(pair[0]);
    if (pair.size() > 1) q.corners[i].y = number_or_zero(pair[1]);
  }
  return q;
}

// Each edge of qb acts as a half-plane, so the intersection is exact for a convex qb. A 4 by 4
// square holding a 2 by 2 one as qb gives 4/4 = 1 of the smaller and 4/16 = 0.25 of the first.
Overlap overlap(const Quad& qa, const Quad& qb) {
  const double sa = doubled_area(qa);
  const double sb = doubled_area(qb);
  const double area_a = std::fabs(sa) / 2.0;
  const double area_b = std::fabs(sb) / 2.0;
  // fmin takes the number when the other one is not.
  const double smaller = std::fmin(area_a, area_b);
  if (smaller < tolerance) return {};
  // The sign makes the inner side positive for either winding. A NaN area passes on into every
  // side test, which then fails, so the first edge empties the polygon.
  const double sign = std::isnan(sb) ? sb : (std::signbit(sb) ? -1.0 : 1.0);

  // Sutherland-Hodgman: clip a against every edge of b.
  Polygon work;
  for (const Point& p : qa.corners) work.push(p);
  for (std::size_t k = 0; k < 4 && work.size > 0; ++k) {
    const Point e = qb.corners[k];
    const Point f = qb.corners[(k + 1) % 4];
    const double dx = f.x - e.x;
    const double dy = f.y - e.y;
    auto side = [&](const Point& p) { return ((p.y - e.y) * dx - (p.x - e.x) * dy) * sign; };
    Polygon out;
    for (std::size_t j = 1; j <= work.size; ++j) {
      const Point g = work.points[j - 1];
      const Point h = work.points[j % work.size];
      const double sg = side(g);
      const double sh = side(h);
      const bool g_in = sg >= 0.0;
      const bool h_in = sh >= 0.0;
      auto crossing = [&] {
        // One end is inside and the other is not, so finite distances never give a zero divisor;
        // sg = 3 and sh = -1 give t = 0.75.
        const double t = sg / (sg - sh);
        return Point{g.x + t * (h.x - g.x), g.y + t * (h.y - g.y)};
      };
      if (g_in) {
        out.push(g);
        if (!h_in) out.push(crossing());
      } else if (h_in) {
        out.push(crossing());
      }
    }
    work = out;
  }
  const double intersection = std::fabs(doubled_area(work)) / 2.0;
  // The cap keeps rounding in the clipped corners from lifting a share above 1.
  const double inter = std::isnan(smaller) ? intersection : std::fmin(intersection, smaller);
  return {inter / smaller, inter / area_a};
}

Overlap overlap(const nlohmann::json& a, const nlohmann::json& b) { return overlap(quad(a), quad(b)); }

bool contains_point(Point p, const Quad& q) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !finite(q)) return false;
  // Without this test a quad with four equal corners would contain every point, as all its cross
  // products are 0.
  if (std::fabs(doubled_area(q)) <= tolerance) return false;
  bool all_below = true;
  bool all_above = true;
  for (std::size_t i = 0; i < 4; ++i) {
    const Point& a = q.corners[i];
    const Point& b = q.corners[(i + 1) % 4];
    // The cross product grows with the edge's length, so the tolerance is an area, not a distance.
    // A point on an edge keeps both flags alive.
    const double c = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    all_below = all_below && c <= tolerance;
    all_above = all_above && c >= -tolerance;
  }
  return all_below || all_above;
}

bool is_retail(const nlohmann::json& barcode) {
  namespace f = barcode_multiformat::format;
  const nlohmann::json& format = field(barcode, "format");
  constexpr std::uint32_t retail = f::upca | f::ean8 | f::upce | f::ean13;
  return format.is_string() && (f::bit(format.get_ref<const std::string&>()) & retail) != 0;
}

std::uint64_t uncovered_mask(std::span<const Quad> candidates, std::span<const Quad> windows,
                             std::uint64_t mask) {
  if (windows.empty()) return mask;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Quad& c = candidates[i];
    if (!std::isfinite(c.corners[0].x) || !std::isfinite(c.corners[0].y)) continue;
    for (const Quad& w : windows) {
      if (!finite(w) || !(std::fabs(doubled_area(w)) > tolerance)) continue;
      bool inside = true;
      // One corner outside is enough to keep the candidate's bit.
      for (const Point& p : c.corners) inside = inside && contains_point(p, w);
      if (inside) {
        // The remainder keeps the shift below 64, the width of the mask; candidate 65 maps to bit
        // 1.
        mask &= ~(std::uint64_t{1} << (i % 64));
        break;
      }
    }
  }
  return mask;
}

// ITF and Code 39, which have no mandatory check character, need more support, a lower error and
// at least 8 characters. Formats in neither group, EAN-13 and UPC-A among them, are never
// confident.
bool confident_read(const barcode_multiformat::Detection& d) {
  namespace format = barcode_multiformat::format;
  const std::uint32_t bit = format::bit(d.format);
  if ((bit & (format::code128 | format::ean8 | format::upce)) != 0)
    return d.support >= 3 && d.error <= 0.08f;
  if ((bit & (format::itf | format::code39)) != 0)
    return d.support >= 8 && d.error <= 0.035f && d.text.size() >= 8;
  return false;
}

bool label_retail_read(std::uint32_t formats, nlohmann::json& barcode) {
  if (!barcode.is_object()) return false;
  std::string text;
  if (const nlohmann::json& t = field(barcode, "text"); t.is_string()) text = t.get<std::string>();
  // A UPC-A number is an EAN-13 with a leading 0: with UPC-A requested, "0123456789012" becomes
  // "123456789012", even if EAN-13 was requested too.
  if ((formats & barcode_multiformat::format::upca) != 0 && !text.empty() && text.front() == '0') {
    barcode["text"] = text.substr(1);
    barcode["format"] = barcode_multiformat::format::name_of<barcode_multiformat::format::upca>;
    return true;
  }
  // This label is written even when the result is false, so a refused read is changed as well.
  barcode["format"] = barcode_multiformat::format::name_of<barcode_multiformat::format::ean13>;
  return (formats & barcode_multiformat::format::ean13) != 0;
}

bool requested_retail_reads(std::uint32_t formats, const nlohmann::json& read) {
  if (format_is(read, barcode_multiformat::format::name_of<barcode_multiformat::format::ean8>))
    return (formats & barcode_multiformat::format::ean8) != 0;
  if (format_is(read, barcode_multiformat::format::name_of<barcode_multiformat::format::upce>))
    return (formats & barcode_multiformat::format::upce) != 0;
  return false;
}

}  // namespace quorvel::formats
