#include "multiformat/qr_detect/binarize.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    // The rows entering and leaving the window at this row (null when none does).
    const std::uint8_t* entering = y > 0 && y + half < height ? image.data() + (y + half) * width : nullptr;
    const std::uint8_t* leaving = y >= half + 1 ? image.data() + (y - half - 1) * width : nullptr;
    std::size_t x = 0;
#if defined(__SSE2__)
    // The column update and the prefix sums in one pass, four columns at a time: the same
    // additions and subtractions modulo 2^32 (the sums a scan of four lanes forms are the
    // running sums, in any grouping), with the running total carried in a vector.
    {
      const __m128i zero = _mm_setzero_si128();
      const auto widen = [&](const std::uint8_t* bytes) {
        std::int32_t four = 0;
        std::memcpy(&four, bytes, 4);
        return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero);
      };
      __m128i carry = zero;  // prefix[x] in every lane
      std::uint32_t* const column = columns.data();
      std::uint32_t* const sums = prefix.data();
      for (; width - x >= 4; x += 4) {
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(column + x));
        if (entering != nullptr) c = _mm_add_epi32(c, widen(entering + x));
        if (leaving != nullptr) c = _mm_sub_epi32(c, widen(leaving + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(column + x), c);
        __m128i s = _mm_add_epi32(c, _mm_slli_si128(c, 4));
        s = _mm_add_epi32(s, _mm_slli_si128(s, 8));
        s = _mm_add_epi32(s, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + x + 1), s);
        carry = _mm_shuffle_epi32(s, _MM_SHUFFLE(3, 3, 3, 3));
      }
    }
#endif
    for (; x < width; ++x) {
      if (entering != nullptr) columns[x] += entering[x];
      if (leaving != nullptr) columns[x] -= leaving[x];
      prefix[x + 1] = prefix[x] + columns[x];
    }
    const std::size_t y0 = y >= half ? y - half : 0;
    const std::size_t y1 = std::min(height, y + half + 1);
    const std::uint32_t rows = static_cast<std::uint32_t>(y1 - y0);
    const std::uint8_t* source = image.data() + y * width;
    std::uint8_t* target = out.data() + y * width;
    auto pixel = [&](std::size_t at) {
      const std::size_t x0 = at >= half ? at - half : 0;
      const std::size_t x1 = std::min(width, at + half + 1);
      const std::uint32_t sum = prefix[x1] - prefix[x0];
      const std::uint32_t count = rows * static_cast<std::uint32_t>(x1 - x0);
      target[at] = count * (static_cast<std::uint32_t>(source[at]) + 5) < sum ? 1 : 0;
    };
    // Where the whole window row lies inside, its width is 2 half + 1 and the loop has no
    // clamping (the same sums and comparisons); the ends take the clamped form.
    const std::size_t inner_end = width > half ? width - half : 0;
    x = 0;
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
