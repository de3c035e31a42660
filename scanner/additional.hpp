#pragma once
// The multi-format reader's part of a scan: the symbologies the native retail pass does not
// read, in a linear pass and a two-dimensional pass over a gray copy of the image.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "multiformat/scan.hpp"
#include "common/geom.hpp"
#include "scanner/image.hpp"
#include "scanner/native.hpp"
#include "scanner/seam.hpp"

namespace quorvel::formats {

// The multi-format reader's whole-image scan; tests put a scripted one in its place.
using MultiformatScan =
    Seam<barcode_multiformat::Scan(std::span<const std::uint8_t> gray, std::size_t width,
                                   std::size_t height, std::uint32_t formats, std::size_t effort)>;

struct Additional {
  std::vector<barcode_multiformat::Scan> scans;  // the linear pass first
  std::vector<geom::Quad> windows;               // confident linear reads
};

// Runs the multi-format passes that the mask leaves to it. An empty `scan` means the real
// reader.
std::expected<Additional, Error> scan_additional(const ImageRef& image, std::uint32_t formats,
                                                 AddonMode addon_mode,
                                                 const MultiformatScan& scan = {});

// The 8-bit gray copy the multi-format reader works on: rows back to back. Every byte is
// written, so the buffer is not filled first (a pass over the image's pixels for nothing).
struct GrayCopy {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
  std::span<const std::uint8_t> span() const { return {bytes.get(), size}; }
};

GrayCopy gray_copy(const ImageRef& image);

}  // namespace quorvel::formats
