// Code 39 and Code 93 on run lists built from zint symbols.
#include <gtest/gtest.h>
#include <zint.h>

#include <string>
#include <vector>

#include "multiformat/linear/decode.hpp"
#include "multiformat/linear/decoders.hpp"
#include "tests/multiformat/linear_zint.hpp"

namespace code39_93_test {

namespace {

using namespace barcode_multiformat::linear;

std::vector<Read> read(const std::vector<float>& runs, FormatMask formats, bool sweep = false, bool first_dark = false) {
  bool cap = false;
  return decode_impl(runs, first_dark, formats, sweep, cap);
}

std::vector<float> code39(const std::string& data, float unit = 3.0f) {
  return linear_zint::in_quiet(linear_zint::symbol_runs(BARCODE_CODE39, data), unit);
}

TEST(Code39, PlainTextOfTwoOrMoreCharacters) {
  auto reads = read(code39("AB"), 0x20);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].text, "AB");
  EXPECT_EQ(reads[0].format, "Code39");
  EXPECT_EQ(reads[0].end, 1u + 4 * 10 - 1);
  EXPECT_TRUE(read(code39("A"), 0x20).empty());
  // No full-ASCII pairs and no check character: +A stays two characters.
  reads = read(code39("+A$%"), 0x20);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].text, "+A$%");
  reads = read(code39("CODE-39 ./"), 0x20);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].text, "CODE-39 ./");
}

TEST(Code39, SwollenBarsReadWithTheGainAttempt) {
  // Bars printed half a narrow element wider (spaces as much narrower).
  auto px = code39("AB", 4.0f);
  for (std::size_t i = 1; i + 1 < px.size(); ++i) px[i] += (i % 2 == 1) ? 2.0f : -2.0f;
  bool cap = false;
  EXPECT_FALSE(code39_with_gain(px, 1, cap, 0.0f));
  const auto reads = read(px, 0x20);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].text, "AB");
}

TEST(Code39, InterCharacterGap) {
  for (const auto& [gap, readable] : {std::pair{3.0f, true}, {3.5f, false}}) {
    auto px = code39("AB", 2.0f);
    px[1 + 19] = gap * 2.0f;  // the gap after the first data character
    EXPECT_EQ(read(px, 0x20).size(), readable ? 1u : 0u) << gap;
  }
}

TEST(Code39, StartZeroNeedsNoQuietZone) {
  auto px = code39("AB");
  px.erase(px.begin());  // the list starts with the first bar
  const auto reads = read(px, 0x20, false, true);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].start, 0u);
  EXPECT_EQ(reads[0].text, "AB");
}

TEST(Code39, LengthCap) {
  // 128 data characters are abandoned and set the cap flag; 127 still read.
  for (const auto& [length, capped] : {std::pair{127u, false}, {128u, true}}) {
    auto runs = linear_zint::symbol_runs(BARCODE_CODE39, "AB");
    const std::vector<int> a(runs.widths.begin() + 10, runs.widths.begin() + 20);  // "A" and its gap
    std::vector<int> widths(runs.widths.begin(), runs.widths.begin() + 10);
    for (unsigned i = 0; i < length; ++i) widths.insert(widths.end(), a.begin(), a.end());
    widths.insert(widths.end(), runs.widths.end() - 9, runs.widths.end());
    runs.widths = widths;
    bool cap = false;
    const auto reads = decode_impl(linear_zint::in_quiet(runs, 1.0f), false, 0x20, false, cap);
    EXPECT_EQ(cap, capped) << length;
    EXPECT_EQ(reads.size(), capped ? 0u : 1u) << length;
  }
}

// Code 93 characters by value, taken from zint symbols.
const char code93_chars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";

std::vector<int> code93_char(int v) {
  static const char* shifted[4] = {"\x01", "\x1B", "!", "a"};  // ($)A, (%)A, (/)A, (+)A
  const std::string data = v < 43 ? std::string(1, code93_chars[v]) : std::string(shifted[v - 43]);
  const auto r = linear_zint::symbol_runs(BARCODE_CODE93, data);
  return std::vector<int>(r.widths.begin() + 6, r.widths.begin() + 12);
}

// Start, the values, the C and K check characters (K shifted by k_offset), stop and
// termination bar.
linear_zint::Runs code93_symbol(const std::vector<int>& values, int k_offset = 0) {
  const auto a = linear_zint::symbol_runs(BARCODE_CODE93, "A");
  std::vector<int> all = values;
  int c = 0, k = 0;
  for (std::size_t i = 0; i < values.size(); ++i) c += values[i] * static_cast<int>((values.size() - 1 - i) % 20 + 1);
  all.push_back(c % 47);
  for (std::size_t i = 0; i < all.size(); ++i) k += all[i] * static_cast<int>((all.size() - 1 - i) % 15 + 1);
  all.push_back((k + k_offset) % 47);
  linear_zint::Runs out;
  out.widths.assign(a.widths.begin(), a.widths.begin() + 6);
  for (const int v : all) {
    const auto w = code93_char(v);
    out.widths.insert(out.widths.end(), w.begin(), w.end());
  }
  out.widths.insert(out.widths.end(), a.widths.end() - 7, a.widths.end());
  return out;
}

TEST(Code93, FullAsciiText) {
  auto reads = read(linear_zint::in_quiet(linear_zint::symbol_runs(BARCODE_CODE93, "Code93 lower"), 2.0f), 0x100);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].text, "Code93 lower");
  EXPECT_EQ(reads[0].format, "Code93");
  // Full-ASCII shift pairs: (+)A = a, ($)A = 0x01, (%)U = 0x00, (%)Z = 0x7F, (/)Z = ':'.
  reads = read(linear_zint::in_quiet(code93_symbol({46, 10, 43, 10, 44, 30, 44, 35, 45, 35}), 2.0f), 0x100);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].text, std::string("a\x01", 2) + std::string(1, '\0') + "\x7F:");
  EXPECT_EQ(reads[0].end, 1u + 6 * 13 + 7);
}

TEST(Code93, UnreadableShifts) {
  // (/)P has no meaning; a shift must be followed by a letter and not end the data.
  for (const auto& values : std::vector<std::vector<int>>{{10, 45, 25}, {10, 11, 46}, {46, 5, 10}}) {
    EXPECT_TRUE(read(linear_zint::in_quiet(code93_symbol(values), 2.0f), 0x100).empty()) << values[1];
  }
  EXPECT_EQ(read(linear_zint::in_quiet(code93_symbol({10, 45, 10}), 2.0f), 0x100).size(), 1u);  // (/)A = '!'
}

TEST(Code93, CheckCharacters) {
  const auto bad = linear_zint::in_quiet(code93_symbol({10, 11, 12}, 1), 2.0f);
  EXPECT_TRUE(read(bad, 0x100).empty());
  const auto reads = read(bad, 0x100, true);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_FALSE(reads[0].complete);
  EXPECT_EQ(reads[0].format, "Code93");
  EXPECT_EQ(read(linear_zint::in_quiet(code93_symbol({10, 11, 12}), 2.0f), 0x100).size(), 1u);
}

TEST(Code93, NeverAtStartZero) {
  auto px = linear_zint::in_quiet(code93_symbol({10, 11, 12}), 2.0f);
  px.erase(px.begin());
  EXPECT_TRUE(read(px, 0x100, false, true).empty());
}

}  // namespace

}  // namespace code39_93_test
