// The vector and mask forms of the 2D detectors' template counts against plain cell-by-cell
// walks written here, on random binary images with patterns planted, random frames that run
// off the image, and the limits the detectors use: the counts and outcomes must agree exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "multiformat/aztec_detect/templates.hpp"
#include "multiformat/maxicode_detect/detect.hpp"
#include "multiformat/qr_detect/alignment.hpp"
#include "multiformat/qr_detect/candidates.hpp"

namespace detector_kernels_test {

namespace bm = barcode_multiformat;

namespace {

// Pixels are stored row by row, one byte each, and the walks compare them with exactly 0 or 1. The
// accessor does no bounds check.
struct Image {
  std::size_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  std::uint8_t at(std::size_t x, std::size_t y) const { return pixels[y * width + x]; }
};

// Noise with blocks of either value, so that templates find long stretches of matches too.
Image random_image(std::mt19937& rng, std::size_t width, std::size_t height) {
  Image image{width, height, std::vector<std::uint8_t>(width * height)};
  for (auto& p : image.pixels) p = rng() % 2;
  for (int b = 0; b < 12; ++b) {
    // Width and height must not be zero, since both serve as divisors here. A block near the right
    // or bottom edge is cut off by the minimum in the loops below.
    const std::size_t x0 = rng() % width, y0 = rng() % height, s = 1 + rng() % 12;
    const std::uint8_t v = rng() % 2;
    for (std::size_t y = y0; y < std::min(height, y0 + s); ++y)
      for (std::size_t x = x0; x < std::min(width, x0 + s); ++x) image.pixels[y * width + x] = v;
  }
  return image;
}

float uniform(std::mt19937& rng, float lo, float hi) {
  return std::uniform_real_distribution<float>(lo, hi)(rng);
}

// The pixel of a point, or nothing outside (comparisons first, then truncation).
std::optional<std::size_t> pixel(const Image& image, float x, float y) {
  // The negated form also turns away NaN, which fails each comparison. Testing before truncating
  // matters: -0.5 would otherwise truncate to 0 and pass as the first column.
  if (!(x >= 0.0f && y >= 0.0f && x < static_cast<float>(image.width) && y < static_cast<float>(image.height)))
    return std::nullopt;
  const auto ix = static_cast<std::size_t>(x), iy = static_cast<std::size_t>(y);
  if (ix >= image.width || iy >= image.height) return std::nullopt;
  return iy * image.width + ix;
}

// Samples the centres of 9 x 9 cells row by row. The first deciding cell ends the walk: a point
// outside gives 81 whatever was counted so far, and passing the limit gives limit + 1. With limit
// 3, the fourth wrong cell returns 4 even if a later cell lies off the image.
std::size_t walk_template_error(const Image& image, const bm::aztec_detect::Frame& f, std::size_t limit) {
  std::size_t wrong = 0;
  for (int i = 0; i < 9; ++i) {
    const float v = static_cast<float>(i) + 0.5f;
    for (int j = 0; j < 9; ++j) {
      const float u = static_cast<float>(j) + 0.5f;
      float x, y;
      // With both perspective terms zero the divisor would be exactly 1, so the division is left
      // out.
      if (f[6] == 0.0f && f[7] == 0.0f) {
        x = f[0] * u + f[1] * v + f[2];
        y = f[3] * u + f[4] * v + f[5];
      } else {
        const float d = f[6] * u + f[7] * v + 1.0f;
        x = (f[0] * u + f[1] * v + f[2]) / d;
        y = (f[3] * u + f[4] * v + f[5]) / d;
      }
      const auto at = pixel(image, x, y);
      if (!at) return 81;
      // The ring is the larger of the row and column distances from the middle cell. Even rings
      // expect 1 and odd rings 0: cell i = 0, j = 2 has distances 4 and 2, so it is in ring 4 and
      // expects 1.
      const int ring = std::max(std::abs(i - 4), std::abs(j - 4));
      const std::uint8_t expected = ring % 2 == 0 ? 1 : 0;
      if (image.pixels[*at] != expected && ++wrong > limit) return wrong;
    }
  }
  return wrong;
}

// Counts over 7 x 7 cells centred on c, with s the step along a row and t the step between rows.
// Unlike the template walk above, a cell off the image is just one more mismatch and does not end
// the count.
int walk_pattern_mismatches(const Image& image, bm::PointF c, bm::PointF s, bm::PointF t) {
  int wrong = 0;
  for (int j = 0; j < 7; ++j)
    for (int i = 0; i < 7; ++i) {
      const float fi = static_cast<float>(i - 3), fj = static_cast<float>(j - 3);
      // The grouping of the additions is part of the comparison: another order can round
      // differently and move a point across a pixel edge.
      const float x = (c.x + fi * s.x) + fj * t.x, y = (c.y + fi * s.y) + fj * t.y;
      // Ring 2 alone expects 0, between a 3 x 3 middle and an outer ring of ones. Cell i = 1, j =
      // 4 has distances 2 and 1, so it expects 0.
      const int ring = std::max(std::abs(i - 3), std::abs(j - 3));
      const std::uint8_t expected = ring == 2 ? 0 : 1;
      const auto at = pixel(image, x, y);
      // Once the bound is passed the result is the bound plus one, not the full count.
      if ((!at || image.pixels[*at] != expected) && ++wrong > bm::qr_detect::max_pattern_mismatches) return wrong;
    }
  return wrong;
}

// Tries a square of offsets around the predicted centre, keeps positions with at most 3 of 25
// cells wrong, and returns up to four of them, best score first.
std::vector<bm::PointF> walk_alignment(const Image& image, bm::PointF centre, bm::PointF a, bm::PointF b) {
  const float m = (std::hypot(a.x, a.y) + std::hypot(b.x, b.y)) * 0.5f;
  // For m = 4 the step is 1.6 rounded to 2 and the radius 32, giving 33 offsets on each axis. For
  // m = 1 the step would round to 0 and the loops would never advance, hence the minimum of 1.
  const std::int64_t step = std::max<std::int64_t>(static_cast<std::int64_t>(std::round(0.4f * m)), 1);
  const auto radius = static_cast<std::int64_t>(std::ceil(8.0f * m));
  struct Candidate {
    float score;
    bm::PointF position;
  };
  std::vector<Candidate> candidates;
  for (std::int64_t dy = -radius; dy <= radius; dy += step)
    for (std::int64_t dx = -radius; dx <= radius; dx += step) {
      const float x = centre.x + static_cast<float>(dx), y = centre.y + static_cast<float>(dy);
      int wrong = 0;
      for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) {
          const float fi = static_cast<float>(i - 2), fj = static_cast<float>(j - 2);
          const auto at = pixel(image, (x + fi * a.x) + fj * b.x, (y + fi * a.y) + fj * b.y);
          const std::uint8_t expected = std::max(std::abs(i - 2), std::abs(j - 2)) == 1 ? 0 : 1;
          if (!at || image.pixels[*at] != expected) ++wrong;
        }
      if (wrong > 3) continue;
      // Lower is better. Distance is measured in modules: no wrong cells at 5 modules away scores
      // 0.04 * 25 = 1, which beats one wrong cell at the centre with 3.
      const float score = 3.0f * static_cast<float>(wrong) + 0.04f * static_cast<float>(dx * dx + dy * dy) / (m * m);
      candidates.push_back({score, {x, y}});
    }
  // Offsets mirrored about the centre can tie, so the sort must be stable: ties keep the scan
  // order, and the results are compared in order.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& l, const Candidate& r) {
    return std::is_lt(std::strong_order(l.score, r.score));
  });
  std::vector<bm::PointF> accepted;
  for (const Candidate& c : candidates) {
    // A position within one module of a better one already accepted is dropped, so a single
    // pattern does not fill all four places.
    if (!std::all_of(accepted.begin(), accepted.end(), [&](const bm::PointF& p) {
          return std::hypot(c.position.x - p.x, c.position.y - p.y) > m;
        }))
      continue;
    accepted.push_back(c.position);
    if (accepted.size() == 4) break;
  }
  return accepted;
}

std::optional<float> walk_ring_unit(const std::array<float, 11>& runs) {
  float outer_left = runs[0], outer_right = runs[10];
  const float t = std::min(outer_left, outer_right), big = std::max(outer_left, outer_right);
  // Outer runs that differ too much both take the smaller value: 4 and 20 become 4 and 4, as 20 is
  // above 6, while 4 and 5 stay.
  if (big > 1.5f * t) outer_left = outer_right = t;
  float inner = 0.0f;
  for (std::size_t k : {1, 2, 3, 4, 6, 7, 8, 9}) inner += runs[k];
  inner /= 8.0f;
  // If even the smaller outer run is over 1.5 times the inner mean, both take that mean: with a
  // mean of 4, outers of 9 and 10 become 4.
  if (std::min(outer_left, outer_right) > 1.5f * inner) outer_left = outer_right = inner;
  float sum = outer_left + outer_right;
  for (std::size_t k = 1; k < 10; ++k) sum += runs[k];
  const float unit = sum / 9.0f;
  // Runs that are all zero give a unit of 0 and leave here, before anything is divided by it. The
  // negation refuses NaN too.
  if (!(unit >= 1.0f)) return std::nullopt;
  const float central = runs[5] / unit;
  if (central < 0.6f || central > 3.0f) return std::nullopt;
  for (std::size_t k = 0; k < 11; ++k) {
    if (k == 5) continue;
    // The outer runs are judged by their replaced widths, not the measured ones. The middle run is
    // skipped because it has its own range above.
    const float w = (k == 0 ? outer_left : k == 10 ? outer_right : runs[k]) / unit;
    if (std::fabs(w - 0.78453f) > 0.58f) return std::nullopt;
  }
  return unit;
}

}  // namespace

TEST(DetectorKernels, AztecTemplateErrorAgreesWithTheWalk) {
  std::mt19937 rng(11);
  int outside = 0, passed_limit = 0, within = 0;
  for (int round = 0; round < 400; ++round) {
    const Image image = random_image(rng, 20 + rng() % 90, 20 + rng() % 90);
    const float module = uniform(rng, 0.5f, 9.0f);
    const float x = uniform(rng, -10.0f, static_cast<float>(image.width) + 10.0f);
    const float y = uniform(rng, -10.0f, static_cast<float>(image.height) + 10.0f);
    bm::aztec_detect::Frame frame = bm::aztec_detect::rotated_template_frame(x, y, uniform(rng, 0.0f, 1.6f), module);
    // One round in five gets perspective terms, so both branches of the walk are exercised.
    if (round % 5 == 0) {
      frame[6] = uniform(rng, -0.01f, 0.01f);
      frame[7] = uniform(rng, -0.01f, 0.01f);
    }
    for (const std::size_t limit : {0, 3, 8, 12, 40, 81}) {
      const std::size_t want = walk_template_error(image, frame, limit);
      EXPECT_EQ(bm::aztec_detect::template_error(image.pixels, image.width, image.height, frame, limit), want)
          << "round " << round << " limit " << limit;
      // For limits below 80, passing the limit returns at most 80, so 81 can only mean a point
      // outside. At limit 81 it could also be a full count of wrong cells.
      outside += want == 81 && limit < 80;
      passed_limit += want == limit + 1;
      within += want <= limit;
    }
  }
  // Every outcome shows up: a point outside, the limit passed, a count within it.
  EXPECT_GT(outside, 0);
  EXPECT_GT(passed_limit, 0);
  EXPECT_GT(within, 0);
}

TEST(DetectorKernels, QrPatternMismatchesAgreeWithTheWalk) {
  std::mt19937 rng(12);
  int within = 0;
  for (int round = 0; round < 1000; ++round) {
    const Image image = random_image(rng, 10 + rng() % 80, 10 + rng() % 80);
    const float m = uniform(rng, 0.7f, 6.0f), angle = uniform(rng, 0.0f, 6.3f);
    const bm::PointF s{m * std::cos(angle), m * std::sin(angle)};
    // Scaling one component alone makes the two steps slightly unequal and no longer square to
    // each other.
    const bm::PointF t{-s.y * uniform(rng, 0.8f, 1.2f), s.x};
    const bm::PointF c{uniform(rng, -8.0f, static_cast<float>(image.width) + 8.0f),
                       uniform(rng, -8.0f, static_cast<float>(image.height) + 8.0f)};
    const int want = walk_pattern_mismatches(image, c, s, t);
    EXPECT_EQ(bm::qr_detect::pattern_mismatches(image.pixels, image.width, image.height, c, s, t), want)
        << "round " << round;
    within += want <= bm::qr_detect::max_pattern_mismatches;
  }
  EXPECT_GT(within, 0);
}

TEST(DetectorKernels, QrAlignmentAgreesWithTheWalk) {
  std::mt19937 rng(13);
  int found = 0;
  for (int round = 0; round < 150; ++round) {
    Image image = random_image(rng, 30 + rng() % 80, 30 + rng() % 80);
    // A pattern near the prediction, of about the searched module, so that positions pass.
    const long pm = 1 + static_cast<long>(rng() % 4);
    const long cx = static_cast<long>(rng() % image.width), cy = static_cast<long>(rng() % image.height);
    // Integer division makes the drawn square 5 * pm pixels wide for odd and even modules: pm = 1
    // covers -2 to 2, and pm = 2 covers -5 to 4.
    for (long dy = -5 * pm / 2; dy < 5 * pm / 2 + pm % 2; ++dy)
      for (long dx = -5 * pm / 2; dx < 5 * pm / 2 + pm % 2; ++dx) {
        const long x = cx + dx, y = cy + dy;
        if (x < 0 || y < 0 || x >= static_cast<long>(image.width) || y >= static_cast<long>(image.height)) continue;
        const long ring = std::max(std::abs(2 * dx + 1 - pm % 2), std::abs(2 * dy + 1 - pm % 2)) / (2 * pm) ;
        image.pixels[static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)] = ring == 1 ? 0 : 1;
      }
    const float m = static_cast<float>(pm) * uniform(rng, 0.9f, 1.1f), angle = uniform(rng, -0.1f, 0.1f);
    const bm::PointF a{m * std::cos(angle), m * std::sin(angle)}, b{-a.y, a.x};
    // The prediction is off by up to 3 modules on each axis, well inside the search radius of 8.
    const bm::PointF c{static_cast<float>(cx) + uniform(rng, -3.0f * m, 3.0f * m),
                       static_cast<float>(cy) + uniform(rng, -3.0f * m, 3.0f * m)};
    const auto got = bm::qr_detect::alignment(image.pixels, image.width, image.height, c, a, b);
    const auto want = walk_alignment(image, c, a, b);
    // The sizes must match before the loop indexes both lists, so a difference ends the test here.
    ASSERT_EQ(got.size(), want.size()) << "round " << round;
    found += !got.empty();
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].x, want[i].x) << "round " << round;
      EXPECT_EQ(got[i].y, want[i].y) << "round " << round;
    }
  }
  EXPECT_GT(found, 10);
}

TEST(DetectorKernels, MaxiCodeRingUnitAgreesWithTheWalk) {
  std::mt19937 rng(14);
  int passed = 0;
  for (int round = 0; round < 200000; ++round) {
    std::array<float, 11> runs{};
    const int base = 1 + static_cast<int>(rng() % 20);
    // About a quarter of the runs ignore the shared base and fall between 0 and 59, which brings
    // up the outer-run replacements and the refusals.
    for (float& r : runs) r = static_cast<float>(rng() % 4 == 0 ? rng() % 60 : base + static_cast<int>(rng() % 7) - 3);
    if (round % 3 == 0) runs[5] = static_cast<float>(rng() % (3 * base + 1));
    const auto got = bm::maxicode_detect::ring_unit(runs);
    const auto want = walk_ring_unit(runs);
    // Checked first because the comparison below dereferences both results.
    ASSERT_EQ(got.has_value(), want.has_value()) << "round " << round;
    if (got) {
      EXPECT_EQ(*got, *want);
      ++passed;
    }
  }
  EXPECT_GT(passed, 100);  // the table reaches windows that pass, not only ones turned away
}

}  // namespace detector_kernels_test
