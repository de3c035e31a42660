#include "multiformat/qr_detect/alignment.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdlib>

#include "common/numeric.hpp"

namespace barcode_multiformat::qr_detect {

namespace {

struct Candidate {
  float score;
  PointF position;
};

}  // namespace

std::vector<PointF> alignment(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                              PointF centre, PointF a, PointF b) {
  std::vector<PointF> accepted;
  accepted.reserve(4);
  if (width == 0 || height == 0 || height > image.size() / width) return accepted;

  const float m = (std::hypot(a.x, a.y) + std::hypot(b.x, b.y)) * 0.5f;
  // Both are kept within 32 bits so that the offsets and their squares fit in 64.
  const std::int64_t step = std::max<std::int64_t>(quorvel::numeric::round_saturate<std::int32_t>(0.4f * m), 1);
  const std::int64_t radius = quorvel::numeric::saturate<std::int32_t>(std::ceil(8.0f * m));
  const float fw = static_cast<float>(width);
  const float fh = static_cast<float>(height);

  // The template's offsets along a and b, and the module each cell expects; the sums below
  // add them in the same order as (x + i a) + j b.
  float iax[5], iay[5], jbx[5], jby[5];
  for (int k = 0; k < 5; ++k) {
    const float f = static_cast<float>(k - 2);
    iax[k] = f * a.x, iay[k] = f * a.y, jbx[k] = f * b.x, jby[k] = f * b.y;
  }
  // The module each cell expects: light on the ring around the centre, dark elsewhere.
  static constexpr std::uint8_t expected[5][5] = {
      {1, 1, 1, 1, 1}, {1, 0, 0, 0, 1}, {1, 0, 1, 0, 1}, {1, 0, 0, 0, 1}, {1, 1, 1, 1, 1}};
  // The cells in an order that alternates light and dark expectations, so that a position on
  // a plain light or a plain dark area reaches its fourth mismatch within a few cells. The
  // count of a position that passes is the same in any order, and one that fails is dropped
  // whatever its count.
  static constexpr std::uint8_t order[25][2] = {
      {2, 2}, {1, 2}, {0, 2}, {2, 1}, {2, 0}, {2, 3}, {2, 4}, {3, 2}, {4, 2}, {1, 1}, {0, 0}, {1, 3}, {0, 4},
      {3, 1}, {4, 0}, {3, 3}, {4, 4}, {0, 1}, {0, 3}, {1, 0}, {1, 4}, {3, 0}, {3, 4}, {4, 1}, {4, 3}};
  auto mismatches = [&](float x, float y) {
    int wrong = 0;
    for (const auto& cell : order) {
      const int j = cell[0], i = cell[1];
      const float px = (x + iax[i]) + jbx[j];
      const float py = (y + iay[i]) + jby[j];
      // floor(p) >= 0 exactly when p >= 0, and floor(p) < size exactly when p < size (an
      // integer), so the comparisons take the unfloored point and truncation floors it.
      // Comparisons first: a non-finite point is outside.
      bool ok = px >= 0.0f && py >= 0.0f && px < fw && py < fh;
      if (ok) {
        const auto ix = quorvel::numeric::truncate_checked<std::size_t>(px);
        const auto iy = quorvel::numeric::truncate_checked<std::size_t>(py);
        ok = ix < width && iy < height && image[iy * width + ix] == expected[j][i];
      }
      if (!ok && ++wrong > 3) return wrong;
    }
    return wrong;
  };

  std::vector<Candidate> candidates;
  const float m2 = m * m;
  for (std::int64_t dy = -radius; dy <= radius; dy += step) {
    for (std::int64_t dx = -radius; dx <= radius; dx += step) {
      const float x = centre.x + static_cast<float>(dx);
      const float y = centre.y + static_cast<float>(dy);
      const int wrong = mismatches(x, y);
      if (wrong > 3) continue;
      const float score = 3.0f * static_cast<float>(wrong) + 0.04f * static_cast<float>(dx * dx + dy * dy) / m2;
      candidates.push_back({score, {x, y}});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& l, const Candidate& r) {
    return std::is_lt(std::strong_order(l.score, r.score));
  });
  for (const Candidate& c : candidates) {
    const bool apart = std::all_of(accepted.begin(), accepted.end(), [&](const PointF& p) {
      return std::hypot(c.position.x - p.x, c.position.y - p.y) > m;
    });
    if (!apart) continue;
    accepted.push_back(c.position);
    if (accepted.size() == 4) break;
  }
  return accepted;
}

}  // namespace barcode_multiformat::qr_detect
