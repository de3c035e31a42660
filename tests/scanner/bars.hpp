#pragma once
// Synthetic bar images for the evidence, coverage and merge tests.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <zint.h>

#include "tests/scanner/doubles.hpp"
#include "testkit/render.hpp"

namespace quorvel::test {

// Vertical bars in [x0, x1) x [y0, y1): runs of the given widths, starting dark, repeated.
inline void draw_bars(Image& image, std::size_t x0, std::size_t x1, std::size_t y0, std::size_t y1,
                      const std::vector<std::size_t>& widths, std::uint8_t dark = 0,
                      std::uint8_t light = 255) {
  std::size_t run = 0;
  std::size_t left = widths[0];
  bool is_dark = true;
  for (std::size_t x = x0; x < x1; ++x) {
    for (std::size_t y = y0; y < y1; ++y) {
      std::uint8_t* px = &image.bytes[y * image.ref.stride + x * image.ref.channels];
      for (std::uint32_t c = 0; c < image.ref.channels; ++c) px[c] = is_dark ? dark : light;
    }
    if (--left == 0) {
      run = (run + 1) % widths.size();
      left = widths[run];
      is_dark = !is_dark;
    }
  }
}

// An irregular bar pattern, like a linear symbol's.
inline const std::vector<std::size_t>& symbol_widths() {
  static const std::vector<std::size_t> w = {3, 3, 6, 3, 9, 6, 3, 12, 6, 3, 3, 9, 6, 6, 3, 3, 12, 3};
  return w;
}

// An EAN-13 rendered by zint at 3 pixels per module, copied into a test image.
inline Image zint_ean13(testkit::PointD* corners = nullptr) {
  testkit::RenderOptions o{BARCODE_EANX, "400638133393"};
  o.scale = 3;
  o.height = 80;
  std::string error;
  const auto rendered = testkit::render(o, &error);
  Image image(rendered ? rendered->width : 1, rendered ? rendered->height : 1);
  if (!rendered) return image;
  for (std::size_t y = 0; y < rendered->height; ++y)
    for (std::size_t x = 0; x < rendered->width; ++x)
      image.bytes[y * image.ref.stride + x] = rendered->at(x, y);
  if (corners)
    for (std::size_t i = 0; i < 4; ++i) corners[i] = rendered->quad[i];
  return image;
}

}  // namespace quorvel::test
