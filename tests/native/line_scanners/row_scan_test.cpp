/*
 * Checks the line scanner on images drawn to the pixel, where the symbol's place, module size and
 * quiet zone are known in advance. Each test scans an image in plain mode (0) or soft mode (1) and
 * compares the reads with the drawn geometry, and often the scanner's counters too. Together they
 * fix which windows get as far as decoding, when reads on neighbouring lines merge, and what it
 * takes for a read to be confirmed. The counters are read after the scan they describe.
 */
#include "native-core/native.hpp"

#include "native-core/line_scanners/row_scan.hpp"

#include <gtest/gtest.h>

#include "tests/native/line_scanners/rows_fixture.hpp"

namespace row_scan_test {

namespace row_scan = barcode_research_core::row_scan;
namespace sampling = barcode_research_core::sampling;
namespace tk = quorvel::testkit;
using native_test::Point;
using native_test::view_of;

namespace {

constexpr const char* text = "4006381333931";

// The symbol at 2 pixels per module (190 pixels), 40 rows high, 20 modules of quiet zone.
tk::Image clean() { return rows_fixture::symbol_image(text, 270, 60, 40, 10, 50, 2); }

std::vector<row_scan::RowRead> scan(row_scan::Scanner& s, const tk::Image& img, std::uint32_t mode = 0) {
  const auto r = s.scan_mode(view_of(img), mode);
  EXPECT_TRUE(r);
  // The expectation above has already failed the test, so an empty result caused by an error
  // cannot pass as "nothing found".
  if (!r) return {};
  return {r->begin(), r->end()};
}

}  // namespace

TEST(RowScan, UniformImageExaminesEveryLine) {
  row_scan::Scanner s;
  const auto img = tk::Image::blank(123, 45, 200);
  EXPECT_TRUE(scan(s, img).empty());
  // Columns are scanned as well as rows, and lines without a single edge still count: 123 + 45 =
  // 168.
  EXPECT_EQ(s.lines_examined(), 123u + 45u);
  EXPECT_EQ(s.windows_decoded(), 0u);
  EXPECT_FALSE(s.reads_full());
}

TEST(RowScan, CleanSymbolIsOneConfirmedReadPerOrientation) {
  struct Case {
    const char* name;
    tk::Image image;
    std::uint64_t axis;
  };
  // The symbol covers columns 40-229 and rows 10-49, hence the 190 pixels and 40 lines expected in
  // each case.
  const tk::Image upright = clean();
  const Case cases[] = {
      {"upright", upright, 0},
      {"upside down", rows_fixture::turned_half(upright), 0},
      {"quarter turn", rows_fixture::transposed(upright), 1},
      {"colour", tk::to_channels(upright, 3, 5), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    row_scan::Scanner s;
    const auto reads = scan(s, c.image);
    ASSERT_EQ(reads.size(), 1u);
    const auto& r = reads[0];
    EXPECT_TRUE(r.confirmed);
    // The digits come out in printed order even for the upside-down image, where the bars run
    // backwards along the line.
    EXPECT_EQ(r.confirmed_digits, ean_fixture::digits(text));
    EXPECT_EQ(r.lines, 40u);
    EXPECT_EQ(r.members, 1u);
    EXPECT_EQ(r.axis, c.axis);
    // `end` is exclusive but `last_line` is inclusive, so 40 lines differ by 39.
    EXPECT_EQ(r.end - r.start, 190u);
    EXPECT_EQ(r.last_line - r.first_line, 39u);
    const double s0 = double(r.start) - 0.5, s1 = double(r.end) - 0.5;
    const double l0 = double(r.first_line) - 0.5, l1 = double(r.last_line) + 0.5;
    // Corners are ordered along the line first and then across it. On axis 1 the two coordinates
    // swap, so the corners run from the top left down the first column, not along the top row.
    const auto at = [&](double along, double across) {
      return c.axis == 0 ? Point{along, across} : Point{across, along};
    };
    EXPECT_EQ(r.quad.corners[0], at(s0, l0));
    EXPECT_EQ(r.quad.corners[1], at(s1, l0));
    EXPECT_EQ(r.quad.corners[2], at(s1, l1));
    EXPECT_EQ(r.quad.corners[3], at(s0, l1));
    EXPECT_EQ(s.lines_examined(), c.image.width + c.image.height);
    // One decode for each symbol line is the minimum; the exact number is left open, as a line may
    // offer more than one window.
    EXPECT_GE(s.windows_decoded(), 40u);
  }
}

TEST(RowScan, SoftModeReadsTheCleanSymbol) {
  row_scan::Scanner s;
  const auto reads = scan(s, clean(), 1);
  // Soft mode may report further reads, so only the first is held to the plain result.
  ASSERT_FALSE(reads.empty());
  EXPECT_TRUE(reads[0].confirmed);
  EXPECT_EQ(reads[0].confirmed_digits, ean_fixture::digits(text));
  EXPECT_EQ(reads[0].lines, 40u);
}

TEST(RowScan, ShapeLimits) {
  // 0.75 pixels per module: rendered at 3 and shrunk by four, never examined.
  {
    row_scan::Scanner s;
    const auto big = rows_fixture::symbol_image(text, 480, 80, 60, 10, 70, 3);
    // Scaling by 0.25 turns 3 pixels per module into 0.75. The zero count below shows that the
    // windows were dropped before decoding, not decoded without success.
    EXPECT_TRUE(scan(s, tk::scale(big, 0.25)).empty());
    EXPECT_EQ(s.windows_decoded(), 0u);
  }
  // A quiet zone of 6 modules on the left rejects every window; 7 is enough.
  for (std::size_t quiet : {6u, 7u}) {
    row_scan::Scanner s;
    // A dark edge at column 0, then 2 * quiet light pixels.
    auto img = rows_fixture::symbol_image(text, 260, 20, 1 + 2 * quiet, 0, 20, 2);
    // The dark column ends the light run on the left, so its length is exactly 12 or 14 pixels and
    // not decided by the image border. The right side keeps at least 55 light pixels, so the left
    // alone decides.
    for (std::size_t y = 0; y < 20; ++y) img.pixels[y * img.stride] = 0;
    const auto reads = scan(s, img);
    EXPECT_EQ(reads.empty(), quiet == 6) << quiet;
  }
  // Too large an image.
  {
    row_scan::Scanner s;
    const auto wide = tk::Image::blank(16385, 1);
    EXPECT_EQ(s.scan_mode(view_of(wide), 0).error(), sampling::Error::Dimensions);
    const auto fits = tk::Image::blank(16384, 1);
    EXPECT_TRUE(s.scan_mode(view_of(fits), 0));
    // The image is one that was just accepted, so the error can come only from the mode.
    EXPECT_EQ(s.scan_mode(view_of(fits), 2).error(), sampling::Error::Parameters);
  }
}

TEST(RowScan, UnquantisableWindowsPlainDropsSoftRecords) {
  // Digit 1's first space drawn 4.6 modules wide (its neighbours narrowed to keep the digit
  // at seven modules): plain mode cannot quantise it.
  const auto p = ean_fixture::pattern(text);
  std::vector<std::size_t> widths;  // element widths in pixels at 4 pixels per module
  // Collapses the 95 modules into runs of equal colour, for instance the opening guard 1, 0, 1
  // into three runs of 4 pixels.
  for (std::size_t m = 0; m < 95;) {
    std::size_t n = 1;
    while (m + n < 95 && p[m + n] == p[m]) ++n;
    widths.push_back(4 * n);
    m += n;
  }
  // Guards of 3, 5 and 3 elements plus twelve digits of 4 make 59, which the element indices below
  // depend on.
  ASSERT_EQ(widths.size(), 59u);
  // Digit 1 (the second left digit) is elements 7 ... 10: space, bar, space, bar.
  const std::size_t total = widths[7] + widths[8] + widths[9] + widths[10];
  // The digit's total was taken before this overwrite. It is 7 modules x 4 = 28 pixels, and 18 + 4
  // + 2 + 4 keeps it, so the later elements do not move.
  widths[7] = 18;  // 4.5 units of 4 pixels: rounds to 5
  widths[8] = 4, widths[9] = 2;
  widths[10] = total - 24;
  tk::Image img = tk::Image::blank(500, 4);
  for (std::size_t y = 0; y < 4; ++y) {
    std::size_t x = 60;
    for (std::size_t e = 0; e < widths.size(); ++e) {
      // The pattern opens with a bar, so even elements are dark; odd ones are spaces and merely
      // advance x.
      if (e % 2 == 0)
        for (std::size_t k = 0; k < widths[e]; ++k) img.pixels[y * img.stride + x + k] = 0;
      x += widths[e];
    }
  }
  row_scan::Scanner plain;
  EXPECT_TRUE(scan(plain, img, 0).empty());
  EXPECT_EQ(plain.windows_decoded(), 0u);

  row_scan::Scanner soft;
  const auto reads = scan(soft, img, 1);
  // One window on each of the four rows reaches decoding. All four fail, yet they still merge into
  // a single read that reports where the undecoded symbol lies.
  EXPECT_EQ(soft.windows_decoded(), 4u);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].lines, 4u);
  EXPECT_FALSE(reads[0].decoded);
  EXPECT_FALSE(reads[0].confirmed);
}

TEST(RowScan, NeighbouringLinesMergeOnlyAboveNinetyPercentOverlap) {
  // Rows 0-1 and rows 2-3 hold the symbol 10 pixels apart: 180 of 200 pixels in common,
  // exactly 90 %, which is not enough.
  tk::Image img = tk::Image::blank(300, 4);
  const auto p = ean_fixture::pattern(text);
  rows_fixture::paint(img, p, 40, 0, 2, 2);
  rows_fixture::paint(img, p, 50, 2, 4, 2);
  row_scan::Scanner s;
  const auto reads = scan(s, img);
  // Spans [40, 230) and [50, 240) share 180 of 200 pixels. Two lines are enough for each read to
  // be confirmed by itself.
  ASSERT_EQ(reads.size(), 2u);
  for (const auto& r : reads) {
    EXPECT_TRUE(r.confirmed);
    EXPECT_EQ(r.lines, 2u);
  }
  // Nine pixels apart: one read.
  tk::Image closer = tk::Image::blank(300, 4);
  rows_fixture::paint(closer, p, 40, 0, 2, 2);
  rows_fixture::paint(closer, p, 49, 2, 4, 2);
  const auto merged = scan(s, closer);
  // Now 181 of 199 pixels are shared, about 91 %. The merged read spans both stretches, from 40 to
  // 239, hence the 199 below.
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].lines, 4u);
  EXPECT_EQ(merged[0].end - merged[0].start, 199u);
}

TEST(RowScan, SingleLineReadIsNotConfirmed) {
  tk::Image img = tk::Image::blank(300, 3);
  rows_fixture::paint(img, ean_fixture::pattern(text), 40, 1, 2, 2);
  row_scan::Scanner s;
  const auto reads = scan(s, img);
  ASSERT_EQ(reads.size(), 1u);
  // The digits were decoded, but with one line there is no second one to agree with, so they are
  // withheld from the output.
  EXPECT_TRUE(reads[0].decoded);
  EXPECT_FALSE(reads[0].confirmed);
  std::vector<double> out;
  EXPECT_EQ(row_scan::write_row_output(out, reads, s.lines_examined(), s.windows_decoded(), s.reads_full(), false),
            28);
  ASSERT_EQ(out.size(), 28u);
  EXPECT_EQ(out[0], 1.0);
  // 3 rows and 300 columns were examined.
  EXPECT_EQ(out[1], 303.0);
  for (std::size_t i = 4; i < 18; ++i) EXPECT_EQ(out[i], 0.0) << i;  // not confirmed: no digits
  // The corners follow the flag and 13 digits, x before y: the first is (40 - 0.5, 1 - 0.5) for
  // the symbol on row 1.
  EXPECT_EQ(out[4 + 14], 39.5);
  EXPECT_EQ(out[4 + 15], 0.5);
  EXPECT_EQ(out[4 + 22], 1.0);
  // This last slot stays 0 because the final argument of the call was false.
  EXPECT_EQ(out[4 + 23], 0.0);
}

}  // namespace row_scan_test
