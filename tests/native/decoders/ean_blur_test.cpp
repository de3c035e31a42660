#include "native-core/native.hpp"

#include "native-core/decoders/ean_blur.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "tests/native/decoders/ean_fixture.hpp"

namespace ean_blur_test {

namespace blur = barcode_research_core::ean::blurred;
using namespace ean_fixture;

namespace {

std::string seven_digits(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", double(v));
  return text;
}

std::vector<float> at_level(const Pattern& p, unsigned level) {
  const auto& k = blur::kernels[level];
  return blurred(p, k.w0, k.w1, k.w2);
}

const char* const texts[] = {"4006381333931", "9780201379624", "2468013579247", "0012345678905",
                             "036000291452"};

}  // namespace

TEST(EanBlur, TemplateTable) {
  // Level 0, L, digit 0 (0001101), inner modules 1-5.
  const auto& t = blur::templates[0][0][0];
  const char* const expected[] = {"0.000858093", "0.1332603", "0.8663107", "0.8667397", "0.2660915"};
  for (std::size_t m = 0; m < 5; ++m) EXPECT_EQ(seven_digits(t[m]), expected[m]) << m;
  // Every template lies within [0, 1], and the rounded five-tap kernels sum to one.
  for (const auto& level : blur::templates)
    for (const auto& set : level)
      for (const auto& digit : set)
        for (const float v : digit) EXPECT_TRUE(v >= 0.0f && v <= 1.0f);
  for (const auto& k : blur::kernels)
    EXPECT_NEAR(double(k.w0) + 2.0 * k.w1 + 2.0 * k.w2, 1.0, 1e-7);
}

TEST(EanBlur, GuardFitThresholds) {
  for (unsigned level = 0; level < 3; ++level) {
    const auto model = blur::guard_model(level);
    const auto exact = blur::guard_fit(model, level);
    EXPECT_TRUE(exact.fits);
    EXPECT_EQ(exact.residual, 0.0f);
  }
  const auto model = blur::guard_model(1);
  // One squared residual of 0.039 passes the single-sample test, 0.041 fails it.
  auto one = model;
  one[3] = model[3] + std::sqrt(0.039f);
  const auto near = blur::guard_fit(one, 1);
  EXPECT_TRUE(near.fits);
  EXPECT_NEAR(near.residual, 0.039 / 7, 1e-6);
  one[3] = model[3] + std::sqrt(0.041f);
  EXPECT_FALSE(blur::guard_fit(one, 1).fits);
  // Seven residuals of 0.095 pass each sample but not the mean.
  auto seven = model;
  for (float& v : seven) v -= 0.095f;
  EXPECT_FALSE(blur::guard_fit(seven, 1).fits);
  auto bad = model;
  bad[0] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(blur::guard_fit(bad, 1).fits);
}

TEST(EanBlur, DigitTemplatesFitTheirOwnDigit) {
  for (unsigned level = 0; level < 3; ++level)
    for (unsigned set = 0; set < 3; ++set)
      for (unsigned d = 0; d < 10; ++d) {
        const auto& t = blur::templates[level][set][d];
        const std::array<float, 7> values = {0.5f, t[0], t[1], t[2], t[3], t[4], 0.5f};
        const auto fit = blur::blurred_digit(values, level, set);
        EXPECT_EQ(fit.digit, d);
        EXPECT_EQ(fit.error, 0.0f);
        EXPECT_GT(fit.margin, 0.001f) << level << set << d;
      }
}

TEST(EanBlur, BlurredSymbolsDecodeAtTheirLevel) {
  for (const char* text : texts)
    for (unsigned level = 0; level < 3; ++level) {
      const auto r = blur::decode_blurred(at_level(pattern(text), level));
      ASSERT_EQ(r.status, 1u) << text << " level " << level;
      EXPECT_EQ(r.digits, digits(text));
      EXPECT_EQ(r.sigma, blur::kernels[level].sigma);
      EXPECT_LT(r.error, 1e-10f);
      EXPECT_LT(r.guard_error, 1e-10f);
      EXPECT_GE(r.level_gap, 0.0002f);
      EXPECT_GE(r.parity_margin, 0.0002f);
    }
}

TEST(EanBlur, RefusedInputs) {
  const auto good = at_level(pattern("4006381333931"), 1);
  ASSERT_EQ(blur::decode_blurred(good).status, 1u);
  auto shorter = good;
  shorter.pop_back();
  EXPECT_EQ(blur::decode_blurred(shorter).status, 0u);
  for (const float bad : {1.5f, std::nextafter(1.0f, 2.0f), -0.25f, std::numeric_limits<float>::quiet_NaN()}) {
    auto m = good;
    m[30] = bad;
    EXPECT_EQ(blur::decode_blurred(m).status, 0u) << bad;
  }
  // A valid blurred fit whose check digit is wrong.
  auto p = pattern("4006381333931");
  const auto other = pattern(with_check("400638133394"));
  for (std::size_t i = 85; i < 92; ++i) p[i] = other[i];
  EXPECT_EQ(blur::decode_blurred(at_level(p, 1)).status, 0u);
}

TEST(EanBlur, LevelsTooCloseToChooseAreNotRead) {
  // Between two levels' renderings there is a point where both fit equally well; around
  // it the same digits are not read until one level is 0.0002 better than the other.
  const auto p = pattern("9780201379624");
  const auto a = at_level(p, 0), b = at_level(p, 1);
  auto mix = [&](double t) {
    std::vector<float> m(95);
    for (std::size_t i = 0; i < 95; ++i) m[i] = float((1.0 - t) * a[i] + t * b[i]);
    return blur::decode_blurred(m);
  };
  ASSERT_EQ(mix(0.0).sigma, 0.45f);
  ASSERT_EQ(mix(1.0).sigma, 0.65f);
  double lo = 0.0, hi = 1.0;  // lo chooses level 0, hi does not
  for (int i = 0; i < 40; ++i) {
    const double t = (lo + hi) / 2;
    const auto r = mix(t);
    (r.status == 1 && r.sigma == 0.45f ? lo : hi) = t;
  }
  EXPECT_EQ(mix(hi).status, 0u);
  const auto last = mix(lo);
  ASSERT_EQ(last.status, 1u);
  EXPECT_GE(last.level_gap, 0.0002f);
  EXPECT_LT(last.level_gap, 0.0004f);
  EXPECT_EQ(last.digits, digits("9780201379624"));
}

TEST(EanBlur, AnotherGoodLevelWithOtherDigitsIsNotRead) {
  // Right digit 11, a 0 under the third kernel, looks much like a 9 under the second.
  // Blend the third level's rendering of the symbol with the second level's rendering of
  // it with a 9 there: the third level fits best and reads the symbol, but the second
  // passes every quality test with other digits.
  const auto q = pattern("0012345678905");
  auto p = q;
  const auto nine = pattern("4006381333931");  // right digit 10 is a 9
  for (std::size_t i = 0; i < 7; ++i) p[78 + i] = nine[71 + i];
  const auto b = at_level(q, 2);
  for (const bool other : {false, true}) {
    const auto a = at_level(other ? p : q, 1);
    std::vector<float> m(95);
    for (std::size_t i = 0; i < 95; ++i) m[i] = 0.4f * a[i] + 0.6f * b[i];
    const auto r = blur::decode_blurred(m);
    if (!other) {
      ASSERT_EQ(r.status, 1u);
      EXPECT_EQ(r.sigma, 0.85f);
      EXPECT_EQ(r.digits, digits("0012345678905"));
    } else {
      EXPECT_EQ(r.status, 0u);
      // The second level alone reads a 9 there with a clear margin.
      std::array<float, 7> values{};
      for (std::size_t i = 0; i < 7; ++i) values[i] = m[78 + i];
      const auto fit = blur::blurred_digit(values, 1, 2);
      EXPECT_EQ(fit.digit, 9);
      EXPECT_GE(fit.margin, 0.001f);
    }
  }
}

}  // namespace ean_blur_test
