/*
 * Sharpens a gray image by blurring it in two passes, rows and then columns, and pushing each
 * pixel away from its blurred value.
 */
#include "multiformat/qr_enhance/sharpen.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

namespace barcode_multiformat::qr_enhance {

std::vector<std::uint8_t> sharpen(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height) {
  if (width == 0 || height == 0) return {};
  // Dividing first keeps width * height from overflowing in the size comparison.
  if (height > std::numeric_limits<std::size_t>::max() / width || gray.size() < width * height)
    throw std::invalid_argument("sharpen: gray image shorter than width * height");
  constexpr std::array<std::int32_t, 5> k{1, 4, 6, 4, 1};
  const auto clamp_index = [](std::size_t i, std::size_t offset, std::size_t n) {
    // Index i + offset - 2, replicated at both ends.
    if (i + offset < 2) return std::size_t{0};
    return std::min(i + offset - 2, n - 1);
  };
  // Row sums stay unrounded (at most 16 * 255 = 4080), so rounding happens once, after the column
  // pass.
  std::vector<std::int32_t> horizontal(width * height);
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* row = gray.data() + y * width;
    std::int32_t* target = horizontal.data() + y * width;
    for (std::size_t x = 0; x < width; ++x) {
      std::int32_t sum = 0;
      for (std::size_t i = 0; i < 5; ++i) sum += k[i] * row[clamp_index(x, i, width)];
      target[x] = sum;
    }
  }
  std::vector<std::uint8_t> out(width * height);
  for (std::size_t y = 0; y < height; ++y) {
    std::array<const std::int32_t*, 5> rows;
    for (std::size_t i = 0; i < 5; ++i) rows[i] = horizontal.data() + clamp_index(y, i, height) * width;
    for (std::size_t x = 0; x < width; ++x) {
      std::int32_t sum = 0;
      for (std::size_t i = 0; i < 5; ++i) sum += k[i] * rows[i][x];
      // Both passes weigh 16 * 16 = 256 in total; adding 128 rounds to nearest.
      const std::int32_t blur = (sum + 128) >> 8;
      // The result can leave the byte range: gray 200 over blur 150 gives 300, stored as 255.
      const std::int32_t value = 3 * static_cast<std::int32_t>(gray[y * width + x]) - 2 * blur;
      out[y * width + x] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
    }
  }
  return out;
}

}  // namespace barcode_multiformat::qr_enhance
