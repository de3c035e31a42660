/*
 * Reduces interleaved rasters to gray bytes through at() and builds blank single-channel ones;
 * gray_bytes() drops row padding.
 */
#include "testkit/image.hpp"

#include "common/gray.hpp"

namespace quorvel::testkit {

// Does no bounds check, so x and y must lie inside the image. The fourth channel of an RGBA sample
// is ignored.
std::uint8_t Image::at(std::size_t x, std::size_t y) const {
  const std::uint8_t* p = pixels.data() + y * stride + x * channels;
  if (channels < 3) return p[0];
  return gray::to_byte<gray::Rounding::nearest>(p[0], p[1], p[2]);
}

std::vector<std::uint8_t> gray_bytes(const Image& img) {
  std::vector<std::uint8_t> gray(img.width * img.height);
  for (std::size_t y = 0; y < img.height; ++y)
    for (std::size_t x = 0; x < img.width; ++x) gray[y * img.width + x] = img.at(x, y);
  return gray;
}

Image Image::blank(std::size_t width, std::size_t height, std::uint8_t value) {
  Image img;
  img.width = width;
  img.height = height;
  img.channels = 1;
  img.stride = width;
  img.pixels.assign(width * height, value);
  return img;
}

}  // namespace quorvel::testkit
