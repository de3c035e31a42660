#include "multiformat/maxicode_detect/detect.hpp"

namespace barcode_multiformat::maxicode_detect {

// The MaxiCode reader is not wired in yet: it finds nothing.
DetectorOutput detect(std::size_t, std::size_t, regions::Regions&, binarization::Images&) { return {}; }

}  // namespace barcode_multiformat::maxicode_detect
