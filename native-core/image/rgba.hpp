#pragma once
// Packing an image into four-byte RGBA pixels.
#include "native-core/native.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "native-core/image/sampling.hpp"

namespace QUORVEL_NATIVE_NS::rgba {

class RgbaImage {
 public:
  // Packs the view into width x height x 4 bytes, rows back to back, each pixel the
  // source's first three colour bytes (a gray byte three times) and then alpha (the
  // source's fourth byte, or 255). OutputShape, with an empty image, when the result would
  // exceed max_bytes; Allocation, likewise empty, when the buffer cannot grow.
  std::expected<std::span<const std::uint8_t>, sampling::Error> prepare(
      const sampling::ImageView& image);

  static constexpr std::uint64_t max_bytes = 134'217'728;

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::uint64_t width() const { return width_; }
  std::uint64_t height() const { return height_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t width_ = 0;
  std::uint64_t height_ = 0;
};

}  // namespace QUORVEL_NATIVE_NS::rgba
