#pragma once
// The one floating-point pixel lookup. Pixel (i, j) covers [i, i+1) x [j, j+1).
//
// `pixel_at` finds the pixel that holds a point; `bilinear` blends the four neighbours of a
// point with its fractions. Each caller keeps its own edge rule (clamped, outside reads a
// background, outside fails); the blend is written once so that every bilinear reader gives
// the same bits for the same neighbours, in float or in double.
#include <concepts>
#include <cstddef>
#include <optional>

#include "common/numeric.hpp"

namespace quorvel::pixel {

struct Pixel {
  std::size_t x = 0;
  std::size_t y = 0;
};

// The pixel that holds (x, y), or nothing outside the image. The comparisons come before any
// conversion, so a non-finite point is outside.
template <std::floating_point F>
std::optional<Pixel> pixel_at(F x, F y, std::size_t width, std::size_t height) {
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
std::optional<std::size_t> pixel_index(F x, F y, std::size_t width, std::size_t height) {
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
