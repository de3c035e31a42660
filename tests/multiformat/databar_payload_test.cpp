// DataBar Expanded payloads: the compressed methods, the general-purpose field and the
// element-string check, on hand-made bit strings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "multiformat/linear/databar.hpp"
#include "multiformat/linear/expanded.hpp"

namespace databar_payload_test {

namespace {

using namespace barcode_multiformat;

// Bits written as text ("0100 1..."; spaces ignored), zero-padded to whole 12-bit values.
std::vector<std::uint16_t> values_of(std::string bits) {
  std::string clean;
  for (const char c : bits)
    if (c == '0' || c == '1') clean.push_back(c);
  while (clean.size() % 12 != 0) clean.push_back('0');
  std::vector<std::uint16_t> out;
  for (std::size_t i = 0; i < clean.size(); i += 12) out.push_back(static_cast<std::uint16_t>(std::stoi(clean.substr(i, 12), nullptr, 2)));
  return out;
}

std::string bin(unsigned value, int width) {
  std::string s;
  for (int i = width - 1; i >= 0; --i) s.push_back((value >> i) & 1 ? '1' : '0');
  return s;
}

// The four 10-bit groups of the item digits after the first digit.
std::string item_bits(const std::string& twelve) {
  std::string s;
  for (int g = 0; g < 4; ++g) s += bin(static_cast<unsigned>(std::stoi(twelve.substr(3 * g, 3))), 10);
  return s;
}

std::string item_text(char first, const std::string& twelve) {
  const std::string digits = first + twelve;
  return "01" + digits + databar::gs1_check_digit(digits);
}

const std::string item = "001234567890";

TEST(ExpandedPayload, WeightMethods) {
  // 0100: AI 3103 with a 15-bit weight.
  auto text = expanded::payload(values_of("0 0100" + item_bits(item) + bin(32767, 15)));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, item_text('9', item) + "3103032767");
  // 0101: AI 3202 below 10,000, AI 3203 from there on.
  text = expanded::payload(values_of("0 0101" + item_bits(item) + bin(9999, 15)));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, item_text('9', item) + "3202009999");
  text = expanded::payload(values_of("0 0101" + item_bits(item) + bin(10000, 15)));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, item_text('9', item) + "3203000000");
  // An item group of 1,000 or more is not a number.
  EXPECT_FALSE(expanded::payload(values_of("0 0100" + bin(1000, 10) + item_bits(item).substr(10) + bin(5, 15))));
}

TEST(ExpandedPayload, WeightAndDate) {
  const std::string head = "0 0111";
  // p q r = 1 0 1: AI 320x and date AI 15.
  auto text = expanded::payload(values_of(head + "101" + item_bits(item) + bin(212345, 20) + bin(38400, 16)));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, item_text('9', item) + "3202012345");  // 38,400: no date
  EXPECT_FALSE(expanded::payload(values_of(head + "101" + item_bits(item) + bin(212345, 20) + bin(38401, 16))));
  text = expanded::payload(values_of(head + "000" + item_bits(item) + bin(1750, 20) + bin(0, 16)));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, item_text('9', item) + "3100001750" + "11000100");
  // 31 December of year 99: (99 x 12 + 11) x 32 + 31.
  text = expanded::payload(values_of(head + "110" + item_bits(item) + bin(1750, 20) + bin((99 * 12 + 11) * 32 + 31, 16)));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, item_text('9', item) + "3100001750" + "17991231");
  EXPECT_FALSE(expanded::payload(values_of(head + "000" + item_bits(item) + bin(1'000'000, 20) + bin(0, 16))));
}

// Method 00 (general field only) with the length field of its symbol (S = values + 1);
// `extra_symbols` makes the length field wrong on purpose.
std::string general_only(const std::string& field, std::size_t extra_symbols = 0) {
  std::size_t bits = 5;
  for (const char c : field) bits += (c == '0' || c == '1') ? 1 : 0;
  const std::size_t symbols = (bits + 11) / 12 + 1 + extra_symbols;
  return "0 00" + bin(static_cast<unsigned>(2 * (symbols % 2) + (symbols > 14 ? 1 : 0)), 2) + field;
}

TEST(ExpandedPayload, GeneralPurposeField) {
  // "10" then alphanumeric "AB": numeric pair (1, 0), latch, A, B.
  const std::string field = bin(8 + 11 * 1 + 0, 7) + "0000" + bin(32, 6) + bin(33, 6);
  auto text = expanded::payload(values_of(general_only(field)));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "10AB");
  // The wrong length field gives nothing.
  EXPECT_FALSE(expanded::payload(values_of(general_only(field, 1))));
  // Alphanumeric 63 is no character.
  EXPECT_FALSE(expanded::payload(values_of(general_only(bin(8 + 11 + 0, 7) + "0000" + bin(63, 6)))));
  // A trailing FNC1 is dropped: "10" "1" FNC1.
  text = expanded::payload(values_of(general_only(bin(8 + 11 * 1 + 0, 7) + bin(8 + 11 * 1 + 10, 7))));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "101");
  // ISO/IEC 646: lower case and punctuation.
  const std::string iso = bin(8 + 11 * 1 + 0, 7) + "0000" + "00100" + bin(90, 7) + bin(232, 8) + bin(252, 8);
  text = expanded::payload(values_of(general_only(iso)));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "10a! ");
  // An empty general field gives nothing.
  EXPECT_FALSE(expanded::payload(values_of(general_only(""))));
}

TEST(ExpandedPayload, Fnc1ReadingsSettledByTheElementSyntax) {
  // "10" A FNC1, then bits that read as the numeric pair "21" plus "0" after a reset, or as
  // alphanumeric data without one.
  const std::string head = bin(8 + 11, 7) + "0000" + bin(32, 6) + "01111";
  for (const std::string& tail : {bin(8 + 11 * 2 + 1, 7) + bin(8 + 11 * 5 + 6, 7), std::string("101000 101001")}) {
    const auto values = values_of(general_only(head + tail));
    const auto reset = expanded::payload_mode(values, true);
    const auto latched = expanded::payload_mode(values, false);
    SCOPED_TRACE(tail);
    ASSERT_TRUE(reset || latched);
    if (reset && latched && *reset != *latched) {
      const bool a = expanded::known_gs1(*reset), b = expanded::known_gs1(*latched);
      const auto chosen = expanded::payload(values);
      if (a == b) EXPECT_FALSE(chosen);
      else EXPECT_EQ(chosen.value_or(""), a ? *reset : *latched);
    }
  }
  // A concrete case: after the reset "2156" is AI 21 with data, which the check accepts;
  // read without the reset the same bits are not even characters.
  const auto values = values_of(general_only(head + bin(8 + 11 * 2 + 1, 7) + bin(8 + 11 * 5 + 6, 7)));
  EXPECT_EQ(expanded::payload(values).value_or("none"), "10A\x1D" "2156");
}

TEST(ExpandedPayload, KnownGs1) {
  EXPECT_TRUE(expanded::known_gs1(""));
  EXPECT_FALSE(expanded::known_gs1("141234"));
  EXPECT_TRUE(expanded::known_gs1("10" + std::string(20, 'A')));
  EXPECT_FALSE(expanded::known_gs1("10" + std::string(21, 'A')));
  EXPECT_TRUE(expanded::known_gs1("0109501101530003" "3103001750" "10AB\x1D" "21XYZ"));
  EXPECT_FALSE(expanded::known_gs1("0109501101530003" "3103001750" "10\x1D"));  // empty variable field
  EXPECT_FALSE(expanded::known_gs1("010950110153000"));                        // fixed field too short
  EXPECT_FALSE(expanded::known_gs1("3012A4"));                                  // digits required
  EXPECT_TRUE(expanded::known_gs1("3922795\x1D" "422123"));
  EXPECT_FALSE(expanded::known_gs1("3922795\x1D" "4221234"));  // one digit left over
  EXPECT_FALSE(expanded::known_gs1("3"));
}

TEST(ExpandedPayload, BitsTake) {
  expanded::Bits bits;
  bits.bits = {1, 0, 1};
  EXPECT_EQ(bits.take(2).value_or(9), 2u);
  EXPECT_FALSE(bits.take(2));
  EXPECT_EQ(bits.position, 2u);
  EXPECT_EQ(bits.take(1).value_or(9), 1u);
}

}  // namespace

}  // namespace databar_payload_test
