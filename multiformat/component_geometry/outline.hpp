#pragma once
// Outline of one connected component of a binary (or gray) image, and the candidate
// quadrilaterals derived from it. The QR finder search outlines the dark centre stone
// of a finder pattern with it; the Aztec reader takes the quads of its bull's-eye.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/records.hpp"

namespace barcode_multiformat::component_geometry {

// Columns x0..x1 - 1 and rows y0..y1 - 1; the fill never leaves it.
struct Window {
  std::size_t x0 = 0;
  std::size_t y0 = 0;
  std::size_t x1 = 0;
  std::size_t y1 = 0;
};

// Accepted pixel counts of the component, both ends included.
struct AreaLimits {
  float minimum = 0.0f;
  float maximum = 0.0f;
};

// The convex hull of the component's row extents (pixel (x, y) covers the square from
// (x, y) to (x + 1, y + 1)), or nothing when the seed is not strictly inside the window,
// the component reaches the window's border, or its pixel count is out of the limits.
// The component is the 4-connected set of pixels equal to the seed pixel.
std::optional<std::vector<PointF>> outline(std::span<const std::uint8_t> image, std::size_t width,
                                           std::size_t seed_x, std::size_t seed_y, Window window,
                                           AreaLimits limits);

// Up to two quads from the outline: its four dominant corners, then the enclosing quad
// (which may set limited when it had to leave edges out). Empty without an outline.
std::vector<Polygon> quads(std::span<const std::uint8_t> image, std::size_t width, std::size_t seed_x,
                           std::size_t seed_y, Window window, AreaLimits limits, bool& limited);

}  // namespace barcode_multiformat::component_geometry
