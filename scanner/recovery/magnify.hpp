#pragma once
// The magnified crop in whole numbers. At a magnification of 3 every bilinear weight of the crop
// is a third (0, 1/3, 2/3 or 1, up to the rounding of the double taps), so each output byte is
// a sum N of source bytes times small integers over 9, rounded: the same byte as the weighted
// mean in doubles, computed on 16-bit lanes. Kept in a header of its own so that it can be
// tested against the plain formula.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/numeric.hpp"

namespace quorvel::detail::crop_magnify {

inline constexpr std::size_t factor = 3;

// Source position and weights of one magnified row or column (g = 1 - f).
struct Tap {
  std::size_t lo, hi;
  double f, g;
};

inline std::vector<Tap> taps(std::size_t size) {
  std::vector<Tap> t(factor * size);
  const double last = static_cast<double>(size - 1);
  for (std::size_t i = 0; i < t.size(); ++i) {
    const double s = std::clamp((static_cast<double>(i) + 0.5) / factor - 0.5, 0.0, last);
    const auto lo = numeric::floor_saturate<std::size_t>(s);
    const double f = s - static_cast<double>(lo);
    t[i] = {lo, std::min(lo + 1, size - 1), f, 1 - f};
  }
  return t;
}

// A tap in thirds: weights wl (on lo) and wh (on hi), wl + wh = 3.
struct Third {
  std::size_t lo, hi;
  std::uint16_t wl, wh;
};

// Farthest a double weight may lie from its third: the weights of the taps are off by a few
// units in the last place, far below this, and any error up to it moves a mean of bytes by
// less than 4 * 255 * 2e-9, while N / 9 lies at least 1/18 from the nearest half (below).
inline constexpr double third_tolerance = 1e-9;

// The taps in thirds; false (and `out` unspecified) when a weight is not within
// third_tolerance of a third.
inline bool in_thirds(const std::vector<Tap>& taps, std::vector<Third>& out) {
  out.resize(taps.size());
  for (std::size_t i = 0; i < taps.size(); ++i) {
    const Tap& t = taps[i];
    bool found = false;
    for (std::uint16_t c = 0; c <= 3 && !found; ++c) {
      if (std::fabs(t.f - c / 3.0) <= third_tolerance && std::fabs(t.g - (3 - c) / 3.0) <= third_tolerance) {
        out[i] = {t.lo, t.hi, static_cast<std::uint16_t>(3 - c), c};
        found = true;
      }
    }
    if (!found) return false;
  }
  return true;
}

// The byte of a mean N / 9 (N = sum of bytes times weights in thirds of a row and of a column,
// so N <= 9 * 255), rounded with halves up as numeric::round_to_byte rounds the double mean.
// N / 9 is never a half (2N = 9 (2k + 1) has no integer N), and is at least 1/18 from the
// nearest one, so the double mean, within far less of N / 9, rounds to the same byte:
// floor(N / 9 + 1/2) = floor((2N + 9) / 18). The division is a multiplication by 3641 / 2^16,
// exact for every 2N + 9 up to 2 * 9 * 255 + 9 (checked below).
inline constexpr std::uint32_t max_sum = 9 * 255;
inline constexpr std::uint32_t by18 = 3641;
constexpr std::uint8_t third_byte(std::uint32_t n) { return static_cast<std::uint8_t>(((2 * n + 9) * by18) >> 16); }
inline constexpr bool third_byte_exact = [] {
  for (std::uint32_t n = 0; n <= max_sum; ++n)
    if (third_byte(n) != (2 * n + 9) / 18) return false;
  return true;
}();
static_assert(third_byte_exact);

// The column sums of one source row: h[used j + b] = wl s[lo] + wh s[hi] of colour value b of
// output column j (s: the row's bytes, `channels` a pixel). At most 3 * 255.
template <std::size_t used>
void third_columns(const std::uint8_t* row, std::size_t channels, const std::vector<Third>& cols,
                   std::uint16_t* h) {
  for (const Third& c : cols) {
    const std::uint8_t* s0 = row + c.lo * channels;
    const std::uint8_t* s1 = row + c.hi * channels;
    for (std::size_t b = 0; b < used; ++b)
      *h++ = static_cast<std::uint16_t>(c.wl * s0[b] + c.wh * s1[b]);
  }
}

// One output row from the column sums of its two source rows: byte q is third_byte(wa a[q] +
// wb b[q]) (wa + wb = 3, so the sum is at most 9 * 255).
inline void third_row(const std::uint16_t* a, const std::uint16_t* b, std::uint16_t wa, std::uint16_t wb,
                      std::size_t count, std::uint8_t* out) {
  std::size_t q = 0;
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi16(static_cast<short>(wa)), vb = _mm_set1_epi16(static_cast<short>(wb));
  const __m128i nine = _mm_set1_epi16(9), m = _mm_set1_epi16(static_cast<short>(by18));
  // Eight values: 2 (wa a + wb b) + 9 stays below 2^13, so the 16-bit products and sums are
  // exact, and the high half of the unsigned product with 3641 is the quotient by 18.
  const auto eight = [&](std::size_t at) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
    const __m128i n = _mm_add_epi16(_mm_mullo_epi16(x, va), _mm_mullo_epi16(y, vb));
    return _mm_mulhi_epu16(_mm_add_epi16(_mm_add_epi16(n, n), nine), m);
  };
  for (; q + 16 <= count; q += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + q), _mm_packus_epi16(eight(q), eight(q + 8)));
  for (; q + 8 <= count; q += 8) {
    const __m128i v = eight(q);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + q), _mm_packus_epi16(v, v));
  }
#endif
  for (; q < count; ++q) out[q] = third_byte(static_cast<std::uint32_t>(wa * a[q] + wb * b[q]));
}

// The (factor cw) x (factor ch) crop at (x, y) of a raster (`channels` bytes a pixel, rows
// `stride` apart), `used` colour values a pixel (the first `used` bytes of each), written to
// `out`: every byte is the one the bilinear mean in doubles rounds to. False, with nothing
// written, when a weight of `cols` or `rows` (the taps of cw and ch) is not a third.
inline bool magnify_thirds(const std::uint8_t* data, std::size_t stride, std::size_t channels, std::size_t x,
                           std::size_t y, std::size_t used, const std::vector<Tap>& col_taps,
                           const std::vector<Tap>& row_taps, std::uint8_t* out) {
  std::vector<Third> cols, rows;
  if (!in_thirds(col_taps, cols) || !in_thirds(row_taps, rows)) return false;
  const std::size_t n = used * cols.size();
  // Two slots of column sums and the source row each holds; every slot is written before it
  // is read.
  std::vector<std::uint16_t> sums(2 * n);
  std::size_t held[2] = {SIZE_MAX, SIZE_MAX};
  const auto slot = [&](std::size_t r, std::size_t keep) {
    for (std::size_t s = 0; s < 2; ++s)
      if (held[s] == r) return sums.data() + s * n;
    const std::size_t s = held[0] == keep ? 1 : 0;
    const std::uint8_t* row = data + (y + r) * stride + x * channels;
    if (used == 1) third_columns<1>(row, channels, cols, sums.data() + s * n);
    else third_columns<3>(row, channels, cols, sums.data() + s * n);
    held[s] = r;
    return sums.data() + s * n;
  };
  for (const Third& r : rows) {
    const std::uint16_t* upper = slot(r.lo, r.hi);
    const std::uint16_t* lower = slot(r.hi, r.lo);
    third_row(upper, lower, r.wl, r.wh, n, out);
    out += n;
  }
  return true;
}

}  // namespace quorvel::detail::crop_magnify
