#include "native-core/native.hpp"

#include "native-core/decoders/run_ean.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/native/decoders/ean_fixture.hpp"

namespace run_ean_test {

namespace run_ean = barcode_research_core::run_ean;
using namespace ean_fixture;

namespace {

// The 59 element widths of a module pattern, `module` units per module.
std::vector<float> widths(const Pattern& p, float module) {
  std::vector<float> w;
  std::size_t run = 1;
  for (std::size_t i = 1; i <= p.size(); ++i) {
    if (i < p.size() && p[i] == p[i - 1]) {
      ++run;
      continue;
    }
    w.push_back(float(run) * module);
    run = 1;
  }
  EXPECT_EQ(w.size(), 59u);
  return w;
}

std::vector<float> biased(std::vector<float> w, float bias) {
  for (std::size_t i = 0; i < w.size(); ++i) w[i] += i % 2 == 0 ? bias : -bias;
  return w;
}

const char* const texts[] = {"4006381333931", "9780201379624", "2468013579247", "0012345678905",
                             "3141592653582", "036000291452"};

}  // namespace

TEST(RunEan, DigitFromErrors) {
  // All-zero errors: every digit ties, the lowest wins with margin 0.
  const run_ean::ErrorMatrix zero{};
  const auto z = run_ean::digit_from_errors(zero, 'L');
  EXPECT_EQ(z.digit, 0);
  EXPECT_EQ(z.margin, 0.0f);
  // Exact widths: 1 1 3 2 is a 4 in L and R, its reverse 2 3 1 1 a 4 in G.
  auto matrix = [](std::array<int, 4> w) {
    run_ean::ErrorMatrix e{};
    for (unsigned j = 0; j < 4; ++j)
      for (unsigned m = 1; m <= 4; ++m) e[4 * j + m - 1] = float((w[j] - int(m)) * (w[j] - int(m)));
    return e;
  };
  const auto l4 = run_ean::digit_from_errors(matrix({1, 1, 3, 2}), 'L');
  EXPECT_EQ(l4.digit, 4);
  EXPECT_EQ(l4.error, 0.0f);
  EXPECT_EQ(l4.margin, 0.5f);
  EXPECT_EQ(run_ean::digit_from_errors(matrix({1, 1, 3, 2}), 'R').digit, 4);
  EXPECT_EQ(run_ean::digit_from_errors(matrix({2, 3, 1, 1}), 'G').digit, 4);
  // Any other letter reads R: 1 1 3 2 is no G code.
  EXPECT_NE(run_ean::digit_from_errors(matrix({1, 1, 3, 2}), 'G').error, 0.0f);
  EXPECT_EQ(run_ean::digit_from_errors(matrix({1, 1, 3, 2}), 'x').digit, 4);
  EXPECT_EQ(run_ean::digit_from_errors(matrix({1, 1, 3, 2}), 'x').error, 0.0f);
}

TEST(RunEan, IdealWidthsDecode) {
  for (const char* text : texts)
    for (const float module : {0.875f, 1.0f, 2.0f, 3.5f}) {
      const auto w = widths(pattern(text), module);
      const auto r = run_ean::decode_visual_evidence(w);
      ASSERT_TRUE(r) << text << " " << module;
      EXPECT_EQ(r->digits, digits(text));
      EXPECT_EQ(r->error, 0.0f);
      EXPECT_EQ(r->margin, 0.5f);
      EXPECT_FALSE(run_ean::guard_bias_widths(w)) << text;  // nothing to correct
    }
  // The check digit is the caller's test.
  auto p = pattern("4006381333931");
  const auto other = pattern(with_check("400638133394"));
  for (std::size_t i = 85; i < 92; ++i) p[i] = other[i];
  const auto r = run_ean::decode_visual_evidence(widths(p, 2.0f));
  ASSERT_TRUE(r);
  EXPECT_NE(r->digits, digits("4006381333931"));
}

TEST(RunEan, RefusedWidths) {
  const auto good = widths(pattern("9780201379624"), 2.0f);
  auto shorter = good;
  shorter.pop_back();
  auto longer = good;
  longer.push_back(2.0f);
  for (const auto* w : {&shorter, &longer}) {
    EXPECT_FALSE(run_ean::decode_visual_evidence(*w));
    EXPECT_FALSE(run_ean::guard_bias_widths(*w));
  }
  for (const float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    auto w = good;
    w[40] = bad;
    EXPECT_FALSE(run_ean::decode_visual_evidence(w)) << bad;
    EXPECT_FALSE(run_ean::guard_bias_widths(w)) << bad;
  }
  // Module estimate 0.79.
  EXPECT_FALSE(run_ean::decode_visual_evidence(widths(pattern("9780201379624"), 0.79f)));
  EXPECT_FALSE(run_ean::guard_bias_widths(biased(widths(pattern("9780201379624"), 0.79f), 0.15f)));
  // A guard element of 1.66 modules (the sum grows, so aim a little higher).
  auto wide = good;
  wide[29] = 2.0f * 1.7f;
  EXPECT_FALSE(run_ean::decode_visual_evidence(wide));
  // One element of a digit 4.7 times the digit's module.
  auto stretched = widths(pattern("9780201379624"), 2.0f);
  const float sum = stretched[12] + stretched[13] + stretched[14] + stretched[15];
  stretched[13] = 4.7f * (sum - stretched[13]) / (7.0f - 4.7f);
  EXPECT_FALSE(run_ean::decode_visual_evidence(stretched));
}

TEST(RunEan, TiedParityIsNotRead) {
  // Left digits 2, 4 and 5 (all 2s) halfway between their L and G widths: leading digits
  // 0 and 1 fit equally. Giving one of them its L widths back breaks the tie.
  const auto l = widths(pattern(with_check("001232245678")), 2.0f);
  const auto g = widths(pattern(with_check("101232245678")), 2.0f);
  auto w = l;
  for (const std::size_t k : {2u, 4u, 5u})
    for (std::size_t j = 0; j < 4; ++j) w[3 + 4 * k + j] = (l[3 + 4 * k + j] + g[3 + 4 * k + j]) / 2.0f;
  EXPECT_FALSE(run_ean::decode_visual_evidence(w));
  for (std::size_t j = 0; j < 4; ++j) w[3 + 4 * 2 + j] = l[3 + 4 * 2 + j];
  EXPECT_TRUE(run_ean::decode_visual_evidence(w));
}

TEST(RunEan, GuardBiasIsTakenOut) {
  // Bars wider and spaces narrower (or the reverse) by 0.2 module: corrected globally.
  for (const char* text : texts)
    for (const float module : {1.0f, 2.5f})
      for (const float bias : {0.2f, -0.2f}) {
        const auto ideal = widths(pattern(text), module);
        const auto w = biased(ideal, bias * module);
        const auto c = run_ean::guard_bias_widths(w);
        ASSERT_TRUE(c) << text;
        for (std::size_t i = 0; i < ideal.size(); ++i) EXPECT_NEAR((*c)[i], ideal[i], 1e-4f * module) << i;
        const auto r = run_ean::decode_visual_evidence(*c);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->digits, digits(text));
      }
}

TEST(RunEan, LocalGuardBiasIsInterpolated) {
  // A bias running from -0.3 to +0.3 modules along the symbol: no single correction fits
  // (its median is 0), so each element gets the bias interpolated between the guards.
  const auto ideal = widths(pattern("9780201379624"), 2.0f);
  std::vector<float> w = ideal, centres(59);
  float at = 0.0f;
  for (std::size_t i = 0; i < 59; ++i) {
    centres[i] = at + ideal[i] / 2.0f;
    at += ideal[i];
    const float bias = -0.6f + 1.2f * centres[i] / 190.0f;
    w[i] += i % 2 == 0 ? bias : -bias;
  }
  const auto c = run_ean::guard_bias_widths(w);
  ASSERT_TRUE(c);
  // Between the first and the last guard's mean centre the bias is linear, so the ideal
  // widths come back.
  const float first = (centres[0] + centres[1] + centres[2]) / 3.0f;
  const float last = (centres[56] + centres[57] + centres[58]) / 3.0f;
  for (std::size_t i = 0; i < 59; ++i)
    if (centres[i] >= first && centres[i] <= last) {
      EXPECT_NEAR((*c)[i], ideal[i], 1e-3f) << i;
    }
  // Before the start guard's position: the start guard's own bias.
  const float start_bias = ((w[0] + w[2]) / 2.0f - w[1]) / 2.0f;
  EXPECT_EQ((*c)[0], w[0] - start_bias);
  const float end_bias = ((w[56] + w[58]) / 2.0f - w[57]) / 2.0f;
  EXPECT_EQ((*c)[58], w[58] - end_bias);
  const auto r = run_ean::decode_visual_evidence(*c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->digits, digits("9780201379624"));
}

}  // namespace run_ean_test
