#pragma once
// Float-to-integer conversion for the whole library. Every such conversion goes
// through here so that out-of-range values saturate and NaN becomes 0, instead of the
// undefined behaviour of a plain cast.
#include <cmath>
#include <concepts>
#include <cstdint>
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

// round_saturate<std::uint8_t> in fewer steps for per-pixel loops: values in [0, 2^30) take
// a 32-bit truncation and the exact fraction; any other value the general form.
template <std::floating_point Float>
inline std::uint8_t round_to_byte(Float value) {
  if (!(value >= Float(0) && value < Float(1073741824.0))) return round_saturate<std::uint8_t>(value);
  const int whole = static_cast<int>(value);
  const int nearest = whole + (value - static_cast<Float>(whole) >= Float(0.5) ? 1 : 0);
  return static_cast<std::uint8_t>(nearest < 255 ? nearest : 255);
}

// The nearest integer (halves away from zero) of a value above -0.5 and below 2^30, which is
// not negative; the caller has checked the range. Truncation of such a value is 0 or its
// floor, and the fraction is exact.
template <std::floating_point Float>
inline int round_small_nonnegative(Float value) {
  const int whole = static_cast<int>(value);
  return whole + (value - static_cast<Float>(whole) >= Float(0.5) ? 1 : 0);
}

// The integral part of a value the caller has checked to be finite, not negative and below
// a bound that Int holds (a coordinate compared with an image size, say): truncation then
// is the floor and saturates nothing, so the general checks are left out of per-sample loops.
template <std::integral Int, std::floating_point Float>
inline Int truncate_checked(Float value) {
  return static_cast<Int>(value);
}

// std::round as a value of the same type, without the library call, for per-sample loops
// that keep the rounded coordinate as a floating value: the same bits for every input. Below
// 2^(digits-1) in magnitude the cast truncates exactly and the fraction is exact; from there
// on, and for infinities and NaN, the value is its own rounding. The sign is the value's, as
// std::round keeps it (-0.3 gives -0).
template <std::floating_point Float>
inline Float round_whole(Float value) {
  if constexpr (detail::inline_form<Float>) {
    if (!(value < detail::integral_from<Float> && value > -detail::integral_from<Float>)) return value;
    const Float whole = static_cast<Float>(static_cast<long long>(value));
    const Float fraction = value - whole;
    const Float rounded =
        whole + (static_cast<Float>(fraction >= Float(0.5)) - static_cast<Float>(fraction <= Float(-0.5)));
    return std::copysign(rounded, value);
  } else {
    return std::round(value);
  }
}

}  // namespace quorvel::numeric

#if defined(__SSE2__)
#include <emmintrin.h>

namespace quorvel::numeric {

// truncate_checked<std::int32_t> of two 64-bit lanes at once (their integral parts in the low
// two 32-bit lanes): the caller has checked both values to be finite, not negative and below
// 2^31, so truncation is the floor and saturates nothing.
inline __m128i truncate_checked_pair(__m128d values) { return _mm_cvttpd_epi32(values); }

}  // namespace quorvel::numeric
#endif
