#pragma once
// Halving an image into a gray image of half the size (halves rounded up).
#include "native-core/native.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "native-core/image/sampling.hpp"

namespace QUORVEL_NATIVE_NS::pyramid {

// Integer luminance of the half reduction and the luminance warp:
// (306 R + 601 G + 117 B + 512) >> 10 from a pixel's first three bytes.
inline std::uint8_t luminance(const std::uint8_t* p) {
  return static_cast<std::uint8_t>((306u * p[0] + 601u * p[1] + 117u * p[2] + 512u) >> 10);
}

class HalfImage {
 public:
  // ceil(width / 2) x ceil(height / 2) gray bytes, each the rounded mean of a 2 x 2 block
  // (of luminances for colour); at an odd right or bottom edge the last column or row is
  // counted twice. Dimensions when the size overflows, Allocation when the buffer cannot
  // grow; on either the previous result is kept.
  std::expected<std::span<const std::uint8_t>, sampling::Error> reduce(
      const sampling::ImageView& image);

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::uint64_t width() const { return width_; }
  std::uint64_t height() const { return height_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t width_ = 0;
  std::uint64_t height_ = 0;
};

}  // namespace QUORVEL_NATIVE_NS::pyramid
