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

// The frame a refined candidate's profiles are sampled in: axis a, normal n, shear and the
// centre line's offset dc (a point at axis position s and normal offset d lies at
// (s + (d - dc) shear) a + d n).
struct ProfileFrame {
  PointF a, n;
  float shear = 0.0f, dc = 0.0f;
};

// The bilinear samples of the profile at normal offset d, one per axis position of `along`,
// into out (resized to along's size), and their sum from 0 in order into sum; false (sum
// untouched, out's contents unspecified) when a sample point leaves the image or is not
// finite. gray holds width * height bytes.
bool profile_samples(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                     const ProfileFrame& frame, std::span<const float> along, float d, std::vector<float>& out,
                     float& sum);

}  // namespace barcode_multiformat::linear_geometry
