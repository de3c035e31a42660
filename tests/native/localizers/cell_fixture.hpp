#pragma once
// Test images of the block and oriented localisers: bar texture in chosen cells of the
// 8 x 8-pixel grid, and fields of parallel stripes at any angle.
#include <cmath>
#include <cstddef>
#include <numbers>
#include <utility>
#include <vector>

#include "tests/native/fixtures.hpp"

namespace native_test {

using Cells = std::vector<std::pair<int, int>>;  // (cx, cy)

// A white image of cw x ch cells of 8 x 8 pixels with bar texture in the listed cells:
// 2-pixel bars running down (vertical) or across (horizontal). A cell next to a textured one
// sees at most half a row or column of steps, so only the listed cells are flagged.
inline tk::Image cell_image(int cw, int ch, const Cells& cells, bool vertical = true) {
  tk::Image img =
      tk::Image::blank(static_cast<std::size_t>(cw) * 8, static_cast<std::size_t>(ch) * 8);
  for (auto [cx, cy] : cells)
    for (int y = 8 * cy; y < 8 * cy + 8; ++y)
      for (int x = 8 * cx; x < 8 * cx + 8; ++x)
        if ((vertical ? x : y) % 4 < 2)
          img.pixels[static_cast<std::size_t>(y) * img.stride + x] = 0;
  return img;
}

inline Cells block(int cx0, int cy0, int w, int h) {
  Cells c;
  for (int y = cy0; y < cy0 + h; ++y)
    for (int x = cx0; x < cx0 + w; ++x) c.push_back({x, y});
  return c;
}

inline Cells join(Cells a, const Cells& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Cells without(Cells a, std::pair<int, int> cell) {
  std::erase(a, cell);
  return a;
}

// Parallel stripes of the given period whose normal (across the stripes) is at angle
// degrees, drawn inside the rectangle [x0, x1) x [y0, y1) of a w x h white image.
inline tk::Image stripe_field(std::size_t w, std::size_t h, int x0, int y0, int x1, int y1,
                              double degrees, double period = 8) {
  tk::Image img = tk::Image::blank(w, h);
  const double a = degrees * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const double u = (x + 0.5) * c + (y + 0.5) * s;
      if (std::fmod(std::fmod(u, period) + period, period) < period / 2)
        img.pixels[static_cast<std::size_t>(y) * img.stride + x] = 0;
    }
  return img;
}

}  // namespace native_test
