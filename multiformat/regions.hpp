#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "multiformat/records.hpp"

namespace barcode_multiformat::regions {

// An area that looks like a symbol of a known format but was not read.
struct Region {
  std::string format;
  std::string text;
  Polygon polygon{};
  std::size_t support = 0;
  float localization_score = 0.0f;

  nlohmann::json serialize() const;
  void serialize(std::string& out) const;
};

// The bounded list of regions of one scan.
class Regions {
 public:
  static constexpr std::size_t capacity = 256;

  const std::vector<Region>& list() const { return list_; }
  std::vector<Region>& list() { return list_; }
  bool limited() const { return limited_; }
  bool& limited_flag() { return limited_; }

 private:
  std::vector<Region> list_;
  bool limited_ = false;
};

}  // namespace barcode_multiformat::regions
