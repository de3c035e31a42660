// The ideal module pattern of an EAN-13 text: the guards, the parity of the first digit and
// the codes of both halves.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "native-core/decoders/ean_encode.hpp"

namespace ean_encode_test {

namespace {

namespace ean = ::QUORVEL_NATIVE_NS::ean;

constexpr ean::Digits text_5123 = {5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2};

TEST(EanEncode, GuardsAndTheParityOfTheFirstDigit) {
  const ean::Pattern p = ean::encode(text_5123);
  const auto modules = [&](std::size_t from, std::size_t n) {
    std::vector<int> out;
    for (std::size_t i = from; i < from + n; ++i) out.push_back(static_cast<int>(p[i]));
    return out;
  };
  EXPECT_EQ(modules(0, 3), (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(modules(45, 5), (std::vector<int>{0, 1, 0, 1, 0}));
  EXPECT_EQ(modules(92, 3), (std::vector<int>{1, 0, 1}));
  // First digit 5: LGGLLG over the left digits 1 2 3 4 5 6. The 1 is an L code, the 2 and
  // the 3 G codes (the R code read backwards: 2 is R 1101100, G 0011011), the 4 an L code,
  // the 6 a G code again.
  EXPECT_EQ(modules(3, 7), (std::vector<int>{0, 0, 1, 1, 0, 0, 1}));
  EXPECT_EQ(modules(10, 7), (std::vector<int>{0, 0, 1, 1, 0, 1, 1}));
  EXPECT_EQ(modules(17, 7), (std::vector<int>{0, 1, 0, 0, 0, 0, 1}));
  EXPECT_EQ(modules(24, 7), (std::vector<int>{0, 1, 0, 0, 0, 1, 1}));
  EXPECT_EQ(modules(38, 7), (std::vector<int>{0, 0, 0, 0, 1, 0, 1}));
  // Right half: R codes, the complement of L (digit 7: L 0111011, R 1000100).
  EXPECT_EQ(modules(50, 7), (std::vector<int>{1, 0, 0, 0, 1, 0, 0}));
  // Every digit code holds two bars; with the guards that is 30 bars of 1 to 4 modules.
  int bars = 0;
  for (std::size_t i = 0; i < p.size(); ++i) bars += p[i] != 0.0f && (i == 0 || p[i - 1] == 0.0f);
  EXPECT_EQ(bars, 30);
}

}  // namespace

}  // namespace ean_encode_test
