#include "multiformat/aztec_detect/detect.hpp"

namespace barcode_multiformat::aztec_detect {

// The Aztec reader is not wired in yet: it finds nothing.
DetectorOutput detect(std::size_t, std::size_t, regions::Regions&, binarization::Images&) { return {}; }

}  // namespace barcode_multiformat::aztec_detect
