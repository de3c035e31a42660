/*
 * Pins down number formatting, JSON string output, UTF-8 validation and saturating conversion with
 * literal cases at the edges of each rule. The helpers hand the appending functions an empty
 * string, so a comparison covers the whole output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "common/json_text.hpp"
#include "common/numeric.hpp"

namespace json_text_test {

namespace {

using quorvel::json_text::append_float_form;
using quorvel::json_text::append_plain;

std::string float_form(double v) {
  std::string s;
  append_float_form(s, v);
  return s;
}
// Keeps the argument a float: widening it first would format the digits of the double instead.
std::string float_form32(float v) {
  std::string s;
  append_float_form(s, v);
  return s;
}
std::string plain(double v) {
  std::string s;
  append_plain(s, v);
  return s;
}

// Plain notation holds from 0.0001 up to 9.99e15, while 1e-5 and 1e16 take an exponent. Whole
// numbers keep ".0" only in plain notation. JSON has no NaN or infinity, so both become null.
TEST(JsonNumbers, FloatFormKeepsFractionAndSwitchesToExponentAtTheEdges) {
  const std::pair<double, const char*> cases[] = {
      {12.0, "12.0"},       {0.5, "0.5"},          {639.0, "639.0"},   {0.0, "0.0"},
      {1e-5, "1e-5"},       {1.5e16, "1.5e16"},    {1e16, "1e16"},     {0.0001, "0.0001"},
      {9.99e15, "9990000000000000.0"}, {-2.25, "-2.25"}, {0.1, "0.1"}, {123456.789, "123456.789"},
      {3.0e-7, "3e-7"},     {std::nan(""), "null"}, {INFINITY, "null"},
  };
  for (auto [value, text] : cases) EXPECT_EQ(float_form(value), text) << value;
}

// Widening 0.1f gives a double that differs from 0.1, so it needs more digits to be told apart.
TEST(JsonNumbers, FloatFormOfSinglePrecisionUsesItsOwnShortestDigits) {
  EXPECT_EQ(float_form32(0.1f), "0.1");
  EXPECT_EQ(float_form32(1.0f), "1.0");
  EXPECT_EQ(float_form(static_cast<double>(0.1f)), "0.10000000149011612");
}

TEST(JsonNumbers, PlainFormHasNoExponentAndNoFractionForIntegers) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"}, {3.0, "3"}, {0.75, "0.75"}, {1e-5, "0.00001"}, {1e17, "100000000000000000"},
      {12.5, "12.5"}, {std::nan(""), "null"},
  };
  for (auto [value, text] : cases) EXPECT_EQ(plain(value), text) << value;
}

// Keys are inserted as b, a, c to show that output order does not follow insertion. The braced
// pairs for d become an object because each starts with a string.
TEST(JsonNumbers, CompactDumpSortsKeysAndKeepsNumberKinds) {
  nlohmann::json j;
  j["b"] = 1u;
  j["a"] = -2;
  j["c"] = 3.0;
  j["d"] = {{"z", "x\"\n"}, {"y", nullptr}};
  EXPECT_EQ(quorvel::json_text::dump_compact(j),
            R"({"a":-2,"b":1,"c":3.0,"d":{"y":null,"z":"x\"\n"}})");
}

// The input holds the values 0 to 9, not characters. Zeros at both ends show that none is dropped,
// and parsing confirms valid JSON.
TEST(JsonText, DigitValuesAreWrittenAsTheirCharacters) {
  const std::uint8_t digits[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0};
  std::string out = "\"";
  quorvel::json_text::append_digit_text(out, digits);
  out += '"';
  EXPECT_EQ(out, "\"01234567890\"");
  EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(), "01234567890");
}

// Control bytes are valid UTF-8, and \xf4\x8f\xbf\xbf is U+10FFFF, the highest code point.
// \xe0\x9f\xbf is overlong because U+07FF fits in two bytes. The last case breaks only after a
// valid sequence.
TEST(JsonText, StrictUtf8) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},
      {"plain \x01 ascii", true},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", true},
      {"\xc3", false},                  // cut short
      {"\xe2\x82", false},
      {"\xc0\xaf", false},              // overlong
      {"\xe0\x9f\xbf", false},
      {"\xf0\x8f\xbf\xbf", false},
      {"\xed\xa0\x80", false},          // surrogate
      {"\xf4\x90\x80\x80", false},      // above U+10FFFF
      {"\x80", false},                  // continuation without a lead byte
      {"\xff", false},
      {"ok\xc3\xa9\xc3(", false},
  };
  for (auto [text, valid] : cases) EXPECT_EQ(quorvel::json_text::valid_utf8(text), valid) << text;
}

// NaN maps to 0 and values out of range clamp to the nearest limit.
TEST(Numeric, SaturatingConversions) {
  using quorvel::numeric::saturate;
  EXPECT_EQ(saturate<int>(std::nan("")), 0);
  EXPECT_EQ(saturate<int>(1e30), std::numeric_limits<int>::max());
  EXPECT_EQ(saturate<int>(-1e30), std::numeric_limits<int>::min());
  EXPECT_EQ(saturate<std::uint8_t>(-3.0f), 0);
  EXPECT_EQ(saturate<std::uint8_t>(300.0f), 255);
  // 9.3e18 lies just above 2^63 (about 9.22e18), and 1.9e19 just above 2^64 (about 1.84e19).
  EXPECT_EQ(saturate<std::int64_t>(9.3e18), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturate<std::uint64_t>(1.9e19), std::numeric_limits<std::uint64_t>::max());
  // saturate truncates toward zero, while round_saturate takes halves away from zero.
  EXPECT_EQ(saturate<int>(-2.7), -2);
  EXPECT_EQ(quorvel::numeric::round_saturate<int>(2.5), 3);
  EXPECT_EQ(quorvel::numeric::round_saturate<int>(-2.5), -3);
}

}  // namespace

}  // namespace json_text_test
