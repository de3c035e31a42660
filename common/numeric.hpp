#pragma once
// Float-to-integer conversion for the whole library. Every such conversion goes
// through here so that out-of-range values saturate and NaN becomes 0, instead of the
// undefined behaviour of a plain cast.
#include <cmath>
#include <concepts>
#include <limits>

namespace quorvel::numeric {

template <std::integral Int, std::floating_point Float>
constexpr Int saturate(Float value) {
  if (value != value) return 0;
  constexpr Float lo = static_cast<Float>(std::numeric_limits<Int>::min());
  // max() + 1 is a power of two and exact in every floating type.
  constexpr Float hi = static_cast<Float>(std::numeric_limits<Int>::max() / 2 + 1) * Float(2);
  if (value <= lo) return std::numeric_limits<Int>::min();
  if (value >= hi) return std::numeric_limits<Int>::max();
  return static_cast<Int>(value);
}

// Nearest integer, halves away from zero, saturating.
template <std::integral Int, std::floating_point Float>
Int round_saturate(Float value) {
  return saturate<Int>(std::round(value));
}

// Largest integer not above the value, saturating.
template <std::integral Int, std::floating_point Float>
Int floor_saturate(Float value) {
  return saturate<Int>(std::floor(value));
}

}  // namespace quorvel::numeric
