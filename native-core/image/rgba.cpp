/*
 * Expands gray or three-byte pixels, or copies four-byte ones, into a packed buffer that the
 * object reuses, so the next prepare overwrites the earlier span.
 */
#include "native-core/image/rgba.hpp"

#include <cstring>

#include "native-core/image/buffer.hpp"

namespace QUORVEL_NATIVE_NS::rgba {

using sampling::Error;

std::expected<std::span<const std::uint8_t>, Error> RgbaImage::prepare(
    const sampling::ImageView& image) {
  // Zeroed first so that both error returns leave a size matching the emptied bytes.
  width_ = height_ = 0;
  std::uint64_t pixels = 0, size = 0;
  // Overflow is tested before the limit because a wrapped size could pass it; 8192 x 4096 pixels
  // just fit.
  if (image.width == 0 || image.height == 0 ||
      __builtin_mul_overflow(image.width, image.height, &pixels) ||
      __builtin_mul_overflow(pixels, std::uint64_t{4}, &size) || size > max_bytes) {
    bytes_.clear();
    return std::unexpected(Error::OutputShape);
  }
  if (!buffer::resize(bytes_, size)) {
    bytes_.clear();
    return std::unexpected(Error::Allocation);
  }
  std::uint8_t* out = bytes_.data();
  const std::uint64_t w = image.width;
  // Without row padding the source already has the output's layout, so one copy takes all rows.
  if (image.channels == 4 && image.stride == w * 4) {
    std::memcpy(out, image.data, size);
  } else {
    for (std::uint64_t y = 0; y < image.height; ++y) {
      const std::uint8_t* row = image.data + y * image.stride;
      if (image.channels == 4) {
        std::memcpy(out, row, w * 4);
        out += w * 4;
      } else if (image.channels == 3) {
        for (std::uint64_t x = 0; x < w; ++x, row += 3) {
          *out++ = row[0];
          *out++ = row[1];
          *out++ = row[2];
          *out++ = 255;
        }
      } else {
        // One channel here, as ImageView::create admits only 1, 3 or 4.
        for (std::uint64_t x = 0; x < w; ++x) {
          *out++ = row[x];
          *out++ = row[x];
          *out++ = row[x];
          *out++ = 255;
        }
      }
    }
  }
  width_ = image.width;
  height_ = image.height;
  return std::span<const std::uint8_t>(bytes_);
}

}  // namespace QUORVEL_NATIVE_NS::rgba
