#pragma once
// Folding of reads that lie side by side along the bars of one linear symbol: two thin strips
// at different heights of the same symbol become one read whose polygon spans both, when the
// image shows the bars running on from one to the other or, for EAN/UPC, when the two stand
// on one printed symbol's footprint with glare between them (scanner/footprint.hpp).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/geom.hpp"
#include "scanner/image.hpp"
#include "scanner/native.hpp"

namespace quorvel::linear_duplicates {

// Whether a read is of a symbology whose strips can be merged.
bool supported(const nlohmann::json& value);

// Image access of one merge, under a sample budget.
struct Evidence {
  static constexpr std::uint64_t initial_budget = 32'768;
  static constexpr std::uint64_t samples = 64;

  ImageRef image;
  std::uint64_t budget = initial_budget;

  // 64 samples from a to b, bit i set where sample i is dark; nothing when the budget is
  // spent, a sample leaves the image or the line has too little contrast.
  std::optional<std::uint64_t> profile(geom::Point a, geom::Point b);
};

// A read folded into a better-supported read of the same symbol that lies beside it.
struct Absorbed {
  enum class Way : std::uint8_t {
    same_place,     // the two overlap: one read taken twice (never listed)
    bars_continue,  // the bars run on unbroken from one to the other
    one_footprint,  // strips of one EAN/UPC footprint over glare or a mark across the bars
  };
  nlohmann::json read;
  Way way = Way::same_place;
};

// The merged list of barcode objects; the reads folded in beside another read (not those
// overlapping it) are appended to `absorbed` when it is given. A read without an add-on and
// one with it are one symbol; the result carries the add-on the reads agree on, and where
// reads that missed it meet two texts, none, marked "eanAddOnAmbiguous".
std::vector<nlohmann::json> merge(std::vector<nlohmann::json> values, const ImageRef& image,
                                  std::vector<Absorbed>* absorbed = nullptr);

// The detailed report's "duplicateMerge" block: {"mergedCount": n, "mergedReads": [read +
// "mergedBecause" ("barsContinue" or "oneFootprint"), ...]}.
nlohmann::json merge_json(std::span<const Absorbed> absorbed);

// Merges the native pass's reconciled barcodes in place; the barcodes folded in beside
// another are appended to `absorbed` when it is given (as {"format", "text", "polygon",
// "support"}).
void merge_primary(native::frame::Frame& frame, const ImageRef& image,
                   std::vector<Absorbed>* absorbed = nullptr);

}  // namespace quorvel::linear_duplicates
