// The product form of a division by a small odd integer against the division itself, bit for
// bit: every significand of one binade (the quotient's fraction depends only on it), every
// value below the normal range, and random bit patterns of every kind (signed zeros,
// infinities, NaN).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "common/odd_quotient.hpp"

namespace {

namespace numeric = quorvel::numeric;

template <std::uint32_t D>
void expect_same(float x) {
  const float product = numeric::divide_by_odd<D>(x);
  const float quotient = x / static_cast<float>(D);
  if (std::isnan(quotient)) {
    EXPECT_TRUE(std::isnan(product)) << x << " / " << D;
    return;
  }
  ASSERT_EQ(std::bit_cast<std::uint32_t>(product), std::bit_cast<std::uint32_t>(quotient))
      << x << " / " << D;
}

template <std::uint32_t D>
void check_divisor() {
  SCOPED_TRACE(D);
  // One binade, [1, 2), and the values below the normal range, both signs of the latter.
  for (std::uint32_t m = 0; m < (1u << 23); ++m) {
    expect_same<D>(std::bit_cast<float>((127u << 23) | m));
    expect_same<D>(std::bit_cast<float>(m));
    if (m % 7 == 0) expect_same<D>(-std::bit_cast<float>(m));
  }
  std::mt19937 rng(D);
  for (int i = 0; i < 1 << 20; ++i) expect_same<D>(std::bit_cast<float>(static_cast<std::uint32_t>(rng())));
  constexpr float inf = std::numeric_limits<float>::infinity();
  for (const float x : {0.0f, -0.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
                        std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min(), 1.0f,
                        3.0f, 0.1f, 2.9999998f, 11.0f})
    expect_same<D>(x);
}

TEST(OddQuotient, ProductMatchesDivision) {
  check_divisor<1>();
  check_divisor<3>();
  check_divisor<5>();
  check_divisor<11>();
  check_divisor<95>();
}

}  // namespace
