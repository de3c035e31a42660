#pragma once
// The entry of the QR reader: one pass per binarisation of the cache, then the
// two-finder recovery over every pass.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "multiformat/binarization.hpp"
#include "multiformat/records.hpp"
#include "multiformat/regions.hpp"

namespace barcode_multiformat::qr_detect {

struct QrDetections {
  std::vector<Detection> detections;  // in the order found
  bool unfinished = false;            // a budget stopped work
};

// dark_class 1 adds the passes over the dark-class images 4 and 5 (when the image has
// that contrast); extended enables the bent-symbol recovery. Adds "QRCode" regions for
// QR-like grids that do not decode and may set the regions' limited flag. Never fails.
QrDetections detect_with_recovery(std::size_t width, std::size_t height, regions::Regions& regions,
                                  binarization::Images& images, std::uint32_t dark_class, bool extended);

}  // namespace barcode_multiformat::qr_detect
