#include "multiformat/dm_detect/detect.hpp"

namespace barcode_multiformat::dm_detect {

// The DataMatrix reader is not wired in yet: it finds nothing.
DetectorOutput detect(std::size_t, std::size_t, regions::Regions&, binarization::Images&) { return {}; }

}  // namespace barcode_multiformat::dm_detect
