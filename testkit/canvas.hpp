#pragma once
// A small binary (or gray) raster the detector tests paint by hand: rows back to back, no
// stride, every fill clipped to the canvas.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel::testkit {

struct Canvas {
  std::size_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;

  Canvas(std::size_t w, std::size_t h, std::uint8_t value = 0)
      : width(w), height(h), pixels(w * h, value) {}

  // Sets [x0, x1) x [y0, y1) to v; the parts outside the canvas are left out.
  void fill(long x0, long y0, long x1, long y1, std::uint8_t v = 1) {
    const long w = static_cast<long>(width), h = static_cast<long>(height);
    for (long y = std::max(0L, y0); y < std::min(y1, h); ++y)
      for (long x = std::max(0L, x0); x < std::min(x1, w); ++x)
        pixels[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] = v;
  }

  // A one-pixel outline of the square [x0, x0 + side) x [y0, y0 + side).
  void hollow(long x0, long y0, long side, std::uint8_t v = 1) {
    fill(x0, y0, x0 + side, y0 + 1, v);
    fill(x0, y0 + side - 1, x0 + side, y0 + side, v);
    fill(x0, y0, x0 + 1, y0 + side, v);
    fill(x0 + side - 1, y0, x0 + side, y0 + side, v);
  }
};

}  // namespace quorvel::testkit
