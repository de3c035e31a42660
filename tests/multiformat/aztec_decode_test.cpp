// Aztec matrix decoding: zint's own module matrices of every size, runes, and hand-built bit
// streams for the character modes, FLG(n) escapes and the structured-append header.
#include <gtest/gtest.h>
#include <zint.h>

#include <string>
#include <vector>

#include "multiformat/aztec/decode.hpp"
#include "multiformat/reed_solomon/gf2m.hpp"
#include "testkit/render.hpp"

namespace aztec_decode_test {

namespace {

namespace az = barcode_multiformat::aztec;
namespace tk = quorvel::testkit;

std::vector<std::uint8_t> flat(const std::vector<std::vector<std::uint8_t>>& m) {
  std::vector<std::uint8_t> out;
  for (const auto& row : m) out.insert(out.end(), row.begin(), row.end());
  return out;
}

std::vector<std::uint8_t> zint_matrix(const std::string& data, int size_option, std::size_t& size,
                                      int symbology = BARCODE_AZTEC, int input_mode = DATA_MODE) {
  tk::RenderOptions o;
  o.symbology = symbology;
  o.data = data;
  o.option_2 = size_option;
  o.input_mode = input_mode;
  std::string error;
  const auto m = tk::render_modules(o, &error);
  EXPECT_TRUE(m.has_value()) << error;
  if (!m) return {};
  size = m->size();
  return flat(*m);
}

TEST(AztecDecode, ZintMatricesOfEverySize) {
  // zint's size option: 1-4 compact with that many layers, 5-36 full range with 1-32 layers.
  for (int option = 1; option <= 36; ++option) {
    const std::string data = option == 1 || option == 5 ? "Az" + std::to_string(option) : "Aztec " + std::to_string(option) + " abc 0123456789";
    std::size_t size = 0;
    const auto m = zint_matrix(data, option, size);
    const auto p = az::decode_matrix(m, size);
    ASSERT_TRUE(p.has_value()) << "size option " << option << " size " << size;
    EXPECT_EQ(p->text, data);
    EXPECT_EQ(p->corrected, 0u);
    EXPECT_FALSE(p->gs1);
  }
}
}  // namespace

namespace {

// A bit stream written field by field, most significant bit first.
struct Bits {
  std::vector<std::uint8_t> v;
  Bits& put(std::uint32_t value, int width) {
    for (int b = width - 1; b >= 0; --b) v.push_back(static_cast<std::uint8_t>((value >> b) & 1));
    return *this;
  }
  Bits& upper(std::string_view letters) {
    for (const char c : letters) put(c == ' ' ? 1 : static_cast<std::uint32_t>(c - 'A' + 2), 5);
    return *this;
  }
  Bits& bytes(std::string_view raw) {  // B/S from Upper, short length
    put(31, 5).put(static_cast<std::uint32_t>(raw.size()), 5);
    for (const char c : raw) put(static_cast<std::uint8_t>(c), 8);
    return *this;
  }
  Bits& flg(std::uint32_t n) { return put(0, 5).put(0, 5).put(n, 3); }  // P/S FLG(n) from Upper
};

TEST(AztecDecode, CharacterModes) {
  struct Case {
    const char* name;
    Bits bits;
    std::string text;
  };
  const std::vector<Case> cases{
      {"upper with trailing pad bits", Bits{}.upper("AB C").put(0b101, 3), "AB C"},
      {"lower, upper shift", Bits{}.put(28, 5).put(2, 5).put(28, 5).put(3, 5).put(4, 5), "aBc"},
      {"digits, comma, full stop, latch back", Bits{}.put(30, 5).put(3, 4).put(4, 4).put(12, 4).put(7, 4).put(13, 4)
                                                   .put(14, 4).upper("B"),
       "12,5.B"},
      {"punct shift inside digits", Bits{}.put(30, 5).put(3, 4).put(0, 4).put(6, 5).put(4, 4), "1!2"},
      {"mixed and punct latches", Bits{}.put(29, 5).put(20, 5).put(27, 5).put(30, 5).put(3, 5).put(2, 5).put(31, 5)
                                      .upper("Z"),
       "@\x7f. \r\nZ"},
      {"binary shift returns to the shifting mode", Bits{}.put(28, 5).bytes("\x01\x7f").put(2, 5), "\x01\x7f" "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = az::decode_bits(c.bits.v);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->text, c.text);
    EXPECT_EQ(std::string(p->bytes.begin(), p->bytes.end()), c.text);
    EXPECT_FALSE(p->gs1);
    EXPECT_FALSE(p->structured_append.has_value());
  }
}

TEST(AztecDecode, Fnc1AndEci) {
  // FLG(0) first: GS1, no byte. Later: a group separator as well.
  auto p = az::decode_bits(Bits{}.flg(0).upper("A").v);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->gs1);
  EXPECT_EQ(p->text, "A");
  p = az::decode_bits(Bits{}.upper("A").flg(0).upper("B").v);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->gs1);
  EXPECT_EQ(p->text, "A\x1D" "B");
  EXPECT_EQ(p->bytes, (std::vector<std::uint8_t>{'A', 0x1D, 'B'}));

  // Bytes before an ECI switch are converted under the old character set, those after it
  // under the new one; the raw bytes stay as they came.
  p = az::decode_bits(Bits{}.bytes("\xE9").flg(2).put(4, 4).put(8, 4).bytes("\xC3\xA9").v);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(p->bytes, (std::vector<std::uint8_t>{0xE9, 0xC3, 0xA9}));
  // Bytes invalid under the new set fail the whole symbol.
  EXPECT_FALSE(az::decode_bits(Bits{}.flg(2).put(4, 4).put(8, 4).bytes("\xFF").v));

  // FLG(7), digit codes outside 2..11 and a truncated FLG fail.
  EXPECT_FALSE(az::decode_bits(Bits{}.upper("A").flg(7).upper("B").v));
  for (const std::uint32_t bad : {0u, 1u, 12u, 15u})
    EXPECT_FALSE(az::decode_bits(Bits{}.upper("A").flg(1).put(bad, 4).upper("B").v)) << bad;
  EXPECT_FALSE(az::decode_bits(Bits{}.upper("A").put(0, 5).put(0, 5).put(1, 2).v));
  EXPECT_FALSE(az::decode_bits(Bits{}.upper("A").flg(2).put(3, 4).v));
}

TEST(AztecDecode, BinaryShiftLengths) {
  // A long binary shift (length 9 + 31 = 40) with only ten bytes left yields those ten.
  Bits b;
  b.upper("A").put(31, 5).put(0, 5).put(9, 11);
  for (char c = 'a'; c < 'k'; ++c) b.put(static_cast<std::uint8_t>(c), 8);
  auto p = az::decode_bits(b.v);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "Aabcdefghij");
  // The length itself cut short ends the data normally.
  p = az::decode_bits(Bits{}.upper("A").put(31, 5).put(0, 5).put(3, 6).v);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "A");
  // No byte at all is no symbol.
  EXPECT_FALSE(az::decode_bits(Bits{}.put(28, 5).put(29, 5).v));
  EXPECT_FALSE(az::decode_bits(Bits{}.put(0b1011, 4).v));
}

TEST(AztecDecode, StructuredAppendHeader) {
  auto p = az::decode_bits(Bits{}.put(29, 5).put(29, 5).upper(" ABC BDXY").v);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->structured_append);
  EXPECT_EQ(p->structured_append->id, std::optional<std::string>("ABC"));
  EXPECT_EQ(p->structured_append->index, 2u);
  EXPECT_EQ(p->structured_append->count, 4u);
  EXPECT_FALSE(p->structured_append->parity);
  EXPECT_EQ(p->text, "XY");
  EXPECT_EQ(p->bytes, (std::vector<std::uint8_t>{'X', 'Y'}));

  p = az::decode_bits(Bits{}.put(29, 5).put(29, 5).upper("ACQ").v);
  ASSERT_TRUE(p && p->structured_append);
  EXPECT_FALSE(p->structured_append->id);
  EXPECT_EQ(p->structured_append->index, 1u);
  EXPECT_EQ(p->structured_append->count, 3u);
  EXPECT_EQ(p->text, "Q");

  for (const char* bad : {" ABC DB", " ABCBD", "DB", "AA", " ", "A"})
    EXPECT_FALSE(az::decode_bits(Bits{}.put(29, 5).put(29, 5).upper(bad).v)) << bad;
}

TEST(AztecDecode, Unstuffing) {
  EXPECT_FALSE(az::unstuff(std::vector<std::uint16_t>{5, 0}, 6));
  EXPECT_FALSE(az::unstuff(std::vector<std::uint16_t>{63}, 6));
  EXPECT_FALSE(az::unstuff(std::vector<std::uint16_t>{255}, 8));
  const auto bits = az::unstuff(std::vector<std::uint16_t>{1, 62, 0b010110}, 6);
  ASSERT_TRUE(bits);
  EXPECT_EQ(*bits, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0, 1, 1, 0}));
}

// The mode-message ring written back after changing its data words (check words recomputed).
void write_mode(std::vector<std::uint8_t>& m, std::size_t size, bool compact, std::vector<std::uint16_t> data) {
  const auto field = barcode_multiformat::reed_binary::Field::create(4, 0x13);
  const std::size_t ecc = compact ? 5 : 6;
  std::vector<std::uint16_t> g{1};  // generator, highest degree first
  for (std::size_t i = 1; i <= ecc; ++i) {
    std::vector<std::uint16_t> next(g.size() + 1, 0);
    for (std::size_t k = 0; k < g.size(); ++k) {
      next[k] ^= g[k];
      next[k + 1] ^= field.multiply(g[k], field.exp(i));
    }
    g = next;
  }
  std::vector<std::uint16_t> r = data;
  r.resize(data.size() + ecc, 0);
  for (std::size_t i = 0; i < data.size(); ++i)
    if (const std::uint16_t f = r[i])
      for (std::size_t k = 0; k < g.size(); ++k) r[i + k] ^= field.multiply(g[k], f);
  std::vector<std::uint16_t> words = data;
  words.insert(words.end(), r.begin() + static_cast<std::ptrdiff_t>(data.size()), r.end());
  std::vector<std::uint8_t> bits;
  for (const std::uint16_t w : words)
    for (int b = 3; b >= 0; --b) bits.push_back(static_cast<std::uint8_t>((w >> b) & 1));
  const std::size_t c = size / 2, ring = compact ? 5 : 7, reach = compact ? 3 : 5;
  std::vector<std::size_t> along;
  for (std::size_t o = c - reach; o <= c + reach; ++o)
    if (compact || o != c) along.push_back(o);
  std::size_t k = 0;
  const auto set = [&](std::size_t col, std::size_t row) { m[row * size + col] = bits[k++]; };
  for (const std::size_t o : along) set(o, c - ring);
  for (const std::size_t o : along) set(c + ring, o);
  for (auto it = along.rbegin(); it != along.rend(); ++it) set(*it, c + ring);
  for (auto it = along.rbegin(); it != along.rend(); ++it) set(c - ring, *it);
}

TEST(AztecDecode, ReaderInitialisationOnlyOnOneLayerCompactSymbols) {
  std::size_t size = 0;
  auto m = zint_matrix("Az1", 1, size);
  ASSERT_EQ(size, 15u);
  auto mode = az::read_mode(m, size, true);
  ASSERT_TRUE(mode);
  EXPECT_FALSE(mode->reader_initialization);
  const std::size_t data = mode->data_codewords;
  // Bit 32 of the count field marks reader initialisation on a 17-codeword symbol.
  const auto words = *az::mode_words(m, size, true);
  write_mode(m, size, true, {static_cast<std::uint16_t>(words[0] | 0x2), words[1]});
  mode = az::read_mode(m, size, true);
  ASSERT_TRUE(mode);
  EXPECT_TRUE(mode->reader_initialization);
  EXPECT_EQ(mode->data_codewords, data);
  const auto p = az::decode_matrix(m, size);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->reader_initialization);
  EXPECT_EQ(p->text, "Az1");

  // Two layers hold 40 codewords: the bit is part of the count there.
  auto m2 = zint_matrix("two layers", 2, size);
  ASSERT_EQ(size, 19u);
  const auto words2 = *az::mode_words(m2, size, true);
  const std::size_t data2 = az::read_mode(m2, size, true)->data_codewords;
  ASSERT_LT(data2, 32u);
  write_mode(m2, size, true, {static_cast<std::uint16_t>(words2[0] | 0x2), words2[1]});
  mode = az::read_mode(m2, size, true);
  ASSERT_TRUE(mode);
  EXPECT_FALSE(mode->reader_initialization);
  EXPECT_EQ(mode->data_codewords, data2 + 32);
}

TEST(AztecDecode, Runes) {
  for (const char* value : {"7", "0", "255", "128"}) {
    std::size_t size = 0;
    auto m = zint_matrix(value, 0, size, BARCODE_AZRUNE);
    ASSERT_EQ(size, 11u);
    const std::string text = std::string(3 - std::string(value).size(), '0') + value;
    auto p = az::decode_matrix(m, size);
    ASSERT_TRUE(p) << value;
    EXPECT_EQ(p->text, text);
    EXPECT_EQ(std::string(p->bytes.begin(), p->bytes.end()), text);
    EXPECT_FALSE(p->gs1 || p->reader_initialization || p->structured_append);
    // Two damaged words are corrected; a third is too many. Top row columns 2 and 6 and
    // right column row 4 lie in words 0, 1 and 2.
    m[0 * 11 + 2] ^= 1;
    m[0 * 11 + 6] ^= 1;
    p = az::decode_rune(m, size);
    ASSERT_TRUE(p) << value;
    EXPECT_EQ(p->text, text);
    EXPECT_EQ(p->corrected, 2u);
    m[4 * 11 + 10] ^= 1;
    EXPECT_FALSE(az::decode_rune(m, size)) << value;
  }
}

TEST(AztecDecode, RejectsImpossibleShapes) {
  std::size_t size = 0;
  const auto m = zint_matrix("shape", 1, size);
  ASSERT_EQ(size, 15u);
  EXPECT_FALSE(az::decode_matrix(std::span(m).first(m.size() - 1), size));
  for (const std::size_t n : {0u, 1u, 13u, 16u, 153u})
    EXPECT_FALSE(az::decode_matrix(std::vector<std::uint8_t>(n * n, 1), n)) << n;
  EXPECT_FALSE(az::decode_rune(m, size));
  EXPECT_FALSE(az::orientation_valid(m, 15, false, 0, false) && az::read_mode(m, 15, false));
  // A 19 x 19 full-range symbol of one layer is read once its compact reading fails.
  const auto f = zint_matrix("F", 5, size);
  ASSERT_EQ(size, 19u);
  EXPECT_FALSE(az::read_mode(f, size, true));
  const auto p = az::decode_matrix(f, size);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "F");
}

TEST(AztecDecode, DamageBeyondTheCheckWordsReadsNothing) {
  std::size_t size = 0;
  const std::string data = "damage test 0123456789";
  auto m = zint_matrix(data, 3, size);  // 23 x 23, 6-bit words
  ASSERT_EQ(size, 23u);
  // Clear a growing band of the outer layers: once more words are hit than the check words
  // can repair, nothing is read, never a different text.
  std::size_t last_read = 0;
  for (std::size_t rows = 1; rows <= 4; ++rows) {
    auto damaged = m;
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t c = 0; c < size; ++c) damaged[r * size + c] ^= static_cast<std::uint8_t>((r + c) % 3 == 0);
    const auto p = az::decode_matrix(damaged, size);
    if (p) {
      EXPECT_EQ(p->text, data);
      last_read = rows;
    }
  }
  EXPECT_GE(last_read, 1u);
  for (std::size_t r = 0; r < size; ++r)
    for (std::size_t c = 0; c < size; ++c)
      if (r < 6 || c < 6) m[r * size + c] = 0;
  EXPECT_FALSE(az::decode_matrix(m, size));
}

}  // namespace

}  // namespace aztec_decode_test
