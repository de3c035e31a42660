/*
 * Tests how bm::scan treats unusable or blank images, then the three clean-up steps that work on
 * result lists: dropping ITF fragments, merging a sharpened pass and pruning covered regions. The
 * clean-up tests need no image; they build detections by hand with rect and detection, let the
 * step edit the list in place, and check which entries remain and in what order.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "multiformat/scan.hpp"

namespace scan_test {

namespace bm = barcode_multiformat;

namespace {

// Corners start at (x0, y0) and go along x first, so the first edge is the horizontal one. The ITF
// geometry cases depend on this order.
bm::Polygon rect(float x0, float y0, float x1, float y1) {
  return {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
}

bm::Detection detection(const char* format, const char* text, bm::Polygon polygon, std::size_t support) {
  bm::Detection d;
  d.format = format;
  d.text = text;
  d.polygon = polygon;
  d.support = support;
  return d;
}

void expect_empty(const bm::Scan& s) {
  EXPECT_TRUE(s.barcodes.empty());
  EXPECT_TRUE(s.regions.empty());
  EXPECT_FALSE(s.unfinished);
  EXPECT_EQ(s.lines, 0u);
}

TEST(ScanDriver, BadGeometryGivesTheEmptyScan) {
  const std::vector<std::uint8_t> gray(100 * 80, 255);
  expect_empty(bm::scan(gray, 0, 80, 0x3FFFF, 1));
  expect_empty(bm::scan(gray, 100, 0, 0x3FFFF, 1));
  // One byte short: 7999 bytes for 100 x 80 pixels.
  expect_empty(bm::scan(std::span(gray).first(100 * 80 - 1), 100, 80, 0x3FFFF, 1));
  // Width times height does not fit in std::size_t here.
  expect_empty(bm::scan(gray, std::numeric_limits<std::size_t>::max(), 2, 0x3FFFF, 1));
  expect_empty(bm::scan(gray, 100, 80, 0, 2));
  // Bytes beyond width x height are ignored; a blank image holds nothing at any effort.
  for (std::size_t effort : {0, 1, 2, 3}) {
    // Uses 7900 of the 8000 bytes. The unfinished flag and the line count are left unchecked,
    // unlike in expect_empty.
    const bm::Scan s = bm::scan(gray, 100, 79, 0x3FFFF, effort);
    EXPECT_TRUE(s.barcodes.empty());
    EXPECT_TRUE(s.regions.empty());
  }
}

TEST(ScanDriver, ItfFragmentsNeedTwiceTheSupport) {
  const bm::Polygon whole = rect(0, 0, 200, 40);
  const bm::Polygon part = rect(20, 5, 110, 35);
  // The fragment has support 3, so 6 is just enough to remove it and 5 is not. The Code128 entry
  // has the same text and place but stays because of its format.
  for (auto [long_support, removed] : {std::pair<std::size_t, bool>{6, true}, {5, false}, {100, true}}) {
    std::vector<bm::Detection> list{detection("ITF", "1234", part, 3), detection("ITF", "56123478", whole, long_support),
                                    detection("Code128", "1234", part, 1)};
    bm::suppress_itf_fragments(list);
    ASSERT_EQ(list.size(), removed ? 2u : 3u) << long_support;
    EXPECT_EQ(list.back().format, "Code128");
  }
  // Saturating product: a fragment with the largest support never qualifies.
  std::vector<bm::Detection> huge{detection("ITF", "1234", part, std::numeric_limits<std::size_t>::max()),
                                  detection("ITF", "56123478", whole, std::numeric_limits<std::size_t>::max() - 1)};
  // If the doubling wrapped, twice the maximum would become the maximum minus 1, exactly the
  // support of the longer read, and the fragment would be dropped.
  bm::suppress_itf_fragments(huge);
  EXPECT_EQ(huge.size(), 2u);
}

TEST(ScanDriver, ItfFragmentGeometry) {
  // In the cases below, s is x / 200 along the first edge of this rectangle and t is y / 40 across
  // it, so a left side at −5 gives s = −0.025 and a top at −4 gives t = −0.1.
  const bm::Polygon whole = rect(0, 0, 200, 40);
  struct Case {
    bm::Polygon part;
    bool removed;
  };
  const Case cases[] = {
      {rect(20, 5, 110, 35), true},
      {rect(-5, 5, 110, 35), true},           // s = -0.025: within the 3 % margin
      {rect(-8, 5, 110, 35), false},          // s = -0.04
      {rect(20, -3, 110, 35), true},          // t = -0.075
      {rect(20, -4, 110, 35), false},         // t = -0.1
      {{{{30, 5}, {30, 35}, {60, 35}, {60, 5}}}, false},  // first edge across the axis
      {rect(150, 5, 250, 35), false},         // centre outside
  };
  for (const Case& c : cases) {
    // The text "1234" lies inside "56123478" and 6 is twice 3, so geometry alone decides each
    // case.
    std::vector<bm::Detection> list{detection("ITF", "1234", c.part, 3), detection("ITF", "56123478", whole, 6)};
    bm::suppress_itf_fragments(list);
    EXPECT_EQ(list.size(), c.removed ? 1u : 2u) << c.part[0].x << "," << c.part[0].y;
  }
  // A text that is not contained, or a read without twice the support, does not count.
  std::vector<bm::Detection> list{detection("ITF", "9999", rect(20, 5, 110, 35), 3),
                                  detection("ITF", "1234", rect(20, 5, 110, 35), 30),
                                  detection("ITF", "56123478", whole, 6)};
  // Support 6 would be enough against the "9999" read, which is saved by its text. The "1234" read
  // with support 30 would need 60.
  bm::suppress_itf_fragments(list);
  EXPECT_EQ(list.size(), 3u);
}

TEST(ScanDriver, SharpenedPassRepeatsAreDropped) {
  std::vector<bm::Detection> qr{detection("QRCode", "a", rect(0, 0, 50, 50), 3)};
  bm::Detection sa = detection("QRCode", "a", rect(0, 0, 50, 50), 3);
  sa.structured_append = bm::StructuredAppend{std::nullopt, 1, 2, std::nullopt};
  bm::Detection sa2 = sa;
  // Differs from sa in the index alone, which must be enough to keep both parts of a symbol.
  sa2.structured_append->index = 0;
  bm::merge_sharpened_pass(qr, {detection("QRCode", "a", rect(2, 2, 52, 52), 3),   // repeat
                                detection("QRCode", "a", rect(200, 0, 250, 50), 3),  // far away
                                detection("QRCode", "b", rect(0, 0, 50, 50), 3),   // other text
                                sa, sa,                                            // second sa is a repeat
                                sa2});
  // One entry to begin with and four of the six offered. The first sa survives although text and
  // place equal those of qr[0], because that entry has no structured append data; the second sa
  // repeats one added in this same call.
  ASSERT_EQ(qr.size(), 5u);
  EXPECT_EQ(qr[1].polygon, rect(200, 0, 250, 50));
  EXPECT_EQ(qr[2].text, "b");
  EXPECT_EQ(qr[3].structured_append->index, 1u);
  EXPECT_EQ(qr[4].structured_append->index, 0u);
}

TEST(ScanDriver, RegionsCoveredByADetectionOfTheirFormatArePruned) {
  std::vector<bm::regions::Region> regions{
      {"QRCode", "", rect(5, 5, 45, 45), 1, 0.5f},
      {"Aztec", "", rect(5, 5, 45, 45), 1, 0.5f},
      {"QRCode", "", rect(30, 0, 80, 50), 1, 0.5f},  // 0.4 covered
      {"QRCode", "", rect(0, 0, 50, 50), 1, 0.5f},
  };
  // The third region spans x from 30 to 80 and shares 20 of its 50 units with the detection, which
  // is too little to prune it. The Aztec region is fully covered but has another format.
  bm::prune_regions(regions, {detection("QRCode", "x", rect(0, 0, 50, 50), 1)});
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0].format, "Aztec");
  EXPECT_EQ(regions[1].polygon, rect(30, 0, 80, 50));
}

}  // namespace

}  // namespace scan_test
