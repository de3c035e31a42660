// Quad geometry of barcode objects and the per-format rules of the orchestration.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scanner/formats.hpp"
#include "tests/scanner/doubles.hpp"

namespace formats_test {

namespace {

using nlohmann::json;
using quorvel::geom::Point;
using quorvel::geom::Quad;
using quorvel::test::rect;
namespace formats = quorvel::formats;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Writes the corners as [x, y] pairs in the order given, so the winding of the quad survives into
// the JSON that formats::quad reads back.
json barcode(const Quad& q, const char* format = "EAN13") {
  json polygon = json::array();
  for (const Point& p : q.corners) polygon.push_back({p.x, p.y});
  return {{"format", format}, {"polygon", polygon}};
}

// The same outline walked the other way: the area keeps its size but a signed area changes sign,
// which catches geometry that assumes one winding.
Quad reversed(const Quad& q) { return {{q.corners[3], q.corners[2], q.corners[1], q.corners[0]}}; }

// Both figures share the intersection area and differ in the divisor: the smaller quad's area or
// the first argument's. For the small square inside the large one the intersection is 4, giving 4
// / 4 = 1 and 4 / 100 = 0.04; with the arguments swapped both are 1. A quad without area must give
// 0, not the NaN of 0 / 0.
TEST(FormatsGeometry, OverlapTable) {
  struct Case {
    const char* name;
    Quad a, b;
    double of_smaller, of_first;
  } cases[] = {
      {"identical unit squares", rect(0, 0, 1, 1), rect(0, 0, 1, 1), 1, 1},
      {"small inside large", rect(0, 0, 10, 10), rect(4, 4, 6, 6), 1, 0.04},
      {"large around small", rect(4, 4, 6, 6), rect(0, 0, 10, 10), 1, 1},
      {"shared edge only", rect(0, 0, 1, 1), rect(1, 0, 2, 1), 0, 0},
      {"half overlap", rect(0, 0, 2, 2), rect(1, 0, 3, 2), 0.5, 0.5},
      {"opposite winding", rect(0, 0, 2, 2), reversed(rect(1, 0, 3, 2)), 0.5, 0.5},
      {"both reversed", reversed(rect(0, 0, 2, 2)), reversed(rect(1, 0, 3, 2)), 0.5, 0.5},
      {"disjoint", rect(0, 0, 1, 1), rect(5, 5, 6, 6), 0, 0},
      {"degenerate second", rect(0, 0, 10, 10), rect(2, 2, 2, 8), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const formats::Overlap o = formats::overlap(barcode(c.a), barcode(c.b));
    EXPECT_NEAR(o.of_smaller, c.of_smaller, 1e-12);
    EXPECT_NEAR(o.of_first, c.of_first, 1e-12);
  }
}

// The zero quad has no area, so an object without a polygon overlaps nothing instead of raising an
// error.
TEST(FormatsGeometry, MissingPolygonReadsAsZeroQuad) {
  const json no_polygon = {{"format", "EAN13"}};
  const Quad zero = formats::quad(no_polygon);
  for (const Point& p : zero.corners) EXPECT_EQ(p, (Point{0, 0}));
  const formats::Overlap o = formats::overlap(no_polygon, barcode(rect(0, 0, 5, 5)));
  EXPECT_EQ(o.of_smaller, 0.0);
  EXPECT_EQ(o.of_first, 0.0);
  // Non-numeric values and short pairs read as 0 too.
  const json odd = {{"polygon", {{1, "x"}, {2}, json::object(), {3.5, 4.5}}}};
  // Each coordinate falls back by itself: [1, "x"] keeps its 1 and [2] keeps its 2, while the
  // object in third place loses both. The good pair after them is still read in full.
  const Quad q = formats::quad(odd);
  EXPECT_EQ(q.corners[0], (Point{1, 0}));
  EXPECT_EQ(q.corners[1], (Point{2, 0}));
  EXPECT_EQ(q.corners[2], (Point{0, 0}));
  EXPECT_EQ(q.corners[3], (Point{3.5, 4.5}));
}

// The border counts as inside under either winding, with less than 0.01 of slack. The last rows
// need explicit handling: comparisons with NaN are false, so a test that only looks for a point on
// the wrong side would accept it, and on a collinear quad each cross product is 0, which an
// inclusive edge test would accept too.
TEST(FormatsGeometry, ContainsPointTable) {
  const Quad square = rect(0, 0, 100, 100);
  const Quad line = {{Point{0, 0}, Point{1, 1}, Point{2, 2}, Point{3, 3}}};
  struct Case {
    const char* name;
    Point p;
    Quad q;
    bool inside;
  } cases[] = {
      {"centre", {50, 50}, square, true},
      {"centre, reversed winding", {50, 50}, reversed(square), true},
      {"corner", {100, 100}, square, true},
      {"on an edge", {0, 37}, square, true},
      {"0.01 outside an edge", {100.01, 50}, square, false},
      {"far outside", {-5, 50}, square, false},
      {"NaN x", {nan, 50}, square, false},
      {"NaN y", {50, nan}, square, false},
      {"infinite x", {std::numeric_limits<double>::infinity(), 50}, square, false},
      {"collinear quad", {1.5, 1.5}, line, false},
      {"NaN corner", {50, 50}, {{Point{0, 0}, Point{nan, 0}, Point{100, 100}, Point{0, 100}}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formats::contains_point(c.p, c.q), c.inside);
  }
}

TEST(FormatsGeometry, UncoveredMaskClearsOnlyWhollyCoveredCandidates) {
  const Quad window = rect(0, 0, 100, 50);
  // The first window covers none of the candidates, so the expected result is reached only if the
  // search goes on to the second.
  const std::vector<Quad> windows = {rect(500, 500, 501, 501), window};
  const std::vector<Quad> candidates = {
      window,                                 // exactly the window: cleared
      rect(10, 10, 90, 40),                   // inside: cleared
      {{Point{10, 10}, Point{90, 10}, Point{101, 40}, Point{10, 40}}},  // one corner out: kept
      {{Point{nan, 10}, Point{90, 10}, Point{90, 40}, Point{10, 40}}},  // unusable: kept
  };
  // Bit i stands for candidate i. Bits 0 and 1 are cleared; bit 2 stays because its corner at x =
  // 101 passes the window's edge at 100, and bit 3 because of its NaN. Bit 4 has no candidate and
  // must come through untouched.
  EXPECT_EQ(formats::uncovered_mask(candidates, windows, 0b11111), 0b11100u);
  // No windows: the mask is returned unchanged.
  EXPECT_EQ(formats::uncovered_mask(candidates, {}, 0b10101), 0b10101u);
  // A degenerate or non-finite window covers nothing.
  const std::vector<Quad> bad = {rect(0, 0, 100, 0),
                                 {{Point{0, 0}, Point{100, 0}, Point{100, nan}, Point{0, 50}}}};
  EXPECT_EQ(formats::uncovered_mask(candidates, bad, 0b1111), 0b1111u);
}

// The name must match exactly, down to a trailing space, and a format that is a number or absent
// gives false rather than an exception.
TEST(FormatsGeometry, IsRetail) {
  for (const char* f : {"UPCA", "EAN8", "UPCE", "EAN13"})
    EXPECT_TRUE(formats::is_retail({{"format", f}})) << f;
  EXPECT_FALSE(formats::is_retail({{"format", "EAN13 "}}));
  EXPECT_FALSE(formats::is_retail({{"format", 13}}));
  EXPECT_FALSE(formats::is_retail({{"format", "Code128"}}));
  EXPECT_FALSE(formats::is_retail(json::object()));
}

// In the mask, 1 asks for EAN-13 and 2 for UPC-A. A UPC-A is a 13-digit read with a leading 0,
// which is dropped when it is reported as such: 13 digits become 12. With both bits set that 0
// decides the label; with 2 alone a read starting with 4 is refused, and with 1 alone the 0 stays.
TEST(FormatsRules, RelabelTable) {
  struct Case {
    std::uint32_t formats;
    const char* text;
    bool kept;
    const char* format;
    const char* out;
  } cases[] = {
      {2, "0123456789012", true, "UPCA", "123456789012"},
      {2, "4006381333931", false, "", ""},
      {1, "0123456789012", true, "EAN13", "0123456789012"},
      {1, "4006381333931", true, "EAN13", "4006381333931"},
      {3, "0123456789012", true, "UPCA", "123456789012"},
      {3, "4006381333931", true, "EAN13", "4006381333931"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.formats) + " " + c.text);
    // The placeholder format shows that the label is written by the call and not left over from
    // the input.
    json b = {{"text", c.text}, {"format", "?"}};
    ASSERT_EQ(formats::label_retail_read(c.formats, b), c.kept);
    if (!c.kept) continue;
    EXPECT_EQ(b["format"], c.format);
    EXPECT_EQ(b["text"], c.out);
  }
  // A read without text is an EAN-13 read.
  json empty = json::object();
  EXPECT_TRUE(formats::label_retail_read(3, empty));
  EXPECT_EQ(empty["format"], "EAN13");
}

// Bit 4 admits EAN-8 and bit 8 UPC-E. An EAN-13 is turned down even with all four low bits set, so
// this check cannot stand in for label_retail_read.
TEST(FormatsRules, RequestedRetailReads) {
  EXPECT_TRUE(formats::requested_retail_reads(4, {{"format", "EAN8"}}));
  EXPECT_FALSE(formats::requested_retail_reads(8, {{"format", "EAN8"}}));
  EXPECT_TRUE(formats::requested_retail_reads(8, {{"format", "UPCE"}}));
  EXPECT_FALSE(formats::requested_retail_reads(0xF, {{"format", "EAN13"}}));
  EXPECT_FALSE(formats::requested_retail_reads(0xF, json::object()));
}

// Limits depend on the format, and values exactly at a limit pass: Code 128 with support 3 and
// error 0.08, ITF with support 8, error 0.035 and 8 characters.
TEST(FormatsRules, ConfidentRead) {
  barcode_multiformat::Detection d;
  // One Detection is reused, but each call overwrites all four fields set here, so no case
  // inherits them from the one before.
  auto confident = [&](const char* format, std::size_t support, float error, const char* text) {
    d.format = format;
    d.support = support;
    d.error = error;
    d.text = text;
    return formats::confident_read(d);
  };
  EXPECT_TRUE(confident("Code128", 3, 0.08f, "A"));
  EXPECT_FALSE(confident("Code128", 2, 0.0f, "A"));
  EXPECT_FALSE(confident("EAN8", 5, 0.081f, "12345670"));
  EXPECT_TRUE(confident("UPCE", 3, 0.0f, "01234565"));
  // NaN fails every ordered comparison, so acceptance has to require an error within the limit;
  // rejecting only errors above it would let this read through.
  EXPECT_FALSE(confident("Code128", 9, std::numeric_limits<float>::quiet_NaN(), "A"));
  EXPECT_TRUE(confident("ITF", 8, 0.035f, "12345678"));
  EXPECT_FALSE(confident("ITF", 8, 0.035f, "1234567"));
  EXPECT_FALSE(confident("Code39", 7, 0.0f, "ABCDEFGH"));
  // Strong support does not help a format outside the rule: this QR code and the EAN-13 below are
  // refused with support 100 and no error.
  EXPECT_FALSE(confident("QRCode", 100, 0.0f, "ABCDEFGH"));
  EXPECT_FALSE(confident("EAN13", 100, 0.0f, "4006381333931"));
}

}  // namespace

}  // namespace formats_test
