#pragma once
// The bull's-eye search of the Aztec reader: rows with seven nearly equal runs between two
// foreground runs, confirmed by a vertical and a horizontal cross check, gathered into
// centres with a module size estimate.
//
// Binary images are width x height bytes of 0 and 1 with 1 the foreground; pixel i covers
// [i, i + 1), so the middle of the run a .. b - 1 is (a + b) / 2. Callers guarantee that the
// image holds width x height bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "multiformat/aztec_detect/center_index.hpp"
#include "multiformat/binarization.hpp"

namespace barcode_multiformat::aztec_detect {

struct Cross {
  bool found = false;
  float center = 0.0f;  // along the scanned line
  float module = 0.0f;
};

// Centres of the bull's-eyes of one binary image, the most often hit first. Rows found in
// `runs` are taken from it, the others computed.
std::vector<center_index::Center> centers_with_rows(std::span<const std::uint8_t> image, std::size_t width,
                                                    std::size_t height, const binarization::RunTable* runs);

// Seven run widths of nearly one size (mean at least 0.8, each within 0.7 means of it), for
// widths that are whole numbers adding up to `total` (below 2^24, so that their float sum
// is exact): the mean as from their sum in float, the tests in vectors.
bool even_whole_runs(std::span<const float, 7> widths, std::uint32_t total, float& mean);

// The seven runs centred on the foreground pixel (x, y) along its column (vertical) or row.
Cross cross(std::span<const std::uint8_t> image, std::size_t width, std::size_t height, std::size_t x,
            std::size_t y, float expected_module, bool vertical);

// Whether each of the four diagonal rays from the centre changes value at least
// `min_changes` times within seven modules.
bool has_oblique_rings(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                       const center_index::Center& center, std::size_t min_changes);

// Edges in two directions around the centre and rings on its diagonals.
bool keep_bullseye_centers(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                           const center_index::Center& center);

}  // namespace barcode_multiformat::aztec_detect
