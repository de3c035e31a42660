// MaxiCode: decoding of zint module grids and of hand-built codeword streams, the bullseye and
// pose search, and whole scans of rendered, rotated, scaled, skewed and inverted symbols.
#include <gtest/gtest.h>
#include <zint.h>

#include <array>
#include <string>
#include <vector>

#include "multiformat/binarization.hpp"
#include "multiformat/maxicode_detect/decode.hpp"
#include "multiformat/maxicode_detect/detect.hpp"
#include "multiformat/maxicode_detect/layout.hpp"
#include "multiformat/reed_solomon/gf2m.hpp"
#include "multiformat/regions.hpp"
#include "testkit/distort.hpp"
#include "testkit/render.hpp"
#include "testkit/scan.hpp"
#include "tests/multiformat/multi_scan_helper.hpp"

namespace maxicode_test {

namespace {

namespace tk = quorvel::testkit;
namespace mc = barcode_multiformat::maxicode;
namespace md = barcode_multiformat::maxicode_detect;
// Bit 17 alone, passed as the format mask of the whole scans, so that their counts of barcodes and
// regions concern MaxiCode only.
constexpr std::uint32_t maxicode_format = 0x20000;

// The mode travels in option_1 and the carrier data of modes 2 and 3 in primary. Scale and quiet
// zone are only starting values, which several tests overwrite before rendering.
tk::RenderOptions maxi(std::string data, int mode, std::string primary = {}) {
  tk::RenderOptions o;
  o.symbology = BARCODE_MAXICODE;
  o.data = std::move(data);
  o.option_1 = mode;
  o.primary = std::move(primary);
  o.scale = 2;
  o.quiet_zone = 4;
  return o;
}

// Joins zint's rows top to bottom into the flat list that decode_matrix takes, 33 rows of 30
// modules. If encoding fails, the failure is recorded and the list stays empty.
std::vector<std::uint8_t> zint_grid(const tk::RenderOptions& o) {
  std::string error;
  const auto m = tk::render_modules(o, &error);
  EXPECT_TRUE(m) << error;
  std::vector<std::uint8_t> grid;
  if (!m) return grid;
  for (const auto& row : *m) grid.insert(grid.end(), row.begin(), row.end());
  return grid;
}

struct Case {
  std::string data;
  int mode;
  std::string primary;
  std::string expected;
};

// In modes 2 and 3 the last six digits of primary are country and service: "12345840001" splits
// into 12345, 840 and 001. The expected text is UTF-8, so the input byte DF comes back as C3 9F.
// Literals are broken after some hex escapes because a following letter or digit such as "e" would
// otherwise be taken into the escape.
std::vector<Case> zint_cases() {
  const std::string gs = "\x1d";
  return {
      {"HELLO WORLD 123", 4, "", "HELLO WORLD 123"},
      {"Mixed case, digits 123456789012 and symbols !@#$%^&*()", 4, "", "Mixed case, digits 123456789012 and symbols !@#$%^&*()"},
      {"mode five text", 5, "", "mode five text"},
      {"reader init", 6, "", "reader init"},
      {"PACKAGE", 2, "123456789840001", "123456789" + gs + "840" + gs + "001" + gs + "PACKAGE"},
      {"PACKAGE", 2, "12345840001", "12345" + gs + "840" + gs + "001" + gs + "PACKAGE"},
      {"PARCEL", 3, "B1050056999", "B1050" + gs + "056" + gs + "999" + gs + "PARCEL"},
      {"Stra\xdf" "e und Pl\xe4tze", 4, "", "Stra\xc3\x9f" "e und Pl\xc3\xa4tze"},
      {"[)>\x1e" "01\x1d" "96TEXT", 2, "152382802840001",
       "[)>\x1e" "01\x1d" "96" "152382802" + gs + "840" + gs + "001" + gs + "TEXT"},
  };
}

TEST(MaxiCodeDecode, ZintGrids) {
  for (const Case& c : zint_cases()) {
    const auto grid = zint_grid(maxi(c.data, c.mode, c.primary));
    const auto payload = mc::decode_matrix(grid);
    ASSERT_TRUE(payload) << c.data;
    EXPECT_EQ(payload->text, c.expected) << c.data;
    EXPECT_EQ(payload->reader_initialization, c.mode == 6);
  }
}

TEST(MaxiCodeDecode, ZintStructuredAppend) {
  tk::RenderOptions o = maxi("PART TWO", 4);
  o.structapp_index = 2;
  o.structapp_count = 3;
  const auto payload = mc::decode_matrix(zint_grid(o));
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->text, "PART TWO");
  ASSERT_TRUE(payload->structured_append);
  EXPECT_EQ(payload->structured_append->index, 2u);
  EXPECT_EQ(payload->structured_append->count, 3u);
  EXPECT_FALSE(payload->structured_append->id);
}

TEST(MaxiCodeDecode, RefusesWrongLengthAndBlankGrid) {
  const auto grid = zint_grid(maxi("ABC", 4));
  // The grid is valid apart from its length, so one missing module is the only reason for this
  // refusal.
  EXPECT_FALSE(mc::decode_matrix(std::span(grid).first(989)));
  // An all-zero block is itself a valid Reed-Solomon codeword, so the check codewords alone cannot
  // turn a blank grid away.
  EXPECT_FALSE(mc::decode_matrix(std::vector<std::uint8_t>(990, 0)));
  EXPECT_FALSE(mc::decode_matrix(std::vector<std::uint8_t>(990, 1)));
}

// Hand-built symbols: codewords with their check codewords, placed by the module map.
void append_checks(std::vector<std::uint16_t>& block, std::size_t ecc) {
  // Codewords have six bits, so the arithmetic is in the field of 64 elements with the polynomial
  // x^6 + x + 1, written 0x43.
  const auto field = barcode_multiformat::reed_binary::Field::create(6, 0x43);
  std::vector<std::uint16_t> g{1};  // generator, highest degree first
  // Each round multiplies g by (x + a^i), where a is the field's generator and adding is XOR. The
  // roots therefore start at a^1, not a^0, and g ends with ecc + 1 coefficients, the first of them
  // 1.
  for (std::size_t i = 1; i <= ecc; ++i) {
    std::vector<std::uint16_t> next(g.size() + 1, 0);
    for (std::size_t k = 0; k < g.size(); ++k) {
      next[k] ^= g[k];
      next[k + 1] ^= field.multiply(g[k], field.exp(i));
    }
    g = next;
  }
  const std::size_t n = block.size();
  std::vector<std::uint16_t> rem(block);
  rem.resize(n + ecc, 0);
  // Long division of the block, shifted up by ecc places, by g. As g starts with 1, each step
  // clears rem[k], which is why f must be a copy taken beforehand. The last ecc entries are then
  // the remainder, and appending them makes the whole block a multiple of g.
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint16_t f = rem[k];
    if (f == 0) continue;
    for (std::size_t j = 0; j < g.size(); ++j) rem[k + j] ^= field.multiply(g[j], f);
  }
  block.insert(block.end(), rem.begin() + static_cast<std::ptrdiff_t>(n), rem.end());
}

// primary: codewords 0..9; secondary: the data codewords, padded with 33.
std::vector<std::uint8_t> build_grid(std::vector<std::uint16_t> primary, std::vector<std::uint16_t> secondary,
                                     std::size_t ecc = 20) {
  // Codewords 0 to 19 are the primary message with its 10 checks; 20 to 143 are the secondary
  // message with its checks.
  std::array<std::uint16_t, 144> cw{};
  append_checks(primary, 10);
  std::copy(primary.begin(), primary.end(), cw.begin());
  // The secondary part has 124 codewords, split into two halves with ecc checks each: 20 checks
  // leave 84 for data, 28 leave 68. The resize pads a short message and cuts a longer one to that
  // size.
  const std::size_t data = 124 - 2 * ecc;
  secondary.resize(data, 33);
  // The halves are interleaved: data codewords at even positions form one block and those at odd
  // positions the other, each with its own checks. Both blocks come to 62 codewords (42 + 20 or 34
  // + 28), so the last index written is 20 + 1 + 2 * 61 = 143, the end of cw.
  for (std::size_t half = 0; half < 2; ++half) {
    std::vector<std::uint16_t> block;
    for (std::size_t k = half; k < data; k += 2) block.push_back(secondary[k]);
    append_checks(block, ecc);
    for (std::size_t k = 0; k < block.size(); ++k) cw[20 + half + 2 * k] = block[k];
  }
  std::vector<std::uint8_t> grid(990, 0);
  // The map numbers bits from 1, high bit of each codeword first, and 0 marks a module without
  // data. Value 1 is bit 5 of codeword 0, value 6 its bit 0, and value 7 bit 5 of codeword 1.
  // Modules marked 0 stay light, which decoding the grid directly does not mind.
  for (std::size_t k = 0; k < 990; ++k) {
    const std::uint16_t v = mc::module_map[k];
    if (v != 0) grid[k] = (cw[(v - 1) / 6] >> (5 - (v - 1) % 6)) & 1;
  }
  return grid;
}

// A mode 4 symbol of a message of codewords.
std::vector<std::uint8_t> mode4(std::vector<std::uint16_t> message, std::uint16_t first = 4) {
  // A message fills 93 codewords: nine in the primary part after the mode codeword, and 84 in the
  // secondary. The resize has to come first, since the iterators below reach nine places in. The
  // parameter first lets a test put another value in the mode codeword.
  message.resize(93, 33);
  std::vector<std::uint16_t> primary{first};
  primary.insert(primary.end(), message.begin(), message.begin() + 9);
  return build_grid(primary, std::vector<std::uint16_t>(message.begin() + 9, message.end()));
}

// A mode 2 symbol: numeric postal code of the given length and value.
std::vector<std::uint8_t> mode2(std::uint32_t value, std::uint32_t length, std::uint32_t country,
                                std::uint32_t service, std::vector<std::uint16_t> message) {
  // Fields are stored low bits first and straddle codewords. For value 7, length 2, country 840
  // and service 1, c[0] is 2 | 3 << 4 = 50, c[1] is 1, c[5] is 32, c[7] is 210 & 63 = 18 and c[8]
  // is 3 | 1 << 2 = 7; the rest are 0. Country and service have ten bits each, so out-of-range
  // values such as 1000 can be built too.
  std::vector<std::uint16_t> c(10);
  c[0] = static_cast<std::uint16_t>(2 | ((value & 3) << 4));
  c[1] = (value >> 2) & 63;
  c[2] = (value >> 8) & 63;
  c[3] = (value >> 14) & 63;
  c[4] = (value >> 20) & 63;
  c[5] = static_cast<std::uint16_t>(((value >> 26) & 15) | ((length & 3) << 4));
  c[6] = static_cast<std::uint16_t>(((length >> 2) & 15) | ((country & 3) << 4));
  c[7] = (country >> 2) & 63;
  c[8] = static_cast<std::uint16_t>(((country >> 8) & 3) | ((service & 15) << 2));
  c[9] = (service >> 4) & 63;
  return build_grid(c, std::move(message));
}

// Takes the lowest code of set A that gives each character. A character outside set A is dropped
// without notice, so texts that need other sets must be written as codewords.
std::vector<std::uint16_t> set_a(std::string_view text) {
  std::vector<std::uint16_t> out;
  for (char ch : text) {
    for (std::uint16_t code = 0; code < 64; ++code)
      if (mc::code_set_byte(0, code) == static_cast<unsigned char>(ch)) {
        out.push_back(code);
        break;
      }
  }
  return out;
}

// Turns a refusal into nullopt, which keeps it apart from a symbol that decodes to an empty text
// and lets one comparison cover both outcomes.
std::optional<std::string> text_of(const std::vector<std::uint8_t>& grid) {
  const auto p = mc::decode_matrix(grid);
  if (!p) return std::nullopt;
  return p->text;
}

TEST(MaxiCodeDecode, MessageRules) {
  struct Rule {
    const char* what;
    std::vector<std::uint16_t> message;
    std::optional<std::string> text;
  };
  // mode4 fills each message with pads of 33, so these rules also rely on padding being ignored at
  // the end. After 31, five codewords make one 30-bit number printed with nine digits: 0 0 0 0 5
  // gives 000000005, while five times 63 is 1073741823 and does not fit. With ECI 7, byte C0 is
  // U+0420, in UTF-8 D0 A0.
  const std::vector<Rule> rules{
      {"plain set A", set_a("AB1"), "AB1"},
      {"60 60 locks in set C", {60, 60, 0, 1, 58, 1}, "\xc3\x80\xc3\x81" "A"},
      {"single 60 shifts one code", {60, 0, 1}, "\xc3\x80" "A"},
      {"59 shifts to B for one code", {59, 1, 1}, "aA"},
      {"63 latches to B, 56 reads two in A", {63, 1, 56, 1, 2, 1}, "aABa"},
      {"a full message without padding", std::vector<std::uint16_t>(93, 1), std::string(93, 'A')},
      {"NS 0 0 0 0 5", {31, 0, 0, 0, 0, 5}, "000000005"},
      {"NS above 999999999", {31, 63, 63, 63, 63, 63}, std::nullopt},
      {"pad followed by another code", {1, 33, 1}, std::nullopt},
      {"55 in set B", {63, 55}, std::nullopt},
      {"58 in set A is a colon", {58}, ":"},
      {"ECI 7 (ISO 8859-5) then byte 0xC0 of set C", {27, 7, 60, 0}, "\xd0\xa0"},
      {"ECI designator of 60", {27, 60}, std::nullopt},
      {"E padding 28 ends the message", {62, 62, 1, 28}, std::string("\x01")},
  };
  for (const Rule& r : rules) {
    std::vector<std::uint16_t> message = r.message;
    // This message must be filled with 28 here, before mode4 can fill it with 33. The rule is
    // found by its label, so the label has to match the table's text exactly.
    if (std::string_view(r.what) == "E padding 28 ends the message") message.resize(93, 28);
    EXPECT_EQ(text_of(mode4(message)), r.text) << r.what;
  }
  // The shift is the 93rd and last codeword, with no code after it to act on. A shorter message
  // would not test this, because a pad would follow the shift.
  std::vector<std::uint16_t> last_shift(92, 1);
  last_shift.push_back(59);
  EXPECT_FALSE(text_of(mode4(last_shift)));
}

TEST(MaxiCodeDecode, StructuredAppendPrefix) {
  // After a leading 33, the next codeword holds the position in its upper three bits and the total
  // in its lower three, both stored less one: 0x0B is 001 011, part 2 of 4. The remarks on the
  // refused pairs below give the stored values; counted from 1 they are 2 of 1 and 4 of 3.
  const auto p = mc::decode_matrix(mode4({33, 0x0B, 1, 2}));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "AB");
  ASSERT_TRUE(p->structured_append);
  EXPECT_EQ(p->structured_append->index, 2u);
  EXPECT_EQ(p->structured_append->count, 4u);
  EXPECT_FALSE(mc::decode_matrix(mode4({33, 0x08, 1})));  // total 0
  EXPECT_FALSE(mc::decode_matrix(mode4({33, 0x1A, 1})));  // position 3 of total 2
}

TEST(MaxiCodeDecode, ModeAndCorrection) {
  // Codeword 0 of 20: mode bits 4 with a high bit set.
  EXPECT_FALSE(text_of(mode4(set_a("AB"), 20)));
  EXPECT_FALSE(text_of(mode4(set_a("AB"), 7)));
  // Mode 6 uses the same layout and check codewords as mode 4, so changing the first codeword
  // alone gives a readable symbol.
  EXPECT_EQ(text_of(mode4(set_a("AB"), 6)), "AB");

  // Mode 5: 28 check codewords per half and 68 secondary data codewords.
  std::vector<std::uint16_t> primary{5};
  const auto body = set_a("FIVE");
  // The whole text fits behind the mode codeword in the primary part, so the secondary is padding
  // only and just its check layout is being tried.
  primary.insert(primary.end(), body.begin(), body.end());
  primary.resize(10, 33);
  EXPECT_EQ(text_of(build_grid(primary, {}, 28)), "FIVE");
  // Correction alone does not catch the wrong mode: both modes have blocks of 62, and the
  // generator for 28 checks contains the one for 20 as a factor. Read as mode 4, eight check
  // codewords of each half stand where data belongs, behind the padding, and the message has to be
  // refused for that.
  primary[0] = 4;
  EXPECT_FALSE(text_of(build_grid(primary, {}, 28)));

  // A primary message beyond correction yields nothing, though the secondary is intact;
  // five wrong primary codewords are still corrected.
  auto grid = mode4(set_a("PRIMARY DAMAGE TEST"));
  ASSERT_TRUE(text_of(grid));
  // Holds one grid position per primary codeword, stored plus one so that 0 can mean not found
  // yet. The filter below keeps only the lowest bit of codewords 0 to 19, so each later flip
  // damages exactly one codeword.
  std::array<std::size_t, 20> flipped{};
  for (std::size_t k = 0; k < 990; ++k) {
    const std::uint16_t v = mc::module_map[k];
    if (v == 0 || (v - 1) / 6 >= 20 || (v - 1) % 6 != 5 || flipped[(v - 1) / 6]) continue;
    flipped[(v - 1) / 6] = k + 1;
  }
  for (std::size_t c = 0; c < 5; ++c) grid[flipped[c] - 1] ^= 1;
  const auto five = mc::decode_matrix(grid);
  ASSERT_TRUE(five);
  EXPECT_EQ(five->corrected, 5u);
  // Ten check codewords correct at most five wrong ones; this flip makes a sixth.
  grid[flipped[5] - 1] ^= 1;
  EXPECT_FALSE(mc::decode_matrix(grid));
}

TEST(MaxiCodeDecode, CarrierMessage) {
  const std::string gs = "\x1d";
  // The length restores leading zeros: value 7 with length 2 reads 07, and service 1 reads 001.
  // The refusals below each break one limit: 100 needs three digits, lengths 0 and 10 lie outside
  // 1 to 9, and 1000 is too large for a three-digit country or service.
  EXPECT_EQ(text_of(mode2(7, 2, 840, 1, set_a("AB"))), "07" + gs + "840" + gs + "001" + gs + "AB");
  EXPECT_FALSE(text_of(mode2(100, 2, 840, 1, set_a("AB"))));
  EXPECT_FALSE(text_of(mode2(7, 0, 840, 1, set_a("AB"))));
  EXPECT_FALSE(text_of(mode2(7, 10, 840, 1, set_a("AB"))));
  EXPECT_FALSE(text_of(mode2(7, 2, 1000, 1, set_a("AB"))));
  EXPECT_FALSE(text_of(mode2(7, 2, 840, 1000, set_a("AB"))));

  // The header "[)>RS 01 GS" and two digits: the carrier text follows those nine bytes.
  const std::string header = "[)>\x1e" "01\x1d";
  // '[' and '>' are set B characters, read through single shifts.
  const std::vector<std::uint16_t> header_codes{59, 42, 41, 59, 40, 30, 48, 49, 29};
  // The header takes nine codewords for seven bytes, because two of them are shifts. The rest
  // starts with the two characters that decide whether the carrier text goes after them or in
  // front of everything, as 96 and 9A show below.
  auto with_header = [&](std::string_view rest) {
    std::vector<std::uint16_t> m = header_codes;
    const auto tail = set_a(rest);
    m.insert(m.end(), tail.begin(), tail.end());
    return m;
  };
  EXPECT_EQ(text_of(mode2(12345, 5, 56, 999, with_header("96X"))),
            header + "96" + "12345" + gs + "056" + gs + "999" + gs + "X");
  EXPECT_EQ(text_of(mode2(12345, 5, 56, 999, with_header("9AX"))),
            "12345" + gs + "056" + gs + "999" + gs + header + "9AX");
  EXPECT_EQ(text_of(mode2(12345, 5, 56, 999, set_a("X"))), "12345" + gs + "056" + gs + "999" + gs + "X");
  // An ECI switch that turns the two digits into one UTF-16 character: the text's ninth byte
  // falls inside that character, so the carrier text cannot be inserted there.
  std::vector<std::uint16_t> split = header_codes;
  // ECI 25 is UTF-16 with the high byte first, so the digits' bytes 39 36 become the single
  // character U+3936, in UTF-8 E3 A4 B6. Reading the same codewords in mode 4 below shows that the
  // message itself is sound and only the insertion makes mode 2 fail.
  split.insert(split.end(), {27, 25});
  const auto digits = set_a("96");
  split.insert(split.end(), digits.begin(), digits.end());
  EXPECT_FALSE(text_of(mode2(12345, 5, 56, 999, split)));
  EXPECT_EQ(text_of(mode4(split)), header.substr(0, 7) + "\xe3\xa4\xb6");
}

TEST(MaxiCodeDetect, PatternPoints) {
  const auto& points = md::pattern_points();
  std::size_t dark = 0;
  for (const auto& p : points) dark += p.expected;
  EXPECT_EQ(dark, 13u);
  // 0/28 and 0/29 first, both dark; 9/10 next.
  EXPECT_FLOAT_EQ(points[0].x, 14.0f);
  // Points are measured in module pitches from the bullseye's centre, at row 16 and column 14.
  // Column 28 of row 0 is thus 14 to the right and 16 rows up, and rows of a hexagonal grid lie
  // 0.866 of a pitch apart.
  EXPECT_FLOAT_EQ(points[0].y, -16.0f * 0.8660254f);
  EXPECT_TRUE(points[0].expected && points[1].expected);
  std::size_t data_free = 0;
  for (std::uint16_t v : mc::module_map) data_free += v == 0;
  // 144 codewords of six bits use 864 of the 990 modules, which leaves 126.
  EXPECT_EQ(data_free, 126u);
}

TEST(MaxiCodeDetect, RingUnit) {
  // Eleven runs across the bullseye: five rings, the central disc, five rings. They add up to 10 *
  // 11 + 19 = 129, and the bullseye is nine units wide, hence the unit of 129 / 9, about 14.33.
  const std::array<float, 11> clean{11, 11, 11, 11, 11, 19, 11, 11, 11, 11, 11};
  const auto unit = md::ring_unit(clean);
  ASSERT_TRUE(unit);
  EXPECT_NEAR(*unit, 129.0f / 9.0f, 1e-4f);
  // One outer ring merged with neighbouring modules, and both.
  EXPECT_TRUE(md::ring_unit(std::array<float, 11>{40, 11, 11, 11, 11, 19, 11, 11, 11, 11, 11}));
  EXPECT_TRUE(md::ring_unit(std::array<float, 11>{40, 11, 11, 11, 11, 19, 11, 11, 11, 11, 35}));
  // Only the outermost runs may be too long, as they can merge with data modules. A central run of
  // 60 or an inner ring of 2 is refused, and so are runs of half a pixel, even though their
  // proportions are about right.
  EXPECT_FALSE(md::ring_unit(std::array<float, 11>{11, 11, 11, 11, 11, 60, 11, 11, 11, 11, 11}));
  EXPECT_FALSE(md::ring_unit(std::array<float, 11>{11, 2, 11, 11, 11, 19, 11, 11, 11, 11, 11}));
  EXPECT_FALSE(md::ring_unit(std::array<float, 11>{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}));
}

TEST(MaxiCodeDetect, SupportIsTheRowsThatHit) {
  auto img = *tk::render(maxi("SUPPORT", 4));
  const auto gray = tk::gray_bytes(img);
  barcode_multiformat::binarization::Images images(gray, img.width, img.height);
  const auto centres = md::centers_with_rows(images.get(0), img.width, img.height, nullptr);
  ASSERT_EQ(centres.size(), 1u);
  EXPECT_GT(centres[0].count, 3u);
  // A second set of images, not touched by the centre search above, so that the state checked at
  // the end comes from detect alone.
  barcode_multiformat::binarization::Images fresh(gray, img.width, img.height);
  barcode_multiformat::regions::Regions regions;
  const auto out = md::detect(img.width, img.height, regions, fresh);
  ASSERT_EQ(out.detections.size(), 1u);
  EXPECT_EQ(out.detections[0].support, centres[0].count);
  EXPECT_EQ(out.detections[0].text, "SUPPORT");
  EXPECT_EQ(out.detections[0].format, "MaxiCode");
  EXPECT_FALSE(out.detections[0].bytes->empty());
  // Images 0 and 1 of a clean render agree, so only passes 0 and 2 ran.
  EXPECT_EQ(fresh.local_equals_global(), 1);
}

TEST(MaxiCodeScan, ReadsThroughTheCInterface) {
  struct Pose {
    int scale;
    double degrees;
    bool inverted;
  };
  const std::vector<Pose> poses{{1, 0, false}, {2, 37, false}, {3, 145, false}, {1, 300, true},
                                {2, 90, true}, {3, 211, false}};
  const auto cases = zint_cases();
  // The counter runs on across the poses: six poses with two symbols each make 12 picks from nine
  // cases, so each case is scanned at least once and the first three twice.
  std::size_t i = 0;
  for (const Pose& pose : poses) {
    for (std::size_t j = 0; j < 2; ++j, ++i) {
      const Case& c = cases[i % cases.size()];
      tk::RenderOptions o = maxi(c.data, c.mode, c.primary);
      o.scale = pose.scale;
      o.quiet_zone = 6;
      auto img = tk::render(o);
      ASSERT_TRUE(img);
      tk::Image canvas = tk::place(*img, img->width + 30, img->height + 30, 15, 15);
      if (pose.degrees != 0.0) canvas = tk::rotate(canvas, pose.degrees);
      // Maps each value v to 255 - v. It comes after the rotation so that the corners filled in by
      // turning are inverted together with the symbol.
      if (pose.inverted) canvas = tk::contrast(canvas, -1.0, 255.0);
      const tk::ScanOutcome out = tk::scan(canvas, maxicode_format);
      ASSERT_EQ(out.status, 0);
      ASSERT_EQ(out.barcodes.size(), 1u) << c.data << " scale " << pose.scale << " at " << pose.degrees;
      EXPECT_EQ(out.barcodes[0].text, c.expected);
      EXPECT_EQ(out.barcodes[0].format, "MaxiCode");
      EXPECT_GT(out.barcodes[0].support, 0u);
      // The polygon is the module area; zint draws it within about a module of that.
      EXPECT_LT(tk::max_corner_distance(out.barcodes[0].polygon, canvas.quad), 2.0 * 5.0 * pose.scale)
          << c.data << " scale " << pose.scale << " at " << pose.degrees;
    }
  }
}

TEST(MaxiCodeScan, MildPerspectiveAndBlur) {
  tk::RenderOptions o = maxi("PERSPECTIVE 0123456789", 4);
  o.scale = 3;
  o.quiet_zone = 8;
  auto img = *tk::render(o);
  const double w = static_cast<double>(img.width), h = static_cast<double>(img.height);
  // The target has a border of 15% of the width on every side, and the corners move at most eight
  // pixels from the plain shifted rectangle, each by a different amount, so that opposite sides
  // are no longer parallel.
  const double m = 0.15 * w;
  const tk::Image warped = tk::perspective(
      img, {tk::PointD{m + 6, m - 4}, {m + w - 8, m + 3}, {m + w + 5, m + h - 6}, {m - 3, m + h + 2}},
      static_cast<std::size_t>(w + 2 * m), static_cast<std::size_t>(h + 2 * m));
  const tk::ScanOutcome out = tk::scan(tk::blur(warped, 1.0), maxicode_format);
  ASSERT_EQ(out.barcodes.size(), 1u);
  EXPECT_EQ(out.barcodes[0].text, "PERSPECTIVE 0123456789");
}

TEST(MaxiCodeScan, UndecodableSymbolLeavesRegion) {
  tk::RenderOptions o = maxi("A SYMBOL WITH A DAMAGED SECONDARY MESSAGE 0123456789", 4);
  o.scale = 2;
  o.quiet_zone = 6;
  tk::Image img = *tk::render(o);
  // Paint rows 1 to 7 of the grid light over most of their width: no orientation module there.
  const double x0 = img.quad[0].x, y0 = img.quad[0].y;
  // A row has 30 modules and every other row is shifted by half a module, so the symbol is 30.5
  // pitches wide.
  const double pitch = (img.quad[1].x - x0) / 30.5;
  for (std::size_t y = static_cast<std::size_t>(y0 + pitch * 0.9); y < static_cast<std::size_t>(y0 + pitch * 7.0); ++y)
    for (std::size_t x = static_cast<std::size_t>(x0); x < static_cast<std::size_t>(x0 + 26 * pitch); ++x)
      img.pixels[y * img.stride + x] = 255;
  const auto json = multi_scan_helper::scan(img, maxicode_format, 0);
  EXPECT_TRUE(json["barcodes"].empty());
  std::size_t regions = 0;
  // The bullseye is untouched, so the symbol is still located; it must leave exactly one region
  // although no text could be read.
  for (const auto& r : json["regions"]) regions += r["format"] == "MaxiCode";
  EXPECT_EQ(regions, 1u);
}

TEST(MaxiCodeScan, BullseyeCapSetsUnfinished) {
  // 36 bare bullseyes: each one a candidate, none with orientation modules around it.
  const std::size_t cell = 60;
  // Each cell of 60 pixels holds a bullseye of radius 26, which leaves four light pixels on each
  // side, so neighbours never touch and stay separate candidates.
  tk::Image img = tk::Image::blank(6 * cell, 6 * cell);
  for (std::size_t by = 0; by < 6; ++by)
    for (std::size_t bx = 0; bx < 6; ++bx) {
      const double cx = bx * cell + 30.0, cy = by * cell + 30.0;
      for (std::size_t y = by * cell; y < (by + 1) * cell; ++y)
        for (std::size_t x = bx * cell; x < (bx + 1) * cell; ++x) {
          // Distances are taken from pixel centres. Radii 6 to 10, 14 to 18 and 22 to 26 come out
          // dark, since the ring numbers 0, 2 and 4 are even.
          const double r = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
          // Central light disc of radius 6, then rings 4 wide: dark, light, dark, light, dark.
          const bool dark = r >= 6.0 && r < 26.0 && static_cast<int>((r - 6.0) / 4.0) % 2 == 0;
          if (dark) img.pixels[y * img.stride + x] = 0;
        }
    }
  const auto json = multi_scan_helper::scan(img, maxicode_format, 0);
  EXPECT_TRUE(json["barcodes"].empty());
  EXPECT_TRUE(json["unfinished"].get<bool>());
}

TEST(MaxiCodeScan, BullseyePartlyOutsideTheImage) {
  auto img = *tk::render(maxi("CUT", 4));
  // Only the left 55% of the symbol: the bullseye's right edge is cut off.
  const auto cut = tk::place(img, static_cast<std::size_t>(img.quad[0].x + 0.55 * (img.quad[1].x - img.quad[0].x)),
                             img.height, 0, 0);
  // The bullseye reaches 4.5 pitches from the centre of a symbol 30.5 wide, to about 65% of the
  // width, so a cut at 55% goes through its right half.
  const auto gray = tk::gray_bytes(cut);
  barcode_multiformat::binarization::Images images(gray, cut.width, cut.height);
  barcode_multiformat::regions::Regions regions;
  const auto out = md::detect(cut.width, cut.height, regions, images);
  EXPECT_TRUE(out.detections.empty());  // never a wrong text, whatever is found
}

TEST(MaxiCodeDetect, PoseCapSetsUnfinished) {
  {
    // In module pitches, and more than half of one, so a pose that is slightly off still meets
    // each mark's colour. That is what makes many neighbouring poses fit.
    const double radius = 0.7;
    // A bare bullseye with round orientation marks around it: they fit many neighbouring poses.
    const double unit = 12.0;
    const std::size_t size = 500;
    tk::Image img = tk::Image::blank(size, size);
    const double cx = 250.0, cy = 250.0;
    for (std::size_t y = 0; y < size; ++y)
      for (std::size_t x = 0; x < size; ++x) {
        const double r = std::hypot(x + 0.5 - cx, y + 0.5 - cy) / unit;
        // The light centre has radius 0.75 and is followed by five rings 0.75 wide, dark first and
        // last, ending at 4.5, the nine units across that ring_unit expects.
        if (r >= 0.75 && r < 4.5 && static_cast<int>((r - 0.75) / 0.75) % 2 == 0) img.pixels[y * img.stride + x] = 0;
      }
    // Marks one pitch apart overlap at this radius, so the light ones are painted first; otherwise
    // they would bite into dark neighbours.
    for (bool dark : {false, true})
      for (const auto& p : md::pattern_points()) {
        if (p.expected != dark) continue;
        const double px = cx + p.x * unit, py = cy + p.y * unit;
        // The box of one unit each way encloses the mark's radius of 8.4 pixels. The top row lies
        // about 166 pixels above the centre at 250, so the start stays positive, as the unsigned
        // cast needs; a larger unit would need a larger canvas.
        for (auto y = static_cast<std::size_t>(py - unit); y < static_cast<std::size_t>(py + unit); ++y)
          for (auto x = static_cast<std::size_t>(px - unit); x < static_cast<std::size_t>(px + unit); ++x)
            if (std::hypot(x + 0.5 - px, y + 0.5 - py) < radius * unit)
              img.pixels[y * img.stride + x] = dark ? 0 : 255;
      }
    const auto gray = tk::gray_bytes(img);
    barcode_multiformat::binarization::Images images(gray, img.width, img.height);
    barcode_multiformat::regions::Regions regions;
    const auto c = md::centers_with_rows(images.get(0), size, size, nullptr);
    const auto out = md::detect(img.width, img.height, regions, images);
    // One candidate (so the candidate cap is not what stops), more than 32 fitting poses, no
    // data: nothing read, one region, and the flag.
    EXPECT_EQ(c.size(), 1u);
    EXPECT_TRUE(out.detections.empty());
    ASSERT_EQ(regions.list().size(), 1u);
    EXPECT_EQ(regions.list()[0].format, "MaxiCode");
    EXPECT_TRUE(out.unfinished);
  }
}
}  // namespace

}  // namespace maxicode_test
