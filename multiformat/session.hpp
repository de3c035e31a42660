#pragma once
// The multi-format session: a host-driven gray (or RGBA) input, an optional perspective
// crop out of a captured frame, and the JSON text of the last scan.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "multiformat/scan.hpp"

namespace barcode_multiformat {

// Largest prepared input or crop, in pixels.
inline constexpr std::size_t max_session_pixels = 33'554'432;

namespace rectify {

// A captured gray frame and the projective map from output pixels to frame pixels:
// w = c6 u + c7 v + 1, X = (c0 u + c1 v + c2) / w, Y = (c3 u + c4 v + c5) / w.
struct Source {
  std::vector<std::uint8_t> bytes;
  std::size_t width = 0;
  std::size_t height = 0;
  std::array<double, 8> transform{};

  // Fills out with the width x height crop, output pixel (i, j) taken at the frame
  // position of (i + 0.5, j + 0.5) by bilinear interpolation (255 outside the frame, 0
  // where the map is undefined). False, with out untouched, for a bad size, an empty
  // frame or a non-finite coefficient.
  bool sample(std::vector<std::uint8_t>& out, std::size_t out_width, std::size_t out_height) const;
};

}  // namespace rectify

// Status codes of the session calls.
namespace session_status {
inline constexpr std::int32_t ok = 0;
inline constexpr std::int32_t null_session = 1;
inline constexpr std::int32_t bad_size = 2;
inline constexpr std::int32_t rgba_mismatch = 3;
inline constexpr std::int32_t internal = 4;
}  // namespace session_status

struct Session {
  std::vector<std::uint8_t> gray;
  std::vector<std::uint8_t> rgba;
  rectify::Source crop;
  std::string output;
  std::size_t width = 0;
  std::size_t height = 0;

  // Resizes the gray input (and with rgba also the RGBA input) to the geometry, keeping
  // the bytes up to the new length and zeroing new ones. 2 for a bad size.
  std::int32_t prepare(std::size_t new_width, std::size_t new_height, bool with_rgba);
  // Copies the gray input into the crop source; 1 (and an empty source) unless the gray
  // input holds exactly width x height bytes.
  std::int32_t capture_source();
  // Replaces the gray input with a crop of the source; 2 when the crop cannot be sampled.
  std::int32_t crop_to(std::size_t crop_width, std::size_t crop_height);
  // Scans the gray input and replaces the output with the scan's JSON text.
  std::int32_t scan(std::uint32_t formats, std::size_t effort);
  // Converts the RGBA input to gray first; 3 unless it holds four bytes per gray byte.
  std::int32_t scan_rgba(std::uint32_t formats, std::size_t effort);
};

// {"barcodes":[...],"regions":[...],"unfinished":...,"lines":...} without white space.
void write_scan_json(const Scan& scan, std::string& out);

}  // namespace barcode_multiformat
