#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "multiformat/records.hpp"
#include "multiformat/regions.hpp"

namespace barcode_multiformat::pdf417 {

// Reads "PDF417" symbols directly from the gray image (at least width * height bytes),
// not through the binarisation cache. May add "PDF417" regions; the flag is set when one
// of its searches stopped at its cap.
DetectorOutput detect(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                      regions::Regions& regions);

}  // namespace barcode_multiformat::pdf417
