#pragma once
// Scans test kit images through the C interface and collects the report, records and texts.
//
// Two ways in:
//   scan(library, img, ...)  - through a tier library loaded with dlopen (library.hpp); this is
//                              what host tools and the tier tests use.
//   scan(img, ...)           - through the C exports linked into the program. Header-only, so
//                              only programs that link a tier's internal archive
//                              (quorvel_medium_internal in the test programs) can call it.
// Each call creates its own scanner and destroys it (and the result) before returning.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "quorvel.h"
#include "testkit/image.hpp"
#include "testkit/library.hpp"

namespace quorvel::testkit {

struct Barcode {
  std::string text{}, format{};
  std::array<PointD, 4> polygon{};
  std::uint32_t support = 0;
};

struct ScanOutcome {
  int status = 0;  // the first non-zero status of the calls made, or 0
  std::string json{};
  std::vector<Barcode> barcodes{};
  bool unfinished = false;
  bool localization_limited = false;
  double elapsed_ms = 0.0;  // wall time of the scan call alone (not of reading the result)
};

// As the formats argument: scan with plain barcode_scan (its own formats, options 0; the
// options argument is ignored) instead of barcode_scan_formats.
inline constexpr std::uint32_t plain_scan = 0xFFFFFFFFu;

// Scans with a fresh scanner of the given library (a loaded Library, or the linked table).
ScanOutcome scan(const Library& library, const Image& img, std::uint32_t formats,
                 std::uint32_t options = 0);
// Scans with an existing scanner handle of that library (for repeated scans, e.g. timing).
ScanOutcome scan(const Library& library, std::uint64_t scanner, const Image& img,
                 std::uint32_t formats, std::uint32_t options = 0);

// Largest distance between corresponding corners of a and b, over the best of the eight
// correspondences (cyclic rotations and reversal), i.e. order-insensitive.
double max_corner_distance(const std::array<PointD, 4>& a, const std::array<PointD, 4>& b);

namespace detail {
// The linked-in C exports as a Library table (no dlopen handle; nothing to close).
inline const Library& linked_library() {
  static const Library* const lib = [] {
    auto* l = new Library;
    l->abi_version = &barcode_abi_version;
    l->capabilities = &barcode_capabilities;
    l->mode = &barcode_mode;
    l->create = &quorvel_create;
    l->destroy = &quorvel_destroy;
    l->scan = &barcode_scan;
    l->scan_with_options = &barcode_scan_with_options;
    l->scan_formats = &barcode_scan_formats;
    l->result_info = &barcode_result_info;
    l->result_read = &barcode_result_read;
    l->result_copy_text = &barcode_result_copy_text;
    l->result_copy_json = &barcode_result_copy_json;
    l->result_destroy = &barcode_result_destroy;
    return l;
  }();
  return *lib;
}
}  // namespace detail

// Scans through the C exports linked into this program (see the top of this file).
inline ScanOutcome scan(const Image& img, std::uint32_t formats, std::uint32_t options = 0) {
  return scan(detail::linked_library(), img, formats, options);
}

}  // namespace quorvel::testkit
