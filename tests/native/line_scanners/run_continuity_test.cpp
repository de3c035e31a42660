#include "native-core/native.hpp"

#include "native-core/line_scanners/run_continuity.hpp"

#include <gtest/gtest.h>

#include "tests/native/line_scanners/rows_fixture.hpp"

namespace run_continuity_test {

namespace rc = barcode_research_core::run_continuity;
namespace sampling = barcode_research_core::sampling;
namespace tk = quorvel::testkit;
using native_test::Point;
using native_test::Quad;
using native_test::view_of;
using rows_fixture::rect;

namespace {

constexpr const char* text = "4006381333931";
constexpr const char* other = "9780201379624";

rc::Outcome check(const tk::Image& img, const Quad& a, const Quad& b) {
  rc::Correspondence c;
  const auto r = c.check(view_of(img), a, b);
  EXPECT_TRUE(r);
  return r ? *r : rc::Outcome{999, rc::Failure::None, std::nullopt, false};
}

}  // namespace

TEST(RunContinuity, TheSameRectangleCorresponds) {
  // The symbol on columns 60 ... 249 at 2 pixels per module.
  const auto img = rows_fixture::symbol_image(text, 320, 120, 60, 10, 110, 2);
  const auto r = check(img, rect(60, 30, 250, 50), rect(60, 30, 250, 50));
  EXPECT_TRUE(r.corresponds);
  EXPECT_EQ(r.failure, rc::Failure::None);
  EXPECT_EQ(r.decodes, 14u);  // the reference, the midline again, then 6 lines to each station
  ASSERT_TRUE(r.digits);
  EXPECT_EQ(*r.digits, ean_fixture::digits(text));

  std::vector<float> meta(5, 9.0f);
  std::vector<std::uint8_t> digits(13, 77);
  EXPECT_EQ(rc::write_result(r, meta, digits), 1);
  EXPECT_EQ(meta, (std::vector<float>{14, 0, 9, 9, 9}));
  const auto expected = ean_fixture::digits(text);
  EXPECT_EQ(digits, std::vector<std::uint8_t>(expected.begin(), expected.end()));
  std::fill(digits.begin(), digits.end(), 77);
  rc::Outcome failed;
  failed.decodes = 3;
  failed.failure = rc::Failure::Misaligned;
  EXPECT_EQ(rc::write_result(failed, meta, digits), 0);
  EXPECT_EQ(meta[1], 7.0f);
  EXPECT_EQ(digits[0], 77);
  EXPECT_EQ(rc::write_result(std::unexpected(sampling::Error::Geometry), meta, digits), -1);

  // Further down the same bars, and given in the order 2, 3, 0, 1.
  const Quad down{{Point{250, 90}, Point{60, 90}, Point{60, 70}, Point{250, 70}}};
  const auto far = check(img, rect(60, 30, 250, 50), down);
  EXPECT_TRUE(far.corresponds);
  EXPECT_EQ(far.decodes, 1u + 40u + 36u + 44u);
}

TEST(RunContinuity, FailuresEndTheCheck) {
  auto two = rows_fixture::symbol_image(text, 320, 120, 60, 10, 60, 2);
  rows_fixture::paint(two, ean_fixture::pattern(other), 60, 60, 110, 2);
  // The sweep reaches row 60 at its 25th line: the reference plus 25 decodes.
  const auto mismatch = check(two, rect(60, 25, 250, 45), rect(60, 75, 250, 95));
  EXPECT_EQ(mismatch.failure, rc::Failure::Mismatch);
  EXPECT_EQ(mismatch.decodes, 26u);
  EXPECT_FALSE(mismatch.corresponds);
  EXPECT_FALSE(mismatch.digits);

  const auto img = rows_fixture::symbol_image(text, 320, 120, 60, 10, 110, 2);
  // The reference line's 15 % extension leaves the image.
  const auto extent = check(img, rect(5, 30, 105, 50), rect(5, 30, 105, 50));
  EXPECT_EQ(extent.failure, rc::Failure::Extent);
  EXPECT_EQ(extent.decodes, 1u);

  // The symbol fills only the middle half of the reference line.
  const auto wide = rows_fixture::symbol_image(text, 600, 120, 200, 10, 110, 2);
  const auto misaligned = check(wide, rect(105, 30, 485, 50), rect(105, 30, 485, 50));
  EXPECT_EQ(misaligned.failure, rc::Failure::Misaligned);
  EXPECT_EQ(misaligned.decodes, 1u);

  // Nothing to read between the bars' rows.
  const auto none = check(img, rect(60, 112, 250, 118), rect(60, 112, 250, 118));
  EXPECT_EQ(none.failure, rc::Failure::Contrast);
  EXPECT_EQ(none.decodes, 1u);
}

TEST(RunContinuity, GeometryLimits) {
  const auto flat = tk::Image::blank(300, 700, 128);
  // Length ratios up to the decimal 1.333333; a flat reference then fails on contrast.
  EXPECT_EQ(check(flat, rect(30, 20, 130, 40), rect(30, 50, 160, 70)).failure, rc::Failure::Contrast);
  EXPECT_EQ(check(flat, rect(30, 20, 130, 40), rect(30, 50, 160, 70)).decodes, 1u);
  const auto longer = check(flat, rect(30, 20, 130, 40), rect(30, 50, 164, 70));
  EXPECT_EQ(longer.failure, rc::Failure::Geometry);
  EXPECT_EQ(longer.decodes, 0u);
  EXPECT_EQ(check(flat, rect(10, 20, 104.9, 40), rect(10, 20, 104.9, 40)).failure, rc::Failure::Geometry);
  // The midline needs 505 steps, the 0.8 station 514: nothing is decoded.
  const auto steps = check(flat, rect(10, 0, 110, 20), rect(10, 500, 110, 530));
  EXPECT_EQ(steps.failure, rc::Failure::Steps);
  EXPECT_EQ(steps.decodes, 0u);

  rc::Correspondence c;
  EXPECT_EQ(c.check(view_of(flat), rect(10, 20, 300, 40), rect(10, 50, 110, 70)).error(), sampling::Error::Geometry);
  EXPECT_EQ(c.check(view_of(flat), rect(10, 20, 110, 40), Quad{{Point{10, 50}, Point{10, 50}, Point{10.5, 50}, Point{10.5, 50}}})
                .error(),
            sampling::Error::Geometry);
}

}  // namespace run_continuity_test
