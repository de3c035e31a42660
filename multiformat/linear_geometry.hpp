#pragma once
// Geometry of linear candidates: the polygon of a scan-line candidate refined on the image,
// and the duplicate merge over the final detection list of a scan.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "multiformat/records.hpp"

namespace barcode_multiformat::linear_geometry {

// box: P0 -> P1 runs across the bars (along the scan direction), P0 -> P3 along them.
// Re-measures the bar direction from the image gradients and how far the bars reach on
// both sides of the box's centre line, and returns the polygon that follows them: for
// EAN-8 a parallelogram on the box's own axis, for every other format a rectangle turned
// to the bars. The box comes back unchanged whenever the image does not support a
// refinement (too short a box, too little structure, bars turned too far, the centre line
// leaving the image, too short an extent).
Polygon refine_axes(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                    const Polygon& box, bool is_ean8);

// Orders the detections by support (highest first, stable), drops those that repeat a
// kept detection with the same keys at an overlapping place, and merges two reads of one
// linear symbol on the same axis into the first one.
void distinct(std::vector<Detection>& detections);

}  // namespace barcode_multiformat::linear_geometry
