#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/numeric.hpp"

namespace numeric_test {

namespace {

using quorvel::numeric::floor_saturate;
using quorvel::numeric::round_saturate;
using quorvel::numeric::saturate;

// The inline rounding and flooring must give exactly what the library functions give, for
// every value, in every integer type they serve.
template <class Float>
void expect_same(Float v) {
  EXPECT_EQ(round_saturate<long long>(v), saturate<long long>(std::round(v))) << v;
  EXPECT_EQ(round_saturate<int>(v), saturate<int>(std::round(v))) << v;
  EXPECT_EQ(round_saturate<std::uint8_t>(v), saturate<std::uint8_t>(std::round(v))) << v;
  EXPECT_EQ(round_saturate<std::size_t>(v), saturate<std::size_t>(std::round(v))) << v;
  EXPECT_EQ(floor_saturate<long long>(v), saturate<long long>(std::floor(v))) << v;
  EXPECT_EQ(floor_saturate<int>(v), saturate<int>(std::floor(v))) << v;
  EXPECT_EQ(floor_saturate<std::size_t>(v), saturate<std::size_t>(std::floor(v))) << v;
}

template <class Float>
std::vector<Float> edge_values() {
  using L = std::numeric_limits<Float>;
  const Float top = static_cast<Float>(1ull << (L::digits - 1));  // from here on all integral
  std::vector<Float> v = {0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 254.5, 255.5, 255.49, -0.49,
                          L::infinity(), -L::infinity(), L::quiet_NaN(), L::max(), L::lowest(),
                          L::denorm_min(), -L::denorm_min(), top, -top, top * 2, -top * 2,
                          static_cast<Float>(9.3e18), static_cast<Float>(-9.3e18), static_cast<Float>(4.3e9)};
  for (const Float base : {Float(0.5), Float(1.5), Float(255.5), top - Float(0.5), top, Float(2147483647.5)})
    for (const Float x : {base, -base}) {
      v.push_back(x);
      v.push_back(std::nextafter(x, L::infinity()));
      v.push_back(std::nextafter(x, -L::infinity()));
    }
  return v;
}

TEST(Numeric, InlineRoundingMatchesTheLibraryOnEdgeValues) {
  for (const float v : edge_values<float>()) expect_same(v);
  for (const double v : edge_values<double>()) expect_same(v);
}

TEST(Numeric, InlineRoundingMatchesTheLibraryOnSpreadFloatBitPatterns) {
  // Every 4099th bit pattern: all exponents, both signs, NaNs and infinities included.
  std::size_t differ = 0;
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 4099) {
    const float v = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    differ += round_saturate<long long>(v) != saturate<long long>(std::round(v));
    differ += floor_saturate<long long>(v) != saturate<long long>(std::floor(v));
    differ += round_saturate<std::uint8_t>(v) != saturate<std::uint8_t>(std::round(v));
  }
  EXPECT_EQ(differ, 0u);
}

TEST(Numeric, InlineRoundingMatchesTheLibraryOnSpreadDoubleBitPatterns) {
  std::size_t differ = 0;
  std::uint64_t state = 1;
  for (int i = 0; i < 1'000'000; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // Half of them uniform bit patterns, half near the halves of moderate integers.
    const double v = i % 2 ? std::bit_cast<double>(state)
                           : static_cast<double>(static_cast<std::int64_t>(state >> 40) - (1 << 23)) + 0.5 +
                                 static_cast<double>(static_cast<int>(state & 7) - 3) * 1e-16;
    differ += round_saturate<long long>(v) != saturate<long long>(std::round(v));
    differ += floor_saturate<long long>(v) != saturate<long long>(std::floor(v));
    differ += round_saturate<int>(v) != saturate<int>(std::round(v));
  }
  EXPECT_EQ(differ, 0u);
}

// Where std::llround is defined (a finite value whose rounding a long long holds) the inline
// form is the library call it replaced: the same integer, halves away from zero, and in an int
// that integer saturated.
TEST(Numeric, InlineRoundingIsLlroundWhereThatIsDefined) {
  const auto in_range = [](double v) { return v > -0x1p63 && v < 0x1p63; };
  std::size_t differ = 0, checked = 0;
  auto check = [&](double v) {
    if (!in_range(v)) return;
    ++checked;
    const long long library = std::llround(v);
    // A narrower type saturates the library's integer.
    const long long in_int = std::clamp<long long>(library, std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max());
    const bool wrong = round_saturate<long long>(v) != library || round_saturate<int>(v) != in_int;
    if (wrong) ADD_FAILURE() << std::hexfloat << v;
    differ += wrong;
  };
  for (const double v : edge_values<double>()) check(v);
  for (const float v : edge_values<float>()) check(v);
  std::uint64_t state = 7;
  for (int i = 0; i < 1'000'000; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // Uniform bit patterns (most of them out of range or tiny), values at and next to the
    // halves of integers of every size below 2^53, and plain moderate values.
    const int shape = i % 3;
    double v = std::bit_cast<double>(state);
    if (shape == 1) {
      const double whole = static_cast<double>(static_cast<std::int64_t>(state >> (11 + (state & 31))));
      const double half = (state & 64) ? whole + 0.5 : -whole - 0.5;
      v = (state & 128) ? half : std::nextafter(half, (state & 256) ? 1e300 : -1e300);
    } else if (shape == 2) {
      v = static_cast<double>(static_cast<std::int64_t>(state) >> 20) * 0x1p-12;
    }
    check(v);
  }
  EXPECT_GT(checked, 600'000u);
  EXPECT_EQ(differ, 0u);
}

TEST(Numeric, ByteAndSmallRoundingMatchTheGeneralForm) {
  std::size_t differ = 0;
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 4099) {
    const float v = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    differ += quorvel::numeric::round_to_byte(v) != round_saturate<std::uint8_t>(v);
    if (v > -0.5f && v < 1073741824.0f)
      differ += quorvel::numeric::round_small_nonnegative(v) != round_saturate<int>(v);
  }
  for (const double v : edge_values<double>()) {
    differ += quorvel::numeric::round_to_byte(v) != round_saturate<std::uint8_t>(v);
    if (v > -0.5 && v < 1073741824.0) differ += quorvel::numeric::round_small_nonnegative(v) != round_saturate<int>(v);
  }
  for (double v = -1.0; v < 300.0; v += 1.0 / 64) differ += quorvel::numeric::round_to_byte(v) != round_saturate<std::uint8_t>(v);
  EXPECT_EQ(differ, 0u);
}

}  // namespace

}  // namespace numeric_test
