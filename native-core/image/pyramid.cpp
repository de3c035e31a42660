/*
 * Reduces an image in one pass, one gray byte per 2 x 2 block, into a buffer that the object
 * keeps, so the next reduce overwrites the span returned here.
 */
#include "native-core/image/pyramid.hpp"

#include <algorithm>

#include "native-core/image/buffer.hpp"

namespace QUORVEL_NATIVE_NS::pyramid {

using sampling::Error;

std::expected<std::span<const std::uint8_t>, Error> HalfImage::reduce(
    const sampling::ImageView& image) {
  const std::uint64_t w = image.width, h = image.height;
  // Rounds up without the overflow that w + 1 could hit: 5 gives 3, 1 gives 1.
  const std::uint64_t out_w = w - w / 2, out_h = h - h / 2;
  std::uint64_t size = 0;
  if (__builtin_mul_overflow(out_w, out_h, &size)) return std::unexpected(Error::Dimensions);
  if (!buffer::resize(bytes_, size)) return std::unexpected(Error::Allocation);

  const std::uint64_t ch = image.channels;
  std::uint8_t* out = bytes_.data();
  for (std::uint64_t oy = 0; oy < out_h; ++oy) {
    const std::uint8_t* r0 = image.data + 2 * oy * image.stride;
    // With h = 5 and oy = 2 the lower row would be 5, so it is held at 4.
    const std::uint8_t* r1 = image.data + std::min(2 * oy + 1, h - 1) * image.stride;
    for (std::uint64_t ox = 0; ox < out_w; ++ox) {
      const std::uint64_t x0 = 2 * ox * ch, x1 = std::min(2 * ox + 1, w - 1) * ch;
      // At most 4 x 255; adding 2 before the shift rounds halves up, so a sum of 2 gives 1.
      unsigned sum;
      if (ch == 1)
        sum = 0u + r0[x0] + r0[x1] + r1[x0] + r1[x1];
      else
        sum =
            0u + luminance(r0 + x0) + luminance(r0 + x1) + luminance(r1 + x0) + luminance(r1 + x1);
      *out++ = static_cast<std::uint8_t>((sum + 2) >> 2);
    }
  }
  width_ = out_w;
  height_ = out_h;
  return std::span<const std::uint8_t>(bytes_);
}

}  // namespace QUORVEL_NATIVE_NS::pyramid
