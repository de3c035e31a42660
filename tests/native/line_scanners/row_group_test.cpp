/*
 * Checks how reads of one symbol, found on separate stretches of rows, are joined into groups, and
 * how groups are written out as doubles. The first three tests build reads by hand, pass them with
 * an image to an assembler, and look at the groups and at its counters, which describe the latest
 * call. A drawn symbol lets the joins succeed, while a flat grey image lets comparisons be counted
 * without a join. The last test goes the whole way from pixels through the scanner to the output.
 */
#include "native-core/native.hpp"

#include "native-core/line_scanners/row_group.hpp"
#include "native-core/line_scanners/row_scan.hpp"

#include <gtest/gtest.h>

#include "tests/native/line_scanners/rows_fixture.hpp"

namespace row_group_test {

namespace row_scan = barcode_research_core::row_scan;
namespace row_group = barcode_research_core::row_group;
namespace sampling = barcode_research_core::sampling;
namespace tk = quorvel::testkit;
using native_test::Point;
using native_test::view_of;

namespace {

constexpr const char* text = "4006381333931";

// A confirmed read of `text` on rows [first, last] spanning pixels [start, end).
row_scan::RowRead row_read(std::uint64_t first, std::uint64_t last, std::uint64_t start, std::uint64_t end,
                           bool confirmed = true) {
  row_scan::RowRead r;
  r.lines = last - first + 1;
  r.members = 1;
  r.first_line = first;
  r.last_line = last;
  r.start = start;
  r.end = end;
  // The digits are filled in whatever `confirmed` says, so an unconfirmed read differs from a good
  // one in these two flags alone.
  r.decoded = r.confirmed = confirmed;
  r.digits = r.confirmed_digits = ean_fixture::digits(text);
  // Pixel i covers i - 0.5 to i + 0.5, so the quad follows outer pixel edges: rows 0-19 and pixels
  // [40, 230) give corners from (39.5, -0.5) to (229.5, 19.5).
  const double s = double(start) - 0.5, e = double(end) - 0.5, a = double(first) - 0.5, b = double(last) + 0.5;
  r.quad = {{Point{s, a}, Point{e, a}, Point{e, b}, Point{s, b}}};
  return r;
}

}  // namespace

TEST(RowGroup, OverlappingReadsOfOneSymbolJoinUnderTheLowestIndex) {
  // 95 modules at 2 pixels fill columns 40-229, the stretch given to the reads below.
  const auto img = rows_fixture::symbol_image(text, 300, 110, 40, 0, 100, 2);
  // Rows 0-19, 20-39, ... given out of order: index 0 holds rows 20-39.
  const std::uint64_t first_rows[] = {20, 0, 80, 40, 60};
  std::vector<row_scan::RowRead> reads;
  for (std::uint64_t r : first_rows) reads.push_back(row_read(r, r + 19, 40, 230));
  row_group::Assembler a;
  const auto groups = a.assemble(view_of(img), reads, reads.size());
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 1u);
  const auto& g = (*groups)[0];
  EXPECT_EQ(g.members, 5u);
  // Lines add up over the members, 5 x 20, and the quad grows to cover rows 0-99, while first_line
  // stays that of one read.
  EXPECT_EQ(g.lines, 100u);
  EXPECT_EQ(g.first_line, 20u);  // the representative is read 0
  EXPECT_TRUE(g.confirmed);
  EXPECT_EQ(g.quad.corners[0], (Point{39.5, -0.5}));
  EXPECT_EQ(g.quad.corners[1], (Point{229.5, -0.5}));
  EXPECT_EQ(g.quad.corners[2], (Point{229.5, 99.5}));
  EXPECT_EQ(g.quad.corners[3], (Point{39.5, 99.5}));
  // Each read tested only its neighbour; earlier ones already shared its root.
  EXPECT_EQ(a.checks(), 4u);
  EXPECT_EQ(a.merged(), 4u);
  EXPECT_FALSE(a.exhausted());
}

TEST(RowGroup, ComparisonLimits) {
  const auto flat_img = tk::Image::blank(300, 700, 128);
  const auto flat = view_of(flat_img);
  row_group::Assembler a;
  // The same assembler serves all the cases, so a count of 1 followed by 0 also shows that the
  // counters restart with each call.
  const auto checks = [&](std::vector<row_scan::RowRead> reads) {
    const auto g = a.assemble(flat, reads, reads.size());
    EXPECT_TRUE(g);
    EXPECT_EQ(a.merged(), 0u);
    return a.checks();
  };
  // Stretches [40, 230) and [50, 240): exactly 90 % in common, compared; 89.6 % is not.
  EXPECT_EQ(checks({row_read(0, 9, 40, 230), row_read(10, 19, 50, 240)}), 1u);
  EXPECT_EQ(checks({row_read(0, 9, 40, 230), row_read(10, 19, 51, 241)}), 0u);
  // Centres 600 pixels apart across the lines are never tested; 512 are.
  EXPECT_EQ(checks({row_read(0, 9, 40, 230), row_read(600, 609, 40, 230)}), 0u);
  // Rows 0-9 centre on 4.5 and rows 512-521 on 516.5, so the limit itself is still compared.
  EXPECT_EQ(checks({row_read(0, 9, 40, 230), row_read(512, 521, 40, 230)}), 1u);
  // Unconfirmed reads and other digits are never compared.
  EXPECT_EQ(checks({row_read(0, 9, 40, 230, false), row_read(10, 19, 40, 230, false)}), 0u);
  auto other = row_read(10, 19, 40, 230);
  other.confirmed_digits = ean_fixture::digits("9780201379624");
  EXPECT_EQ(checks({row_read(0, 9, 40, 230), other}), 0u);
  EXPECT_EQ(a.groups().size(), 2u);

  // 200 single-row reads that never join: at most four tests each, then the budget of 512.
  std::vector<row_scan::RowRead> many;
  for (std::uint64_t y = 0; y < 200; ++y) many.push_back(row_read(y, y, 40, 230));
  // Four tests for each of 200 reads would allow up to 800, so the budget runs out first. That is
  // no error: the call succeeds and the reads come back as groups of their own.
  EXPECT_EQ(checks(many), 512u);
  EXPECT_TRUE(a.exhausted());
  EXPECT_EQ(a.groups().size(), 200u);
}

TEST(RowGroup, MalformedReadsAreRefused) {
  const auto flat_img = tk::Image::blank(300, 100, 128);
  const auto flat = view_of(flat_img);
  row_group::Assembler a;
  std::vector<row_scan::RowRead> reads = {row_read(0, 9, 40, 230), row_read(10, 19, 40, 230)};
  // The unspoilt reads must pass first, or the refusals below would prove nothing about the spoilt
  // field.
  ASSERT_TRUE(a.assemble(flat, reads, 2));
  EXPECT_EQ(a.assemble(flat, reads, 3).error(), sampling::Error::Parameters);

  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*spoil)(row_scan::RowRead&);
    sampling::Error error;
  };
  // For the check digit, the first twelve digits weighted 1, 3, 1, 3 ... add up to 89, so the last
  // must be 1; the flipped bit makes it 0.
  const Case cases[] = {
      {"bad check digit", [](row_scan::RowRead& r) { r.confirmed_digits[12] ^= 1; }, sampling::Error::Parameters},
      {"digit above 9", [](row_scan::RowRead& r) { r.confirmed_digits[0] = 10; }, sampling::Error::Parameters},
      {"no lines", [](row_scan::RowRead& r) { r.lines = 0; }, sampling::Error::Parameters},
      {"too many lines", [](row_scan::RowRead& r) { r.lines = 301; }, sampling::Error::Parameters},
      {"axis 2", [](row_scan::RowRead& r) { r.axis = 2; }, sampling::Error::Parameters},
      {"outside", [](row_scan::RowRead& r) { r.quad.corners[1].x = 299.6; }, sampling::Error::Geometry},
      {"flat quad", [](row_scan::RowRead& r) { r.quad.corners[2] = r.quad.corners[1]; }, sampling::Error::Geometry},
  };
  for (const Case& c : cases) {
    auto spoilt = reads;
    // The second read is spoilt, so one bad read refuses the call even after a good one.
    c.spoil(spoilt[1]);
    const auto g = a.assemble(flat, spoilt, spoilt.size());
    ASSERT_FALSE(g) << c.name;
    EXPECT_EQ(g.error(), c.error) << c.name;
    // A refused call must not leave the groups of an earlier successful call behind.
    EXPECT_TRUE(a.groups().empty()) << c.name;
  }
  // The edge of the allowed area: half a pixel outside.
  reads[1].quad.corners[1].x = reads[1].quad.corners[2].x = 299.5;
  // Column 299 is the last, so 299.5 is its outer edge; the "outside" case went a tenth of a pixel
  // further.
  EXPECT_TRUE(a.assemble(flat, reads, 2));
}

TEST(RowGroup, GroupedScanAndItsOutput) {
  row_scan::Scanner s;
  std::vector<double> out;
  const auto blank = tk::Image::blank(100, 50);
  auto none = s.scan_grouped(view_of(blank));
  ASSERT_TRUE(none);
  // With no groups the output is just the four-number header: the count, the 150 lines examined
  // (50 rows and 100 columns), the windows decoded and the full flag.
  EXPECT_EQ(row_scan::write_row_output(out, *none, s.lines_examined(), s.windows_decoded(), s.reads_full(), true), 4);
  EXPECT_EQ(out, (std::vector<double>{0, 150, 0, 0}));

  // One symbol and one line of another: a confirmed group and an unconfirmed one.
  auto img = rows_fixture::symbol_image(text, 300, 80, 40, 10, 50, 2);
  // A single row can be decoded but has no neighbouring line to confirm it.
  rows_fixture::paint(img, ean_fixture::pattern("9780201379624"), 40, 70, 71, 2);
  for (bool soft : {false, true}) {
    SCOPED_TRACE(soft);
    const auto groups = soft ? s.scan_soft_grouped(view_of(img)) : s.scan_grouped(view_of(img));
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 2u);
    EXPECT_TRUE((*groups)[0].confirmed);
    EXPECT_EQ((*groups)[0].lines, 40u);
    EXPECT_FALSE((*groups)[1].confirmed);
    // Each group takes 24 numbers after the header, so the second record starts at 4 + 24 = 28.
    // `out` still holds the previous result here, which the call has to replace.
    EXPECT_EQ(row_scan::write_row_output(out, *groups, s.lines_examined(), s.windows_decoded(), s.reads_full(), true),
              4 + 48);
    EXPECT_EQ(out[4], 1.0);
    for (std::size_t i = 0; i < 13; ++i) EXPECT_EQ(out[5 + i], ean_fixture::digits(text)[i]);
    EXPECT_EQ(out[4 + 23], 1.0);
    // The confirmed flag and the 13 digits stay zero for the unconfirmed group.
    for (std::size_t i = 0; i < 14; ++i) EXPECT_EQ(out[28 + i], 0.0);
    EXPECT_EQ(out[28 + 22], 1.0);
    EXPECT_EQ(out[28 + 23], 1.0);
  }
  // The temporary image lives until the end of the full expression, so the view stays valid while
  // the error is read.
  EXPECT_EQ(s.scan_grouped(view_of(tk::Image::blank(16385, 1))).error(), sampling::Error::Dimensions);
}

}  // namespace row_group_test
