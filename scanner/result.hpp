#pragma once
// The outcome of one native retail pass and its scanner report.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "scanner/native.hpp"

namespace quorvel {

struct Result {
  // The stripe detector's proposals, then the shear-refined first one when there is one.
  std::vector<native::stripes::Proposal> proposals;
  native::region_scan::ScanResult scan;
  // The retail collector's reads, then those of the recovery attempts in image pixels.
  std::vector<nlohmann::json> retail;
  std::optional<nlohmann::json> recovery;
  // On the EAN-13-alone path, the detailed report's "duplicateMerge" block when the primary
  // merge folded a read into another beside it.
  std::optional<nlohmann::json> duplicate_merge;
  std::uint64_t omitted = 0;
  geom::Quad full_frame;
  bool localization_limited = false;
  std::uint8_t flags = 0;  // low byte of the scan flags
  bool multiple = false;
  bool detailed = false;

  // The scanner report. `mode` must be one of the four tier names and `elapsed_ms` finite
  // and not negative; anything else is a programming fault and throws std::logic_error.
  std::string to_json(std::string_view mode, double elapsed_ms) const;
};

}  // namespace quorvel
