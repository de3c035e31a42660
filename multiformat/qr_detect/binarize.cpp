#include "multiformat/qr_detect/binarize.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "multiformat/binarization.hpp"

namespace barcode_multiformat::qr_detect {

std::vector<std::uint8_t> binarize(std::span<const std::uint8_t> gray, std::size_t width,
                                   std::size_t height, bool local) {
  std::vector<std::uint8_t> out;
  binarize_into(gray, width, height, local, out);
  return out;
}

void binarize_into(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height, bool local,
                   std::vector<std::uint8_t>& out) {
  out.clear();
  if (width == 0 || height == 0) return;
  if (height > std::numeric_limits<std::size_t>::max() / width || gray.size() < width * height)
    throw std::invalid_argument("binarize: gray image shorter than width * height");
  const std::span<const std::uint8_t> image = gray.first(width * height);
  if (!local) {
    out.reserve(image.size());
    threshold_into(image, 0, out);
    return;
  }

  constexpr std::size_t half = 16;  // window rows y - 16 .. y + 16
  out.assign(image.size(), 0);
  // Column sums over the window rows (at most 33 * 255), and their prefix sums across the
  // row. The prefix sums may wrap in 32 bits; a difference of two of them is still the
  // exact window sum, which is far below 2^32.
  std::vector<std::uint32_t> columns(width, 0);
  std::vector<std::uint32_t> prefix(width + 1, 0);
  for (std::size_t y = 0; y < std::min(height, half + 1); ++y)
    for (std::size_t x = 0; x < width; ++x) columns[x] += image[y * width + x];
  for (std::size_t y = 0; y < height; ++y) {
    if (y > 0) {
      const std::size_t entering = y + half;
      if (entering < height)
        for (std::size_t x = 0; x < width; ++x) columns[x] += image[entering * width + x];
      if (y >= half + 1) {
        const std::size_t leaving = y - half - 1;
        for (std::size_t x = 0; x < width; ++x) columns[x] -= image[leaving * width + x];
      }
    }
    for (std::size_t x = 0; x < width; ++x) prefix[x + 1] = prefix[x] + columns[x];
    const std::size_t y0 = y >= half ? y - half : 0;
    const std::size_t y1 = std::min(height, y + half + 1);
    const std::uint32_t rows = static_cast<std::uint32_t>(y1 - y0);
    const std::uint8_t* source = image.data() + y * width;
    std::uint8_t* target = out.data() + y * width;
    auto pixel = [&](std::size_t x) {
      const std::size_t x0 = x >= half ? x - half : 0;
      const std::size_t x1 = std::min(width, x + half + 1);
      const std::uint32_t sum = prefix[x1] - prefix[x0];
      const std::uint32_t count = rows * static_cast<std::uint32_t>(x1 - x0);
      target[x] = count * (static_cast<std::uint32_t>(source[x]) + 5) < sum ? 1 : 0;
    };
    // Where the whole window row lies inside, its width is 2 half + 1 and the loop has no
    // clamping (the same sums and comparisons); the ends take the clamped form.
    const std::size_t inner_end = width > half ? width - half : 0;
    std::size_t x = 0;
    for (; x < std::min(half, width); ++x) pixel(x);
    const std::uint32_t full = rows * static_cast<std::uint32_t>(2 * half + 1);
    for (; x < inner_end; ++x) {
      const std::uint32_t sum = prefix[x + half + 1] - prefix[x - half];
      target[x] = full * (static_cast<std::uint32_t>(source[x]) + 5) < sum ? 1 : 0;
    }
    for (; x < width; ++x) pixel(x);
  }
}

}  // namespace barcode_multiformat::qr_detect
