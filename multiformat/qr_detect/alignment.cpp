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

  auto mismatches = [&](float x, float y) {
    int wrong = 0;
    for (int j = -2; j <= 2; ++j) {
      for (int i = -2; i <= 2; ++i) {
        const float fi = static_cast<float>(i), fj = static_cast<float>(j);
        const float px = (x + fi * a.x) + fj * b.x;
        const float py = (y + fi * a.y) + fj * b.y;
        const std::uint8_t expected = std::max(std::abs(i), std::abs(j)) == 1 ? 0 : 1;
        const float fx = std::floor(px), fy = std::floor(py);
        // Comparisons first: a non-finite point is outside.
        bool ok = fx >= 0.0f && fy >= 0.0f && fx < fw && fy < fh;
        if (ok) {
          const auto ix = quorvel::numeric::saturate<std::size_t>(fx);
          const auto iy = quorvel::numeric::saturate<std::size_t>(fy);
          ok = ix < width && iy < height && image[iy * width + ix] == expected;
        }
        if (!ok && ++wrong > 3) return wrong;
      }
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
