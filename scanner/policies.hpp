#pragma once
// The policies the formats orchestration applies to the merged barcode and region lists.
#include <vector>

#include <nlohmann/json.hpp>

#include "scanner/image.hpp"

namespace quorvel::formats {

// Share of the smaller area above which two reads count as the same symbol.
inline constexpr double overlap_threshold = 0.65;

// The localisation proposals that no read claims, as regions.
std::vector<nlohmann::json> unread_regions(const nlohmann::json& report,
                                           const std::vector<nlohmann::json>& reads);

// Shares add-ons between reads of one symbol (none where they disagree, marking the reads
// "eanAddOnAmbiguous"); in mode 2 drops EAN/UPC reads without one.
void apply_supplement_policy(std::vector<nlohmann::json>& barcodes,
                             std::vector<nlohmann::json>& regions, AddonMode addon_mode,
                             bool detailed);

// Drops duplicates, keeping the best-supported read of each.
std::vector<nlohmann::json> distinct(std::vector<nlohmann::json> list);

// Removes the regions that a barcode already covers.
void drop_covered_regions(std::vector<nlohmann::json>& regions,
                          const std::vector<nlohmann::json>& barcodes);

}  // namespace quorvel::formats
