/*
 * Checks the list that gathers candidate barcode regions, the two overlap measures and the JSON of
 * a region. Adding a region filters it by area, then either merges it with an overlapping entry of
 * the same format or appends it while there is room. The order of the add calls matters in these
 * tests, since later ones depend on the entries already held. The geometry tests use shapes whose
 * areas can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/json_text.hpp"
#include "multiformat/regions.hpp"

namespace regions_test {

namespace bm = barcode_multiformat;
namespace rg = barcode_multiformat::regions;

namespace {

bm::Polygon rect(float x0, float y0, float x1, float y1) {
  return {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
}

TEST(Regions, AreaBelowFourIsRejected) {
  rg::Regions list;
  // Area 3.9 is dropped and area 4 below is kept, so the limit is inclusive.
  list.add("QRCode", rect(0, 0, 3.9f, 1), 1, 0.5f);
  EXPECT_TRUE(list.list().empty());
  list.add("QRCode", rect(0, 0, 4, 1), 1, 0.5f);
  ASSERT_EQ(list.list().size(), 1u);
  EXPECT_EQ(list.list()[0].text, "");
  bm::Polygon bad = rect(0, 0, 10, 10);
  // An infinite corner gives no usable area, so the region is rejected before it reaches the list.
  bad[1].x = std::numeric_limits<float>::infinity();
  list.add("Aztec", bad, 1, 0.5f);
  EXPECT_EQ(list.list().size(), 1u);
}

TEST(Regions, MergeKeepsTheBetterScoreInPlace) {
  rg::Regions list;
  // Takes index 0, so the later checks on index 1 show that a merge neither moves nor reorders
  // entries.
  list.add("Aztec", rect(100, 100, 110, 110), 1, 0.1f);
  list.add("QRCode", rect(0, 0, 10, 10), 2, 0.5f);
  // Overlap 0.75 of the smaller area.
  list.add("QRCode", rect(2.5f, 0, 12.5f, 10), 5, 0.4f);
  ASSERT_EQ(list.list().size(), 2u);
  EXPECT_EQ(list.list()[1].support, 2u);
  list.add("QRCode", rect(2.5f, 0, 12.5f, 10), 5, 0.6f);
  // The higher score replaces support and polygon together, at the same index.
  ASSERT_EQ(list.list().size(), 2u);
  EXPECT_EQ(list.list()[1].support, 5u);
  EXPECT_EQ(list.list()[1].polygon, rect(2.5f, 0, 12.5f, 10));
  // Equal score: kept as it is.
  list.add("QRCode", rect(0, 0, 10, 10), 9, 0.6f);
  EXPECT_EQ(list.list()[1].support, 5u);
  // A different format at the same place is its own region.
  list.add("Aztec", rect(2.5f, 0, 12.5f, 10), 1, 0.1f);
  EXPECT_EQ(list.list().size(), 3u);
  EXPECT_FALSE(list.limited());
}

TEST(Regions, FullListSetsLimitedButStillMerges) {
  rg::Regions list;
  // The squares are 10 wide and start 20 apart, so no two overlap and none can merge on the way to
  // 256 entries.
  for (int i = 0; i < 256; ++i) list.add("DataMatrix", rect(i * 20.0f, 0, i * 20.0f + 10, 10), 1, 0.5f);
  EXPECT_EQ(list.list().size(), 256u);
  EXPECT_FALSE(list.limited());
  // This one overlaps nothing and would need entry 257, so it is dropped and the flag is set.
  list.add("DataMatrix", rect(0, 100, 10, 110), 1, 0.5f);
  EXPECT_EQ(list.list().size(), 256u);
  EXPECT_TRUE(list.limited());
  list.add("DataMatrix", rect(0, 0, 10, 10), 7, 0.9f);
  EXPECT_EQ(list.list()[0].support, 7u);
  // The flag stays set after a successful merge, since a region was already lost.
  EXPECT_TRUE(list.limited());
}

TEST(Overlap, Measures) {
  const bm::Polygon a = rect(0, 0, 10, 10);
  EXPECT_FLOAT_EQ(rg::overlap(a, a), 1.0f);
  // Squares that merely share an edge have no common area.
  EXPECT_FLOAT_EQ(rg::overlap(a, rect(10, 0, 20, 10)), 0.0f);
  EXPECT_FLOAT_EQ(rg::overlap(rect(2, 2, 4, 4), a), 1.0f);
  EXPECT_FLOAT_EQ(rg::overlap(a, rect(2, 2, 4, 4)), 1.0f);
  // The common strip is 5 by 10, so 50 of 100. The divisor is the smaller of the two areas, which
  // is why containment gives 1 in either argument order.
  EXPECT_FLOAT_EQ(rg::overlap(a, rect(5, 0, 15, 10)), 0.5f);
  // The clipper's turning order does not matter.
  const bm::Polygon reversed{{{0, 0}, {0, 10}, {10, 10}, {10, 0}}};
  EXPECT_FLOAT_EQ(rg::overlap(rect(5, 0, 15, 10), reversed), 0.5f);
  // A diamond inside the square: half the square's area, all of the diamond's.
  const bm::Polygon diamond{{{5, 0}, {10, 5}, {5, 10}, {0, 5}}};
  EXPECT_FLOAT_EQ(rg::overlap(a, diamond), 1.0f);
  // A shape without area must give 0 instead of dividing by zero.
  EXPECT_FLOAT_EQ(rg::overlap(rect(0, 0, 0, 10), a), 0.0f);
  bm::Polygon nan = a;
  for (auto& p : nan) p.x = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FLOAT_EQ(rg::overlap(nan, nan), 0.0f);
}

TEST(Overlap, RegionCoverage) {
  EXPECT_FLOAT_EQ(rg::region_coverage(rect(2, 2, 4, 4), rect(0, 0, 10, 10)), 1.0f);
  // Coverage divides by the first polygon's area alone: 4 / 100 here against 4 / 4 above, so
  // swapping the arguments changes the answer.
  EXPECT_FLOAT_EQ(rg::region_coverage(rect(0, 0, 10, 10), rect(2, 2, 4, 4)), 0.04f);
  bm::Polygon nan = rect(2, 2, 4, 4);
  nan[0].y = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FLOAT_EQ(rg::region_coverage(nan, rect(0, 0, 10, 10)), 0.0f);
  EXPECT_FLOAT_EQ(rg::region_coverage(rect(0, 0, 10, 10), nan), 0.0f);
}

TEST(RegionJson, BothForms) {
  // The NaN score must become null, and 0.1f shows the float difference: 0.1 in the text form, its
  // widened double in the value form.
  rg::Region r{"QRCode", "", rect(0, 0, 10, 0.1f), 2, std::numeric_limits<float>::quiet_NaN()};
  std::string text;
  r.serialize(text);
  EXPECT_EQ(text,
            R"({"format":"QRCode","text":"","polygon":[[0.0,0.0],[10.0,0.0],[10.0,0.1],[0.0,0.1]],)"
            R"("localizationScore":null,"support":2})");
  r.localization_score = 0.5f;
  EXPECT_EQ(quorvel::json_text::dump_compact(r.serialize()),
            R"({"format":"QRCode","localizationScore":0.5,"polygon":[[0.0,0.0],[10.0,0.0],)"
            R"([10.0,0.10000000149011612],[0.0,0.10000000149011612]],"support":2,"text":""})");
}

}  // namespace

}  // namespace regions_test
