#pragma once
// Search for a QR alignment pattern (dark 5 x 5 border, light ring, dark centre module)
// around a predicted centre.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "multiformat/records.hpp"

namespace barcode_multiformat::qr_detect {

// Up to four well separated positions (more than one module apart) where the template
// fits with at most three wrong modules, best first. a and b are the pixel steps of one
// module along a symbol row and down a symbol column.
std::vector<PointF> alignment(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                              PointF centre, PointF a, PointF b);

}  // namespace barcode_multiformat::qr_detect
