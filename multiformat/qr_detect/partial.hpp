#pragma once
// Reading a QR symbol whose third finder pattern is missing, from the other two.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "multiformat/qr_detect/finder.hpp"
#include "multiformat/records.hpp"
#include "multiformat/regions.hpp"

namespace barcode_multiformat::qr_detect::partial {

// Tries pairs of the pass's unused finders; appends what it reads to detections and the
// finders of those symbols to used, and QR-like hypotheses that do not decode to regions.
// Answers whether its budget stopped work.
bool recover(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
             std::span<const Finder> finders, std::vector<Detection>& detections, std::vector<Finder>& used,
             regions::Regions& regions);

}  // namespace barcode_multiformat::qr_detect::partial
