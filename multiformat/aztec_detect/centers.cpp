#include "multiformat/aztec_detect/centers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/numeric.hpp"

namespace barcode_multiformat::aztec_detect {

namespace {

// Seven widths of nearly one size: mean at least 0.8 and each within 0.7 means of it.
bool even_runs(const std::array<float, 7>& widths, float& mean) {
  float sum = 0.0f;
  for (const float w : widths) sum += w;
  mean = sum / 7.0f;
  if (!(mean >= 0.8f)) return false;
  const float tolerance = 0.7f * mean;
  return std::all_of(widths.begin(), widths.end(), [&](float w) { return std::fabs(w - mean) <= tolerance; });
}

}  // namespace

bool even_whole_runs(std::span<const float, 7> widths, std::uint32_t total, float& mean) {
  mean = static_cast<float>(total) / 7.0f;
  if (!(mean >= 0.8f)) return false;
  const float tolerance = 0.7f * mean;
#if defined(__SSE2__)
  // Lanes 0-3 and 3-6 (the middle one twice): the same difference and comparison per width.
  const __m128 m = _mm_set1_ps(mean), t = _mm_set1_ps(tolerance), sign = _mm_set1_ps(-0.0f);
  const __m128 lo = _mm_andnot_ps(sign, _mm_sub_ps(_mm_loadu_ps(widths.data()), m));
  const __m128 hi = _mm_andnot_ps(sign, _mm_sub_ps(_mm_loadu_ps(widths.data() + 3), m));
  return _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(lo, t), _mm_cmple_ps(hi, t))) == 0xF;
#else
  return std::all_of(widths.begin(), widths.end(), [&](float w) { return std::fabs(w - mean) <= tolerance; });
#endif
}

Cross cross(std::span<const std::uint8_t> image, std::size_t width, std::size_t height, std::size_t x,
            std::size_t y, float expected_module, bool vertical) {
  if (x >= width || y >= height) return {};
  const std::size_t length = vertical ? height : width;
  const std::size_t start = vertical ? y : x;
  const auto at = [&](std::size_t p) { return vertical ? image[p * width + x] : image[y * width + p]; };
  if (at(start) == 0) return {};
  const std::size_t longest = quorvel::numeric::saturate<std::size_t>(std::ceil(2.9f * expected_module));

  std::size_t a = start;
  std::size_t b = start + 1;
  while (a > 0 && at(a - 1) == 1) {
    --a;
    if (b - a > longest) return {};
  }
  while (b < length && at(b) == 1) {
    ++b;
    if (b - a > longest) return {};
  }
  if (b - a > longest) return {};

  std::array<float, 7> runs{};
  runs[3] = static_cast<float>(b - a);
  std::size_t back = a;
  std::size_t forth = b;
  // Outwards alternately: light, then dark, then light on each side.
  constexpr std::array<std::uint8_t, 3> values{0, 1, 0};
  for (std::size_t ring = 0; ring < 3; ++ring) {
    const std::uint8_t v = values[ring];
    std::size_t n = 0;
    while (back > 0 && at(back - 1) == v) {
      --back;
      if (++n > longest) return {};
    }
    runs[2 - ring] = static_cast<float>(n);
    n = 0;
    while (forth < length && at(forth) == v) {
      ++forth;
      if (++n > longest) return {};
    }
    runs[4 + ring] = static_cast<float>(n);
  }
  float mean = 0.0f;
  if (!even_runs(runs, mean)) return {};
  return {true, static_cast<float>(a + b) / 2.0f, mean};
}

bool has_oblique_rings(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                       const center_index::Center& center, std::size_t min_changes) {
  constexpr std::array<std::array<float, 2>, 4> rays{std::array<float, 2>{-1.0f, -1.0f}, {1.0f, 1.0f},
                                                     {1.0f, -1.0f}, {-1.0f, 1.0f}};
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  for (const auto& ray : rays) {
    std::size_t changes = 0;
    int previous = -1;
    bool passed = min_changes == 0;
    for (int i = 0; i <= 28 && !passed; ++i) {
      const float offset = static_cast<float>(i) * center.size * 0.25f * 0.70710677f;
      const float px = std::floor(center.x + ray[0] * offset);
      const float py = std::floor(center.y + ray[1] * offset);
      // Non-finite positions fail these tests too.
      if (!(px >= 0.0f && py >= 0.0f && px < w && py < h)) break;
      const int v = image[quorvel::numeric::saturate<std::size_t>(py) * width + quorvel::numeric::saturate<std::size_t>(px)];
      if (previous >= 0 && v != previous && ++changes >= min_changes) passed = true;
      previous = v;
    }
    if (!passed) return false;
  }
  return true;
}

bool keep_bullseye_centers(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                           const center_index::Center& center) {
  return binarization::has_two_directions(image, width, height, center.x, center.y, 5.0f * center.size) &&
         has_oblique_rings(image, width, height, center, 3);
}

std::vector<center_index::Center> centers_with_rows(std::span<const std::uint8_t> image, std::size_t width,
                                                    std::size_t height, const binarization::RunTable* runs) {
  if (width == 0 || height == 0 || image.size() / width < height) return {};
  center_index::Index row_hits(width, height);
  center_index::Index cross_hits(width, height);
  const std::size_t step = std::max<std::size_t>(1, height / 600);
  std::vector<std::size_t> computed;
  std::vector<float> widths;
  for (std::size_t y = 0; y < height; y += step) {
    const std::span<const std::uint8_t> row = image.subspan(y * width, width);
    const std::vector<std::uint32_t>* stored = runs ? runs->find(y) : nullptr;
    // A stored row's offsets are read where they are, in their 32-bit form; a row not in the
    // table has its own computed.
    const auto scan = [&](const auto& offsets) {
      if (offsets.size() < 10) return;
      const std::size_t count = offsets.size() - 1;
      widths.resize(count);
      // Offsets lie within the row (below 2^32 in a stored row, and a row this wide is
      // recomputed with offsets below its width): a width converts from a signed 64-bit
      // integer to the same float as from its unsigned form, without the unsigned fix-up.
      for (std::size_t k = 0; k < count; ++k)
        widths[k] = static_cast<float>(static_cast<std::int64_t>(offsets[k + 1] - offsets[k]));
      // Widths are whole numbers: seven of them add up exactly in float while their total is
      // below 2^24, and that total is the offsets' difference.
      const bool whole = width < (std::size_t{1} << 24);
      for (std::size_t k = 0; k + 8 < count; ++k) {
        if (row[offsets[k]] != 1) continue;
        float m = 0.0f;
        if (whole) {
          if (!even_whole_runs(std::span<const float, 7>(widths.data() + k + 1, 7),
                               static_cast<std::uint32_t>(offsets[k + 8] - offsets[k + 1]), m))
            continue;
        } else {
          std::array<float, 7> seven{};
          std::copy_n(widths.begin() + static_cast<std::ptrdiff_t>(k + 1), 7, seven.begin());
          if (!even_runs(seven, m)) continue;
        }
        const std::size_t middle = offsets[k + 4];
        const std::size_t xc = middle + (offsets[k + 5] - middle) / 2;
        const Cross v = cross(image, width, height, xc, y, m, true);
        if (!v.found) continue;
        const float t = v.module;
        if (!(t / m >= 0.6f && t / m <= 1.7f)) continue;
        row_hits.insert(static_cast<float>(middle) + widths[k + 4] / 2.0f, v.center, (m + t) / 2.0f,
                        1.5f * m);
        const std::size_t yc =
            std::min(quorvel::numeric::floor_saturate<std::size_t>(v.center), height - 1);
        const Cross h = cross(image, width, height, xc, yc, t, false);
        if (!h.found) continue;
        const float u = h.module;
        if (!(u / t >= 0.6f && u / t <= 1.7f)) continue;
        cross_hits.insert(h.center, v.center, (t + u) / 2.0f, 1.5f * (t + u) / 2.0f);
      }
    };
    if (stored) {
      scan(*stored);
    } else {
      transition_offsets_into(row, computed);
      scan(computed);
    }
  }

  // The cross-confirmed centres join the row centres unless one of them is already there; the
  // row index's cell grid finds the candidates.
  for (const center_index::Center& b : cross_hits.centers()) row_hits.append_distinct(b);
  std::vector<center_index::Center> result = row_hits.centers();
  std::erase_if(result, [&](const center_index::Center& c) { return !keep_bullseye_centers(image, width, height, c); });
  std::stable_sort(result.begin(), result.end(),
                   [](const center_index::Center& a, const center_index::Center& b) { return a.count > b.count; });
  return result;
}

}  // namespace barcode_multiformat::aztec_detect
