#pragma once
// The plane projective transform shared by the 2D readers (module coordinates to pixels)
// and the module-grid sampler built on it. All geometry is in 32-bit floats.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/qr/format.hpp"
#include "multiformat/records.hpp"

namespace barcode_multiformat::qr_detect {

// h0 .. h7 of the projective map (the ninth coefficient is 1):
//   w = h6 u + h7 v + 1, x = (h0 u + h1 v + h2) / w, y = (h3 u + h4 v + h5) / w.
using Homography = std::array<float, 8>;

// Maps (u, v) with exactly the formulas above, in 32-bit arithmetic. Every reader that
// applies a homography goes through here so that all of them land on the same pixels.
// Always inlined: the samplers' per-module loops call it in line whatever else shares their
// batch of sources.
[[gnu::always_inline]] inline PointF project(const Homography& h, float u, float v) {
  const float w = h[6] * u + h[7] * v + 1.0f;
  return {(h[0] * u + h[1] * v + h[2]) / w, (h[3] * u + h[4] * v + h[5]) / w};
}

// The map taking from[i] to to[i] for i = 0..3; absent for degenerate point sets (a pivot
// below 1e-7 in the elimination: collinear or repeated points).
std::optional<Homography> homography(const std::array<PointF, 4>& from, const std::array<PointF, 4>& to);

// Reads an n x n module grid (row-major) of a binary image (1 dark, 0 light): module
// (c, r) is the pixel under (c + 0.5 + offset, r + 0.5 + offset). Absent as soon as one
// sample point falls outside the image, or when the image holds fewer than width x height
// bytes or n x n does not fit a machine word.
std::optional<std::vector<std::uint8_t>> sample(std::span<const std::uint8_t> image, std::size_t width,
                                                std::size_t height, std::size_t n, float offset,
                                                const Homography& coefficients);

// A binarised image of width x height bytes is really that large (no overflow, no short buffer).
bool image_fits(std::span<const std::uint8_t> image, std::size_t width, std::size_t height);

// The binarised pixel under p, floored: dark, light, or outside when p is not finite or off
// the image (checked before any conversion to an index).
qr::Module module_at(std::span<const std::uint8_t> image, std::size_t width, std::size_t height, PointF p);

}  // namespace barcode_multiformat::qr_detect
