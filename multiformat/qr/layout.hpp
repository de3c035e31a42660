#pragma once
// The data-module read order of each QR version, with the data-mask bits of every module,
// built once per version and process.
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace barcode_multiformat::qr {

struct LayoutEntry {
  std::uint16_t module = 0;  // y * N + x
  std::uint8_t mask_bits = 0;  // bit k set: data mask k inverts this module
};

// Data modules of a version (1..40) in reading order; eight consecutive entries form one
// codeword, the first the most significant bit. Remainder bits are at the end. Empty for
// an unknown version.
std::vector<LayoutEntry> layout(std::size_t version);

// The process-wide cache of `layout`, one cell per version, each built once on first use
// (concurrent first users wait for the single build) and then only read. The built lists
// are never freed, so a decode still running while the process exits stays valid.
class LayoutCache {
 public:
  // The version's entries; an empty list for an unknown version.
  const std::vector<LayoutEntry>& get(std::size_t version);

 private:
  struct Cell {
    std::once_flag once;
    const std::vector<LayoutEntry>* entries = nullptr;
  };
  std::array<Cell, 40> cells_;
};

extern LayoutCache LAYOUTS;

}  // namespace barcode_multiformat::qr
