#include "native-core/native.hpp"

#include "native-core/line_scanners/continuity.hpp"

#include <gtest/gtest.h>

#include "tests/native/line_scanners/rows_fixture.hpp"

namespace continuity_test {

namespace continuity = barcode_research_core::continuity;
namespace sampling = barcode_research_core::sampling;
using native_test::Point;
using native_test::Quad;
using native_test::view_of;
using rows_fixture::rect;

namespace {

constexpr const char* text = "4006381333931";

// The symbol at 2 pixels per module on columns 40 ... 229, rows 10 ... 229.
const quorvel::testkit::Image& symbol() {
  static const auto img = rows_fixture::symbol_image(text, 300, 240, 40, 10, 230, 2);
  return img;
}

Quad relabelled(const Quad& q, std::size_t first) {
  Quad out;
  for (std::size_t i = 0; i < 4; ++i) out.corners[i] = q.corners[(first + i) % 4];
  return out;
}

Quad shifted(const Quad& q, double dx, double dy) {
  Quad out = q;
  for (Point& p : out.corners) p = {p.x + dx, p.y + dy};
  return out;
}

}  // namespace

TEST(Continuity, AShiftAlongTheBarsSweepsOneLinePerPixel) {
  continuity::Continuity c;
  const auto image = view_of(symbol());
  const Quad a = rect(40, 20, 229, 40);
  const Quad b = shifted(a, 0, 10);

  const auto sweep = c.check_with_contrast(image, a, b);
  ASSERT_TRUE(sweep);
  EXPECT_TRUE(sweep->continuous);
  EXPECT_EQ(sweep->profiles, 11u);
  EXPECT_GT(sweep->score, 0.999);

  // The full test adds the cross lines of b at rows 34 and 46: 4 and 16 steps from a's midline.
  const auto full = c.check(image, a, b);
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->continuous);
  EXPECT_EQ(full->profiles, 11u + 5u + 17u);
  EXPECT_DOUBLE_EQ(continuity::export_value(full), full->score);
}

TEST(Continuity, TurnedAndRelabelledTargetsGiveTheSameTest) {
  continuity::Continuity c;
  const auto image = view_of(symbol());
  const Quad a = rect(40, 30, 229, 219);  // a square over the bars

  const auto same = c.check(image, a, a);
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->continuous);
  EXPECT_EQ(same->profiles, 2u + 58u + 58u);  // gap 0, then 0.3 of 189 pixels twice

  // A quarter turn about the centre: the along-midline matches and the cross lines run
  // from edge 0-1 to edge 3-2. Corners 2, 3, 0, 1: crossed pairing.
  for (std::size_t first : {1u, 2u}) {
    const auto turned = c.check(image, a, relabelled(a, first));
    ASSERT_TRUE(turned) << first;
    EXPECT_TRUE(turned->continuous) << first;
    EXPECT_EQ(turned->profiles, same->profiles) << first;
    EXPECT_DOUBLE_EQ(turned->score, same->score) << first;
  }
}

TEST(Continuity, OtherBarsAreNotContinuous) {
  continuity::Continuity c;
  auto img = rows_fixture::symbol_image(text, 300, 240, 40, 10, 120, 2);
  rows_fixture::paint(img, ean_fixture::pattern("9780201379624"), 40, 120, 230, 2);
  const auto image = view_of(img);
  const Quad a = rect(40, 20, 229, 40);
  const auto r = c.check(image, a, shifted(a, 0, 150));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->continuous);
  EXPECT_GT(r->profiles, 1u);
  EXPECT_LT(r->profiles, 151u);
  EXPECT_LT(r->score, 0.85);
  EXPECT_EQ(continuity::export_value(r), 0.0);
}

TEST(Continuity, ShortfallsAreResults) {
  continuity::Continuity c;
  const auto flat_img = quorvel::testkit::Image::blank(300, 600, 128);
  const auto flat = view_of(flat_img);
  const auto profiles = [&](const Quad& a, const Quad& b) {
    const auto r = c.check(flat, a, b);
    EXPECT_TRUE(r);
    if (!r) return std::uint64_t(99);
    EXPECT_FALSE(r->continuous);
    EXPECT_EQ(r->score, 0.0);
    return r->profiles;
  };
  // Valid geometry on a flat image: only the reference is taken.
  EXPECT_EQ(profiles(rect(10, 20, 110, 40), rect(10, 50, 110, 70)), 1u);
  // A reference midline of 94.9 pixels: nothing is sampled.
  EXPECT_EQ(profiles(rect(10, 20, 104.9, 40), rect(10, 50, 104.9, 70)), 0u);
  // Length ratios: 0.9 and 1.1 pass, 0.8999 fails.
  EXPECT_EQ(profiles(rect(10, 20, 110, 40), rect(15, 50, 105, 70)), 1u);
  EXPECT_EQ(profiles(rect(10, 20, 110, 40), rect(5, 50, 115, 70)), 1u);
  EXPECT_EQ(profiles(rect(10, 20, 110, 40), rect(15, 50, 104.99, 70)), 0u);
  // A gap of 512 pixels is 512 steps; 512.01 is too many.
  EXPECT_EQ(profiles(rect(0, 0, 100, 20), rect(0, 512, 100, 532)), 1u);
  EXPECT_EQ(profiles(rect(0, 0, 100, 20), rect(0, 512.01, 100, 532.01)), 0u);
  // A direction more than about 5.7 degrees off.
  const Quad tilted{{Point{10, 50}, Point{110, 62}, Point{110, 82}, Point{10, 70}}};
  EXPECT_EQ(profiles(rect(10, 20, 110, 40), tilted), 0u);
}

TEST(Continuity, CornersAndSegments) {
  continuity::Continuity c;
  const auto flat_img = quorvel::testkit::Image::blank(300, 100, 128);
  const auto flat = view_of(flat_img);
  const Quad b = rect(100, 50, 299, 70);
  EXPECT_TRUE(c.check(flat, rect(100, 20, 299, 40), b));
  EXPECT_EQ(c.check(flat, rect(100, 20, 299 + 1e-9, 40), b).error(), sampling::Error::Geometry);
  EXPECT_EQ(c.check(flat, rect(100, 20, 299, 40), rect(100, -1e-9, 299, 70)).error(),
            sampling::Error::Geometry);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(c.check(flat, rect(100, 20, nan, 40), b).error(), sampling::Error::Geometry);
  EXPECT_EQ(continuity::export_value(c.check(flat, rect(100, 20, nan, 40), b)), -1.0);

  // Segments given as quads: length 0.5 is no segment, 1 and more are.
  const auto segment = [](Point p, Point q) { return Quad{{p, p, q, q}}; };
  EXPECT_EQ(c.check(flat, rect(100, 20, 299, 40), segment({150, 60}, {150.5, 60})).error(),
            sampling::Error::Geometry);
  EXPECT_TRUE(c.check(flat, rect(100, 20, 299, 40), segment({150, 60}, {151, 60})));
  const auto along = c.check(flat, rect(100, 20, 299, 40), Quad{{Point{100, 60}, Point{299, 60}, Point{299, 60}, Point{100, 60}}});
  ASSERT_TRUE(along);
  EXPECT_EQ(along->profiles, 1u);
  // Three corners off the line by more than the tolerance, no transform: Geometry.
  EXPECT_EQ(c.check(flat, rect(100, 20, 299, 40), Quad{{Point{100, 60}, Point{299, 60}, Point{299, 60.1}, Point{299, 60.1}}}).error(),
            sampling::Error::Geometry);
}

TEST(Continuity, AFailingFirstStationEndsTheTest) {
  continuity::Continuity c;
  const auto img = rows_fixture::symbol_image(text, 300, 200, 40, 40, 140, 2);
  const auto image = view_of(img);
  const Quad a = rect(40, 90, 229, 110);
  // B given bottom first: its 0.2 station is row 148, below the bars; 0.8 is row 52.
  const Quad b{{Point{40, 180}, Point{229, 180}, Point{229, 20}, Point{40, 20}}};
  const auto station = c.check_with_contrast(image, a, rect(40, 148, 229, 148));
  ASSERT_TRUE(station);
  ASSERT_FALSE(station->continuous);
  const auto full = c.check(image, a, b);
  ASSERT_TRUE(full);
  EXPECT_FALSE(full->continuous);
  EXPECT_EQ(full->profiles, 2u + station->profiles);
  EXPECT_EQ(full->score, station->score);
}

}  // namespace continuity_test
