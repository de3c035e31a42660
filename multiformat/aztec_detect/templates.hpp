#pragma once
// Two measures of how well a guessed frame fits an Aztec symbol on a binary image: the
// mismatching modules of the 9 x 9 inner bull's-eye, and the mean error of a whole-symbol
// grid over its bull's-eye and reference-grid lines.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "multiformat/aztec_detect/center_index.hpp"
#include "multiformat/qr_detect/transform.hpp"

namespace barcode_multiformat::aztec_detect {

using Frame = qr_detect::Homography;

// Degrees to radians as the detector converts its angles.
inline constexpr float radians_per_degree = 0.017453292f;

// max(|sin|, |cos|): a bull's-eye measured along a row at this angle looks this much wider.
float angle_factor(float radians);

// The frame of the 9 x 9 template centred on (x, y) with module m at the angle.
Frame rotated_template_frame(float x, float y, float radians, float module);

// Template modules (column j, row i at (j + 0.5, i + 0.5)) that read the wrong colour, counted
// until the count exceeds limit; 81 as soon as one sample point lies outside the image.
std::size_t template_error(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                           const Frame& frame, std::size_t limit);

struct CenterScore {
  std::uint64_t score = 0;  // mismatching template modules, best angle
  std::uint64_t count = 0;
  std::uint64_t index = 0;  // position in the centre list
};

// The smallest full template count over the angles 15 .. 75 degrees in steps of 15.
std::size_t rotated_template_error(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                                   const center_index::Center& center);

// The best template count over 0 .. 75 degrees, exact when it is at most limit and above
// limit otherwise.
std::size_t center_score(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                         const center_index::Center& center, std::size_t limit);

// One record per centre, in list order: the best template count over 0 .. 75 degrees.
std::vector<CenterScore> center_scores(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                                       std::span<const center_index::Center> centers);

namespace reference_points {

struct ReferencePoint {
  float x = 0.0f;  // module units of the N x N grid
  float y = 0.0f;
  std::uint8_t bit = 0;  // 1 foreground
};

// Largest symbol size held.
inline constexpr std::size_t max_size = 151;

// The inner bull's-eye and the reference-grid lines beyond the mode ring of an N x N symbol.
std::vector<ReferencePoint> build(std::size_t size);

// The points of one odd size, built once per process on first use; sizes above max_size give
// an empty list.
std::span<const ReferencePoint> grid(std::size_t size);

}  // namespace reference_points

// Mean bilinear error over the reference points of the N x N symbol frame, 0 .. 1; a point
// whose neighbourhood leaves the image counts 1. A size without points gives 1.
float reference_error(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                      const Frame& frame, std::size_t size);

}  // namespace barcode_multiformat::aztec_detect
