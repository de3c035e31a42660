/*
 * Runs the region scanner over painted EAN symbols and checks which pair of scan lines settles a
 * read, how regions are ranked and what is written to the output array. Each test passes an image
 * and its quads through run() or straight to scan_regions_options, which gives one result per
 * region in input order. A region that fails carries its own error or a NoRead status while the
 * call still succeeds; only a bad region count fails the call as a whole. Where the output is
 * checked, write_scan_output turns the results into records of 32 doubles whose first slot tells
 * the outcome.
 */
#include "native-core/native.hpp"

#include "native-core/line_scanners/five_line.hpp"

#include <gtest/gtest.h>

#include "tests/native/line_scanners/rows_fixture.hpp"

namespace five_line_test {

namespace scan = barcode_research_core::scan;
namespace sampling = barcode_research_core::sampling;
namespace tk = quorvel::testkit;
using native_test::Point;
using native_test::Quad;
using native_test::view_of;
using rows_fixture::rect;

namespace {

constexpr const char* text = "4006381333931";
constexpr const char* other = "9780201379624";

// The symbol on columns 60 ... 249, rows 10 ... 109; the quad's edges on the symbol's.
tk::Image centred() { return rows_fixture::symbol_image(text, 320, 120, 60, 10, 110, 2); }
const Quad centred_quad = rect(60, 20, 250, 100);

// The symbol in the right part of a 258-pixel quad: its runs span samples 185 ... 475, so
// the grid decoder finds no edge pair (start edges lie before 180, end edges after 332) and
// only the run decoder reads it.
tk::Image off_centre() { return rows_fixture::symbol_image(text, 380, 120, 143, 10, 110, 2); }
const Quad off_centre_quad = rect(60, 20, 318, 100);

// Mode 1 sets the first option, mode 2 the second (the run-based second chance), and 0 neither.
// The results are copied into a vector, so a test can keep them while it scans again with the same
// scanner. ASSERT_TRUE cannot be used in a function that returns a value, so a failed scan yields
// an empty vector and the caller's size assertion stops the test.
std::vector<scan::RegionResult> run(scan::Scanner& s, const tk::Image& img, std::vector<Quad> quads, int mode) {
  const auto r = s.scan_regions_options(view_of(img), quads, quads.size(), mode == 1, mode == 2);
  EXPECT_TRUE(r);
  if (!r) return {};
  return {r->begin(), r->end()};
}

}  // namespace

TEST(FiveLine, TheFirstTwoLinesPair) {
  scan::Scanner s;
  for (bool upside_down : {false, true}) {
    SCOPED_TRACE(upside_down);
    const auto img = upside_down ? rows_fixture::turned_half(centred()) : centred();
    // A half turn maps column x to 319 - x, so the symbol moves from columns 60 ... 249 to 70 ...
    // 259; its rows 10 ... 109 map onto themselves.
    const Quad quad = upside_down ? rect(70, 20, 260, 100) : centred_quad;
    const auto r = run(s, img, {quad}, 0);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, scan::RegionStatus::Read);
    EXPECT_FALSE(r[0].error_kind);
    EXPECT_EQ(r[0].digits, ean_fixture::digits(text));
    EXPECT_EQ(r[0].axis, 0u);
    EXPECT_EQ(r[0].first_position, 0.2);
    EXPECT_EQ(r[0].second_position, 0.35);
    // Two agreeing lines are enough: the scan ends after the second profile without taking the
    // others.
    EXPECT_EQ(r[0].profiles, 2u);
    EXPECT_EQ(r[0].rank, 1u);
    EXPECT_FALSE(r[0].run_profile_read);
    // Second line's start and end, then the first line's end and start.
    const double y2 = 20 + 0.35 * 80 - 0.5, y1 = 20 + 0.2 * 80 - 0.5;
    // The second line is at y = 20 + 28 - 0.5 = 47.5 and the first at 20 + 16 - 0.5 = 35.5.
    EXPECT_NEAR(r[0].polygon.corners[0].y, y2, 1e-6);
    EXPECT_NEAR(r[0].polygon.corners[2].y, y1, 1e-6);
    EXPECT_NEAR(r[0].polygon.corners[0].x, quad.corners[0].x - 0.5, 1.5);
    EXPECT_NEAR(r[0].polygon.corners[1].x, quad.corners[1].x - 0.5, 1.5);
    // Start and end are not in pixels: the symbol is 190 pixels wide but spans about 394 here.
    EXPECT_NEAR(r[0].first_end - r[0].first_start, 393.8, 3.0);

    std::vector<double> out(2048, 5.0);
    EXPECT_EQ(scan::write_scan_output(out, r), 1);
    EXPECT_EQ(out[0], 1.0);
    EXPECT_EQ(out[1], 2.0);
    EXPECT_EQ(out[2 + 12], 1.0);
    EXPECT_EQ(out[15], r[0].polygon.corners[0].x);
    EXPECT_EQ(out[26], 0.2);
    EXPECT_EQ(out[29], 0.35);
    EXPECT_EQ(out[32], 0.0);
  }
}

TEST(FiveLine, TheRunBasedSecondChanceNeedsLinesFurtherApart) {
  scan::Scanner s;
  const auto img = off_centre();
  const auto plain = run(s, img, {off_centre_quad}, 0);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].status, scan::RegionStatus::NoRead);
  EXPECT_EQ(plain[0].profiles, 5u);  // the columns see no contrast

  const auto second = run(s, img, {off_centre_quad}, 2);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].status, scan::RegionStatus::Read);
  EXPECT_TRUE(second[0].run_profile_read);
  EXPECT_EQ(second[0].digits, ean_fixture::digits(text));
  EXPECT_EQ(second[0].first_position, 0.2);
  // The line at 0.35 is only 0.15 from the first and does not complete the pair as it did in the
  // plain read; 0.5 does.
  EXPECT_EQ(second[0].second_position, 0.5);
  // Five more than the plain scan's five, so the second chance adds to the count and does not
  // restart it.
  EXPECT_EQ(second[0].profiles, 10u);
  std::vector<double> out(2048);
  scan::write_scan_output(out, second);
  // The first slot tells the two kinds of read apart: 3 for a run-based one, 1 for a plain one.
  EXPECT_EQ(out[0], 3.0);

  // One line reading another symbol spoils the set.
  auto spoilt = off_centre();
  // Rows 78 ... 89 hold the height 0.8 of the quad (20 + 0.8 * 80 = 84), while 0.2 and 0.5 fall on
  // rows near 36 and 60 and keep the first symbol. The pair that was accepted above is therefore
  // still there, yet the region must not read. Clearing the strip first leaves only the other
  // symbol's bars in it.
  for (std::size_t y = 78; y < 90; ++y)
    for (std::size_t x = 0; x < spoilt.width; ++x) spoilt.pixels[y * spoilt.stride + x] = 255;
  rows_fixture::paint(spoilt, ean_fixture::pattern(other), 143, 78, 90, 2);
  const auto mixed = run(s, spoilt, {off_centre_quad}, 2);
  ASSERT_EQ(mixed.size(), 1u);
  EXPECT_EQ(mixed[0].status, scan::RegionStatus::NoRead);
}

TEST(FiveLine, RegionsFailAloneAndRankAfterReads) {
  scan::Scanner s;
  const auto img = centred();
  // Three corners on one line give a Geometry error for this region alone.
  const Quad bad{{Point{0, 0}, Point{10, 0}, Point{20, 0}, Point{0, 10}}};
  const Quad blank = rect(260, 0, 320, 10);  // no contrast anywhere
  const auto r = run(s, img, {bad, centred_quad, blank, centred_quad}, 1);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].error_kind, sampling::Error::Geometry);
  EXPECT_EQ(r[0].status, scan::RegionStatus::NoRead);
  EXPECT_EQ(r[2].status, scan::RegionStatus::NoRead);
  EXPECT_FALSE(r[2].error_kind);
  EXPECT_EQ(r[2].profiles, 0u);
  EXPECT_EQ(r[1].status, scan::RegionStatus::Read);
  std::vector<std::uint64_t> ranks, indices;
  for (const auto& x : r) ranks.push_back(x.rank), indices.push_back(x.index);
  // Reads take ranks 1 and 2 in input order, then the regions without a read follow in input
  // order, whether they failed with an error (3) or found nothing (4). The results themselves are
  // not reordered.
  EXPECT_EQ(ranks, (std::vector<std::uint64_t>{3, 1, 4, 2}));
  EXPECT_EQ(indices, (std::vector<std::uint64_t>{0, 1, 2, 3}));

  std::vector<double> out(2048, 5.0);
  EXPECT_EQ(scan::write_scan_output(out, r), 4);
  // A region with an error writes -1 and zeros for the rest of its record; one that merely found
  // nothing starts with 0, as slot 64 shows.
  EXPECT_EQ(out[0], -1.0);
  for (std::size_t i = 1; i < 32; ++i) EXPECT_EQ(out[i], 0.0) << i;
  EXPECT_EQ(out[32], 1.0);
  EXPECT_EQ(out[64], 0.0);
  EXPECT_EQ(out[96], 1.0);
}

TEST(FiveLine, RegionCounts) {
  scan::Scanner s;
  const auto img = centred();
  std::vector<Quad> quads(65, centred_quad);
  // The count decides how many quads are scanned, not the length of the list: 0 is a valid, empty
  // request even with 65 quads supplied.
  const auto none = s.scan_regions_options(view_of(img), quads, 0, false, false);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(s.scan_regions_options(view_of(img), quads, 65, false, false).error(), sampling::Error::Parameters);
  // A count beyond the end of the list is refused, even though 4 is within the limit of 64.
  EXPECT_EQ(s.scan_regions_options(view_of(img), std::span(quads).first(3), 4, false, false).error(),
            sampling::Error::Parameters);
  const auto all = s.scan_regions_options(view_of(img), quads, 64, false, false);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 64u);
  // Equal reads keep their input order, so the last of 64 identical regions has the last rank.
  EXPECT_EQ((*all)[63].rank, 64u);
}

}  // namespace five_line_test
