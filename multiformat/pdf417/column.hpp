#pragma once
// A strided copy for the PDF417 reader's columns: the samples from[k * stride] for k below n
// go to to[k]. Thin images make a column millions of samples long at a stride of a few bytes.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace barcode_multiformat::pdf417 {

// Eight samples are gathered into one word and stored at once: the byte stores, one per
// sample, are what bounds the plain loop.
inline void copy_column(const std::uint8_t* from, std::size_t stride, std::size_t n, std::uint8_t* to) {
  std::size_t k = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; n - k >= 8; k += 8) {
      const std::uint8_t* at = from + k * stride;
      std::uint64_t word = 0;
      for (std::size_t b = 0; b < 8; ++b) word |= static_cast<std::uint64_t>(at[b * stride]) << (8 * b);
      std::memcpy(to + k, &word, 8);
    }
  }
  for (; k < n; ++k) to[k] = from[k * stride];
}

// Whether columns a and b (both below width) of the width x height image at gray hold the same
// samples: gray[y * width + a] == gray[y * width + b] for every row y. The readers compare a
// column with the one before it to reuse its reads; comparing in the image spares copying
// an equal column first. A narrow image (a few bytes a row, millions of rows) is compared
// sixteen bytes at a time, each byte against the one d = |a - b| after it, where a mask keeps
// the lanes that fall on the column (their pattern repeats every width / gcd(width, 16)
// vectors); a difference ends the comparison within a few kilobytes.
inline bool columns_equal(const std::uint8_t* gray, std::size_t width, std::size_t height, std::size_t a,
                          std::size_t b) {
  if (a == b || height == 0) return true;
  const std::size_t lo = a < b ? a : b;
  const std::size_t d = a < b ? b - a : a - b;
  std::size_t y = 0;
#if defined(__SSE2__)
  if (width <= 16 && height <= static_cast<std::size_t>(-1) / width) {
    const std::size_t total = width * height;
    // Bytes lo + k and lo + d + k for k below avail lie in the image (lo + d is below width).
    const std::size_t avail = total - lo - d;
    // period = width / gcd(width, 16): vector q's lanes j on the column are (16 q + j) % width == 0.
    std::size_t period = width;
    for (std::size_t g = 16; g > 1; g /= 2)
      if (width % g == 0) {
        period = width / g;
        break;
      }
    alignas(16) std::uint8_t lanes[16][16];
    for (std::size_t q = 0; q < period; ++q)
      for (std::size_t j = 0; j < 16; ++j) lanes[q][j] = (16 * q + j) % width == 0 ? 0xFF : 0x00;
    const std::uint8_t* first = gray + lo;
    const std::uint8_t* second = gray + lo + d;
    std::size_t k = 0, q = 0;
    while (k + 16 <= avail) {
      __m128i differ = _mm_setzero_si128();
      // Up to 256 vectors between the checks for a difference.
      const std::size_t block_end = k + 16 * 256 <= avail ? k + 16 * 256 : avail - (avail - k) % 16;
      for (; k < block_end; k += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + k));
        const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + k));
        const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes[q]));
        differ = _mm_or_si128(differ, _mm_andnot_si128(_mm_cmpeq_epi8(x, z), mask));
        if (++q == period) q = 0;
      }
      if (_mm_movemask_epi8(differ) != 0) return false;
    }
    // Rows y * width < k are compared; the rest one by one.
    y = (k + width - 1) / width;
  }
#endif
  for (; y < height; ++y)
    if (gray[y * width + a] != gray[y * width + b]) return false;
  return true;
}

// The column comparisons made on one image, kept for the next reader that makes them: the
// row reader and the localiser's 90-degree frame compare the same pairs of columns, each
// comparison a pass over a thin image's millions of rows. Bound to the first image it is
// asked about; any other image is compared directly.
class ColumnComparisons {
 public:
  bool equal(const std::uint8_t* gray, std::size_t width, std::size_t height, std::size_t a, std::size_t b) {
    if (known_.empty() && gray_ == nullptr) gray_ = gray, width_ = width, height_ = height;
    if (gray != gray_ || width != width_ || height != height_) return columns_equal(gray, width, height, a, b);
    const std::size_t lo = a < b ? a : b, hi = a < b ? b : a;
    for (const Known& k : known_)
      if (k.lo == lo && k.hi == hi) return k.equal;
    const bool result = columns_equal(gray, width, height, a, b);
    if (known_.size() < 64) known_.push_back({lo, hi, result});
    return result;
  }

 private:
  struct Known {
    std::size_t lo = 0, hi = 0;
    bool equal = false;
  };
  const std::uint8_t* gray_ = nullptr;
  std::size_t width_ = 0, height_ = 0;
  std::vector<Known> known_;
};

}  // namespace barcode_multiformat::pdf417
