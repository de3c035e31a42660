// Data Matrix decoding: hand-built codeword streams for every encodation and its edge cases,
// hand-built grids through placement and correction, and zint-encoded module grids.
#include <gtest/gtest.h>
#include <zint.h>

#include <optional>
#include <string>
#include <vector>

#include "multiformat/datamatrix/decode.hpp"
#include "multiformat/reed_solomon/gf256.hpp"
#include "testkit/render.hpp"

namespace datamatrix_decode_test {

namespace {

namespace bm = barcode_multiformat;
namespace dm = barcode_multiformat::datamatrix;
namespace tk = quorvel::testkit;

using Bytes = std::vector<std::uint8_t>;

// Enters the decoder after placement and error correction, so a test can use a stream of any
// length, including ones that fill no symbol size.
std::optional<bm::qr::Payload> stream(const Bytes& codewords) { return dm::decode_data(codewords, 0); }

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The codeword of a Base 256 value at 1-based stream position p.
std::uint8_t randomised(unsigned value, unsigned p) { return static_cast<std::uint8_t>((value + (149 * p) % 255 + 1) % 256); }

// Two C40/Text/X12 codewords of three values.
Bytes triple(unsigned a, unsigned b, unsigned c) {
  // The added 1 keeps a valid pair from being 0. Values 14, 15, 16 give 22400 + 600 + 16 + 1 =
  // 23017, which is stored as 89, 233.
  const unsigned v = a * 1600 + b * 40 + c + 1;
  return {static_cast<std::uint8_t>(v / 256), static_cast<std::uint8_t>(v % 256)};
}

// Joins latches, packed triples and plain codewords, so that a mixed stream can be written in
// reading order.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(DataMatrixDecode, AsciiDigitPairsAndUpperShift) {
  // A digit pair is coded as 130 plus its value, so 142 is 12, 164 is 34 and 186 is 56.
  const auto p = stream({142, 164, 186});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "123456");
  EXPECT_EQ(p->bytes, bytes_of("123456"));
  // Upper Shift: 'i' + 128 is é in ISO 8859-1.
  const auto u = stream({235, 'i' + 1, 'A' + 1});
  ASSERT_TRUE(u);
  // The shift covers one character: 0x69 + 0x80 = 0xE9, and the 'A' after it is unchanged. The
  // bytes keep the single-byte form while the text is UTF-8.
  EXPECT_EQ(u->bytes, (Bytes{0xE9, 'A'}));
  EXPECT_EQ(u->text, "\xC3\xA9" "A");
}

TEST(DataMatrixDecode, EndsAndInvalidCodewords) {
  EXPECT_FALSE(stream({129, 129, 129})) << "pad first: nothing decoded";
  const auto padded = stream({'A' + 1, 129, 0});
  ASSERT_TRUE(padded) << "codewords after a pad are ignored";
  EXPECT_EQ(padded->text, "A");
  // 254 is the unlatch codeword, which has nothing to leave in ASCII; it is tolerated here just at
  // the end of the stream.
  EXPECT_TRUE(stream({'A' + 1, 254})) << "254 as the last codeword";
  EXPECT_FALSE(stream({'A' + 1, 254, 'B' + 1})) << "254 before the end";
  // None of these values has a meaning in ASCII encodation, so one of them fails the whole stream
  // even after a good character.
  for (const std::uint8_t bad : {0, 242, 250, 253, 255}) EXPECT_FALSE(stream({'A' + 1, bad})) << int{bad};
  EXPECT_FALSE(stream({'A' + 1, 235})) << "Upper Shift pending at the end";
  EXPECT_FALSE(stream({})) << "no data";
}

TEST(DataMatrixDecode, Fnc1AndMacros) {
  // FNC1 in first position sets the GS1 flag and adds no byte. The later one separates fields and
  // becomes 0x1D.
  const auto g = stream({232, '0' + 1, '1' + 1, 232, 'A' + 1});
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->gs1);
  EXPECT_EQ(g->bytes, (Bytes{'0', '1', 0x1D, 'A'}));
  // Without a leading FNC1 the separator is still written, but the payload is not marked as GS1.
  const auto plain = stream({'A' + 1, 232, 'B' + 1});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->gs1);
  EXPECT_EQ(plain->bytes, (Bytes{'A', 0x1D, 'B'}));

  // Codeword 236 stands for a whole envelope: the header "[)>", RS, "05", GS goes before the data,
  // and RS, EOT is added once the data has ended.
  const auto m5 = stream({236, 'A' + 1});
  ASSERT_TRUE(m5);
  const Bytes want5 = {0x5B, 0x29, 0x3E, 0x1E, 0x30, 0x35, 0x1D, 'A', 0x1E, 0x04};
  EXPECT_EQ(m5->bytes, want5);
  EXPECT_EQ(m5->text, std::string(want5.begin(), want5.end()));
  const auto m6 = stream({'A' + 1, 237, 'B' + 1});
  ASSERT_TRUE(m6) << "a macro later in the stream";
  // The header lands where the macro codeword stood, after 'A', but the trailer still closes the
  // whole payload.
  EXPECT_EQ(m6->bytes, (Bytes{'A', 0x5B, 0x29, 0x3E, 0x1E, 0x30, 0x36, 0x1D, 'B', 0x1E, 0x04}));
}

TEST(DataMatrixDecode, StructuredAppendAndReaderProgramming) {
  // In 0x2E the high nibble 2 is the zero-based position, giving index 3, and the low nibble 14
  // gives a count of 17 - 14 = 3. The two file id codewords are written as three digits each,
  // hence "001002".
  const auto sa = stream({233, 0x2E, 1, 2, 'A' + 1});
  ASSERT_TRUE(sa);
  ASSERT_TRUE(sa->structured_append);
  EXPECT_EQ(sa->structured_append->index, 3u);
  EXPECT_EQ(sa->structured_append->count, 3u);
  EXPECT_EQ(sa->structured_append->id, std::optional<std::string>("001002"));
  EXPECT_FALSE(sa->structured_append->parity);
  EXPECT_EQ(sa->text, "A");
  EXPECT_FALSE(stream({233, 0x30, 1, 2, 'A' + 1})) << "low nibble 0";
  // High nibble 3 means index 4, while low nibble 14 still means a count of 3.
  EXPECT_FALSE(stream({233, 0x3E, 1, 2, 'A' + 1})) << "index 4 of 3";
  EXPECT_FALSE(stream({233, 0x2E, 0, 2, 'A' + 1})) << "file id 0";
  EXPECT_FALSE(stream({233, 0x2E, 255, 2, 'A' + 1})) << "file id 255";
  EXPECT_FALSE(stream({'A' + 1, 233, 0x2E, 1, 2})) << "not first";
  EXPECT_FALSE(stream({233, 0x2E, 1})) << "too short";

  // Reader programming is accepted as the first codeword and sets a flag without adding data;
  // after a character the same codeword is an error.
  const auto ri = stream({234, 'A' + 1});
  ASSERT_TRUE(ri);
  EXPECT_TRUE(ri->reader_initialization);
  EXPECT_FALSE(stream({'A' + 1, 234, 'B' + 1}));
}

TEST(DataMatrixDecode, EciSegments) {
  // é in ISO 8859-1, then ECI 26 (UTF-8) and the two UTF-8 bytes of é.
  const auto p = stream({235, 'i' + 1, 241, 27, 235, 0x43 + 1, 235, 0x29 + 1});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->bytes, (Bytes{0xE9, 0xC3, 0xA9}));
  // The ECI number is its codeword less 1, so 27 selects 26. Bytes before the switch keep the
  // default set, so one byte and then two bytes each turn into the same two-byte UTF-8 character.
  EXPECT_EQ(p->text, "\xC3\xA9\xC3\xA9");
  // Two- and three-codeword ECI numbers: 128, 1 is ECI 127; 192, 1, 1 is ECI 16383.
  EXPECT_FALSE(stream({'A' + 1, 241, 101, 'B' + 1})) << "ECI 100 is not supported";
  EXPECT_FALSE(stream({'A' + 1, 241, 0, 'B' + 1}));
  EXPECT_FALSE(stream({'A' + 1, 241})) << "missing ECI codeword";
  // A first codeword of 130 announces a two-codeword number, and 200 in the next case a
  // three-codeword one, so both streams stop inside the number.
  EXPECT_FALSE(stream({'A' + 1, 241, 130})) << "missing second ECI codeword";
  EXPECT_FALSE(stream({'A' + 1, 241, 200, 1})) << "missing third ECI codeword";
  // Bytes invalid in the designated set fail the decode.
  EXPECT_FALSE(stream({241, 27, 235, 0x7F + 1}));
}

TEST(DataMatrixDecode, Base256) {
  // The mask depends on the stream position, and the latch 231 is at position 1, so the length is
  // at 2 and the data starts at 3. A length of 0 at position 2 is stored as (298 % 255) + 1 = 44.
  const auto all = stream({231, randomised(0, 2), randomised(0xE9, 3), randomised('Z', 4)});
  ASSERT_TRUE(all) << "length 0 takes every remaining codeword";
  EXPECT_EQ(all->bytes, (Bytes{0xE9, 'Z'}));
  // The codeword after the two counted bytes is not masked, because it lies outside the Base 256
  // field.
  const auto two = stream({231, randomised(2, 2), randomised('x', 3), randomised('y', 4), 'A' + 1});
  ASSERT_TRUE(two) << "ASCII resumes after the field";
  EXPECT_EQ(two->text, "xyA");
  EXPECT_FALSE(stream({231, randomised(3, 2), randomised('x', 3)})) << "length past the data";
  EXPECT_FALSE(stream({231, randomised(250, 2)})) << "missing second length codeword";
  // A two-codeword length: (250 - 249) * 250 + 10 = 260 bytes.
  Bytes long_field = {231, randomised(250, 2), randomised(10, 3)};
  // With a two-codeword length the data starts at position 4. A wrong position here would unmask
  // to different bytes.
  for (unsigned i = 0; i < 260; ++i) long_field.push_back(randomised('a' + i % 26, 4 + i));
  const auto l = stream(long_field);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->bytes.size(), 260u);
  // 259 % 26 is 25, so the last byte is 'z'; checking it shows that the mask stayed in step over
  // the whole field.
  EXPECT_EQ(l->bytes[259], 'a' + 259 % 26);
}

TEST(DataMatrixDecode, C40TextAndX12) {
  // C40 "ABC" (values 14, 15, 16), unlatch, ASCII 'A'.
  const auto c40 = stream(cat({{230}, triple(14, 15, 16), {254, 'A' + 1}}));
  ASSERT_TRUE(c40);
  EXPECT_EQ(c40->text, "ABCA");
  // C40 values come in codeword pairs, so one leftover codeword cannot hold any and no unlatch is
  // needed before it.
  const auto single = stream(cat({{230}, triple(14, 15, 16), {'A' + 1}}));
  ASSERT_TRUE(single) << "a trailing single codeword is read in ASCII";
  EXPECT_EQ(single->text, "ABCA");
  // The values that gave "ABC" in C40 give lower case here, and the stream may end without an
  // unlatch.
  const auto text = stream(cat({{239}, triple(14, 15, 16)}));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text, "abc");
  // Shifts: shift 2 value 0 is '!', shift 3 in Text value 1 is 'A', shift 1 value 9 is TAB;
  // shift 2 value 30 is the Upper Shift: the next 'A' becomes 0xC1.
  const auto shifts = stream(cat({{239}, triple(1, 0, 2), triple(1, 0, 9), triple(1, 30, 14), triple(3, 3, 3)}));
  ASSERT_TRUE(shifts);
  // The shift value 2 ends the first triple and applies to the 1 that opens the second, so a shift
  // must survive a pair boundary. Value 14 is 'a' in Text, and the Upper Shift turns 0x61 into
  // 0xE1.
  EXPECT_EQ(shifts->bytes, (Bytes{'!', 'A', '\t', 0xE1, ' ', ' ', ' '}));
  const auto upper = stream(cat({{230}, triple(1, 30, 14), triple(1, 27, 3)}));
  ASSERT_TRUE(upper);
  // Value 14 is 'A' in C40, so the Upper Shift gives 0x41 + 0x80 = 0xC1. Shift 2 value 27 is FNC1,
  // which becomes 0x1D inside the data.
  EXPECT_EQ(upper->bytes, (Bytes{0xC1, 0x1D, ' '}));
  EXPECT_FALSE(stream(cat({{230}, {0, 0}}))) << "pair value 0";
  EXPECT_FALSE(stream(cat({{230}, triple(1, 28, 3)}))) << "shift 2 value 28";
  EXPECT_FALSE(stream(cat({{239}, triple(2, 32, 3)}))) << "Text shift 3 above 31";
  // 0xFA01 is 64001; less 1 it is 40 x 1600, so the three values are 40, 0, 0, and the sets end at
  // 39.
  EXPECT_FALSE(stream({230, 0xFA, 0x01})) << "first value 40 in the basic set";

  const auto x12 = stream(cat({{238}, triple(14, 1, 2), triple(0, 3, 4), {254}, {'z' + 1}}));
  ASSERT_TRUE(x12);
  // X12 has no shifts: values 0 to 3 are CR, '*', '>' and space, 4 to 13 the digits and 14 to 39
  // the capitals. The 'z' is possible because the unlatch has returned to ASCII.
  EXPECT_EQ(x12->bytes, (Bytes{'A', '*', '>', '\r', ' ', '0', 'z'}));
  EXPECT_FALSE(stream({238, 0xFA, 0x01})) << "X12 value 40";
}

TEST(DataMatrixDecode, Edifact) {
  // 'A' (1), 'B' (2), '1' (49), unlatch (31) in three codewords, then ASCII 'C'.
  const auto p = stream({240, 0x04, 0x2C, 0x5F, 'C' + 1});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "AB1C");
  // A full group with fewer than three codewords left returns to ASCII without an unlatch.
  const auto q = stream({240, 0x04, 0x20, 0x83, 'C' + 1, 'D' + 1});
  ASSERT_TRUE(q);
  // The three codewords split into 1, 2, 2, 3, which is "ABBC". Two codewords remain, too few for
  // another group, so they are read as ASCII "CD".
  EXPECT_EQ(q->text, "ABBCCD");
  // The data ending inside a group: 'A', 'B' and four stray bits.
  const auto r = stream({240, 0x04, 0x20});
  ASSERT_TRUE(r);
  // Sixteen bits hold two six-bit values; the four bits left over are dropped without an error.
  EXPECT_EQ(r->text, "AB");
}

// RS check codewords of the field of 0x12D with roots 2^1 .. 2^ecc.
Bytes check_codewords(const Bytes& block, std::size_t ecc) {
  const auto f = bm::reed_solomon::Field::create(0x12D);
  // The generator has its highest power first. Each round multiplies it by (x + 2^i): next[k]
  // takes the product with x and next[k + 1] the product with the root.
  Bytes gen = {1};
  for (std::size_t i = 1; i <= ecc; ++i) {
    Bytes next(gen.size() + 1, 0);
    for (std::size_t k = 0; k < gen.size(); ++k) {
      next[k] ^= gen[k];
      next[k + 1] ^= f.mul(gen[k], f.pow_alpha(i));
    }
    gen = next;
  }
  Bytes rem(ecc, 0);
  for (const std::uint8_t b : block) {
    // Long division with a shift register. The factor must be taken before the erase removes
    // rem[0]. gen[0] stays 1 and just cancels the leading term, so the loop starts from gen[k +
    // 1].
    const std::uint8_t factor = b ^ rem[0];
    rem.erase(rem.begin());
    rem.push_back(0);
    for (std::size_t k = 0; k < ecc; ++k) rem[k] ^= f.mul(gen[k + 1], factor);
  }
  return rem;
}

// A single-block grid of the given size holding the data codewords (plus check codewords),
// with codewords `damage` inverted after encoding. Module positions of the placement are
// found by probing it one module at a time.
Bytes grid(std::size_t cols, std::size_t rows, const Bytes& data_cw, std::initializer_list<std::size_t> damage = {}) {
  const dm::SymbolSize* s = dm::find_size(cols, rows);
  // The caller must pad the data to the full capacity of the size, and the size must have one
  // block, since no interleaving is done here.
  EXPECT_TRUE(s && s->blocks == 1 && data_cw.size() == s->data_codewords);
  Bytes cw = data_cw;
  const Bytes ecc = check_codewords(cw, s->ecc_codewords);
  cw.insert(cw.end(), ecc.begin(), ecc.end());
  // Inverting all eight bits of a codeword still counts as one error, because correction works on
  // whole codewords.
  for (const std::size_t d : damage) cw[d] ^= 0xFF;
  const std::size_t rr = s->region_rows, rc = s->region_columns;
  dm::Placement probe;
  // The placement works on the data regions joined without their borders. For 32 x 8 with regions
  // of 14 x 6 that is 28 columns by 6 rows.
  probe.nrow = (rows / (rr + 2)) * rr;
  probe.ncol = (cols / (rc + 2)) * rc;
  Bytes g(rows * cols, 0);
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < cols; ++c) {
      // Position within one region including its border. The left column and bottom row are solid;
      // the top row is dark at even columns and the right column at odd rows. The solid sides are
      // tested first, so they win at the corners they share.
      const std::size_t lr = r % (rr + 2), lc = c % (rc + 2);
      if (lc == 0 || lr == rr + 1) g[r * cols + c] = 1;
      else if (lr == 0) g[r * cols + c] = lc % 2 == 0;
      else if (lc == rc + 1) g[r * cols + c] = lr % 2 == 1;
    }
  // With a single dark module, the bit that reads back as 1 names the codeword and bit stored
  // there. That bit of cw is then copied to the grid. Modules that yield no such bit stay light.
  for (std::size_t m = 0; m < probe.nrow * probe.ncol; ++m) {
    probe.modules.assign(probe.nrow * probe.ncol, 0);
    probe.modules[m] = 1;
    const auto read = dm::read_codewords(probe);
    if (!read) continue;
    for (std::size_t k = 0; k < read->size() && k < cw.size(); ++k)
      for (int bit = 0; bit < 8; ++bit)
        if (((*read)[k] >> bit) & 1) {
          // The grid position skips two border lines for each region passed, plus the first
          // border. In the 32 x 8 size, column 14 becomes 14 + 2 + 1 = 17, the first data column
          // of the second region.
          const std::size_t i = m / probe.ncol, j = m % probe.ncol;
          g[(i + 2 * (i / rr) + 1) * cols + j + 2 * (j / rc) + 1] = (cw[k] >> bit) & 1;
        }
  }
  return g;
}

TEST(DataMatrixDecode, GridsThroughPlacementAndCorrection) {
  const auto ok = dm::decode_matrix(grid(10, 10, {'A' + 1, 142, 129}), 10, 10);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->text, "A12");
  EXPECT_EQ(ok->corrected, 0u);
  // The check codewords are right here, so the refusal comes from the data stream, which holds no
  // character.
  EXPECT_FALSE(dm::decode_matrix(grid(10, 10, {129, 129, 129}), 10, 10)) << "pad first";
  // Five check codewords correct two errors and detect more.
  const auto two = dm::decode_matrix(grid(10, 10, {'A' + 1, 142, 129}, {0, 6}), 10, 10);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->text, "A12");
  // Index 0 is a data codeword and index 6 a check codeword; both count as corrected.
  EXPECT_EQ(two->corrected, 2u);
  EXPECT_FALSE(dm::decode_matrix(grid(10, 10, {'A' + 1, 142, 129}, {0, 3, 6}), 10, 10)) << "beyond capacity";
  // A rectangular size with two data regions.
  const auto rect = dm::decode_matrix(grid(32, 8, {'H' + 1, 'i' + 1, 129, 129, 129, 129, 129, 129, 129, 129}), 32, 8);
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->text, "Hi");

  const Bytes g = grid(10, 10, {'A' + 1, 142, 129});
  EXPECT_FALSE(dm::decode_matrix(std::span(g).first(99), 10, 10)) << "slice one byte short";
  EXPECT_FALSE(dm::decode_matrix(Bytes(12 * 14, 0), 12, 14)) << "no such size";
  // All-zero codewords satisfy the Reed-Solomon check, so error correction alone would not reject
  // an all-light grid.
  EXPECT_FALSE(dm::decode_matrix(Bytes(100, 0), 10, 10)) << "blank grid";
}

// Flattens the rendered rows into one row-major array and returns its size through cols and rows.
// If rendering fails, the result is empty and both are left as they were.
std::vector<std::uint8_t> zint_grid(const tk::RenderOptions& o, std::size_t& cols, std::size_t& rows) {
  std::string error;
  const auto m = tk::render_modules(o, &error);
  EXPECT_TRUE(m.has_value()) << error;
  if (!m) return {};
  rows = m->size();
  cols = (*m)[0].size();
  std::vector<std::uint8_t> g;
  for (const auto& row : *m) g.insert(g.end(), row.begin(), row.end());
  return g;
}

std::optional<bm::qr::Payload> decode_zint(const tk::RenderOptions& o) {
  std::size_t cols = 0, rows = 0;
  const auto g = zint_grid(o, cols, rows);
  return dm::decode_matrix(g, cols, rows);
}

// A size of 0 lets zint choose the smallest symbol that fits; another value requests one fixed
// size by zint's own number.
tk::RenderOptions zint_options(const std::string& text, int input_mode = DATA_MODE, int size = 0) {
  tk::RenderOptions o;
  o.symbology = BARCODE_DATAMATRIX;
  o.data = text;
  o.input_mode = input_mode;
  o.option_2 = size;
  return o;
}

TEST(DataMatrixDecode, ZintEncodations) {
  // The data contains a zero byte, so the case below takes its length from sizeof, less the
  // terminator, instead of stopping at the first zero.
  static const char binary[] = "\x01\x80\xFE\xFF\x10\xE9\xF0\x9F\x00\x7F binary";
  struct Case {
    std::string text;
    std::string why;
  };
  // The labels name the encodation each text is meant to draw from zint. The test checks just the
  // round trip, so another choice by zint would still pass.
  const Case cases[] = {
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "C40"},
      {"abcdefghijklmnopqrstuvwxyz hello world", "Text"},
      {"ABC>DEF*GHI\rJKL>MNO*PQR\r0123456789", "X12"},
      {"@@@@@@@@ABCDEFGH:;<=>?@[\\]^_", "EDIFACT"},
      {std::string(binary, sizeof binary - 1), "Base 256"},
      {"0123456789012345678901234567890123", "digit pairs"},
      {"Mixed: abc DEF 123 !@# \xE9\xE8", "mixed with Latin-1"},
  };
  for (const Case& c : cases) {
    std::size_t cols = 0, rows = 0;
    const auto g = zint_grid(zint_options(c.text), cols, rows);
    const auto p = dm::decode_matrix(g, cols, rows);
    ASSERT_TRUE(p) << c.why;
    // Bytes are compared because the text form is converted to UTF-8, which would change the
    // values above 0x7F.
    EXPECT_EQ(p->bytes, bytes_of(c.text)) << c.why;
  }
}

TEST(DataMatrixDecode, ZintFlags) {
  // AI 10 has variable length, so a separator follows its data and appears as 0x1D before AI 17.
  // The brackets are input notation and are not encoded.
  const auto gs1 = decode_zint(zint_options("[10]AB-12[17]140704", GS1_MODE));
  ASSERT_TRUE(gs1);
  EXPECT_TRUE(gs1->gs1);
  EXPECT_EQ(gs1->text, "10AB-12\x1D" "17140704");

  tk::RenderOptions ri = zint_options("PROGRAM");
  ri.output_options = READER_INIT;
  const auto init = decode_zint(ri);
  ASSERT_TRUE(init);
  EXPECT_TRUE(init->reader_initialization);
  EXPECT_EQ(init->text, "PROGRAM");

  // zint receives UTF-8 and stores single bytes of the requested set, so the text matches again
  // only if the decoder applies the ECI.
  tk::RenderOptions eci = zint_options("\xD0\x96\xD0\xB8", UNICODE_MODE);
  eci.eci = 7;  // ISO 8859-5 (Cyrillic)
  const auto cyr = decode_zint(eci);
  ASSERT_TRUE(cyr);
  EXPECT_EQ(cyr->text, "\xD0\x96\xD0\xB8");

  // The literal is split because a hex escape takes in every hex digit that follows, such as the
  // "05" after 0x1E. The bytes must come back whole whether or not zint shortens the envelope to a
  // macro codeword.
  const std::string macro = "[)>\x1E" "05\x1D" "DATA\x1E\x04";
  const auto m = decode_zint(zint_options(macro));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->bytes, bytes_of(macro));
}

// The largest square size interleaves its check codewords shifted by eight blocks: its
// codewords decode only in that order.
TEST(DataMatrixDecode, LargestSquareUsesTheShiftedCheckOrder) {
  // The characters run from '!' to 'z', and neighbours are 37 or 53 codes apart, so no two digits
  // meet and shrink to a pair.
  std::string text;
  for (int i = 0; i < 1400; ++i) text += static_cast<char>('!' + (i * 37) % 90);
  std::size_t cols = 0, rows = 0;
  const auto g = zint_grid(zint_options(text, DATA_MODE, 24), cols, rows);
  ASSERT_EQ(cols, 144u);
  const auto p = dm::decode_matrix(g, cols, rows);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, text);

  const auto cw = dm::grid_codewords(g, cols, rows);
  ASSERT_TRUE(cw);
  // 1558 data codewords and 620 check codewords, which is 62 for each of the 10 blocks.
  ASSERT_EQ(cw->size(), 2178u);
  const auto f = bm::reed_solomon::Field::create(0x12D);
  std::size_t failed = 0;
  // Rebuilds each block as if the check codewords began at block 0. Data is dealt out in turn, so
  // blocks 0 to 7 get 156 codewords and blocks 8 and 9 get 155. Wrong check codewords should
  // exceed the 31 errors that 62 can correct.
  for (std::size_t b = 0; b < 10; ++b) {
    Bytes block;
    for (std::size_t j = b; j < 1558; j += 10) block.push_back((*cw)[j]);
    for (std::size_t j = b; j < 620; j += 10) block.push_back((*cw)[1558 + j]);
    if (!f.correct(block, 62, 1).success) ++failed;
  }
  EXPECT_GT(failed, 0u) << "the unshifted order must not correct";
}

}  // namespace

}  // namespace datamatrix_decode_test
