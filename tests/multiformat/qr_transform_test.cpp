/*
 * Checks the fit of a projective map from four point pairs and the reading of a square module grid
 * through such a map. The fit tests feed the returned coefficients back through project or compare
 * them with known values, while the sampling tests write coefficients by hand and so do not depend
 * on the fit. Both functions return an optional, and much of the checking concerns when it comes
 * back empty. The last test compares sample with a plain reference loop built on project.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "common/numeric.hpp"
#include "multiformat/qr_detect/transform.hpp"

namespace qr_transform_test {

namespace mf = barcode_multiformat;
using mf::PointF;
using mf::qr_detect::Homography;

TEST(QrHomography, UnitSquareOntoItself) {
  const std::array<PointF, 4> square{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
  const auto h = mf::qr_detect::homography(square, square);
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, (Homography{1, 0, 0, 0, 1, 0, 0, 0}));
}

TEST(QrHomography, CentredSquareOntoThirtyPixels) {
  const std::array<PointF, 4> from{{{-1.5f, -1.5f}, {1.5f, -1.5f}, {1.5f, 1.5f}, {-1.5f, 1.5f}}};
  const std::array<PointF, 4> to{{{85, 35}, {115, 35}, {115, 65}, {85, 65}}};
  const auto h = mf::qr_detect::homography(from, to);
  ASSERT_TRUE(h);
  // The eight coefficients run row by row, with the last two forming the denominator. Here x' =
  // 10x + 100, so -1.5 goes to 85 and 1.5 to 115, and y' = 10y + 50 gives 35 and 65.
  const Homography expected{10, 0, 100, 0, 10, 50, 0, 0};
  // The tolerance grows with the coefficient: about 0.01 for the 100 and 0.0001 for the zeros.
  for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR((*h)[i], expected[i], 1e-4f * (1 + std::fabs(expected[i]))) << i;
  for (std::size_t i = 0; i < 4; ++i) {
    const PointF p = mf::qr_detect::project(*h, from[i].x, from[i].y);
    EXPECT_NEAR(p.x, to[i].x, 1e-3f);
    EXPECT_NEAR(p.y, to[i].y, 1e-3f);
  }
}

TEST(QrHomography, PerspectiveMapsAllFourPoints) {
  const std::array<PointF, 4> from{{{0, 0}, {21, 0}, {21, 21}, {0, 21}}};
  // Neither pair of opposite sides is parallel, so no affine map fits these corners and the two
  // denominator terms must be non-zero.
  const std::array<PointF, 4> to{{{10, 12}, {130, 20}, {120, 150}, {5, 110}}};
  const auto h = mf::qr_detect::homography(from, to);
  ASSERT_TRUE(h);
  for (std::size_t i = 0; i < 4; ++i) {
    const PointF p = mf::qr_detect::project(*h, from[i].x, from[i].y);
    EXPECT_NEAR(p.x, to[i].x, 1e-3f);
    EXPECT_NEAR(p.y, to[i].y, 1e-3f);
  }
}

TEST(QrHomography, DegeneratePointsGiveNothing) {
  // The target is a proper square in the three cases below, so a refusal can come only from the
  // source points.
  const std::array<PointF, 4> to{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}};
  const std::array<PointF, 4> collinear{{{0, 0}, {1, 1}, {2, 2}, {0, 5}}};
  EXPECT_FALSE(mf::qr_detect::homography(collinear, to));
  const std::array<PointF, 4> repeated{{{0, 0}, {0, 0}, {1, 1}, {0, 1}}};
  EXPECT_FALSE(mf::qr_detect::homography(repeated, to));
  const std::array<PointF, 4> nan_point{{{0, 0}, {1, 0}, {1, 1}, {std::nanf(""), 1}}};
  EXPECT_FALSE(mf::qr_detect::homography(nan_point, to));
}

TEST(QrSample, ScalingReadsModuleCentres) {
  const Homography scale{4, 0, 0, 0, 4, 0, 0, 0};
  // The last module centre is at 4 * 20.5 = 82, which needs a pixel column 82. Width 83 just has
  // it; width 82 is one short, and the whole grid is refused rather than clipped.
  for (std::size_t width : {83u, 82u}) {
    std::vector<std::uint8_t> image(width * 90);
    for (std::size_t y = 0; y < 90; ++y) {
      // One step along x changes the value by 2 modulo 5 and one step along y by 3, so a slip of
      // one pixel along a single axis shows up.
      for (std::size_t x = 0; x < width; ++x) image[y * width + x] = static_cast<std::uint8_t>((x * 7 + y * 3) % 5);
    }
    const auto grid = mf::qr_detect::sample(image, width, 90, 21, 0.0f, scale);
    if (width == 82) {
      EXPECT_FALSE(grid);
      continue;
    }
    ASSERT_TRUE(grid);
    ASSERT_EQ(grid->size(), 21u * 21u);
    // Module c is sampled at 4 * (c + 0.5) = 4c + 2, hence the 2 in both coordinates.
    for (std::size_t r = 0; r < 21; ++r) {
      for (std::size_t c = 0; c < 21; ++c) EXPECT_EQ((*grid)[r * 21 + c], image[(2 + 4 * r) * width + 2 + 4 * c]);
    }
  }
}

TEST(QrSample, OffsetAndEdges) {
  // One pixel per module: an offset of -0.2 moves the sample points from the pixel
  // centre towards the top-left, still inside the same pixel; -0.6 crosses into the
  // neighbour and off the image at row and column 0.
  std::vector<std::uint8_t> image(25);
  for (std::size_t i = 0; i < 25; ++i) image[i] = static_cast<std::uint8_t>(i);
  const Homography identity{1, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(mf::qr_detect::sample(image, 5, 5, 5, -0.2f, identity), std::optional(image));
  EXPECT_FALSE(mf::qr_detect::sample(image, 5, 5, 5, -0.6f, identity));
  // The first sample is at 0.5 + 0.6 = 1.1 on both axes, so it reads pixel (1, 1), which holds 1 *
  // 5 + 1 = 6. Four modules end at 4.1, still inside; a fifth would reach 5.1.
  const auto shifted = mf::qr_detect::sample(image, 5, 5, 4, 0.6f, identity);
  ASSERT_TRUE(shifted);
  EXPECT_EQ((*shifted)[0], 6);
  // A grid of zero modules is a success with an empty vector, not a refusal.
  EXPECT_EQ(mf::qr_detect::sample(image, 5, 5, 0, 0.0f, identity), std::optional(std::vector<std::uint8_t>{}));
  // A buffer shorter than width x height, and a NaN transform, are refused.
  EXPECT_FALSE(mf::qr_detect::sample(std::span(image).first(24), 5, 5, 2, 0.0f, identity));
  const Homography nan{std::nanf(""), 0, 0, 0, 1, 0, 0, 0};
  const auto from_nan = mf::qr_detect::sample(image, 5, 5, 2, 0.0f, nan);
  ASSERT_TRUE(from_nan);  // NaN saturates to pixel column 0
  // Entry 1 would read pixel value 1 under the identity; the NaN column makes it read column 0
  // instead.
  EXPECT_EQ((*from_nan)[1], 0);
}

// The grid four modules at a time against a module-by-module read through project: random
// perspective maps that run partly off the image, sizes not a multiple of four, and maps with
// NaN, infinite or vanishing denominators.
TEST(QrSample, MatchesModuleByModule) {
  std::mt19937 rng(5150);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  // Adds up the grid sides of successful rounds, so the test cannot pass by comparing mostly
  // refusals.
  std::size_t read = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::size_t width = 1 + rng() % 120, height = 1 + rng() % 120, n = rng() % 42;
    std::vector<std::uint8_t> image(width * height);
    for (auto& v : image) v = static_cast<std::uint8_t>(rng());
    const float scale = 0.5f + 3.0f * (unit(rng) + 1.0f);
    Homography h{scale * (1.0f + 0.1f * unit(rng)), scale * 0.2f * unit(rng), 4.0f * unit(rng),
                 scale * 0.2f * unit(rng),          scale * (1.0f + 0.1f * unit(rng)), 4.0f * unit(rng),
                 0.01f * unit(rng),                 0.01f * unit(rng)};
    if (round % 50 == 0) h[rng() % 8] = std::nanf("");
    if (round % 50 == 1) h[rng() % 8] = std::numeric_limits<float>::infinity();
    // With h[7] at zero the denominator 1 + h[6] * x vanishes at x = k + 0.5, the exact centre of
    // column k when the offset is 0.
    if (round % 50 == 2) h[6] = -1.0f / (static_cast<float>(rng() % 8) + 0.5f), h[7] = 0.0f;
    const float offset = std::array{0.0f, -0.2f, 0.2f}[rng() % 3];
    // Starts as an engaged empty vector, so n = 0 expects success. The first sample off the image
    // resets it, and both loop conditions then stop.
    std::optional<std::vector<std::uint8_t>> want = std::vector<std::uint8_t>{};
    for (std::size_t r = 0; r < n && want; ++r)
      for (std::size_t c = 0; c < n && want; ++c) {
        const PointF p = mf::qr_detect::project(h, static_cast<float>(c) + 0.5f + offset,
                                                static_cast<float>(r) + 0.5f + offset);
        const auto x = quorvel::numeric::floor_saturate<std::int64_t>(p.x);
        const auto y = quorvel::numeric::floor_saturate<std::int64_t>(p.y);
        // The signed comparison must come before the casts to size_t, because a negative
        // coordinate would turn into a huge index.
        if (x < 0 || y < 0 || x >= static_cast<std::int64_t>(width) || y >= static_cast<std::int64_t>(height))
          want.reset();
        else
          want->push_back(image[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)]);
      }
    const auto got = mf::qr_detect::sample(image, width, height, n, offset, h);
    // Presence is compared first, since dereferencing want is valid only when both sides hold a
    // grid.
    ASSERT_EQ(got.has_value(), want.has_value()) << round;
    if (got) {
      ASSERT_EQ(*got, *want) << round;
      read += n;
    }
  }
  EXPECT_GT(read, 2000u);
}

}  // namespace qr_transform_test
