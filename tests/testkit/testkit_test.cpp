// The test kit itself: renders land where the quad says, distortions move pixels and quad together.
#include <gtest/gtest.h>

#include <zint.h>

#include <algorithm>
#include <cmath>

#include "testkit/distort.hpp"
#include "testkit/render.hpp"
#include "testkit/scan.hpp"

namespace testkit_test {

namespace {

using namespace quorvel::testkit;

// Only twelve digits are passed, so the encoder supplies the check digit. A failed render is
// recorded with EXPECT_TRUE, since ASSERT macros cannot be used in a function that returns a
// value, and the caller goes on with an empty Image.
Image ean13(int scale = 2, bool text = false) {
  RenderOptions o{BARCODE_EANX, "590123412345"};
  o.scale = scale;
  o.text = text;
  std::string error;
  auto img = render(o, &error);
  EXPECT_TRUE(img) << error;
  return img ? *img : Image{};
}

// Coordinates are continuous, with pixel n covering n to n + 1, so the cast truncates 10.5 to
// pixel 10. They must not be negative: the conversion to an unsigned index would be undefined.
bool dark(const Image& img, double x, double y) {
  return img.at(static_cast<std::size_t>(x), static_cast<std::size_t>(y)) < 128;
}

TEST(Render, Ean13QuadIsModulesTimesScale) {
  for (int scale : {1, 2, 3}) {
    const Image img = ean13(scale);
    ASSERT_EQ(img.channels, 1u);
    ASSERT_EQ(img.stride, img.width);
    // The quiet zone is 10 modules on each side. At scale 2 the quad runs from x = 20 to 210 and
    // the image is 230 pixels wide.
    const double q = 10.0 * scale;
    EXPECT_DOUBLE_EQ(img.quad[0].x, q);
    EXPECT_DOUBLE_EQ(img.quad[0].y, q);
    EXPECT_DOUBLE_EQ(img.quad[1].x - img.quad[0].x, 95.0 * scale);
    EXPECT_DOUBLE_EQ(img.quad[3].y - img.quad[0].y, 55.0 * scale);  // 50 + guard descent
    EXPECT_EQ(img.width, static_cast<std::size_t>(95 * scale + 2 * q));
    // Start guard 101 at the left edge, end guard 101 at the right edge, quiet zone white.
    const double y = img.quad[0].y + 1;
    // Offsets of 0.5, 1.5 and 2.5 modules hit the centres of the guard's three modules at every
    // scale. The two white checks further down step half a pixel outside the quad, so an edge that
    // is off by one pixel fails.
    EXPECT_TRUE(dark(img, q + 0.5 * scale, y));
    EXPECT_FALSE(dark(img, q + 1.5 * scale, y));
    EXPECT_TRUE(dark(img, q + 2.5 * scale, y));
    EXPECT_TRUE(dark(img, q + 94.5 * scale, y));
    EXPECT_FALSE(dark(img, q - 0.5, y));
    EXPECT_FALSE(dark(img, q + 95 * scale + 0.5, y));
  }
}

TEST(Render, TextKeepsTheSymbolQuad) {
  const Image bare = ean13(2, false), texted = ean13(2, true);
  EXPECT_GT(texted.width, bare.width);
  EXPECT_DOUBLE_EQ(texted.quad[1].x - texted.quad[0].x, 190.0);
  // Each image is read relative to its own quad, so the text may move the symbol on the canvas but
  // may not change any of its 190 columns.
  for (double x = 0.5; x < 190; x += 1.0)
    EXPECT_EQ(dark(bare, bare.quad[0].x + x, bare.quad[0].y + 2), dark(texted, texted.quad[0].x + x, texted.quad[0].y + 2)) << x;
}

TEST(Render, ModulesMatchTheRaster) {
  for (int symbology : {BARCODE_QRCODE, BARCODE_DATAMATRIX, BARCODE_AZTEC, BARCODE_PDF417}) {
    RenderOptions o{symbology, "Hello, test kit 123"};
    o.scale = 3;
    auto m = render_modules(o);
    auto img = render(o);
    ASSERT_TRUE(m && img) << symbology;
    const std::size_t rows = m->size(), cols = (*m)[0].size();
    const double mw = (img->quad[1].x - img->quad[0].x) / cols;
    const double mh = (img->quad[3].y - img->quad[0].y) / rows;
    // PDF417 is exempt from the square pitch check only. Its pitch still follows from the quad
    // divided by the matrix size, so its cells are compared below like the others.
    if (symbology != BARCODE_PDF417) {
      EXPECT_DOUBLE_EQ(mw, 3.0);
    }
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t c = 0; c < cols; ++c) {
        ASSERT_EQ((*m)[r][c] != 0, dark(*img, img->quad[0].x + (c + 0.5) * mw, img->quad[0].y + (r + 0.5) * mh))
            << symbology << " " << r << "," << c;
      }
    }
  }
}

TEST(Render, RejectedInputReportsError) {
  std::string error;
  EXPECT_FALSE(render(RenderOptions{BARCODE_EANX, "12AB"}, &error));
  EXPECT_FALSE(error.empty());
  RenderOptions o{BARCODE_QRCODE, "x"};
  o.scale = 0;
  EXPECT_FALSE(render(o, &error));
}

TEST(Distort, QuarterTurnMapsPixelsAndQuad) {
  const Image img = ean13(1);
  const Image r = rotate(img, 90);
  ASSERT_EQ(r.width, img.height);
  ASSERT_EQ(r.height, img.width);
  for (std::size_t y = 0; y < img.height; y += 3)
    for (std::size_t x = 0; x < img.width; x += 3) ASSERT_EQ(r.at(img.height - 1 - y, x), img.at(x, y));
  // Clockwise: the symbol's top-left corner goes to the top-right of the canvas.
  for (int i = 0; i < 4; ++i) {
    // No "- 1" here, unlike the pixel check above: quad corners are pixel edges, not indices.
    // Pixel y moves to column height - 1 - y, whose far edge is height - y.
    EXPECT_NEAR(r.quad[i].x, img.height - img.quad[i].y, 1e-9);
    EXPECT_NEAR(r.quad[i].y, img.quad[i].x, 1e-9);
  }
  // Turning back must restore the exact bytes, so a quarter turn may only move pixels, never blend
  // them.
  const Image back = rotate(r, -90);
  EXPECT_EQ(back.pixels, img.pixels);
  EXPECT_LT(max_corner_distance(back.quad, img.quad), 1e-9);
}

TEST(Distort, ObliqueRotationKeepsQuadOnTheSymbol) {
  const Image img = ean13(2);
  const Image r = rotate(img, 30);
  EXPECT_GT(r.width, img.width);
  // The quad's side lengths are preserved and its corners land on dark guard bars.
  EXPECT_NEAR(std::hypot(r.quad[1].x - r.quad[0].x, r.quad[1].y - r.quad[0].y), 190.0, 1e-9);
  const PointD a = r.quad[0], b = r.quad[1], d = r.quad[3];
  // Three corners are enough because a rotation keeps the symbol a parallelogram. The divisors are
  // its size at scale 2: 95 * 2 = 190 by 55 * 2 = 110.
  auto at_uv = [&](double u, double v) {  // u, v in symbol pixels from the top-left corner
    return PointD{a.x + (b.x - a.x) * u / 190.0 + (d.x - a.x) * v / 110.0,
                  a.y + (b.y - a.y) * u / 190.0 + (d.y - a.y) * v / 110.0};
  };
  // With 2-pixel modules, u = 1, 3 and 189 are the centres of the first bar, the first gap and the
  // last bar. Ten pixels down, the samples stay clear of the blended bar ends.
  const PointD bar = at_uv(1.0, 10.0), gap = at_uv(3.0, 10.0), last = at_uv(189.0, 10.0);
  EXPECT_TRUE(dark(r, bar.x, bar.y));
  EXPECT_FALSE(dark(r, gap.x, gap.y));
  EXPECT_TRUE(dark(r, last.x, last.y));
}

TEST(Distort, ScaleMapsQuad) {
  const Image img = ean13(2);
  const Image half = scale(img, 0.5), twice = scale(img, 2.0);
  EXPECT_EQ(half.width, img.width / 2);
  EXPECT_EQ(twice.height, img.height * 2);
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(half.quad[i].x, img.quad[i].x / 2);
    EXPECT_DOUBLE_EQ(twice.quad[i].y, img.quad[i].y * 2);
  }
  // Area averaging of 2 x 2 blocks of the 2-px modules keeps the modules crisp.
  EXPECT_EQ(half.at(10, 10 + 5), 0);
  // The quad starts at 20 / 2 = 10, so column 10 averages source columns 20 and 21, the first bar,
  // and column 11 averages 22 and 23, the gap beside it.
  EXPECT_EQ(half.at(11, 10 + 5), 255);
}

TEST(Distort, PerspectiveOntoTheSameRectangleIsIdentity) {
  const Image img = ean13(2);
  const double w = static_cast<double>(img.width), h = static_cast<double>(img.height);
  // Target corners are given in the quad's own order: top-left, top-right, bottom-right,
  // bottom-left.
  const Image same = perspective(img, {PointD{0, 0}, {w, 0}, {w, h}, {0, h}}, img.width, img.height);
  EXPECT_LT(max_corner_distance(same.quad, img.quad), 1e-9);
  // Supersampling at quarter-pixel offsets blends at most a quarter of a neighbour in.
  for (std::size_t i = 0; i < img.pixels.size(); ++i) ASSERT_LE(std::abs(same.pixels[i] - img.pixels[i]), 64) << i;
  // A keystone: quad corners follow the homography (top edge squeezed to half width).
  const Image k = perspective(img, {PointD{w / 4, 0}, {3 * w / 4, 0}, {w, h}, {0, h}}, img.width, img.height);
  const double y0 = img.quad[0].y / h;
  EXPECT_NEAR(k.quad[0].y, k.quad[1].y, 1e-9);
  // The bound is the width a straight taper from 1/2 to 1 would give. The homography's factor is 1
  // / (2 - y0), which is smaller between the ends: halfway down it is 2/3 against 3/4.
  EXPECT_LT(k.quad[1].x - k.quad[0].x, (img.quad[1].x - img.quad[0].x) * (1.0 - 0.5 * (1 - y0)) + 1e-6);
}

TEST(Distort, NoiseBlurContrastClutterAreDeterministicAndBounded) {
  const Image img = ean13(2);
  const Image n1 = noise(img, 20, 7), n2 = noise(img, 20, 7), n3 = noise(img, 20, 8);
  EXPECT_EQ(n1.pixels, n2.pixels);
  EXPECT_NE(n1.pixels, n3.pixels);
  for (std::size_t i = 0; i < img.pixels.size(); ++i) ASSERT_LE(std::abs(n1.pixels[i] - img.pixels[i]), 20);

  const Image b = blur(img, 1.5);
  EXPECT_EQ(b.pixels.size(), img.pixels.size());
  // Column 21 is the bar's second column and borders the gap, so white must bleed into it.
  EXPECT_GT(b.at(20 + 1, 30), 0);    // the 2-px start bar loses its full darkness
  EXPECT_EQ(b.at(2, 2), 255);        // far inside the quiet zone nothing changes

  const Image c = contrast(img, 0.25, 100);
  EXPECT_EQ(c.at(20, 30), 100);
  // White becomes 100 + 0.25 * 255 = 163.75, rounded to 164, while black lands on the offset
  // itself.
  EXPECT_EQ(c.at(2, 2), 164);

  const Image big = place(img, 600, 400, 150, 120);
  EXPECT_DOUBLE_EQ(big.quad[0].x, img.quad[0].x + 150);
  const Image cl = clutter(big, 3), cl2 = clutter(big, 3);
  EXPECT_EQ(cl.pixels, cl2.pixels);
  EXPECT_NE(cl.pixels, big.pixels);
  // Clutter must leave the symbol and 8 pixels around it untouched. The placement puts the quad's
  // corner at (170, 140), so the subtraction cannot go below zero.
  for (std::size_t y = static_cast<std::size_t>(big.quad[0].y) - 8; y < big.quad[2].y + 8; ++y)
    for (std::size_t x = static_cast<std::size_t>(big.quad[0].x) - 8; x < big.quad[2].x + 8; ++x)
      ASSERT_EQ(cl.at(x, y), big.at(x, y)) << x << "," << y;
}

TEST(Distort, StrokesStayBeyondTheQuietZone) {
  const Image big = place(ean13(2), 600, 400, 150, 120);
  const double margin = 20.0;
  const Image s = strokes_beyond(big, margin, 40, 5);
  EXPECT_EQ(s.pixels, strokes_beyond(big, margin, 40, 5).pixels);
  EXPECT_NE(s.pixels, strokes_beyond(big, margin, 40, 6).pixels);
  // Nothing changes within the margin around the quad; print comes within a glyph of it.
  std::size_t near = 0;
  for (std::size_t y = 0; y < big.height; ++y)
    for (std::size_t x = 0; x < big.width; ++x) {
      // Distance from the pixel's nearer edge to the quad, zero inside it. With the left side at
      // 170, pixel 149 ends at 150 and is 20 away, so it may change; pixel 150 is 19 away and may
      // not.
      const double dx = std::max({big.quad[0].x - (x + 1.0), x - big.quad[2].x, 0.0});
      const double dy = std::max({big.quad[0].y - (y + 1.0), y - big.quad[2].y, 0.0});
      if (std::max(dx, dy) < margin) ASSERT_EQ(s.at(x, y), big.at(x, y)) << x << "," << y;
      else if (std::max(dx, dy) < margin + 16 && s.at(x, y) == 40) ++near;
    }
  // Without this count, a function that draws nothing near the margin would pass the loop above.
  EXPECT_GT(near, 0u);
}

TEST(Distort, KeystoneLeansTheRightEdgeByTheShift) {
  const Image img = ean13(3);
  for (const double shift : {12.0, -12.0}) {
    const Image k = keystone(img, shift);
    EXPECT_NEAR(k.quad[1].x - k.quad[2].x, shift, 0.2);
    // The left edge may lean by less than a quarter of the shift, 3 pixels for 12, so the lean
    // belongs to the right edge.
    EXPECT_LT(std::abs(k.quad[0].x - k.quad[3].x), 0.25 * std::abs(shift));
    EXPECT_NEAR(k.quad[0].y, k.quad[1].y, 1e-6);  // the bars' ends stay level
    // At least 90 of the 95 modules' width must remain, 270 of 285 pixels, and the next check
    // keeps the leaning edge on the canvas.
    EXPECT_GE(std::min(k.quad[1].x, k.quad[2].x), k.quad[0].x + 90 * 3);
    EXPECT_LE(std::max(k.quad[1].x, k.quad[2].x), static_cast<double>(k.width));
  }
}

TEST(Distort, ToChannelsRoundTripsGray) {
  // Noise spreads the grays beyond pure black and white, so a conversion that shifts intermediate
  // values is caught.
  const Image img = noise(ean13(1), 40, 1);
  for (std::uint32_t ch : {1u, 3u, 4u})
    for (std::size_t pad : {std::size_t{0}, std::size_t{5}})
      for (int alpha : {255, -1}) {
        const Image c = to_channels(img, ch, pad, alpha);
        ASSERT_EQ(c.stride, img.width * ch + pad);
        // The last row carries its padding too, so the buffer is exactly stride times height.
        ASSERT_EQ(c.pixels.size(), c.stride * c.height);
        for (std::size_t y = 0; y < img.height; ++y)
          for (std::size_t x = 0; x < img.width; ++x) ASSERT_EQ(c.at(x, y), img.at(x, y));
        EXPECT_EQ(to_channels(c, 1).pixels, img.pixels);
      }
}

TEST(Scan, CornerDistanceIgnoresOrder) {
  const std::array<PointD, 4> a{PointD{0, 0}, {10, 0}, {10, 5}, {0, 5}};
  // One order starts two corners later and the other runs the opposite way round; both hold the
  // same points.
  const std::array<PointD, 4> rotated{a[2], a[3], a[0], a[1]}, reversed{a[0], a[3], a[2], a[1]};
  EXPECT_DOUBLE_EQ(max_corner_distance(a, rotated), 0.0);
  EXPECT_DOUBLE_EQ(max_corner_distance(a, reversed), 0.0);
  const std::array<PointD, 4> moved{PointD{0, 0}, {13, 4}, {10, 5}, {0, 5}};
  // Only one corner moved, by (3, 4), so the result is its distance of 5 and not an average over
  // the four.
  EXPECT_DOUBLE_EQ(max_corner_distance(a, moved), 5.0);
}

}  // namespace

namespace {

using namespace quorvel::testkit;

TEST(Scan, LinkedScanReadsTheReportThroughTheCInterface) {
  RenderOptions o{BARCODE_EANX, "590123412345"};
  // Three channels and 7 padding bytes per row make the scan depend on the stride being passed on
  // correctly.
  const Image img = to_channels(*render(o), 3, 7);
  const ScanOutcome out = scan(img, 15);
  EXPECT_EQ(out.status, 0);
  EXPECT_NE(out.json.find("\"schemaVersion\""), std::string::npos);
  EXPECT_EQ(scan(Image{}, 15).status, 1);  // no pixels: rejected geometry
}

}  // namespace

}  // namespace testkit_test
