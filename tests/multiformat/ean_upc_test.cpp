// EAN/UPC and add-on decoding on hand-built run lists.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "multiformat/linear/decode.hpp"
#include "tests/multiformat/linear_runs.hpp"

namespace ean_upc_test {

namespace {

using namespace barcode_multiformat::linear;
using linear_runs::Modules;

std::vector<Read> reads_of(const std::vector<float>& px, FormatMask formats, bool sweep = false) {
  bool cap = false;
  return decode_impl(px, false, formats, sweep, cap);
}

std::vector<Read> reads_of(const Modules& m, FormatMask formats, bool sweep = false, float unit = 2.0f,
                           float gain = 0.0f) {
  return reads_of(linear_runs::pixels(m, unit, gain), formats, sweep);
}

TEST(EanUpc, ReadsEachSymbolWithItsFormat) {
  struct Case {
    Modules modules;
    FormatMask formats;
    const char* format;
    const char* text;
  };
  const Case cases[] = {
      {linear_runs::ean13("4006381333931"), 0x1, "EAN13", "4006381333931"},
      {linear_runs::ean13("4006381333931"), 0xF, "EAN13", "4006381333931"},
      {linear_runs::ean13("0012345678905"), 0x3, "UPCA", "012345678905"},
      {linear_runs::ean13("0012345678905"), 0x1, "EAN13", "0012345678905"},
      {linear_runs::ean8("96385074"), 0x4, "EAN8", "96385074"},
      {linear_runs::upce("01234565"), 0x8, "UPCE", "01234565"},
      {linear_runs::upce("10123454"), 0x8, "UPCE", "10123454"},
  };
  for (const auto& c : cases) {
    for (const float unit : {1.0f, 2.0f, 2.7f}) {
      const auto reads = reads_of(c.modules, c.formats, false, unit);
      ASSERT_EQ(reads.size(), 1u) << c.text << " unit " << unit;
      EXPECT_EQ(reads[0].format, c.format);
      EXPECT_EQ(reads[0].text, c.text);
      EXPECT_TRUE(reads[0].complete);
      EXPECT_EQ(reads[0].start, 1u);
      EXPECT_EQ(reads[0].end, c.modules.runs.size() - 1);
      EXPECT_FALSE(reads[0].add_on);
      EXPECT_LT(reads[0].error, 0.01f);
    }
  }
}

TEST(EanUpc, FormatBitsDecide) {
  // Only UPC-A requested: an EAN-13 with another first digit yields nothing.
  EXPECT_TRUE(reads_of(linear_runs::ean13("4006381333931"), 0x2).empty());
  // Only EAN-8 requested: no EAN-13 read.
  EXPECT_TRUE(reads_of(linear_runs::ean13("4006381333931"), 0x4).empty());
  // Below 0.65 px per module nothing is decoded.
  EXPECT_TRUE(reads_of(linear_runs::ean13("4006381333931"), 0x1, false, 0.6f).empty());
}

TEST(EanUpc, BarGainIsCompensated) {
  // Bars printed 0.35 modules wider on every bar, guards included.
  const auto reads = reads_of(linear_runs::ean13("4006381333931"), 0x1, false, 3.0f, 0.35f * 3.0f);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].text, "4006381333931");
}

// The guards look clean but every digit's bars are half a module wide too.
std::vector<float> swollen_digits(const Modules& m, std::size_t digit_runs_from, std::size_t digit_runs_to,
                                  std::size_t middle) {
  auto px = linear_runs::pixels(m, 4.0f);
  for (std::size_t i = digit_runs_from; i < digit_runs_to; ++i) {
    if (i >= middle && i < middle + 5) continue;
    const bool dark = i % 2 == 1;
    px[i] += dark ? 2.0f : -2.0f;
  }
  return px;
}

TEST(EanUpc, OnlyEan8TriesTheExtraGains) {
  auto ean8 = swollen_digits(linear_runs::ean8("96385074"), 4, 41, 20);
  const auto reads = reads_of(ean8, 0x4);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].text, "96385074");
  auto ean13 = swollen_digits(linear_runs::ean13("4006381333931"), 4, 57, 28);
  EXPECT_TRUE(reads_of(ean13, 0x1).empty());
}

TEST(EanUpc, AmbiguousDigitFailsTheSymbol) {
  // A right-half digit whose widths 1, 3.5, 1, 1.5 fit 3 (1 4 1 1) and 7 (1 3 1 2) equally
  // well: without a margin between best and second best the whole symbol is rejected.
  auto m = linear_runs::ean13("4006381333931");
  auto px = linear_runs::pixels(m, 3.0f);
  const std::size_t d = 1 + 3 + 24 + 5;  // first right-half digit
  px[d] = 3.0f;
  px[d + 1] = 10.5f;
  px[d + 2] = 3.0f;
  px[d + 3] = 4.5f;
  EXPECT_TRUE(reads_of(px, 0x1).empty());
}

TEST(EanUpc, Addons) {
  for (const char* add : {"12", "12345"}) {
    auto m = linear_runs::ean13("4006381333931");
    linear_runs::addon(m, add);
    auto reads = reads_of(m, 0x1 | 0x8000);
    ASSERT_EQ(reads.size(), 1u) << add;
    ASSERT_TRUE(reads[0].add_on);
    EXPECT_EQ(*reads[0].add_on, add);
    EXPECT_EQ(reads[0].end, 60u);  // the add-on is not part of the symbol's runs
    // Without the add-on bits the add-on is ignored.
    reads = reads_of(m, 0x1);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_FALSE(reads[0].add_on);
    // EAN-8 and UPC-E take add-ons too.
    auto e8 = linear_runs::ean8("96385074");
    linear_runs::addon(e8, add);
    reads = reads_of(e8, 0x4 | 0x10000);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].add_on.value_or(""), add);
    auto ue = linear_runs::upce("01234565");
    linear_runs::addon(ue, add);
    reads = reads_of(ue, 0x8 | 0x8000);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].add_on.value_or(""), add);
  }
}

TEST(EanUpc, AddonRequired) {
  const auto plain = linear_runs::ean13("4006381333931");
  // Look for add-ons: the symbol is still read.
  auto reads = reads_of(plain, 0x1 | 0x8000);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_FALSE(reads[0].add_on);
  // Require them: nothing, or an incomplete read in the sweep.
  EXPECT_TRUE(reads_of(plain, 0x1 | 0x18000).empty());
  reads = reads_of(plain, 0x1 | 0x18000, true);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_FALSE(reads[0].complete);
  EXPECT_EQ(reads[0].format, "EAN13");
}

TEST(EanUpc, AddonGapLimits) {
  // Gaps in modules: 4 and 30 are searched, 31 not; below 4 the symbol lacks its quiet zone.
  for (const auto& [gap, found] : {std::pair{4.0f, true}, {30.0f, true}, {31.0f, false}}) {
    auto m = linear_runs::ean13("4006381333931");
    linear_runs::addon(m, "12345");
    auto px = linear_runs::pixels(m, 2.0f);
    px[60] = gap * 2.0f;
    const auto reads = reads_of(px, 0x1 | 0x8000);
    ASSERT_EQ(reads.size(), 1u) << gap;
    EXPECT_EQ(reads[0].add_on.has_value(), found) << gap;
  }
  auto m = linear_runs::ean13("4006381333931");
  linear_runs::addon(m, "12345");
  auto px = linear_runs::pixels(m, 2.0f);
  px[60] = 3.9f * 2.0f;
  EXPECT_TRUE(reads_of(px, 0x1 | 0x8000).empty());
}

TEST(EanUpc, AddonParityMustMatch) {
  auto m = linear_runs::ean13("4006381333931");
  linear_runs::addon(m, "12");
  // Swap the second add-on digit to its other parity set: parity no longer equals value mod 4.
  auto px = linear_runs::pixels(m, 2.0f);
  const std::size_t d2 = 60 + 4 + 6;
  std::swap(px[d2], px[d2 + 3]);
  std::swap(px[d2 + 1], px[d2 + 2]);
  const auto reads = reads_of(px, 0x1 | 0x8000);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_FALSE(reads[0].add_on);
}

TEST(EanUpc, CheckDigitFailures) {
  // EAN-8 with a wrong check digit: incomplete in the sweep only.
  const auto bad8 = linear_runs::ean8("96385075");
  EXPECT_TRUE(reads_of(bad8, 0x4).empty());
  auto reads = reads_of(bad8, 0x4, true);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].format, "EAN8");
  EXPECT_FALSE(reads[0].complete);
  // UPC-E whose parity names the wrong check digit: incomplete only when a quiet run of
  // at least 7 modules follows.
  const auto bad_e = linear_runs::upce("01234564");
  EXPECT_TRUE(reads_of(bad_e, 0x8).empty());
  reads = reads_of(bad_e, 0x8, true);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].format, "UPCE");
  EXPECT_FALSE(reads[0].complete);
  auto tight = bad_e;
  tight.runs.back() = 6;
  tight.add({1, 10});
  EXPECT_TRUE(reads_of(tight, 0x8, true).empty());
}

// EAN-8 and UPC-E need quiet zones of six modules on both sides (seven in the standard, one
// left for bars imaged wide or thin); spaces inside a symbol are at most four. EAN-13 keeps
// its four.
TEST(EanUpc, ShortSymbolQuietZones) {
  struct Case {
    Modules (*make)(std::string_view, int);
    const char* text;
    FormatMask formats;
  };
  const Case cases[] = {{linear_runs::upce, "01234565", 0x8},
                        {linear_runs::ean8, "96385074", 0x4},
                        {linear_runs::ean13, "4006381333931", 0x1}};
  for (const auto& c : cases) {
    for (const int quiet : {4, 5, 6}) {
      const bool read = quiet >= 6 || c.formats == 0x1;
      // Both sides narrow, then each side alone.
      auto both = c.make(c.text, quiet);
      both.add({1, 10});
      both.runs.insert(both.runs.begin(), {10, 1});
      auto before = c.make(c.text, 10);
      before.runs.front() = quiet;
      before.runs.insert(before.runs.begin(), {10, 1});
      auto after = c.make(c.text, 10);
      after.runs.back() = quiet;
      after.add({1, 10});
      for (const auto* m : {&both, &before, &after}) {
        const auto reads = reads_of(*m, c.formats);
        EXPECT_EQ(reads.size(), read ? 1u : 0u) << c.text << " quiet " << quiet;
        if (read && !reads.empty()) {
          EXPECT_EQ(reads[0].text, c.text);
        }
      }
    }
  }
  // The left half of this EAN-13 with its middle guard and the first bar of its right half
  // is a UPC-E with a correct check digit, followed by a space of four modules.
  const auto ean13 = linear_runs::ean13("6290736300510");
  EXPECT_TRUE(reads_of(ean13, 0x8 | 0x8000).empty());
  EXPECT_TRUE(reads_of(ean13, 0x8 | 0x8000, true).empty());
  const auto reads = reads_of(ean13, 0xF | 0x8000);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].text, "6290736300510");
  // Short symbols with an add-on at the smallest gap keep both.
  for (const auto& c : {cases[0], cases[1]}) {
    auto m = c.make(c.text, 10);
    linear_runs::addon(m, "12345", 7);
    const auto with = reads_of(m, c.formats | 0x10000);
    ASSERT_EQ(with.size(), 1u) << c.text;
    EXPECT_EQ(with[0].add_on.value_or(""), "12345");
  }
}

TEST(EanUpc, ExpandUpce) {
  const std::vector<std::uint8_t> in = {0, 1, 2, 3, 4, 5, 6, 5};
  EXPECT_EQ(expand_upce(in), (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 0, 0, 0, 0, 6, 5}));
  const std::vector<std::uint8_t> d1 = {0, 1, 2, 3, 4, 5, 1, 5};
  EXPECT_EQ(expand_upce(d1), (std::vector<std::uint8_t>{0, 1, 2, 1, 0, 0, 0, 0, 3, 4, 5, 5}));
  const std::vector<std::uint8_t> d3 = {0, 1, 2, 3, 4, 5, 3, 5};
  EXPECT_EQ(expand_upce(d3), (std::vector<std::uint8_t>{0, 1, 2, 3, 0, 0, 0, 0, 0, 4, 5, 5}));
  const std::vector<std::uint8_t> d4 = {0, 1, 2, 3, 4, 5, 4, 5};
  EXPECT_EQ(expand_upce(d4), (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 0, 0, 0, 0, 0, 5, 5}));
  const std::vector<std::uint8_t> seven = {0, 1, 2, 3, 4, 5, 6};
  EXPECT_TRUE(expand_upce(seven).empty());
}

TEST(EanUpc, DigitClassification) {
  const std::vector<float> three = {2, 8, 2, 2};  // 1 4 1 1 at 2 px per module
  auto d = digit(three, false, 0.0f);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->digit, 3);
  EXPECT_EQ(d->error, 0.0f);
  // As a G digit the same widths are 1 1 4 1 reversed: no G digit is 1 4 1 1.
  EXPECT_FALSE(digit(three, true, 0.0f) && digit(three, true, 0.0f)->digit == 3);
  // Bars (runs 1 and 3) swollen by 0.3 modules, compensated with gain -0.3.
  const std::vector<float> swollen = {2 - 0.6f, 8 + 0.6f, 2 - 0.6f, 2 + 0.6f};
  d = digit(swollen, false, -0.3f);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->digit, 3);
  EXPECT_LT(d->error, 1e-5f);
  EXPECT_FALSE(digit(std::vector<float>{2, 8, 2}, false, 0.0f));
}

}  // namespace

}  // namespace ean_upc_test
