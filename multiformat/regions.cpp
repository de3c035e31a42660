/*
 * Measures how far quadrilaterals overlap and keeps a bounded list of unread symbol areas with the
 * help of those measures. The overlap is found by clipping one polygon against the four edges of
 * the other in turn and taking the shoelace area of what is left. The list uses that ratio to
 * merge repeated reports of one format, and the coverage measure rescales it to the area of a
 * chosen region. Each region can be written as a JSON value or appended directly to a string.
 */
#include "multiformat/regions.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/json_text.hpp"

namespace barcode_multiformat::regions {
namespace {

bool finite(const Polygon& polygon) {
  for (const PointF& p : polygon)
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  return true;
}

// The sign tells the winding, which overlap needs to know which side of an edge is inside.
float signed_area(const Polygon& polygon) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < 4; ++i) {
    const PointF& a = polygon[i];
    const PointF& b = polygon[(i + 1) % 4];
    sum += a.x * b.y - b.x * a.y;
  }
  return sum * 0.5f;
}

float cross(PointF u, PointF v) { return u.x * v.y - u.y * v.x; }
PointF minus(PointF a, PointF b) { return {a.x - b.x, a.y - b.y}; }

// A clipped polygon. Each clip edge can at most double the point count of a four-point
// start (every input point plus one crossing), so 64 points always suffice.
struct Clip {
  std::array<PointF, 64> points;
  std::size_t size = 0;
  void push(PointF p) {
    if (size < points.size()) points[size++] = p;
  }
};

}  // namespace

float area(const Polygon& polygon) { return std::fabs(signed_area(polygon)); }

// Clips a by the half-plane of each edge of b, so b should be convex for the result to be the true
// intersection.
float overlap(const Polygon& a, const Polygon& b) {
  const float area_a = area(a);
  const float area_b = area(b);
  float m;
  if (std::isnan(area_a))
    m = area_b;
  else if (std::isnan(area_b))
    m = area_a;
  else
    m = std::min(area_a, area_b);
  // Written so that a NaN smaller area also gives 0.
  if (!(m >= 0.001f)) return 0.0f;

  // Flips the side test for a polygon wound the other way, so inside means q >= 0 in both cases.
  const float sigma = signed_area(b) >= 0.0f ? 1.0f : -1.0f;
  Clip current;
  for (const PointF& p : a) current.push(p);
  for (std::size_t k = 0; k < 4 && current.size > 0; ++k) {
    const PointF j = b[k];
    const PointF direction = minus(b[(k + 1) % 4], j);
    Clip next;
    for (std::size_t i = 0; i < current.size; ++i) {
      const PointF p = current.points[i];
      const PointF c = current.points[(i + 1) % current.size];
      const float q = sigma * cross(direction, minus(p, j));
      const float r = sigma * cross(direction, minus(c, j));
      const auto crossing = [&] {
        // q and r lie on different sides of zero whenever this is called, so the divisor is not
        // zero. With q = 3 and r = -1, t = 0.75.
        const float t = q / (q - r);
        return PointF{p.x + t * (c.x - p.x), p.y + t * (c.y - p.y)};
      };
      if (q >= 0.0f) {
        next.push(p);
        if (r < 0.0f) next.push(crossing());
      } else if (r >= 0.0f) {
        // If c lies exactly on the edge, it is added here and again on its own turn; the duplicate
        // adds no area.
        next.push(crossing());
      }
    }
    current = next;
  }
  float intersection = 0.0f;
  if (current.size >= 3) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < current.size; ++i) {
      const PointF& p = current.points[i];
      const PointF& c = current.points[(i + 1) % current.size];
      sum += p.x * c.y - c.x * p.y;
    }
    intersection = std::fabs(sum) * 0.5f;
  }
  // Rounding can lift the intersection slightly above m; the cap keeps the ratio at 1 or below.
  return std::min(intersection, m) / m;
}

float region_coverage(const Polygon& region, const Polygon& other) {
  if (!finite(region) || !finite(other)) return 0.0f;
  const float region_area = area(region);
  const float other_area = area(other);
  if (!(region_area >= 0.001f) || !(other_area >= 0.001f) || !std::isfinite(region_area))
    return 0.0f;
  // Multiplying by the smaller area turns the ratio back into an intersection area. A 25-pixel
  // polygon fully inside a 100-pixel region gives 25 · 1 / 100 = 0.25.
  return std::min(other_area, region_area) * overlap(other, region) / region_area;
}

void Regions::add(std::string_view format, const Polygon& polygon, std::size_t support,
                  float score) {
  if (!finite(polygon) || !(area(polygon) >= 4.0f)) return;
  for (Region& existing : list_) {
    if (existing.format == format && overlap(existing.polygon, polygon) >= 0.7f) {
      // The first match in list order decides. A report that does not beat its score is dropped,
      // and merging still works when the list is full.
      if (score > existing.localization_score)
        existing = Region{std::string(format), std::string(), polygon, support, score};
      return;
    }
  }
  if (list_.size() < capacity)
    list_.push_back(Region{std::string(format), std::string(), polygon, support, score});
  else
    limited_ = true;
}

nlohmann::json Region::serialize() const {
  nlohmann::json out = nlohmann::json::object();
  out["format"] = format;
  out["text"] = text;
  out["polygon"] = json_form::polygon(polygon);
  out["localizationScore"] = json_form::number(localization_score);
  out["support"] = static_cast<std::uint64_t>(support);
  return out;
}

void Region::serialize(std::string& out) const {
  using quorvel::json_text::append_string;
  out += "{\"format\":";
  append_string(out, format);
  out += ",\"text\":";
  append_string(out, text);
  out += ",\"polygon\":";
  json_form::polygon(out, polygon);
  out += ",\"localizationScore\":";
  quorvel::json_text::append_float_form(out, localization_score);
  out += ",\"support\":";
  out += std::to_string(support);
  out += '}';
}

}  // namespace barcode_multiformat::regions
