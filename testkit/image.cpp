#include "testkit/image.hpp"

#include "common/gray.hpp"

namespace quorvel::testkit {

std::uint8_t Image::at(std::size_t x, std::size_t y) const {
  const std::uint8_t* p = pixels.data() + y * stride + x * channels;
  if (channels < 3) return p[0];
  return gray::to_byte<gray::Rounding::nearest>(p[0], p[1], p[2]);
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
