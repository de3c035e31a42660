#pragma once
// A raster the image-operation tests own, with its view, and a pattern that varies in every
// channel.
#include <cstdint>
#include <vector>

#include "native-core/image/sampling.hpp"

namespace native_test {

namespace native = ::QUORVEL_NATIVE_NS;

// A raster the test owns, with its view.
struct Raster {
  std::uint64_t width, height, channels, stride;
  std::vector<std::uint8_t> bytes;
  Raster(std::uint64_t w, std::uint64_t h, std::uint64_t c, std::uint64_t padding = 0,
         std::uint8_t fill = 0)
      : width(w), height(h), channels(c), stride(w * c + padding), bytes(stride * h, fill) {}
  std::uint8_t* at(std::uint64_t x, std::uint64_t y) {
    return bytes.data() + y * stride + x * channels;
  }
  native::sampling::ImageView view() const {
    return *native::sampling::ImageView::create(bytes.data(), bytes.size(), width, height, channels, stride);
  }
};

// A deterministic pattern that varies in every channel.
inline Raster pattern(std::uint64_t w, std::uint64_t h, std::uint64_t c, std::uint64_t padding = 0) {
  Raster r(w, h, c, padding, 0xAB);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x)
      for (std::uint64_t k = 0; k < c; ++k)
        r.at(x, y)[k] = static_cast<std::uint8_t>((x * 37 + y * 91 + k * 53 + x * y * 7) % 256);
  return r;
}

}  // namespace native_test
