#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "multiformat/qr/payload.hpp"

namespace qr_payload_test {

namespace qr = barcode_multiformat::qr;

namespace {

// Builds a bit stream most significant bit first, padded with zero bits to whole bytes.
class Bits {
 public:
  Bits& put(std::uint32_t value, std::size_t count) {
    for (std::size_t i = count; i-- > 0;) bits_.push_back((value >> i) & 1);
    return *this;
  }
  Bits& bytes(const std::string& s) {
    for (unsigned char c : s) put(c, 8);
    return *this;
  }
  std::vector<std::uint8_t> codewords() const {
    std::vector<std::uint8_t> out((bits_.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits_.size(); ++i) {
      if (bits_[i]) out[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    }
    return out;
  }
  std::size_t size() const { return bits_.size(); }

 private:
  std::vector<int> bits_;
};

std::string text_of(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

}  // namespace

TEST(QrPayload, EmptyStreamsGiveNothing) {
  EXPECT_FALSE(qr::parse({}, 1));
  EXPECT_FALSE(qr::parse(Bits().put(0, 4).put(0xEC, 8).codewords(), 1));
  EXPECT_FALSE(qr::parse(Bits().put(7, 4).put(26, 8).put(0, 4).codewords(), 1));  // ECI only
  EXPECT_FALSE(qr::parse(Bits().put(5, 4).put(0, 4).codewords(), 1));             // FNC1 only
  EXPECT_FALSE(qr::parse(Bits().put(4, 4).put(0, 8).codewords(), 1));             // byte count 0
}

TEST(QrPayload, Numeric) {
  // Count 4: a 3-digit group then a 1-digit group; 7 in a 3-digit group is "007".
  auto p = qr::parse(Bits().put(1, 4).put(4, 10).put(7, 10).put(9, 4).put(0, 4).codewords(), 1);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "0079");
  EXPECT_EQ(text_of(p->bytes), "0079");
  EXPECT_EQ(p->corrected, 0u);
  EXPECT_FALSE(p->gs1);
  EXPECT_FALSE(p->structured_append);
  // Two digits from 7 bits; out-of-range groups fail.
  p = qr::parse(Bits().put(1, 4).put(2, 10).put(42, 7).codewords(), 1);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "42");
  EXPECT_FALSE(qr::parse(Bits().put(1, 4).put(3, 10).put(1000, 10).codewords(), 1));
  EXPECT_FALSE(qr::parse(Bits().put(1, 4).put(2, 10).put(100, 7).codewords(), 1));
  EXPECT_FALSE(qr::parse(Bits().put(1, 4).put(1, 10).put(10, 4).codewords(), 1));
  // Count widths by version class: 12 bits from version 10, 14 from 27.
  p = qr::parse(Bits().put(1, 4).put(1, 12).put(5, 4).codewords(), 10);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "5");
  p = qr::parse(Bits().put(1, 4).put(1, 14).put(5, 4).codewords(), 27);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "5");
  // Running out of bits inside a segment fails.
  EXPECT_FALSE(qr::parse(Bits().put(1, 4).put(6, 10).put(123, 10).codewords(), 1));
}

TEST(QrPayload, AlphanumericAndGs1Rewrite) {
  // "AC-3": A C -> 10 * 45 + 12, "-" 3 -> 41 * 45 + 3.
  auto p = qr::parse(Bits().put(2, 4).put(4, 9).put(462, 11).put(1848, 11).put(0, 4).codewords(), 1);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "AC-3");
  p = qr::parse(Bits().put(2, 4).put(1, 9).put(44, 6).codewords(), 1);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, ":");
  EXPECT_FALSE(qr::parse(Bits().put(2, 4).put(2, 9).put(2025, 11).codewords(), 1));
  EXPECT_FALSE(qr::parse(Bits().put(2, 4).put(1, 9).put(45, 6).codewords(), 1));
  // Under FNC1: "%%A%" -> "%A<GS>"; '%' is 38.
  p = qr::parse(Bits().put(5, 4).put(2, 4).put(4, 9).put(38 * 45 + 38, 11).put(10 * 45 + 38, 11).codewords(), 1);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->gs1);
  EXPECT_EQ(p->text, "%A\x1D");
  EXPECT_EQ(text_of(p->bytes), "%A\x1D");
  // Without FNC1 the percent signs stay.
  p = qr::parse(Bits().put(2, 4).put(2, 9).put(38 * 45 + 38, 11).codewords(), 1);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "%%");
  // FNC1 in second position skips its application indicator.
  p = qr::parse(Bits().put(9, 4).put(0x41, 8).put(4, 4).put(1, 8).bytes("x").codewords(), 1);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->gs1);
  EXPECT_EQ(p->text, "x");
  EXPECT_FALSE(qr::parse(Bits().put(9, 4).put(0x4, 4).codewords(), 1));
}

TEST(QrPayload, BytesAndEci) {
  // Two byte segments under different ECIs, then a third under the second ECI still.
  auto p = qr::parse(Bits()
                         .put(7, 4).put(3, 8).put(4, 4).put(1, 8).put(0xE9, 8)   // Latin-1 é
                         .put(7, 4).put(7, 8).put(4, 4).put(1, 8).put(0xD0, 8)   // ISO-8859-5 а
                         .put(4, 4).put(1, 8).put(0xD1, 8)                       // б
                         .codewords(),
                     1);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "\xC3\xA9\xD0\xB0\xD0\xB1");
  EXPECT_EQ(p->bytes, (std::vector<std::uint8_t>{0xE9, 0xD0, 0xD1}));
  // Without an ECI the byte segment is guessed: Shift_JIS here.
  p = qr::parse(Bits().put(4, 4).put(2, 8).put(0x82, 8).put(0xA0, 8).codewords(), 1);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "\xE3\x81\x82");
  // Two- and three-byte designators.
  p = qr::parse(Bits().put(7, 4).put(0x80, 8).put(26, 8).put(4, 4).put(2, 8).put(0xC3, 8).put(0xA9, 8).codewords(), 1);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "\xC3\xA9");
  p = qr::parse(Bits().put(7, 4).put(0xC0, 8).put(899, 16).put(4, 4).put(1, 8).put(0xFF, 8).codewords(), 1);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "\xC3\xBF");
  p = qr::parse(Bits().put(7, 4).put(0x80, 8).put(14, 8).put(4, 4).put(1, 8).put(0x41, 8).codewords(), 1);
  EXPECT_FALSE(p);  // ECI 14 names no character set
  EXPECT_FALSE(qr::parse(Bits().put(7, 4).put(0xE0, 8).put(0, 16).codewords(), 1));
  EXPECT_FALSE(qr::parse(Bits().put(7, 4).put(0x81, 8).codewords(), 1));
  // ASCII ECI with a high byte: the segment does not convert, the symbol fails.
  EXPECT_FALSE(qr::parse(Bits().put(7, 4).put(27, 8).put(4, 4).put(1, 8).put(0x80, 8).codewords(), 1));
}

TEST(QrPayload, StructuredAppend) {
  const auto header = [](Bits& b, std::uint32_t p, std::uint32_t m, std::uint32_t parity) {
    b.put(3, 4).put(p, 4).put(m, 4).put(parity, 8);
  };
  Bits b;
  header(b, 0, 2, 0x5A);
  b.put(4, 4).put(1, 8).bytes("A");
  auto p = qr::parse(b.codewords(), 1);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->structured_append);
  EXPECT_EQ(p->structured_append->index, 1u);
  EXPECT_EQ(p->structured_append->count, 3u);
  EXPECT_EQ(p->structured_append->parity, std::optional<std::uint8_t>(0x5A));
  EXPECT_FALSE(p->structured_append->id);

  // After an ECI or FNC1 (no bytes yet) it is accepted.
  Bits after_eci;
  after_eci.put(7, 4).put(26, 8);
  header(after_eci, 1, 1, 0);
  after_eci.put(4, 4).put(1, 8).bytes("B");
  EXPECT_TRUE(qr::parse(after_eci.codewords(), 1));
  // After data, a second header, and position above the last: fail.
  Bits late;
  late.put(4, 4).put(1, 8).bytes("A");
  header(late, 0, 1, 0);
  EXPECT_FALSE(qr::parse(late.codewords(), 1));
  Bits twice;
  header(twice, 0, 1, 0);
  header(twice, 1, 1, 0);
  twice.put(4, 4).put(1, 8).bytes("A");
  EXPECT_FALSE(qr::parse(twice.codewords(), 1));
  Bits beyond;
  header(beyond, 2, 1, 0);
  beyond.put(4, 4).put(1, 8).bytes("A");
  EXPECT_FALSE(qr::parse(beyond.codewords(), 1));
  EXPECT_FALSE(qr::parse(Bits().put(3, 4).put(0, 12).codewords(), 1));  // header cut short
}

TEST(QrPayload, KanjiAndHanzi) {
  // Kanji value 0 is 0x8140 (ideographic space); 0x935F is 0x0D9F in the 13-bit form.
  auto p = qr::parse(Bits().put(8, 4).put(2, 8).put(0, 13).put(0xD9F, 13).codewords(), 1);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->bytes, (std::vector<std::uint8_t>{0x81, 0x40, 0x93, 0x5F}));
  EXPECT_EQ(p->text, "\xE3\x80\x80\xE7\x82\xB9");  // U+3000 U+70B9
  // Upper Shift_JIS range: 0xE4AA -> 0x1AAA.
  p = qr::parse(Bits().put(8, 4).put(1, 8).put(0x1AAA, 13).codewords(), 1);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->bytes, (std::vector<std::uint8_t>{0xE4, 0xAA}));
  // Hanzi, subset 1: value 0 is 0xA1A1, value 960 is 0xB0A1 ("啊").
  p = qr::parse(Bits().put(13, 4).put(1, 4).put(2, 8).put(0, 13).put(960, 13).codewords(), 1);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->bytes, (std::vector<std::uint8_t>{0xA1, 0xA1, 0xB0, 0xA1}));
  EXPECT_EQ(p->text, "\xE3\x80\x80\xE5\x95\x8A");
  EXPECT_FALSE(qr::parse(Bits().put(13, 4).put(2, 4).put(1, 8).put(0, 13).codewords(), 1));
}

TEST(QrPayload, UnknownModesAndTrailingBits) {
  for (std::uint32_t mode : {6u, 10u, 11u, 12u, 14u, 15u}) {
    EXPECT_FALSE(qr::parse(Bits().put(4, 4).put(1, 8).bytes("A").put(mode, 4).put(0, 12).codewords(), 1)) << mode;
  }
  // One to three bits after the last segment are ignored, even when they are ones.
  struct Tail {
    Bits bits;
    std::string text;
  };
  Tail tails[3];
  tails[0] = {Bits().put(1, 4).put(2, 10).put(99, 7).put(0b111, 3), "99"};                        // 21 + 3
  tails[1] = {Bits().put(2, 4).put(3, 9).put(10 * 45 + 11, 11).put(12, 6).put(0b11, 2), "ABC"};  // 30 + 2
  tails[2] = {Bits().put(1, 4).put(5, 10).put(123, 10).put(45, 7).put(1, 1), "12345"};           // 31 + 1
  for (const Tail& t : tails) {
    ASSERT_EQ(t.bits.size() % 8, 0u);
    const auto p = qr::parse(t.bits.codewords(), 1);
    ASSERT_TRUE(p) << t.text;
    EXPECT_EQ(p->text, t.text);
  }
  // A version outside 1..40 parses nothing.
  EXPECT_FALSE(qr::parse(Bits().put(4, 4).put(1, 8).bytes("A").codewords(), 0));
}

}  // namespace qr_payload_test
