// Alignment pattern search.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "multiformat/qr_detect/alignment.hpp"
#include "testkit/canvas.hpp"

namespace qr_detect_alignment_test {

namespace bm = barcode_multiformat;
namespace qd = barcode_multiformat::qr_detect;

namespace {

struct Binary : quorvel::testkit::Canvas {
  using quorvel::testkit::Canvas::Canvas;
  // An alignment pattern of module m centred on the corner (cx, cy) of pixel cells.
  void pattern(long cx, long cy, long m) {
    fill(cx - 5 * m / 2, cy - 5 * m / 2, cx + 5 * m / 2, cy + 5 * m / 2, 1);
    fill(cx - 3 * m / 2, cy - 3 * m / 2, cx + 3 * m / 2, cy + 3 * m / 2, 0);
    fill(cx - m / 2, cy - m / 2, cx + m / 2, cy + m / 2, 1);
  }
  std::vector<bm::PointF> search(float cx, float cy, float m) const {
    return qd::alignment(pixels, width, height, {cx, cy}, {m, 0.0f}, {0.0f, m});
  }
};

}  // namespace

TEST(QrAlignment, PerfectPatternAtThePrediction) {
  Binary b(120, 120);
  b.pattern(60, 60, 4);
  const auto found = b.search(60.0f, 60.0f, 4.0f);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].x, 60.0f);
  EXPECT_EQ(found[0].y, 60.0f);
  EXPECT_LE(found.size(), 4u);
  for (std::size_t i = 0; i < found.size(); ++i)
    for (std::size_t j = i + 1; j < found.size(); ++j)
      EXPECT_GT(std::hypot(found[i].x - found[j].x, found[i].y - found[j].y), 4.0f);
}

TEST(QrAlignment, DamagedPatternOneModuleAway) {
  Binary b(120, 120);
  b.pattern(64, 60, 4);
  b.fill(66, 50, 70, 54, 0);  // one module of the dark border missing
  const auto found = b.search(60.0f, 60.0f, 4.0f);
  ASSERT_FALSE(found.empty());
  EXPECT_LE(std::fabs(found[0].x - 64.0f), 2.0f);
  EXPECT_EQ(found[0].y, 60.0f);
}

TEST(QrAlignment, NothingBeyondTheRadiusOrWithoutAPattern) {
  Binary b(160, 120);
  // ceil(8 m) = 32 pixels; the template still fits up to half a module off its centre.
  b.pattern(60 + 40, 60, 4);
  EXPECT_TRUE(b.search(60.0f, 60.0f, 4.0f).empty());
  EXPECT_FALSE(b.search(60.0f + 10.0f, 60.0f, 4.0f).empty());
  Binary blank(50, 50);
  EXPECT_TRUE(blank.search(25.0f, 25.0f, 2.0f).empty());
  // Non-finite predictions and steps never read a pixel.
  Binary dark(50, 50);
  dark.fill(0, 0, 50, 50, 1);
  EXPECT_TRUE(dark.search(NAN, 25.0f, 2.0f).empty());
  EXPECT_TRUE(dark.search(25.0f, 25.0f, NAN).empty());
  EXPECT_TRUE(qd::alignment(dark.pixels, 50, 51, {25.0f, 25.0f}, {2.0f, 0.0f}, {0.0f, 2.0f}).empty());
}

TEST(QrAlignment, SmallModulesStepOnePixel) {
  // m = 1.2: round(0.48) = 0 is raised to a step of 1, so a pattern 3 pixels off is hit exactly.
  Binary b(60, 60);
  for (int j = -2; j <= 2; ++j)
    for (int i = -2; i <= 2; ++i) {
      const int r = std::max(std::abs(i), std::abs(j));
      const auto x = static_cast<long>(std::floor(33.0f + 1.2f * static_cast<float>(i)));
      const auto y = static_cast<long>(std::floor(30.0f + 1.2f * static_cast<float>(j)));
      b.fill(x, y, x + 1, y + 1, r == 1 ? 0 : 1);
    }
  const auto found = b.search(30.0f, 30.0f, 1.2f);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].x, 33.0f);
  EXPECT_EQ(found[0].y, 30.0f);
}

}  // namespace qr_detect_alignment_test
