#pragma once
// The one floating-point pixel lookup. Pixel (i, j) covers [i, i+1) x [j, j+1).
//
// `pixel_at` finds the pixel that holds a point; `bilinear` blends the four neighbours of a
// point with its fractions. Each caller keeps its own edge rule (clamped, outside reads a
// background, outside fails); the blend is written once so that every bilinear reader gives
// the same bits for the same neighbours, in float or in double.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/numeric.hpp"

namespace quorvel::pixel {

struct Pixel {
  std::size_t x = 0;
  std::size_t y = 0;
};

// The pixel that holds (x, y), or nothing outside the image. The comparisons come before any
// conversion, so a non-finite point is outside. Both lookups are always inlined: they sit in
// the detectors' per-module loops, and a batch of sources that calls them from many places
// would otherwise leave them out of line in some of those loops and not in others.
template <std::floating_point F>
[[gnu::always_inline]] inline std::optional<Pixel> pixel_at(F x, F y, std::size_t width,
                                                            std::size_t height) {
  if (!(x >= F(0) && y >= F(0) && x < static_cast<F>(width) && y < static_cast<F>(height)))
    return std::nullopt;
  // Finite, not negative and below a size here, so truncation is the floor and saturates
  // nothing (and is cheaper in the detectors' loops).
  const auto ix = numeric::truncate_checked<std::size_t>(x);
  const auto iy = numeric::truncate_checked<std::size_t>(y);
  // The float form of a huge width may round up past it.
  if (ix >= width || iy >= height) return std::nullopt;
  return Pixel{ix, iy};
}

// Row-major index (y width + x) of the pixel that holds (x, y), or nothing outside.
template <std::floating_point F>
[[gnu::always_inline]] inline std::optional<std::size_t> pixel_index(F x, F y, std::size_t width,
                                                                     std::size_t height) {
  const auto p = pixel_at(x, y, width, height);
  if (!p) return std::nullopt;
  return p->y * width + p->x;
}

// Bilinear blend of the pixel values p00 (x0, y0), p10 (x0 + 1, y0), p01 (x0, y0 + 1) and
// p11 (x0 + 1, y0 + 1) at fractions fx and fy.
template <std::floating_point F>
constexpr F bilinear(F p00, F p10, F p01, F p11, F fx, F fy) {
  return fy * (fx * p11 + (F(1) - fx) * p01) + (F(1) - fy) * (fx * p10 + (F(1) - fx) * p00);
}

}  // namespace quorvel::pixel

#if defined(__SSE2__)
#include <emmintrin.h>

namespace quorvel::pixel {

// The pixels that hold four points of a row-major 8-bit image at once, as `pixel_at` finds
// them one by one: the mask of the points inside (bit l for lane l; a non-finite point is
// outside) and, in `value`, their pixel values. A lane outside reads pixel 0, whose value the
// caller does not use. The caller has checked that the image holds pixel 0 and every pixel of
// width x height, and that both sides are below 2^24 (exact in float): a point below a side
// then truncates to a pixel below it. `fw` and `fh` hold the sides in every lane.
inline unsigned gather4(const std::uint8_t* pixels, std::size_t width, __m128 fw, __m128 fh, __m128 x, __m128 y,
                        std::uint8_t (&value)[4]) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 in = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(x, zero), _mm_cmpge_ps(y, zero)),
                               _mm_and_ps(_mm_cmplt_ps(x, fw), _mm_cmplt_ps(y, fh)));
  alignas(16) std::int32_t ix[4], iy[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(ix), _mm_cvttps_epi32(_mm_and_ps(x, in)));
  _mm_store_si128(reinterpret_cast<__m128i*>(iy), _mm_cvttps_epi32(_mm_and_ps(y, in)));
  for (int l = 0; l < 4; ++l)
    value[l] = pixels[static_cast<std::size_t>(iy[l]) * width + static_cast<std::size_t>(ix[l])];
  return static_cast<unsigned>(_mm_movemask_ps(in));
}

}  // namespace quorvel::pixel
#endif
