#include "multiformat/pdf417/detect.hpp"

namespace barcode_multiformat::pdf417 {

// The PDF417 reader is not wired in yet: it finds nothing.
DetectorOutput detect(std::span<const std::uint8_t>, std::size_t, std::size_t, regions::Regions&) { return {}; }

}  // namespace barcode_multiformat::pdf417
