#pragma once
// The one colour-to-gray conversion: red, green and blue weighted 77, 150 and 29 (sum 256),
// so that a gray pixel given as three equal channels keeps its value exactly.
//
// Two byte forms are in use and give different bytes, so each caller names its rounding:
// the multi-format session and the additional formats' gray copy round to nearest; the
// linear duplicate check, the stripe detector's histogram and the localisers' reduced image
// round down. The reports depend
// on those exact bytes. The real form keeps the fraction (exact: the sum is scaled by a power
// of two).
#include <cstdint>

namespace quorvel::gray {

// The weights of red, green and blue.
inline constexpr std::uint32_t red_weight = 77, green_weight = 150, blue_weight = 29;
static_assert(red_weight + green_weight + blue_weight == 256);

// 256 times the gray value of one colour pixel.
constexpr std::uint32_t weighted_sum(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return red_weight * r + green_weight * g + blue_weight * b;
}

enum class Rounding { nearest, down };

// What to_byte adds to the weighted sum before it drops the fraction.
template <Rounding rounding>
inline constexpr std::uint32_t byte_bias = rounding == Rounding::nearest ? 128u : 0u;

template <Rounding rounding>
constexpr std::uint8_t to_byte(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return static_cast<std::uint8_t>((weighted_sum(r, g, b) + byte_bias<rounding>) >> 8);
}

// The unrounded gray value, 0 to 255.
constexpr double to_real(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return static_cast<double>(weighted_sum(r, g, b)) / 256.0;
}

}  // namespace quorvel::gray
