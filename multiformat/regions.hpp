#pragma once
// Areas that look like a symbol of a known format but were not read, and the two
// quadrilateral measures the whole multi-format reader compares polygons with.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "multiformat/records.hpp"

namespace barcode_multiformat::regions {

struct Region {
  std::string format;
  std::string text;
  Polygon polygon{};
  std::size_t support = 0;
  float localization_score = 0.0f;

  // Key-ordered value: "format", "localizationScore", "polygon", "support", "text".
  nlohmann::json serialize() const;
  // Text, keys in the order "format", "text", "polygon", "localizationScore", "support".
  void serialize(std::string& out) const;
};

// The bounded list of regions of one scan. Overlapping reports of one format merge into
// the best-scored one; a report that finds the list full is dropped and sets `limited`.
class Regions {
 public:
  static constexpr std::size_t capacity = 256;

  // Ignores polygons with a non-finite coordinate or an area below 4 square pixels.
  void add(std::string_view format, const Polygon& polygon, std::size_t support, float score);

  const std::vector<Region>& list() const { return list_; }
  std::vector<Region>& list() { return list_; }
  bool limited() const { return limited_; }
  // The flag itself, lent to the linear run decoder and the detectors as their cap flag.
  // Once set it stays set.
  bool& limited_flag() { return limited_; }
  void set_limited() { limited_ = true; }

 private:
  std::vector<Region> list_;
  bool limited_ = false;
};

// Shoelace area, in 32-bit floats.
float area(const Polygon& polygon);

// Area of the intersection over the smaller of the two areas, in [0, 1]; 0 for
// degenerate polygons.
float overlap(const Polygon& a, const Polygon& b);

// Area of the intersection over the region's area; 0 for degenerate or non-finite input.
float region_coverage(const Polygon& region, const Polygon& other);

}  // namespace barcode_multiformat::regions
