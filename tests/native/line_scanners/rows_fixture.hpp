#pragma once
// Synthetic retail images for the diagnostic scanner tests: rows of an EAN-13 module
// pattern drawn pixel-exact, so runs, module sizes and shifts are known to the pixel.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/native/decoders/ean_fixture.hpp"
#include "tests/native/fixtures.hpp"

namespace rows_fixture {

namespace tk = quorvel::testkit;

using ean_fixture::paint;

// A white image with the symbol of `text` at `scale` pixels per module on rows [y0, y1).
inline tk::Image symbol_image(const std::string& text, std::size_t width, std::size_t height, std::size_t x,
                              std::size_t y0, std::size_t y1, std::size_t scale) {
  tk::Image img = tk::Image::blank(width, height);
  paint(img, ean_fixture::pattern(text), x, y0, y1, scale);
  return img;
}

inline tk::Image transposed(const tk::Image& img) {
  tk::Image t = tk::Image::blank(img.height, img.width);
  for (std::size_t y = 0; y < img.height; ++y)
    for (std::size_t x = 0; x < img.width; ++x) t.pixels[x * t.stride + y] = img.pixels[y * img.stride + x];
  return t;
}

inline tk::Image turned_half(const tk::Image& img) {
  tk::Image t = tk::Image::blank(img.width, img.height);
  for (std::size_t y = 0; y < img.height; ++y)
    for (std::size_t x = 0; x < img.width; ++x)
      t.pixels[(img.height - 1 - y) * t.stride + (img.width - 1 - x)] = img.pixels[y * img.stride + x];
  return t;
}

// An axis-aligned quad in pixel-index coordinates, corners clockwise from the top left.
inline native_test::Quad rect(double x0, double y0, double x1, double y1) {
  return native_test::Quad{{native_test::Point{x0, y0}, native_test::Point{x1, y0},
                            native_test::Point{x1, y1}, native_test::Point{x0, y1}}};
}

}  // namespace rows_fixture
