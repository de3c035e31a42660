// The fit of a text's rendered EAN-13 pattern against rows of gray values: the residual of
// exact, reversed, inverted, flat and wrong-digit rows.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "native-core/decoders/ean_encode.hpp"
#include "native-core/region/pattern_residual.hpp"

namespace pattern_residual_test {

namespace {

namespace native = ::QUORVEL_NATIVE_NS;
namespace ean = native::ean;
using native::frame::pattern_residual;
using native::frame::template_row_length;
using Row = std::array<double, template_row_length>;

constexpr ean::Digits text_5123 = {5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2};
constexpr ean::Digits text_4006 = {4, 0, 0, 6, 3, 8, 1, 3, 3, 3, 9, 3, 1};

// The pattern sampled at 384 evenly spaced points (nearest module), dark = `dark`, light =
// `light`, read backwards when asked.
Row rendered(const ean::Digits& digits, double dark = 255.0, double light = 0.0,
             bool reversed = false) {
  const ean::Pattern p = ean::encode(digits);
  Row row{};
  for (std::size_t v = 0; v < row.size(); ++v) {
    const std::size_t m = (2 * v + 1) * ean::module_count / (2 * row.size());
    const float bar = p[reversed ? ean::module_count - 1 - m : m];
    row[v] = bar != 0.0f ? dark : light;
  }
  return row;
}

TEST(PatternResidual, AnExactRowFitsItsOwnTextBestAndReadsEitherWay) {
  for (const ean::Digits& text : {text_5123, text_4006}) {
    const double own = pattern_residual(rendered(text), text);
    // Near 0: only the quantisation of 95 modules onto 384 samples is left unexplained.
    EXPECT_LT(own, 0.05);
    EXPECT_GE(own, 0.0);
    EXPECT_LT(pattern_residual(rendered(text, 255, 0, true), text), 0.05);
    // One digit changed (a right-half digit, so the parity stays).
    ean::Digits other = text;
    other[9] = static_cast<std::uint8_t>((other[9] + 1) % 10);
    const double wrong = pattern_residual(rendered(text), other);
    EXPECT_GT(wrong, own + 0.04);
    EXPECT_TRUE(std::isfinite(wrong));
    // Gray levels in between fit just as well: the residual is a correlation.
    EXPECT_NEAR(pattern_residual(rendered(text, 200, 40), text), own, 1e-9);
  }
}

TEST(PatternResidual, NothingFitsAnInvertedAFlatOrAQuietRowOrADigitAboveNine) {
  const double inf = std::numeric_limits<double>::infinity();
  // The inverted pattern: every forward model correlates negatively; of the reversed ones
  // a few shifted models keep a weak positive correlation, which explains almost nothing.
  for (const ean::Digits& text : {text_5123, text_4006})
    EXPECT_GT(pattern_residual(rendered(text, 0, 255), text), 0.9);
  Row flat{};
  flat.fill(128.0);
  EXPECT_EQ(pattern_residual(flat, text_4006), inf);
  ean::Digits ten = text_4006;
  for (std::size_t k : {0u, 6u, 12u}) {
    ten = text_4006;
    ten[k] = 10;
    EXPECT_EQ(pattern_residual(rendered(text_4006), ten), inf) << "digit " << k;
  }
  // Centred energy at the threshold: half the samples at +4, half at -4 about the mean give
  // exactly 384 x 16 = 6,144, which is evaluated (one of the two reading directions
  // correlates positively with a step); a hair less is not.
  Row at_threshold{};
  for (std::size_t v = 0; v < at_threshold.size(); ++v)
    at_threshold[v] = v < template_row_length / 2 ? 104.0 : 96.0;  // energy 384 * 16 = 6,144
  EXPECT_TRUE(std::isfinite(pattern_residual(at_threshold, text_4006)));
  Row below = at_threshold;
  for (double& v : below) v = v > 100.0 ? 100.0 + 3.9999 : 100.0 - 3.9999;
  EXPECT_EQ(pattern_residual(below, text_4006), inf);
}

}  // namespace

}  // namespace pattern_residual_test
