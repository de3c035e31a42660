#include "native-core/native.hpp"

#include "native-core/decoders/ean.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/native/decoders/ean_fixture.hpp"

namespace ean_test {

namespace ean = barcode_research_core::ean;
using namespace ean_fixture;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float qnan = std::numeric_limits<float>::quiet_NaN();

// One of each leading digit, a UPC-A and symbols with every digit value on both halves.
const char* const texts[] = {"4006381333931", "5901234123457", "9780201379624", "1234567890128",
                             "2468013579247", "3141592653582", "6789012345678", "7501031311309",
                             "8000500310427", "0012345678905", "036000291452"};

// Replaces the modules of digit position k (0-11) by the values given.
void set_digit(std::vector<float>& m, std::size_t k, const std::vector<float>& code) {
  const std::size_t first = k < 6 ? 3 + 7 * k : 50 + 7 * (k - 6);
  for (std::size_t i = 0; i < 7; ++i) m[first + i] = code[i];
}

std::vector<float> modules_of(const std::vector<float>& m, std::size_t k) {
  const std::size_t first = k < 6 ? 3 + 7 * k : 50 + 7 * (k - 6);
  return {m.begin() + long(first), m.begin() + long(first + 7)};
}

}  // namespace

TEST(EanDecode, IdealModulesDecodeExactly) {
  for (const char* text : texts) {
    const auto r = ean::decode(ideal(pattern(text)), 0.1f, 0.02f);
    ASSERT_EQ(r.status, 1u) << text;
    EXPECT_EQ(r.error, 0.0f);
    EXPECT_EQ(r.guard_error, 0.0f);
    EXPECT_EQ(r.margin, 2.0f / 7.0f) << text;
    EXPECT_EQ(r.digits, digits(text)) << text;
  }
  // UPC-A reads as EAN-13 with a leading 0.
  EXPECT_EQ(ean::decode(ideal(pattern("036000291452")), 0.1f, 0.02f).digits[0], 0);
}

TEST(EanDecode, RefusesBadCountsValuesAndThresholds) {
  const auto good = ideal(pattern("4006381333931"));
  auto shorter = good;
  shorter.pop_back();
  auto longer = good;
  longer.push_back(0.0f);
  EXPECT_EQ(ean::decode(shorter, 0.1f, 0.02f).status, 0u);
  EXPECT_EQ(ean::decode(longer, 0.1f, 0.02f).status, 0u);

  for (const float bad : {std::nextafter(1.0f, 2.0f), -0.5f, inf, qnan}) {
    auto m = good;
    m[60] = bad;
    EXPECT_EQ(ean::decode(m, 0.1f, 0.02f).status, 0u) << bad;
  }
  auto negative_zero = good;
  for (float& v : negative_zero)
    if (v == 0.0f) v = -0.0f;
  EXPECT_EQ(ean::decode(negative_zero, 0.1f, 0.02f).status, 1u);

  for (const float bad : {-0.001f, inf, qnan}) {
    EXPECT_EQ(ean::decode(good, bad, 0.02f).status, 0u) << bad;
    EXPECT_EQ(ean::decode(good, 0.1f, bad).status, 0u) << bad;
  }
  EXPECT_EQ(ean::decode(good, 0.0f, -0.0f).status, 1u);
}

TEST(EanDecode, GuardErrorAtTheLimitPasses) {
  auto m = ideal(pattern("5901234123457"));
  m[47] = 0.3f;  // a centre-guard space
  const float d = 0.3f - 0.0f;
  const float guard = d * d / 11.0f;
  const auto at = ean::decode(m, guard, 0.02f);
  ASSERT_EQ(at.status, 1u);
  EXPECT_EQ(at.guard_error, guard);
  EXPECT_EQ(ean::decode(m, std::nextafter(guard, 0.0f), 0.02f).status, 0u);
}

TEST(EanDecode, TiedDigitCodesNeedAZeroMargin) {
  // Right digit 12 (a 7) halfway between its code and the code of 8: both fit equally,
  // the lower digit wins, and the margin is 0.
  const auto seven = modules_of(ideal(pattern("5901234123457")), 11);
  const auto eight = modules_of(ideal(pattern("4006381333948")), 11);
  ASSERT_NE(seven, eight);
  auto m = ideal(pattern("5901234123457"));
  std::vector<float> half(7);
  for (std::size_t i = 0; i < 7; ++i) half[i] = (seven[i] + eight[i]) / 2.0f;
  set_digit(m, 11, half);
  EXPECT_EQ(ean::decode(m, 0.1f, 0.02f).status, 0u);
  const auto r = ean::decode(m, 0.1f, 0.0f);
  ASSERT_EQ(r.status, 1u);
  EXPECT_EQ(r.margin, 0.0f);
  EXPECT_EQ(r.digits, digits("5901234123457"));
}

TEST(EanDecode, TiedParityChoiceIsNotRead) {
  // Leading digit 0 reads every left digit in L. Where leading digit 1 (LLGLGG) reads G,
  // make the modules fit an L and a G code equally well: both parity candidates tie.
  // The L and G codes of a 2 differ in one module, and no other code fits the halfway
  // values as well.
  const std::string text = with_check("001232245678");
  const auto base = ideal(pattern(text));
  const auto other = ideal(pattern(with_check("101232245678")));  // the same digits, 2, 4, 5 in G
  auto m = base;
  for (const std::size_t k : {2u, 4u, 5u}) {
    const auto l = modules_of(base, k), g = modules_of(other, k);
    std::vector<float> half(7);
    for (std::size_t i = 0; i < 7; ++i) half[i] = (l[i] + g[i]) / 2.0f;
    set_digit(m, k, half);
  }
  EXPECT_EQ(ean::decode(m, 0.1f, 0.0f).status, 0u);
  // Where the tie was one digit, it is a one-digit difference: give one position its L
  // code back and leading digit 0 wins.
  set_digit(m, 2, modules_of(base, 2));
  const auto r = ean::decode(m, 0.1f, 0.0f);
  ASSERT_EQ(r.status, 1u);
  EXPECT_EQ(r.digits, digits(text));
}

TEST(EanDecode, WrongCheckDigitIsNotRead) {
  // A valid symbol whose last digit is replaced by the code of another digit.
  auto m = ideal(pattern("4006381333931"));
  const auto other = ideal(pattern(with_check("400638133394")));
  ASSERT_NE(modules_of(m, 11), modules_of(other, 11));
  set_digit(m, 11, modules_of(other, 11));
  EXPECT_EQ(ean::decode(m, 0.1f, 0.02f).status, 0u);
}

}  // namespace ean_test
