#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/binarization.hpp"
#include "multiformat/datamatrix/decode.hpp"
#include "multiformat/dm_detect/geometry.hpp"
#include "multiformat/records.hpp"
#include "multiformat/regions.hpp"

namespace barcode_multiformat::dm_detect {

// Reads "DataMatrix" symbols from binarisations 0 to 3 of the cache; stops with the flag set once
// 800 candidates were tried.
// May add "DataMatrix" regions and build images in the cache.
DetectorOutput detect(std::size_t width, std::size_t height, regions::Regions& regions,
                      binarization::Images& images);

// Caps of the detector: grids sampled and decoded per candidate quad and per call.
inline constexpr std::size_t grids_per_quad = 12;
inline constexpr std::size_t grids_per_call = 800;

// Dark samples (at most 18) found along each edge of the quad, on lines just inside it;
// count e is for the edge from corner e to corner (e + 1) mod 4. All 0 when the quad is too
// thin to have an inside.
std::array<std::size_t, 4> l_border_edges(std::span<const std::uint8_t> image, std::size_t width,
                                          std::size_t height, const Quad& quad);

// One hypothesis of a symbol in a quad: the module-to-pixel map (x numerator column, row and
// constant terms, the same for y, then the denominator's column and row terms), the size, the
// share of border modules that differ from the finder and timing pattern, and the corners
// of the grid (top-left, top-right, bottom-right, bottom-left in the symbol's own frame).
struct GridCandidate {
  std::array<float, 8> transform{};
  datamatrix::SymbolSize size{};
  float ratio = 0.0f;
  Quad polygon{};
};

// The pixel under the centre of module (row, column); false when it lies outside the image.
bool module_pixel(const GridCandidate& grid, std::size_t width, std::size_t height, std::size_t row,
                  std::size_t column, std::size_t& index);

// The vector forms the detector samples grids with, exposed for tests against module_pixel:
// the border's mismatches against the finder L and the timing pattern (nothing when a module
// leaves the image or the count passes a fifth of the border), and every module of the grid
// row by row into `modules` (1 dark; false when one leaves the image).
std::optional<std::size_t> grid_border_mismatches(std::span<const std::uint8_t> image, std::size_t width,
                                                  std::size_t height, const std::array<float, 8>& k,
                                                  std::size_t rows, std::size_t cols);
// Every hypothesis of the quad whose border passes (each size, margin and orientation the
// edge counts allow, in the order the detector ranks them from), as the detector makes them.
std::vector<GridCandidate> quad_hypotheses(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                                           const Quad& quad, const std::array<std::size_t, 4>& edges);
// The hypotheses the detector takes for quad `again` with edge counts `again_edges` from
// those it made for `first` with `first_edges` in the same image, when `again` is `first`
// bit for bit with its corners turned round and its counts are the first's in the turned
// order; nothing otherwise.
std::optional<std::vector<GridCandidate>> hypotheses_met_again(std::span<const std::uint8_t> image,
                                                               std::size_t width, std::size_t height,
                                                               const Quad& first,
                                                               const std::array<std::size_t, 4>& first_edges,
                                                               const Quad& again,
                                                               const std::array<std::size_t, 4>& again_edges);
bool grid_modules(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                  const std::array<float, 8>& k, std::size_t rows, std::size_t cols,
                  std::vector<std::uint8_t>& modules);

}  // namespace barcode_multiformat::dm_detect
