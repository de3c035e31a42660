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

namespace detail {

// The binary formats whose integral part the inline forms below take through a 64-bit cast.
template <class Float>
constexpr bool inline_form = std::numeric_limits<Float>::is_iec559 &&
                             std::numeric_limits<Float>::digits <= std::numeric_limits<long long>::digits;

// From this magnitude on every value of the type is an integer (NaN compares false).
template <class Float>
constexpr Float integral_from = static_cast<Float>(1ull << (std::numeric_limits<Float>::digits - 1));

}  // namespace detail

// Nearest integer, halves away from zero, saturating. The same integer as std::round for every
// value, without the library call that per-sample loops cannot afford: below 2^(digits-1) the
// cast truncates exactly and value - truncated is the exact fraction; from there on every value
// is integral already.
template <std::integral Int, std::floating_point Float>
inline Int round_saturate(Float value) {
  if constexpr (detail::inline_form<Float>) {
    if (!(value < detail::integral_from<Float> && value > -detail::integral_from<Float>)) return saturate<Int>(value);
    const Float whole = static_cast<Float>(static_cast<long long>(value));
    const Float fraction = value - whole;
    // Without branches: which way a fraction goes is as good as random.
    return saturate<Int>(whole + (static_cast<Float>(fraction >= Float(0.5)) -
                                  static_cast<Float>(fraction <= Float(-0.5))));
  } else {
    return saturate<Int>(std::round(value));
  }
}

// Largest integer not above the value, saturating; the same integer as std::floor, inline
// like round_saturate.
template <std::integral Int, std::floating_point Float>
inline Int floor_saturate(Float value) {
  if constexpr (detail::inline_form<Float>) {
    if (!(value < detail::integral_from<Float> && value > -detail::integral_from<Float>)) return saturate<Int>(value);
    const Float whole = static_cast<Float>(static_cast<long long>(value));
    return saturate<Int>(whole - static_cast<Float>(value < whole));
  } else {
    return saturate<Int>(std::floor(value));
  }
}

}  // namespace quorvel::numeric
