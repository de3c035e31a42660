#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "multiformat/records.hpp"
#include "multiformat/regions.hpp"

namespace barcode_multiformat {

// The result of one whole-image scan.
struct Scan {
  std::vector<Detection> barcodes;
  std::vector<regions::Region> regions;
  bool unfinished = false;
  std::size_t lines = 0;
};

// Reads every requested symbology in one 8-bit gray image (rows back to back).
Scan scan(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
          std::uint32_t formats, std::size_t effort);

Scan scan_observed(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                   std::uint32_t formats, std::size_t effort);

}  // namespace barcode_multiformat
