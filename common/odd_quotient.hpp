#pragma once
// Division of a float by a small odd integer as a product, with the same bits as the
// division, for per-sample loops where the division's long issue time shows.
//
// Why it is exact: a float x is M 2^e with an integer M, so x / D is an integer over D in
// units of the result's last place, and its fraction is r / D for some r in 0 ... D - 1. For
// an odd D that fraction is never one half: the true quotient lies at least 1 / (2 D) of a
// float unit from any rounding midpoint (relatively, at least 2^-25 / D). The product by the
// 64-bit reciprocal, rounded to 64 bits, is within 2^-52 of the quotient relatively, far
// closer than that for D below 2^26, so its rounding to float is the correctly rounded
// quotient, which is what the float division gives. Zeros, infinities and NaN pass through
// a product as through the division; results below the normal range have a last place of
// 2^-149, with the same argument.
#include <cstdint>

namespace quorvel::numeric {

template <std::uint32_t D>
inline float divide_by_odd(float x) {
  static_assert(D % 2 == 1 && D < (1u << 26), "an odd divisor below 2^26");
  constexpr double reciprocal = 1.0 / static_cast<double>(D);
  return static_cast<float>(static_cast<double>(x) * reciprocal);
}

}  // namespace quorvel::numeric
