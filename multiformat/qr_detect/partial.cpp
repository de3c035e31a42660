#include "multiformat/qr_detect/partial.hpp"

namespace barcode_multiformat::qr_detect::partial {

// Not built yet: recovers nothing.
bool recover(std::span<const std::uint8_t>, std::size_t, std::size_t, std::span<const Finder>,
             std::vector<Detection>&, std::vector<Finder>&, regions::Regions&) {
  return false;
}

}  // namespace barcode_multiformat::qr_detect::partial
