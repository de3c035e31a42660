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

// 256 times the gray value of one colour pixel.
constexpr std::uint32_t weighted_sum(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return 77u * r + 150u * g + 29u * b;
}

enum class Rounding { nearest, down };

template <Rounding rounding>
constexpr std::uint8_t to_byte(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  constexpr std::uint32_t bias = rounding == Rounding::nearest ? 128u : 0u;
  return static_cast<std::uint8_t>((weighted_sum(r, g, b) + bias) >> 8);
}

// The unrounded gray value, 0 to 255.
constexpr double to_real(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return static_cast<double>(weighted_sum(r, g, b)) / 256.0;
}

}  // namespace quorvel::gray
