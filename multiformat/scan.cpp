#include "multiformat/scan.hpp"

namespace barcode_multiformat {

Scan scan(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
          std::uint32_t formats, std::size_t effort) {
  return scan_observed(gray, width, height, formats, effort);
}

// No reader is wired in yet: every scan finds nothing.
Scan scan_observed(std::span<const std::uint8_t>, std::size_t, std::size_t, std::uint32_t,
                   std::size_t) {
  return Scan{};
}

}  // namespace barcode_multiformat
