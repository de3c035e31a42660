// ITF and Codabar on run lists built from zint symbols.
#include <gtest/gtest.h>
#include <zint.h>

#include <string>
#include <vector>

#include "multiformat/linear/decode.hpp"
#include "multiformat/linear/decoders.hpp"
#include "tests/multiformat/linear_zint.hpp"

namespace itf_codabar_test {

namespace {

using namespace barcode_multiformat::linear;

std::vector<Read> read(const std::vector<float>& runs, FormatMask formats, bool* cap_out = nullptr) {
  bool cap = false;
  auto reads = decode_impl(runs, false, formats, false, cap);
  if (cap_out) *cap_out = cap;
  return reads;
}

constexpr auto lin_itf = &barcode_multiformat::linear::itf;

std::vector<float> itf(const std::string& digits, float unit = 2.0f, float quiet = 10.0f) {
  return linear_zint::in_quiet(linear_zint::symbol_runs(BARCODE_C25INTER, digits), unit, quiet);
}

TEST(Itf, LengthLimits) {
  EXPECT_TRUE(read(itf("12"), 0x40).empty());  // the stop is only looked for after 4 digits
  auto reads = read(itf("1234"), 0x40);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].text, "1234");
  EXPECT_EQ(reads[0].format, "ITF");
  reads = read(itf("12345670"), 0x40);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].text, "12345670");
  EXPECT_EQ(reads[0].end, 1u + 4 + 10 * 4 + 3);
  // 78 digits read; 80 set the cap flag.
  std::string digits;
  for (int i = 0; i < 80; ++i) digits.push_back(static_cast<char>('0' + i % 10));
  bool cap = false;
  reads = read(itf(digits.substr(0, 78), 1.0f), 0x40, &cap);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].text, digits.substr(0, 78));
  EXPECT_FALSE(cap);
  EXPECT_TRUE(read(itf(digits, 1.0f), 0x40, &cap).empty());
  EXPECT_TRUE(cap);
}

TEST(Itf, StopAndQuietZones) {
  // A stop whose wide bar is 2.5 narrow widths still fits.
  auto px = itf("1234");
  px[px.size() - 4] = 5.0f;
  EXPECT_EQ(read(px, 0x40).size(), 1u);
  // Quiet zones of 7 narrow widths; 6.9 is too little inside the list.
  std::vector<float> inner = itf("1234", 2.0f, 7.0f);
  inner.insert(inner.begin(), {20.0f, 2.0f});
  inner.insert(inner.end(), {2.0f, 20.0f});
  EXPECT_EQ(read(inner, 0x40).size(), 1u);
  inner[2] = 6.9f * 2.0f;
  EXPECT_TRUE(read(inner, 0x40).empty());
  // As the first run of the list half a narrow width suffices.
  EXPECT_EQ(read(itf("1234", 2.0f, 0.5f), 0x40).size(), 1u);
}

// Asked for quiet zones of four narrow widths (as a read is checked across the print beside
// it), five do; a wide space of three inside the symbol still does not end it.
TEST(Itf, NarrowerQuietZones) {
  std::vector<float> runs = itf("12345678", 2.0f, 5.0f);
  runs.insert(runs.begin(), {20.0f, 2.0f});
  runs.insert(runs.end(), {2.0f, 20.0f});
  bool cap = false;
  EXPECT_FALSE(lin_itf(runs, 3, cap, 7.0f));
  const auto read = lin_itf(runs, 3, cap, 4.0f);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, "12345678");
  EXPECT_EQ(read->end, runs.size() - 3);
}

std::vector<float> codabar(const std::string& data, float unit = 2.0f) {
  return linear_zint::in_quiet(linear_zint::symbol_runs(BARCODE_CODABAR, data), unit);
}

TEST(Codabar, StartStopAndData) {
  auto reads = read(codabar("A123B"), 0x80);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].text, "123");
  EXPECT_EQ(reads[0].format, "Codabar");
  EXPECT_EQ(reads[0].end, 1u + 8 * 5 - 1);
  EXPECT_TRUE(read(codabar("A12B"), 0x80).empty());
  reads = read(codabar("C-$:/.+9D"), 0x80);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].text, "-$:/.+9");
}

TEST(Codabar, WideToNarrowRatio) {
  // Wide spaces of 3 narrow widths and wide bars of 4.2: every character still fits its
  // pattern, but the symbol's wide bars are too wide for its narrow ones; at 4.0 it reads.
  const auto runs = linear_zint::symbol_runs(BARCODE_CODABAR, "A123B");
  for (const auto& [bar, readable] : {std::pair{8.4f, false}, {8.0f, true}}) {
    auto px = linear_zint::in_quiet(runs, 2.0f);
    for (std::size_t i = 1; i + 1 < px.size(); ++i) {
      if (px[i] < 3.0f) continue;
      px[i] = i % 2 == 1 ? bar : 6.0f;
    }
    for (std::size_t at = 1; at < px.size() - 7; at += 8)
      EXPECT_TRUE(codabar_one(std::span(px).subspan(at))) << at;
    EXPECT_EQ(read(px, 0x80).size(), readable ? 1u : 0u) << bar;
  }
}

TEST(Codabar, OneCharacter) {
  // Digit 0: the last two of seven elements wide.
  const std::vector<float> zero = {2, 2, 2, 2, 2, 5, 5};
  auto c = codabar_one(zero);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->value, 0u);
  // Three wide elements: ":" (wide at 0, 4, 6).
  const std::vector<float> colon = {5, 2, 2, 2, 5, 2, 5};
  c = codabar_one(colon);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->value, 12u);
  EXPECT_FALSE(codabar_one(std::vector<float>{2, 2, 2, 2, 2, 5}));
}

}  // namespace

}  // namespace itf_codabar_test
