#include <gtest/gtest.h>

#include <bit>
#include <compare>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "common/total_order.hpp"

namespace total_order_test {

namespace {

namespace total_order = quorvel::total_order;

// The keys order every value as the library's strong order does (the IEEE total order: signed
// NaNs at the ends, -0 below +0), and the inverse gives back the very bits.
template <class Float, class Bits>
void check_order(std::uint32_t seed) {
  using limits = std::numeric_limits<Float>;
  std::vector<Float> values = {Float(0),         -Float(0),          Float(1),          Float(-1),
                               limits::min(),    -limits::min(),     limits::denorm_min(), -limits::denorm_min(),
                               limits::max(),    -limits::max(),     limits::infinity(), -limits::infinity(),
                               limits::quiet_NaN(), -limits::quiet_NaN()};
  std::mt19937_64 rng(seed);
  for (int i = 0; i < 2000; ++i) values.push_back(std::bit_cast<Float>(static_cast<Bits>(rng())));
  for (const Float a : values) {
    ASSERT_EQ(std::bit_cast<Bits>(total_order::from_order_key(total_order::order_key(a))), std::bit_cast<Bits>(a));
    for (std::size_t j = 0; j < values.size(); j += 7) {
      const Float b = values[j];
      ASSERT_EQ(total_order::before(a, b), std::strong_order(a, b) < 0)
          << std::bit_cast<Bits>(a) << " " << std::bit_cast<Bits>(b);
    }
  }
}

TEST(TotalOrder, KeysOrderFloatsAsTheStrongOrder) { check_order<float, std::uint32_t>(3); }

TEST(TotalOrder, KeysOrderDoublesAsTheStrongOrder) { check_order<double, std::uint64_t>(4); }

}  // namespace

}  // namespace total_order_test
