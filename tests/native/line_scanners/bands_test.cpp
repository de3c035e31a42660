/*
 * Paints EAN symbols into blank images, scans a quad over them with a BandScanner and checks how
 * lines that read the same digits are gathered into bands. The bands then go, with paths() and
 * limited() from that scan, to write_band_output, whose flat array of doubles is checked slot by
 * slot. A new scan replaces paths() even when it fails, so the value has to be read before the
 * scanner is used again.
 */
#include "native-core/native.hpp"

#include "native-core/line_scanners/bands.hpp"

#include <gtest/gtest.h>

#include "tests/native/line_scanners/rows_fixture.hpp"

namespace bands_test {

namespace bands = barcode_research_core::bands;
namespace sampling = barcode_research_core::sampling;
namespace tk = quorvel::testkit;
using native_test::Point;
using native_test::Quad;
using native_test::view_of;
using rows_fixture::rect;

namespace {

constexpr const char* text = "4006381333931";
constexpr const char* other = "9780201379624";

}  // namespace

TEST(Bands, AnUprightSymbolIsOneBandOfAxisZeroLines) {
  // Bars on columns 60 ... 249; the quad's edges (pixel edge coordinates) on the symbol's.
  const auto img = rows_fixture::symbol_image(text, 320, 120, 60, 10, 110, 2);
  bands::BandScanner s;
  const Quad quad = rect(60, 15, 250, 105);
  const auto r = s.scan(view_of(img), quad);
  ASSERT_TRUE(r);
  EXPECT_EQ(s.paths(), 64u);
  EXPECT_FALSE(s.limited());
  ASSERT_EQ(r->size(), 1u);
  const auto& b = (*r)[0];
  EXPECT_EQ(b.axis, 0u);
  EXPECT_EQ(b.digits, ean_fixture::digits(text));
  EXPECT_DOUBLE_EQ(b.first_offset, 0.5 / 32);
  EXPECT_DOUBLE_EQ(b.last_offset, 31.5 / 32);
  // Corners near the symbol's ends on the first and last line (pixel-centre coordinates).
  EXPECT_NEAR(b.quad.corners[0].x, 59.5, 1.0);
  EXPECT_NEAR(b.quad.corners[1].x, 249.5, 1.0);
  // Subtracting 0.5 turns edge coordinates into pixel-centre ones: the lines lie at y = 15.90625
  // and 103.09375.
  EXPECT_NEAR(b.quad.corners[0].y, 15 + 90 * 0.5 / 32 - 0.5, 1e-6);
  EXPECT_NEAR(b.quad.corners[3].y, 15 + 90 * 31.5 / 32 - 0.5, 1e-6);

  // The 7.0 fill shows that the zeros checked below are really written, including the start of the
  // unused second record at slot 32.
  std::vector<double> out(2048, 7.0);
  EXPECT_EQ(bands::write_band_output(out, *r, s.paths(), s.limited()), 1);
  EXPECT_EQ(out[0], 1.0);
  EXPECT_EQ(out[1], 0.0);
  for (std::size_t i = 0; i < 13; ++i) EXPECT_EQ(out[2 + i], b.digits[i]);
  EXPECT_EQ(out[15], b.quad.corners[0].x);
  EXPECT_EQ(out[22], b.quad.corners[3].y);
  EXPECT_EQ(out[25], 0.0);
  EXPECT_EQ(out[26], b.first_offset);
  EXPECT_EQ(out[31], b.last_end);
  EXPECT_EQ(out[32], 0.0);
  EXPECT_EQ(out[256], 64.0);
  EXPECT_EQ(out[257], 0.0);
  EXPECT_EQ(bands::write_band_output(std::span(out).first(2047), *r, 64, false), -1);
}

TEST(Bands, TheNinthBandIsRefused) {
  // Nine stripes of 32 rows, the two symbols alternating: nine bands of three or four lines.
  tk::Image img = tk::Image::blank(320, 300);
  for (std::size_t i = 0; i < 9; ++i)
    rows_fixture::paint(img, ean_fixture::pattern(i % 2 ? other : text), 60, 6 + 32 * i, 6 + 32 * (i + 1), 2);
  bands::BandScanner s;
  const auto r = s.scan(view_of(img), rect(60, 6, 250, 294));
  ASSERT_TRUE(r);
  // Reaching the limit is not an error: the first eight bands are kept and limited() reports the
  // loss.
  EXPECT_EQ(r->size(), 8u);
  EXPECT_TRUE(s.limited());
  EXPECT_EQ(s.paths(), 64u);
  for (std::size_t i = 0; i < r->size(); ++i) {
    EXPECT_EQ((*r)[i].digits, ean_fixture::digits(i % 2 ? other : text)) << i;
    EXPECT_LT((*r)[i].first_offset, (*r)[i].last_offset);
  }
  std::vector<double> out(2048);
  EXPECT_EQ(bands::write_band_output(out, *r, s.paths(), s.limited()), 8);
  EXPECT_EQ(out[257], 1.0);
}

TEST(Bands, NothingToReadAndBadQuads) {
  bands::BandScanner s;
  const auto flat = tk::Image::blank(200, 200);
  const auto none = s.scan(view_of(flat), rect(20, 20, 180, 180));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(s.paths(), 64u);
  // Corners 0, 1 and 2 lie on one line, so the quad has no usable geometry; paths() drops from 64
  // to 0.
  EXPECT_EQ(s.scan(view_of(flat), Quad{{Point{0, 0}, Point{10, 0}, Point{20, 0}, Point{0, 10}}}).error(),
            sampling::Error::Geometry);
  EXPECT_EQ(s.paths(), 0u);
}

}  // namespace bands_test
