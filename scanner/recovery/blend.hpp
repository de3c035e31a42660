#pragma once
// The inner kernel of the magnified crop: one output row of gray or colour pixels blended from
// the four planes of column products of the two source rows around it. Kept in a header of
// its own so that its vector form can be tested against the plain formula.
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/numeric.hpp"

namespace quorvel::detail::crop_blend {

// Plane value q of an output row is ((p0 rg + p1 rg) + p2 rf) + p3 rf, rounded to a byte (halves
// up), where p0/p1 are the upper source row's products with the column weights (cg, cf) and
// p2/p3 the lower row's. A row on a source row (`on_row`: weights 1 and 0) is p0 + p1:
// p0 1 = p0 and p1 1 = p1 exactly, and adding the products with 0, which are +0, to a sum that
// is not negative changes nothing. `used` is the number of colour values per pixel in the
// planes and in the output row (1: one gray byte a pixel; 3: red, green, blue): byte q of the
// row is value q. Writes `used` x `pixels` bytes to `out`.
//
// Every value is a weighted mean of bytes with weights that sum to one (up to rounding), so it
// lies in [0, 256). For such a value v, v + 0.5 is exact unless it crosses into a higher binade:
// from [2^k - 0.5, 2^k) for k >= 0, where the sum stays in [2^k, 2^k + 0.5] and truncates to
// the right 2^k, or from below 0.5, where it can round up to 1 from v a hair below 0.5; those
// values are set to 0 first. So truncating v + 0.5 is the byte numeric::round_to_byte gives (256,
// from a value at 255.5 or above, saturates to 255 in the packing).
//
// The vector steps of three-value pixels pack each pixel into a 32-bit word (its three bytes
// and one spare) and store the words three bytes apart, each spare byte overwritten by the
// next pixel's first; so a step runs only while a pixel follows it in the row, and the last one
// is written by the scalar end. One-value pixels are stored eight bytes at a time.
#if defined(__SSE2__)
// Stores the four 32-bit words of `words` three bytes apart from `out`: the low three bytes of
// each, and the fourth, which the caller's next store overwrites.
inline void store_pixels(__m128i words, std::uint8_t* out) {
  for (std::size_t k = 0; k < 4; ++k, words = _mm_srli_si128(words, 4)) {
    const std::int32_t word = _mm_cvtsi128_si32(words);
    std::memcpy(out + 3 * k, &word, 4);
  }
}
#endif

template <bool on_row, std::size_t used>
void blend_row(const double* p0, const double* p1, const double* p2, const double* p3, double rg, double rf,
               std::size_t pixels, std::uint8_t* out) {
  static_assert(used == 1 || used == 3);
  std::size_t px = 0;
#if defined(__SSE2__)
  const __m128d vg = _mm_set1_pd(rg), vf = _mm_set1_pd(rf);
  const __m128d half = _mm_set1_pd(0.5);
  // Two values as two 32-bit integers in the low half.
  auto two = [&](std::size_t at) {
    __m128d v;
    if constexpr (on_row) {
      v = _mm_add_pd(_mm_loadu_pd(p0 + at), _mm_loadu_pd(p1 + at));
    } else {
      v = _mm_add_pd(
          _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_loadu_pd(p0 + at), vg), _mm_mul_pd(_mm_loadu_pd(p1 + at), vg)),
                     _mm_mul_pd(_mm_loadu_pd(p2 + at), vf)),
          _mm_mul_pd(_mm_loadu_pd(p3 + at), vf));
    }
    return _mm_cvttpd_epi32(_mm_andnot_pd(_mm_cmplt_pd(v, half), _mm_add_pd(v, half)));
  };
  if constexpr (used == 1) {
    // Eight pixels a step: their eight bytes.
    for (; px + 8 <= pixels; px += 8) {
      const __m128i words =
          _mm_packs_epi32(_mm_unpacklo_epi64(two(px), two(px + 2)), _mm_unpacklo_epi64(two(px + 4), two(px + 6)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + px), _mm_packus_epi16(words, words));
    }
  } else {
    // Four pixels (twelve values) a step: each pixel's three values in the low three 32-bit
    // lanes of a vector, packed to the three low bytes of its word.
    for (; px + 4 < pixels; px += 4) {
      const std::size_t at = 3 * px;
      const __m128i t0 = two(at), t1 = two(at + 2), t2 = two(at + 4);
      const __m128i t3 = two(at + 6), t4 = two(at + 8), t5 = two(at + 10);
      const __m128i a = _mm_unpacklo_epi64(t0, t1);                     // r0 g0 b0 .
      const __m128i b = _mm_srli_si128(_mm_unpacklo_epi64(t1, t2), 4);  // r1 g1 b1 .
      const __m128i c = _mm_unpacklo_epi64(t3, t4);                     // r2 g2 b2 .
      const __m128i d = _mm_srli_si128(_mm_unpacklo_epi64(t4, t5), 4);  // r3 g3 b3 .
      store_pixels(_mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)), out + 3 * px);
    }
  }
#endif
  for (; px < pixels; ++px) {
    for (std::size_t b = 0; b < used; ++b) {
      const std::size_t q = used * px + b;
      std::uint8_t value;
      if constexpr (on_row) {
        value = numeric::round_to_byte(p0[q] + p1[q]);
      } else {
        value = numeric::round_to_byte(p0[q] * rg + p1[q] * rg + p2[q] * rf + p3[q] * rf);
      }
      out[q] = value;
    }
  }
}

// Two output rows between the same two source rows, with the weights (rg_a, rf_a) and
// (rg_b, rf_b): the bytes of blend_row<false, used> on each, with every plane value loaded
// once for both rows.
template <std::size_t used>
void blend_row_pair(const double* p0, const double* p1, const double* p2, const double* p3, double rg_a,
                    double rf_a, double rg_b, double rf_b, std::size_t pixels, std::uint8_t* out_a,
                    std::uint8_t* out_b) {
  static_assert(used == 1 || used == 3);
  std::size_t px = 0;
#if defined(__SSE2__)
  const __m128d ga = _mm_set1_pd(rg_a), fa = _mm_set1_pd(rf_a);
  const __m128d gb = _mm_set1_pd(rg_b), fb = _mm_set1_pd(rf_b);
  const __m128d half = _mm_set1_pd(0.5);
  struct Two {
    __m128i a, b;
  };
  // Two values of each row as two 32-bit integers in the low half, as blend_row makes them.
  auto two = [&](std::size_t at) {
    const __m128d v0 = _mm_loadu_pd(p0 + at), v1 = _mm_loadu_pd(p1 + at);
    const __m128d v2 = _mm_loadu_pd(p2 + at), v3 = _mm_loadu_pd(p3 + at);
    const __m128d a = _mm_add_pd(
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(v0, ga), _mm_mul_pd(v1, ga)), _mm_mul_pd(v2, fa)), _mm_mul_pd(v3, fa));
    const __m128d b = _mm_add_pd(
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(v0, gb), _mm_mul_pd(v1, gb)), _mm_mul_pd(v2, fb)), _mm_mul_pd(v3, fb));
    return Two{_mm_cvttpd_epi32(_mm_andnot_pd(_mm_cmplt_pd(a, half), _mm_add_pd(a, half))),
               _mm_cvttpd_epi32(_mm_andnot_pd(_mm_cmplt_pd(b, half), _mm_add_pd(b, half)))};
  };
  if constexpr (used == 1) {
    const auto store = [&](__m128i t0, __m128i t1, __m128i t2, __m128i t3, std::uint8_t* out) {
      const __m128i words = _mm_packs_epi32(_mm_unpacklo_epi64(t0, t1), _mm_unpacklo_epi64(t2, t3));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
    };
    for (; px + 8 <= pixels; px += 8) {
      const Two t0 = two(px), t1 = two(px + 2), t2 = two(px + 4), t3 = two(px + 6);
      store(t0.a, t1.a, t2.a, t3.a, out_a + px);
      store(t0.b, t1.b, t2.b, t3.b, out_b + px);
    }
  } else {
    const auto store = [&](__m128i t0, __m128i t1, __m128i t2, __m128i t3, __m128i t4, __m128i t5,
                           std::uint8_t* out) {
      const __m128i a = _mm_unpacklo_epi64(t0, t1);
      const __m128i b = _mm_srli_si128(_mm_unpacklo_epi64(t1, t2), 4);
      const __m128i c = _mm_unpacklo_epi64(t3, t4);
      const __m128i d = _mm_srli_si128(_mm_unpacklo_epi64(t4, t5), 4);
      store_pixels(_mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)), out);
    };
    for (; px + 4 < pixels; px += 4) {
      const std::size_t at = 3 * px;
      const Two t0 = two(at), t1 = two(at + 2), t2 = two(at + 4);
      const Two t3 = two(at + 6), t4 = two(at + 8), t5 = two(at + 10);
      store(t0.a, t1.a, t2.a, t3.a, t4.a, t5.a, out_a + 3 * px);
      store(t0.b, t1.b, t2.b, t3.b, t4.b, t5.b, out_b + 3 * px);
    }
  }
#endif
  const std::size_t rest = used * px;
  blend_row<false, used>(p0 + rest, p1 + rest, p2 + rest, p3 + rest, rg_a, rf_a, pixels - px, out_a + rest);
  blend_row<false, used>(p0 + rest, p1 + rest, p2 + rest, p3 + rest, rg_b, rf_b, pixels - px, out_b + rest);
}

}  // namespace quorvel::detail::crop_blend
