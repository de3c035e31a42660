#include "multiformat/qr_detect/curved.hpp"

namespace barcode_multiformat::qr_detect::curved {

// Not built yet: recovers nothing.
std::optional<qr::Payload> recover(std::span<const std::uint8_t>, std::size_t, std::size_t, std::size_t,
                                   const Homography&) {
  return std::nullopt;
}

}  // namespace barcode_multiformat::qr_detect::curved
