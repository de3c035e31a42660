#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "multiformat/encoding/decode.hpp"

namespace encoding_test {

namespace enc = barcode_multiformat::encoding;

namespace {

std::string u8(const char8_t* s) { return std::string(reinterpret_cast<const char*>(s)); }

struct Case {
  std::optional<std::size_t> eci;
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> text;
};

}  // namespace

TEST(Encoding, Table) {
  const Case cases[] = {
      // No ECI: UTF-8, then a byte-order mark, then Shift_JIS, then Latin-1.
      {std::nullopt, {0xC3, 0xA9}, u8(u8"é")},
      {std::nullopt, {0x82, 0xA0}, u8(u8"あ")},
      {std::nullopt, {0xE9}, u8(u8"é")},
      {std::nullopt, {0xFF, 0xFE, 0x41, 0x00}, "A"},
      {std::nullopt, {0xFE, 0xFF, 0x00, 0x41}, "A"},
      {std::nullopt, {0xEF, 0xBB, 0xBF, 0x41}, u8(u8"\uFEFFA")},  // valid UTF-8 stays as it is
      {std::nullopt, {0xFF, 0xFE, 0x41}, u8(u8"ÿþA")},           // broken UTF-16 after the mark
      {std::nullopt, {}, ""},
      // Latin-1 and code page 437 never fail.
      {3, {0xE9}, u8(u8"é")},
      {1, {0x80, 0xFF}, u8(u8"\u0080ÿ")},
      {899, {0x41, 0xE9}, u8(u8"Aé")},
      {0, {0x80}, u8(u8"Ç")},
      {2, {0x41, 0xFF, 0xE1}, u8(u8"A\u00A0ß")},
      // UTF-8 strictly; ASCII.
      {26, {0xC3, 0x28}, std::nullopt},
      {26, {0xEF, 0xBB, 0xBF, 0x41}, u8(u8"\uFEFFA")},
      {26, {0xED, 0xA0, 0x80}, std::nullopt},  // surrogate
      {26, {0xC0, 0xAF}, std::nullopt},        // overlong
      {27, {0x41, 0x80}, std::nullopt},
      {170, {0x41, 0x42}, "AB"},
      // ISO-8859-9 and -11 keep the C1 controls.
      {11, {0x9D, 0xD0, 0xFD}, u8(u8"\u009DĞı")},
      {11, {0x80}, u8(u8"\u0080")},
      {13, {0xA1, 0x85}, u8(u8"ก\u0085")},
      {13, {0xDB}, std::nullopt},
      // Converter sets, with the byte-order-mark override.
      {20, {0xFE, 0xFF, 0x00, 0x41}, "A"},
      {20, {0x88, 0x9F, 0x5C, 0xB1}, u8(u8"亜\\ｱ")},
      {20, {0xA0}, std::nullopt},
      {20, {0x81}, std::nullopt},  // lead byte without trail
      {4, {0xA1, 0xB1}, u8(u8"Ąą")},
      {5, {0xA5}, std::nullopt},  // a hole of ISO-8859-3
      {7, {0xD0}, u8(u8"а")},
      {9, {0xE1}, u8(u8"α")},
      {12, {0xA1}, u8(u8"Ą")},
      {17, {0xA4}, u8(u8"€")},
      {18, {0xA1}, u8(u8"Ą")},
      {21, {0x8A, 0x81}, u8(u8"Š\u0081")},
      {22, {0xC0, 0x98}, u8(u8"А\u0098")},
      {23, {0x80, 0x81, 0xE9}, u8(u8"€\u0081é")},
      {24, {0xC7}, u8(u8"ا")},
      {25, {0x00, 0x41, 0xD8, 0x3D, 0xDE, 0x00}, u8(u8"A😀")},
      {25, {0xD8, 0x00}, std::nullopt},
      {25, {0xFF, 0xFE, 0x41, 0x00}, "A"},
      {33, {0x41, 0x00}, "A"},
      {33, {0x41}, std::nullopt},
      {28, {0xA4, 0xA4}, u8(u8"中")},
      {28, {0x80, 0x41}, std::nullopt},  // 0x80 is no Big5 byte
      {28, {0x41, 0xA2, 0xCC, 0xA2, 0xCE}, u8(u8"A十卅")},
      {29, {0xD6, 0xD0}, u8(u8"中")},
      {29, {0x80}, u8(u8"€")},
      {31, {0xB0, 0xA1}, u8(u8"啊")},
      {32, {0x81, 0x30, 0x81, 0x30}, u8(u8"\u0080")},
      {30, {0xC7, 0xD1}, u8(u8"한")},
      {30, {0x80}, std::nullopt},
      // UTF-32.
      {34, {0, 0, 0, 0x41, 0, 0}, std::nullopt},
      {34, {0, 0, 0xD8, 0x00}, std::nullopt},
      {34, {0, 0x11, 0, 0}, std::nullopt},
      {34, {0, 1, 0xF6, 0x00}, u8(u8"😀")},
      {35, {0x41, 0, 0, 0}, "A"},
      // Unsupported numbers.
      {14, {0x41}, std::nullopt},
      {19, {0x41}, std::nullopt},
      {36, {0x41}, std::nullopt},
      {900, {0x41}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto text = enc::decode(c.bytes, c.eci);
    EXPECT_EQ(text, c.text) << "eci " << (c.eci ? std::to_string(*c.eci) : "none") << " first byte "
                            << (c.bytes.empty() ? -1 : c.bytes[0]);
  }
}

TEST(Encoding, EmptyBytesAreEmptyText) {
  for (std::size_t eci : {0u, 3u, 4u, 11u, 13u, 20u, 25u, 26u, 27u, 28u, 29u, 30u, 32u, 34u}) {
    EXPECT_EQ(enc::decode({}, true, eci), std::optional<std::string>("")) << eci;
  }
}

// The platform's CP949 converter reports an illegal pair after taking both of its bytes in,
// so nothing is left to patch: the text is refused, not read past its end.
TEST(Encoding, IllegalPairTakenWholeIsRefused) {
  const std::vector<std::uint8_t> pair{0xA2, 0xE8};
  EXPECT_EQ(enc::decode(pair, true, 30), std::nullopt);
  const std::vector<std::uint8_t> longer{0x41, 0xA2, 0xE8};
  EXPECT_EQ(enc::decode(longer, true, 30), std::nullopt);
}

// The hand-written code page 437 table agrees with the platform's converter.
TEST(Encoding, CodePage437MatchesPlatform) {
  iconv_t cd = iconv_open("UTF-8", "IBM437");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (unsigned b = 0; b < 256; ++b) {
    char in = static_cast<char>(b), out[8];
    char* ip = &in;
    char* op = out;
    std::size_t il = 1, ol = sizeof out;
    ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<std::size_t>(-1));
    const std::uint8_t byte = static_cast<std::uint8_t>(b);
    EXPECT_EQ(enc::decode_cp437(std::span(&byte, 1)), std::string(out, op)) << b;
  }
  iconv_close(cd);
}

}  // namespace encoding_test
