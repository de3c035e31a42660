#pragma once
// Test kit image: an 8-bit raster with row stride, plus the corners of the symbol drawn in it.
//
// Targets (testkit/CMakeLists.txt):
//   quorvel_testkit  - rendering (libzint), distortions, the dlopen loader and the scan helpers.
//                      Links libzint and libdl, never an internal archive, so host tools use it.
//   The linked-in scan variant (scan.hpp, `scan(const Image&, ...)`) is header-only: it calls the
//   C exports directly, so only programs that also link a tier's internal archive
//   (quorvel_medium_internal, as the test programs do) may call it.
//
// Coordinates are continuous pixel coordinates: pixel (i, j) covers [i, i+1) x [j, j+1), so the
// centre of the top-left sample is (0.5, 0.5) and an image of width w spans x in [0, w].
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel::testkit {

struct PointD {
  double x, y;
};

struct Image {
  std::size_t width = 0, height = 0;
  std::uint32_t channels = 1;  // 1 gray, 3 RGB, 4 RGBA
  std::size_t stride = 0;      // bytes per row, >= width * channels
  std::vector<std::uint8_t> pixels;
  // The symbol's outer corners (top-left, top-right, bottom-right, bottom-left of the
  // unrotated symbol, without quiet zone) in this image's pixel coordinates; every
  // distortion maps them along.
  std::array<PointD, 4> quad{};

  // Gray value of a sample (for colour images the library's conversion, rounded to nearest).
  std::uint8_t at(std::size_t x, std::size_t y) const;

  // A blank 1-channel image filled with value.
  static Image blank(std::size_t width, std::size_t height, std::uint8_t value = 255);
};

// The gray samples of an image, rows back to back (width x height bytes), as a detector
// called directly takes them.
std::vector<std::uint8_t> gray_bytes(const Image& img);

}  // namespace quorvel::testkit
