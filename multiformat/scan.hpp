#pragma once
// The whole-image scan driver of the multi-format reader.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "multiformat/records.hpp"
#include "multiformat/regions.hpp"

namespace barcode_multiformat {

namespace binarization {
class LineCache;
}

// The result of one whole-image scan.
struct Scan {
  std::vector<Detection> barcodes;
  std::vector<regions::Region> regions;
  // A work cap or budget was reached somewhere, so a symbol may have been missed.
  bool unfinished = false;
  // Scan-line positions of the linear sweep; 0 when no linear format was asked for.
  std::size_t lines = 0;
};

// Reads every requested symbology in one 8-bit gray image (rows back to back, at least
// width * height bytes; bytes beyond are ignored). effort 0, 1, 2 select increasingly
// thorough scans; 3 and more behave as 2 and also enable the bent-symbol QR recovery.
// Never fails: bad geometry or a short buffer gives the empty Scan.
Scan scan(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
          std::uint32_t formats, std::size_t effort);

// The driver itself; scan forwards to it unchanged.
Scan scan_observed(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                   std::uint32_t formats, std::size_t effort);

// scan_observed with the line levels kept in `lines`, when it was made for this image (the
// first width * height bytes of gray); otherwise as above. Scans of one image for different
// formats (the linear group, then the rest) threshold the same rows and columns: the sweep
// of the first and the PDF417 reader of the second find each other's levels there.
Scan scan_observed(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                   std::uint32_t formats, std::size_t effort, binarization::LineCache& lines);

// Steps of the driver, exposed for their own tests.

// Appends the detections of the QR pass over the sharpened image, except those that
// repeat one already in the list (same text and structured-append data, overlapping by
// at least 0.65).
void merge_sharpened_pass(std::vector<Detection>& qr, std::vector<Detection> second);

// Drops ITF reads that are pieces of a longer, at least twice as well supported ITF read
// lying on the same axis.
void suppress_itf_fragments(std::vector<Detection>& detections);

// Drops every region that a detection of the same format covers to 0.7 or more.
void prune_regions(std::vector<regions::Region>& regions, const std::vector<Detection>& detections);

}  // namespace barcode_multiformat
