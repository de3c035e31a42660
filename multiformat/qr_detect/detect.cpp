#include "multiformat/qr_detect/detect.hpp"

namespace barcode_multiformat::qr_detect {

// The QR reader is not wired in yet: it finds nothing.
QrDetections detect_with_recovery(std::size_t, std::size_t, regions::Regions&, binarization::Images&,
                                  std::uint32_t, bool) {
  return {};
}

}  // namespace barcode_multiformat::qr_detect
