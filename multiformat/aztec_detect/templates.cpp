/*
 * Measures how well a frame agrees with the fixed patterns of a symbol. The bull's-eye count
 * compares 81 cell middles with alternating rings and is run over several angles to score a
 * centre, while the reference error averages a graded mismatch over the known modules of a larger
 * grid. Frames here start at the grid's top-left corner, not at the bull's-eye centre. Counts take
 * a limit so that hopeless frames stop early, and 81 stands both for the worst count and for a
 * frame leaving the image. The reference points are built once per grid size and then shared by
 * all callers.
 */
#include "multiformat/aztec_detect/templates.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/bit_count.hpp"
#include "common/numeric.hpp"
#include "common/pixel.hpp"

namespace barcode_multiformat::aztec_detect {

// Turns a run measured along a row or column into a module size. A line crossing a square through
// its middle at 30 degrees is longer than the side by 1 / 0.866, so a run of 10 pixels means a
// module of 8.66. The factor lies between about 0.707 at 45 degrees and 1 when upright.
float angle_factor(float radians) { return std::max(std::fabs(std::sin(radians)), std::fabs(std::cos(radians))); }

Frame rotated_template_frame(float x, float y, float radians, float module) {
  const float c = module * std::cos(radians);
  const float s = module * std::sin(radians);
  // The offsets put the middle of the 9 x 9 grid on the centre: at (4.5, 4.5) the rotated terms
  // cancel and (x, y) is left.
  return {c, -s, x - 4.5f * (c - s), s, c, y - 4.5f * (c + s), 0.0f, 0.0f};
}

// A result up to the limit is an exact count of wrong cells; a larger one says only that the limit
// was passed or a cell middle fell outside the image.
std::size_t template_error(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                           const Frame& frame, std::size_t limit) {
  // Rotated templates are affine: their denominator is exactly 1 and dividing by it would
  // change nothing, so the hot path leaves it out.
  const bool affine = frame[6] == 0.0f && frame[7] == 0.0f;
  // The module each cell expects: the bullseye's rings, dark on even rings from the centre.
  static constexpr auto expected = [] {
    std::array<std::array<std::uint8_t, 9>, 9> e{};
    for (int i = 0; i < 9; ++i)
      for (int j = 0; j < 9; ++j) e[i][j] = std::max(i > 4 ? i - 4 : 4 - i, j > 4 ? j - 4 : 4 - j) % 2 == 0 ? 1 : 0;
    return e;
  }();
  std::size_t wrong = 0;
#if defined(__SSE2__)
  // An affine frame on an image whose sides are exact in float, a row at a time: the nine
  // points with the same float operations (eight in two vectors), then the row's outcome
  // from two masks, as the cell-by-cell walk below has it. The walk returns 81 at the first
  // point outside unless the count passed the limit before it, which returns limit + 1.
  constexpr std::size_t exact = std::size_t{1} << 24;
  // (Pixel 0 stands in for a point outside, whose value is not used, so the image must hold it.)
  if (affine && width > 0 && height > 0 && width < exact && height < exact && image.size() / width >= height) {
    const float fw = static_cast<float>(width), fh = static_cast<float>(height);
    const __m128 vw = _mm_set1_ps(fw), vh = _mm_set1_ps(fh);
    const __m128 u_lo = _mm_setr_ps(0.5f, 1.5f, 2.5f, 3.5f), u_hi = _mm_setr_ps(4.5f, 5.5f, 6.5f, 7.5f);
    const __m128 a0 = _mm_set1_ps(frame[0]), a3 = _mm_set1_ps(frame[3]);
    const __m128 ux_lo = _mm_mul_ps(a0, u_lo), ux_hi = _mm_mul_ps(a0, u_hi);
    const __m128 uy_lo = _mm_mul_ps(a3, u_lo), uy_hi = _mm_mul_ps(a3, u_hi);
    for (int i = 0; i < 9; ++i) {
      const float v = static_cast<float>(i) + 0.5f;
      const float vx = frame[1] * v, vy = frame[4] * v;
      unsigned outside = 0, mismatched = 0;
      auto four = [&](__m128 ux, __m128 uy, int first) {
        // Added in the same order as in the scalar code. Another order could round differently and
        // move a point across a pixel edge, so the two paths would disagree.
        const __m128 x = _mm_add_ps(_mm_add_ps(ux, _mm_set1_ps(vx)), _mm_set1_ps(frame[2]));
        const __m128 y = _mm_add_ps(_mm_add_ps(uy, _mm_set1_ps(vy)), _mm_set1_ps(frame[5]));
        std::uint8_t value[4];
        const unsigned inside = quorvel::pixel::gather4(image.data(), width, vw, vh, x, y, value);
        outside |= (~inside & 0xFu) << first;
        for (int l = 0; l < 4; ++l)
          mismatched |= static_cast<unsigned>(value[l] != expected[i][first + l]) << (first + l);
      };
      four(ux_lo, uy_lo, 0);
      four(ux_hi, uy_hi, 4);
      {
        // The ninth column does not fit the two vectors of four and is done alone, as bit 8 of
        // both masks.
        const float u = 8.5f;
        const PointF p{frame[0] * u + frame[1] * v + frame[2], frame[3] * u + frame[4] * v + frame[5]};
        const auto at = quorvel::pixel::pixel_index(p.x, p.y, width, height);
        if (!at) outside |= 1u << 8;
        else mismatched |= static_cast<unsigned>(image[*at] != expected[i][8]) << 8;
      }
      // Keeps the mismatches that come before the first outside point: if column 3 is the first
      // outside, the mask is 0b111 and columns 0 to 2 count. With none outside, all nine bits do.
      const int first_out = outside != 0 ? std::countr_zero(outside) : 9;
      const auto before = static_cast<std::size_t>(quorvel::bits::count_ones(mismatched & ((1u << first_out) - 1u)));
      // Tested before the outside case because the cell walk would have stopped at the limit
      // first.
      if (wrong + before > limit) return limit + 1;
      if (first_out < 9) return 81;
      wrong += before;
    }
    return wrong;
  }
#endif
  for (int i = 0; i < 9; ++i) {
    const float v = static_cast<float>(i) + 0.5f;
    for (int j = 0; j < 9; ++j) {
      const float u = static_cast<float>(j) + 0.5f;
      const PointF p = affine ? PointF{frame[0] * u + frame[1] * v + frame[2], frame[3] * u + frame[4] * v + frame[5]}
                              : qr_detect::project(frame, u, v);
      const auto at = quorvel::pixel::pixel_index(p.x, p.y, width, height);
      if (!at) return 81;
      if (image[*at] != expected[i][j] && ++wrong > limit) return wrong;
    }
  }
  return wrong;
}

namespace {

std::size_t template_error_at(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                              const center_index::Center& center, int degrees, std::size_t limit) {
  const float a = static_cast<float>(degrees) * radians_per_degree;
  return template_error(image, width, height,
                        rotated_template_frame(center.x, center.y, a, angle_factor(a) * center.size), limit);
}

}  // namespace

std::size_t rotated_template_error(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                                   const center_index::Center& center) {
  std::size_t best = 81;
  // Upright is left out here, unlike in center_score, and the limit of 81 keeps the counts
  // complete.
  for (int degrees = 15; degrees <= 75; degrees += 15)
    best = std::min(best, template_error_at(image, width, height, center, degrees, 81));
  return best;
}

std::size_t center_score(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                         const center_index::Center& center, std::size_t limit) {
  std::size_t best = 81;
  // The rings repeat after 90 degrees, so six angles cover the turn. Later angles are counted only
  // as far as they could still improve the best, and a perfect match ends the loop. When no angle
  // stays within the limit, the result is above it, which is what the ranking in order tests.
  for (int degrees = 0; degrees <= 75 && best > 0; degrees += 15)
    best = std::min(best, template_error_at(image, width, height, center, degrees, std::min(limit, best)));
  return best;
}

std::vector<CenterScore> center_scores(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                                       std::span<const center_index::Center> centers) {
  std::vector<CenterScore> scores;
  scores.reserve(centers.size());
  for (std::size_t i = 0; i < centers.size(); ++i)
    scores.push_back({center_score(image, width, height, centers[i], 81), centers[i].count, i});
  return scores;
}

namespace reference_points {

std::vector<ReferencePoint> build(std::size_t size) {
  std::vector<ReferencePoint> points;
  const auto n = static_cast<long>(std::min(size, max_size));
  // The sides are odd, so this is the middle module and b and g are signed distances from it.
  const long c = n / 2;
  for (long i = 0; i < n; ++i) {
    for (long j = 0; j < n; ++j) {
      const long b = i - c;
      const long g = j - c;
      const long h = std::max(std::labs(b), std::labs(g));
      std::uint8_t bit = 0;
      if (h <= 4) {
        bit = h % 2 == 0 ? 1 : 0;
      } else if (h <= 7) {
        // These rings are left out: the one at distance 7 holds the mode message of a full-range
        // symbol, whose bits are not known beforehand.
        continue;
      } else if (b % 16 == 0) {
        // Along a reference line the modules alternate, with foreground at even distances: at b =
        // 16, g = 10 gives 1 and g = 9 gives 0. The remainder test against zero works for negative
        // distances too.
        bit = g % 16 == 0 || g % 2 == 0 ? 1 : 0;
      } else if (g % 16 == 0) {
        bit = b % 2 == 0 ? 1 : 0;
      } else {
        // Ordinary data modules have no value known in advance.
        continue;
      }
      points.push_back({static_cast<float>(j) + 0.5f, static_cast<float>(i) + 0.5f, bit});
    }
  }
  return points;
}

std::span<const ReferencePoint> grid(std::size_t size) {
  constexpr std::size_t slots = max_size / 2 + 1;
  static std::array<std::once_flag, slots> once;
  static std::array<std::vector<ReferencePoint>, slots> grids;
  if (size > max_size) return {};
  // Sizes 36 and 37 share slot 18, which is built as 37; an odd size gets exactly its own grid.
  const std::size_t slot = size / 2;
  // Makes the first use safe when several threads ask for one size. The vector is not changed
  // afterwards, so the returned span stays valid.
  std::call_once(once[slot], [slot] { grids[slot] = build(2 * slot + 1); });
  return grids[slot];
}

}  // namespace reference_points

// The mean mismatch, from 0 for a perfect fit to 1. Being graded rather than counted, it responds
// to shifts of less than a pixel, which the corner search in refit needs.
float reference_error(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                      const Frame& frame, std::size_t size) {
  const std::span<const reference_points::ReferencePoint> points = reference_points::grid(size);
  // No points, as for a size above the maximum, gives the worst error and avoids dividing by zero.
  if (points.empty()) return 1.0f;
  const auto pixel = [&](std::size_t x, std::size_t y) { return static_cast<float>(image[y * width + x]); };
  float sum = 0.0f;
  for (const reference_points::ReferencePoint& p : points) {
    const PointF q = qr_detect::project(frame, p.x, p.y);
    // Pixel middles lie at i + 0.5, so half is taken off before interpolating: 10.5 falls wholly
    // on pixel 10, while 11.0 takes half of pixel 10 and half of pixel 11.
    const float px = q.x - 0.5f;
    const float py = q.y - 0.5f;
    const float fx0 = std::floor(px);
    const float fy0 = std::floor(py);
    // Also false for non-finite points, which count as outside.
    if (!(fx0 >= 0.0f && fy0 >= 0.0f && fx0 + 1.0f < static_cast<float>(width) &&
          fy0 + 1.0f < static_cast<float>(height))) {
      // A point outside costs the full error, so a frame gains nothing by pushing points off the
      // image.
      sum += 1.0f;
      continue;
    }
    const std::size_t x0 = quorvel::numeric::saturate<std::size_t>(fx0);
    const std::size_t y0 = quorvel::numeric::saturate<std::size_t>(fy0);
    // Repeats the bounds test in integers, since a very large width or height may be rounded when
    // converted to float.
    if (x0 + 1 >= width || y0 + 1 >= height) {
      sum += 1.0f;
      continue;
    }
    const float fx = px - fx0;
    const float fy = py - fy0;
    const float v = quorvel::pixel::bilinear(pixel(x0, y0), pixel(x0 + 1, y0), pixel(x0, y0 + 1),
                                             pixel(x0 + 1, y0 + 1), fx, fy);
    // With v = 0.75 of foreground under the point, an expected 1 costs 0.25 and an expected 0
    // costs 0.75.
    sum += p.bit == 1 ? 1.0f - v : v;
  }
  return sum / static_cast<float>(points.size());
}

}  // namespace barcode_multiformat::aztec_detect
