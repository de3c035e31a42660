#pragma once
// The bytes of a binary image row as the bits of one word: readers that walk runs or keep an
// image at a bit a pixel take sixty-four pixels at a time.
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvel::bits {

// Bit k set for each byte k other than 0 of the n (at most 64) bytes at p; the bits from n on
// are 0. Sixty-four bytes four vectors at a time; fewer are copied into a block of zero bytes
// first, so that nothing past them is read.
inline std::uint64_t nonzero_bits(const std::uint8_t* p, std::size_t n) {
  alignas(16) std::uint8_t last[64];
  if (n < 64) {
    std::memset(last, 0, sizeof last);
    std::memcpy(last, p, n);
    p = last;
  }
  std::uint64_t zero_bytes = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (unsigned k = 0; k < 4; ++k) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    zero_bytes |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero))))
                  << (16 * k);
  }
#else
  for (unsigned k = 0; k < 64; ++k) zero_bytes |= static_cast<std::uint64_t>(p[k] == 0 ? 1 : 0) << k;
#endif
  return ~zero_bytes;
}

}  // namespace quorvel::bits
