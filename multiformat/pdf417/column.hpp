#pragma once
// A strided copy for the PDF417 reader's columns: the samples from[k * stride] for k below n
// go to to[k]. Thin images make a column millions of samples long at a stride of a few bytes.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

}  // namespace barcode_multiformat::pdf417
