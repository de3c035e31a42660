#include "multiformat/qr_detect/single.hpp"

namespace barcode_multiformat::qr_detect::single {

// Not built yet: recovers nothing.
bool recover(std::span<const std::uint8_t>, std::size_t, std::size_t, std::span<const Finder>,
             std::vector<Detection>&, std::vector<Finder>&, std::size_t&, std::size_t&) {
  return false;
}

}  // namespace barcode_multiformat::qr_detect::single
