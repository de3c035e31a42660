// The PDF417 codeword layer: the character table against zint's own symbols, the
// character reader, the start gate and the row reader, and the payload decoder.
#include <zint.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "multiformat/pdf417/detect.hpp"
#include "multiformat/pdf417/localize.hpp"
#include "multiformat/pdf417/payload.hpp"
#include "multiformat/pdf417/rows.hpp"
#include "multiformat/pdf417/table.hpp"
#include "multiformat/reed_solomon/gf929.hpp"
#include "testkit/render.hpp"

namespace pdf417_codewords_test {

namespace {

namespace mf = barcode_multiformat;
namespace pdf = barcode_multiformat::pdf417;
using quorvel::testkit::RenderOptions;

std::vector<float> widths_of(std::initializer_list<int> modules, float scale) {
  std::vector<float> w;
  for (const int m : modules) w.push_back(static_cast<float>(m) * scale);
  return w;
}

std::vector<float> widths_of_pattern(std::uint32_t pattern, float scale) {
  std::vector<float> w;
  int run = 0;
  int last = 1;
  for (int bit = 16; bit >= 0; --bit) {
    const int v = (pattern >> bit) & 1;
    if (v != last) {
      w.push_back(static_cast<float>(run) * scale);
      run = 0;
      last = v;
    }
    ++run;
  }
  w.push_back(static_cast<float>(run) * scale);
  return w;
}

// Every character of zint symbols (data, indicators, check codewords) is looked up in the
// table, and the looked-up codewords form a block that the GF(929) check accepts.
TEST(Pdf417Table, ReadsZintSymbolsIntoValidBlocks) {
  struct Case {
    const char* data;
    int columns, level;
  };
  for (const Case c : {Case{"table check 0123456789 abc", 3, 2}, Case{"x", 1, 0}, Case{"wide symbol of thirty", 30, 8},
                       Case{"12345678901234567890123456789012345678901234567890", 7, 5}}) {
    RenderOptions o;
    o.symbology = BARCODE_PDF417;
    o.data = c.data;
    o.option_1 = c.level;
    o.option_2 = c.columns;
    const auto modules = quorvel::testkit::render_modules(o);
    ASSERT_TRUE(modules);
    const std::size_t width = (*modules)[0].size();
    const std::size_t columns = (width - 69) / 17;
    ASSERT_EQ(columns * 17 + 69, width);
    std::vector<std::size_t> block;
    std::size_t level_seen = 99;
    for (std::size_t r = 0; r < modules->size(); ++r) {
      const auto& row = (*modules)[r];
      const auto at = [&](std::size_t from) {
        std::uint32_t p = 0;
        for (std::size_t i = 0; i < 17; ++i) p = (p << 1) | row[from + i];
        const std::uint16_t e = pdf::lookup::TABLE[(p >> 1) & 0x7FFF];
        EXPECT_NE(e, 0) << "row " << r << " at " << from;
        EXPECT_EQ((e - 1u) >> 10, r % 3);
        return static_cast<std::size_t>((e - 1u) & 0x3FF);
      };
      const std::size_t left = at(17);
      if (r % 3 == 1) level_seen = (left % 30) / 3;
      EXPECT_EQ(left / 30, r / 3);
      for (std::size_t j = 0; j < columns; ++j) block.push_back(at(34 + 17 * j));
      at(34 + 17 * columns);
    }
    ASSERT_LT(level_seen, 9u);
    const std::size_t checks = std::size_t{2} << level_seen;
    EXPECT_EQ(block[0], block.size() - checks);
    const auto result = mf::reed_prime::correct(block, checks, {});
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.corrected, 0u);
  }
}

TEST(Pdf417Symbol, ExactCharactersAndTheirLimits) {
  // Every codeword of every cluster reads back exactly at 3 pixels per module.
  for (std::size_t cluster = 0; cluster < 3; ++cluster)
    for (std::size_t c = 0; c < 929; c += 7) {
      const auto read = pdf::symbol(widths_of_pattern(pdf::lookup::patterns[cluster][c], 3.0f));
      ASSERT_TRUE(read) << cluster << " " << c;
      EXPECT_EQ(read->codeword, c);
      EXPECT_EQ(read->cluster, cluster);
    }
  // Cluster 0 codeword 0 is 3,1,1,1,1,1,3,6; cluster 3 codeword 0 is 5,1,1,1,1,1,2,5.
  EXPECT_EQ(pdf::symbol(widths_of({3, 1, 1, 1, 1, 1, 3, 6}, 3.0f)), (pdf::SymbolRead{0, 0}));
  EXPECT_EQ(pdf::symbol(widths_of({5, 1, 1, 1, 1, 1, 2, 5}, 3.0f)), (pdf::SymbolRead{0, 1}));
  // A module below 0.65 pixel gives nothing; so do fewer than eight widths.
  EXPECT_FALSE(pdf::symbol(widths_of({3, 1, 1, 1, 1, 1, 3, 6}, 0.6f)));
  EXPECT_FALSE(pdf::symbol(widths_of({3, 1, 1, 1, 1, 1, 3}, 3.0f)));
  // Widths whose rounded counts sum to 18 are repaired by lowering the element rounded up
  // the most: the last element measured 6.4 modules of a 17.4-module character.
  std::vector<float> stretched = widths_of({3, 1, 1, 1, 1, 1, 3, 6}, 3.0f);
  stretched[7] = 6.4f * 3.0f;
  const auto repaired = pdf::symbol(stretched);
  ASSERT_TRUE(repaired);
  EXPECT_EQ(repaired->codeword, 0u);
}

TEST(Pdf417Start, WholePixelGateThenSubPixelFit) {
  // Boundaries of a start candidate at 4 px per module, then a long white line.
  const auto edges_for = [](std::initializer_list<int> modules) {
    std::vector<std::size_t> e{0};
    for (const int m : modules) e.push_back(e.back() + static_cast<std::size_t>(4 * m));
    return e;
  };
  const auto line_for = [](const std::vector<std::size_t>& e) {
    std::vector<std::uint8_t> line(e.back() + 8, 255);
    for (std::size_t k = 0; k + 1 < e.size(); k += 2)
      for (std::size_t i = e[k]; i < e[k + 1]; ++i) line[i] = 0;
    return line;
  };
  const auto good = edges_for({8, 1, 1, 1, 1, 1, 1, 3});
  EXPECT_TRUE(pdf::accepted_start(good, 0, line_for(good), false));
  // A first bar of 5 modules fails the gate F + s >= 7 mn (22 against about 22.2).
  const auto short_bar = edges_for({5, 1, 1, 1, 1, 1, 1, 3});
  EXPECT_FALSE(pdf::accepted_start(short_bar, 0, line_for(short_bar), false));
  // Too few boundaries.
  EXPECT_FALSE(pdf::accepted_start(std::span(good).first(8), 0, line_for(good), false));
}

// Builds the gray line of one row: quiet zone, start, left indicator, data, right
// indicator (or none) and stop (or the termination bar).
std::vector<std::uint8_t> row_line(std::size_t cluster, std::size_t left, const std::vector<std::size_t>& data,
                                   std::optional<std::size_t> right, std::size_t right_cluster, int scale) {
  std::vector<std::uint8_t> modules(10, 0);
  const auto put = [&](std::uint32_t pattern, int count) {
    for (int bit = count - 1; bit >= 0; --bit) modules.push_back(static_cast<std::uint8_t>((pattern >> bit) & 1));
  };
  put(0b11111111010101000, 17);
  put(pdf::lookup::patterns[cluster][left], 17);
  for (const std::size_t c : data) put(pdf::lookup::patterns[cluster][c], 17);
  if (right) {
    put(pdf::lookup::patterns[right_cluster][*right], 17);
    put(0b111111101000101001, 18);
  } else {
    put(1, 1);
  }
  for (int i = 0; i < 10; ++i) modules.push_back(0);
  std::vector<std::uint8_t> line;
  for (const std::uint8_t m : modules)
    for (int i = 0; i < scale; ++i) line.push_back(m ? 0 : 255);
  return line;
}

std::vector<pdf::Row> read(const std::vector<std::uint8_t>& line) {
  std::vector<std::uint8_t> bits;
  for (const std::uint8_t v : line) bits.push_back(v < 128 ? 1 : 0);
  std::vector<std::size_t> edges;
  std::vector<float> widths;
  return pdf::read_row_reuse(bits, line, false, 7.0f, edges, widths);
}

TEST(Pdf417Rows, FullCompactAndRejectedRows) {
  const std::vector<std::size_t> data{100, 200, 300};
  {
    const auto rows = read(row_line(1, 40, data, 41, 1, 3));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].left, 40u);
    EXPECT_EQ(rows[0].right, 41u);
    EXPECT_EQ(rows[0].cluster, 1u);
    ASSERT_EQ(rows[0].codewords.size(), 3u);
    for (std::size_t j = 0; j < 3; ++j) EXPECT_TRUE(rows[0].codewords[j].valid && rows[0].codewords[j].codeword == data[j]);
    EXPECT_EQ(rows[0].start, 30.0f);
    EXPECT_EQ(rows[0].position, 7.0f);
  }
  // Indicators of different clusters: no row.
  EXPECT_TRUE(read(row_line(1, 40, data, 41, 2, 3)).empty());
  // A compact row ends with the termination bar and a quiet zone: right indicator absent.
  {
    const auto rows = read(row_line(2, 40, data, std::nullopt, 0, 3));
    ASSERT_FALSE(rows.empty());
    const auto& last = rows.back();
    EXPECT_FALSE(last.right);
    EXPECT_EQ(last.left, 40u);
    EXPECT_EQ(last.codewords.size(), 3u);
  }
  // 31 data characters and the right indicator still give a row; 32 do not.
  std::vector<std::size_t> many(31, 5);
  EXPECT_EQ(read(row_line(0, 3, many, 4, 0, 2)).size(), 1u);
  many.push_back(5);
  EXPECT_TRUE(read(row_line(0, 3, many, 4, 0, 2)).empty());
}

TEST(Pdf417Metadata, StrictAndLenientVotes) {
  pdf::MetadataVotes votes{{{1, 4}, 3}, {{1, 5}, 3}, {{0, 2}, 2}};
  EXPECT_EQ(pdf::metadata_vote_winner(votes, false, 1), 5u);
  EXPECT_FALSE(pdf::metadata_vote_winner(votes, true, 1));
  EXPECT_EQ(pdf::metadata_vote_winner(votes, true, 0), 2u);
  EXPECT_FALSE(pdf::metadata_vote_winner(votes, false, 2));

  // Rows of a 6-row, 2-column, level-1 symbol: clusters 0, 1, 2 give (rows-1)/3 = 1,
  // 3*level + (rows-1)%3 = 5, columns-1 = 1.
  const auto row = [](std::size_t cluster, std::size_t left) {
    pdf::Row r;
    r.cluster = cluster;
    r.left = left;
    return r;
  };
  std::vector<pdf::Row> rows{row(0, 1), row(1, 5), row(2, 1), row(0, 31), row(1, 35), row(2, 31)};
  const auto meta = pdf::group_metadata(rows, true);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->rows, 6u);
  EXPECT_EQ(meta->columns, 2u);
  EXPECT_EQ(meta->ec_count, 4u);
  // 3 rows of 1 column at level 1 leave no room for data; a level value above 26 is invalid.
  EXPECT_FALSE(pdf::group_metadata(std::vector<pdf::Row>{row(0, 0), row(1, 5), row(2, 0)}, false));
  EXPECT_FALSE(pdf::group_metadata(std::vector<pdf::Row>{row(0, 0), row(1, 27), row(2, 3)}, false));

  pdf::CellVotes cells(3);
  cells[0] = {{7, 2}, {9, 2}};
  cells[2] = {{4, 1}};
  const auto [codewords, erasures] = pdf::majority_codewords(cells);
  EXPECT_EQ(codewords, (std::vector<std::size_t>{9, 0, 4}));
  EXPECT_EQ(erasures, (std::vector<std::size_t>{1}));
}

std::optional<pdf::Message> parse(std::vector<std::size_t> data) {
  data.insert(data.begin(), data.size() + 1);
  return pdf::parse_payload(data);
}

TEST(Pdf417Payload, Cases) {
  struct Case {
    std::vector<std::size_t> data;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases{
      {{}, std::nullopt},                                    // only the length descriptor
      {{900, 900}, std::nullopt},                            // no byte at all
      {{1, 89}, "ABC"},                                      // 0,1 then 2,29: the last shift is unused
      {{27 * 30 + 0, 28 * 30 + 1, 25 * 30 + 0}, "a1;"},      // latch lower, mixed, punct
      {{0 * 30 + 27, 29 * 30 + 10, 1}, "A!ab"},              // latch lower, shift to punct once
      {{901, 1, 2, 3, 4, 5}, std::string("\x01\x02\x03\x04\x05")},
      {{924, 1, 2, 3, 4, 5, 6}, std::nullopt},               // 924 needs a multiple of five
      {{924, 0, 0, 0, 0, 65}, std::string("\0\0\0\0\0A", 6)},
      {{901, 899, 899, 899, 899, 899, 65}, std::nullopt},     // a group of 2^48 or more
      {{913}, std::nullopt},                                  // byte shift as the last codeword
      {{927}, std::nullopt},                                  // ECI as the last codeword
      {{1, 921}, std::nullopt},                               // reader initialisation later
      {{922}, std::nullopt}, {{923}, std::nullopt}, {{928}, std::nullopt},
      {{0, 913, 200, 1}, "AA\xc3\x88" "AB"},                  // byte shift to È (ISO 8859-1)
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto m = parse(cases[i].data);
    ASSERT_EQ(m.has_value(), cases[i].text.has_value()) << i;
    if (m) {
      EXPECT_EQ(m->text, *cases[i].text) << i;
    }
  }
  // Numeric: 1524 is "1" then "524".
  EXPECT_EQ(parse({902, 1, 624})->text, "524");
  // A group not starting with the digit 1 fails (2 * 900 + 0 = 1800 starts with 1; 3000).
  EXPECT_FALSE(parse({902, 3, 300}));
  // A 15-codeword group above 2^64: "1" followed by 44 digits, computed exactly.
  {
    std::string digits = "12345678901234567890123456789012345678901234";
    std::string number = "1" + digits;
    std::vector<std::size_t> group;
    while (number != "0" && !number.empty()) {  // decimal → base 900
      std::string q;
      unsigned rem = 0;
      for (const char ch : number) {
        rem = rem * 10 + static_cast<unsigned>(ch - '0');
        if (!q.empty() || rem / 900) q += static_cast<char>('0' + rem / 900);
        rem %= 900;
      }
      group.insert(group.begin(), rem);
      number = q.empty() ? "0" : q;
    }
    ASSERT_EQ(group.size(), 15u);
    std::vector<std::size_t> data{902};
    data.insert(data.end(), group.begin(), group.end());
    data.push_back(1);  // a sixteenth codeword: a group of its own, the number 1, no digits
    const auto m = parse(data);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->text, digits);
  }
  // Reader initialisation as the first data codeword.
  const auto init = parse({921, 1});
  ASSERT_TRUE(init);
  EXPECT_TRUE(init->reader_initialization);
  EXPECT_EQ(init->text, "AB");
  // Bytes before and after an ECI change are converted separately; bytes keeps all.
  const auto eci = parse({901, 0xC3, 0xA9, 927, 26, 901, 0xC3, 0xA9});
  ASSERT_TRUE(eci);
  EXPECT_EQ(eci->text, "\xc3\x83\xc2\xa9\xc3\xa9");
  EXPECT_EQ(eci->bytes.size(), 4u);
}

// The data of a Macro PDF417 symbol ends at its control block (928): segment index, file
// ID, optional fields (923 and a designator; 001 the segment count) and the last-segment
// terminator 922. The segment is reported with a 1-based index when the count is known.
TEST(Pdf417Payload, MacroControlBlock) {
  struct Case {
    const char* what;
    std::vector<std::size_t> data;
    std::optional<std::string> text;
    std::optional<mf::StructuredAppend> segment;
  };
  const auto segment = [](std::size_t index, std::size_t count, std::optional<std::string> id) {
    mf::StructuredAppend sa;
    sa.index = index;
    sa.count = count;
    sa.id = std::move(id);
    return sa;
  };
  const std::vector<Case> cases{
      {"segment 1 of 3, file 123456", {1, 89, 928, 111, 101, 123, 456, 923, 1, 111, 103}, "ABC",
       segment(2, 3, "123456")},
      {"the last segment counts itself", {1, 89, 928, 111, 102, 7, 922}, "ABC", segment(3, 3, "007")},
      {"no count and not the last: data only", {1, 89, 928, 111, 101, 123}, "ABC", std::nullopt},
      {"other optional fields are skipped", {1, 89, 928, 111, 100, 923, 0, 1, 2, 923, 1, 111, 102}, "ABC",
       segment(1, 2, std::nullopt)},
      {"a block that does not parse: data only", {1, 89, 928, 5}, "ABC", std::nullopt},
      {"an index past the count: data only", {1, 89, 928, 111, 104, 923, 1, 111, 102}, "ABC", std::nullopt},
      {"numeric data ends at the block", {902, 1, 624, 928, 111, 100, 922}, "524", segment(1, 1, std::nullopt)},
      {"no data before the block", {928, 111, 101, 922}, std::nullopt, std::nullopt},
      {"a terminator outside a block", {1, 89, 922}, std::nullopt, std::nullopt},
      {"an optional field outside a block", {1, 89, 923, 1}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto m = parse(c.data);
    ASSERT_EQ(m.has_value(), c.text.has_value());
    if (!m) continue;
    EXPECT_EQ(m->text, *c.text);
    EXPECT_EQ(m->structured_append, c.segment);
  }
}

// A block as its symbol carries it: the data, then `checks` check codewords (filled in by
// correcting them as erasures).
std::vector<std::size_t> valid_block(std::vector<std::size_t> data, std::size_t checks) {
  std::vector<std::size_t> erasures;
  for (std::size_t i = 0; i < checks; ++i) {
    erasures.push_back(data.size());
    data.push_back(0);
  }
  EXPECT_TRUE(mf::reed_prime::correct(data, checks, erasures).ok);
  return data;
}

// A correction that spends every check codeword is trusted only on erasures alone and with
// more than two check codewords: at level 0, two unread cells and one misread cell make a
// wrong block that the correction accepts.
TEST(Pdf417Correction, FullSpendsAreTrustedOnErasuresAloneAboveLevelZero) {
  struct Case {
    const char* what;
    std::size_t checks;
    std::vector<std::size_t> erased, misread;
    bool trusted;
    bool wrong = false;  // the correction gives another block than the symbol's
  };
  const std::vector<Case> cases{
      {"level 0: two erasures and a misread (the wrong read)", 2, {3, 5}, {7}, false, true},
      {"level 0: two erasures alone", 2, {3, 5}, {}, false},
      {"level 0: one error", 2, {}, {7}, false},
      {"level 0: one erasure", 2, {3}, {}, true},
      {"level 1: two unread rows of two columns", 4, {2, 3, 8, 9}, {}, true},
      {"level 1: two erasures and an error", 4, {2, 3}, {6}, false},
      {"level 1: two erasures", 4, {2, 3}, {}, true},
      {"level 1: one error", 4, {}, {6}, true},
      {"level 2: eight erasures", 8, {1, 2, 3, 4, 5, 6, 7, 8}, {}, true},
  };
  const std::vector<std::size_t> data{12, 387, 2, 524, 798, 126, 364, 409, 783, 19, 29, 900};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::size_t> truth = valid_block(data, c.checks);
    std::vector<std::size_t> voted = truth;
    for (const std::size_t i : c.erased) voted[i] = 0;
    for (const std::size_t i : c.misread) voted[i] = (voted[i] + 17) % 929;
    std::vector<std::size_t> corrected = voted;
    ASSERT_TRUE(mf::reed_prime::correct(corrected, c.checks, c.erased).ok);
    EXPECT_EQ(pdf::trusted_correction(voted, corrected, c.erased, c.checks), c.trusted);
    EXPECT_EQ(corrected != truth, c.wrong);
  }
  // Blocks of different lengths are never trusted.
  const std::vector<std::size_t> a{1, 2, 3}, b{1, 2};
  EXPECT_FALSE(pdf::trusted_correction(a, b, {}, 2));
}

TEST(Pdf417Localize, RectifyEdgesAndUniformImages) {
  std::vector<std::uint8_t> gray(100 * 60, 40);
  const auto quad = [](float w) {
    return mf::Polygon{mf::PointF{10, 10}, mf::PointF{10 + w, 10}, mf::PointF{10 + w, 20}, mf::PointF{10, 20}};
  };
  const auto ok = mf::pdf_localize::rectify(gray, 100, 60, quad(29.2f));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->width, 30u);
  EXPECT_EQ(ok->height, 10u);
  EXPECT_EQ(ok->pixels[0], 40);
  EXPECT_FALSE(mf::pdf_localize::rectify(gray, 100, 60, quad(29.0f)));
  // Outside the image the output stays white; exactly on the last column interpolates.
  const mf::Polygon outside{mf::PointF{80, 10}, mf::PointF{140, 10}, mf::PointF{140, 30}, mf::PointF{80, 30}};
  const auto partly = mf::pdf_localize::rectify(gray, 100, 60, outside);
  ASSERT_TRUE(partly);
  EXPECT_EQ(partly->pixels[0], 40);
  EXPECT_EQ(partly->pixels[partly->width - 1], 255);

  const std::vector<std::uint8_t> blank(200 * 100, 255);
  const auto none = mf::pdf_localize::proposals(blank, 200, 100);
  EXPECT_TRUE(none.list.empty());
  EXPECT_FALSE(none.limited);
  mf::regions::Regions regions;
  const auto out = pdf::detect(blank, 200, 100, regions);
  EXPECT_TRUE(out.detections.empty());
  EXPECT_FALSE(out.unfinished);
  EXPECT_TRUE(regions.list().empty());
}

}  // namespace

}  // namespace pdf417_codewords_test
