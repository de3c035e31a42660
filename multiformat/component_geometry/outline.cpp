#include "multiformat/component_geometry/outline.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "multiformat/dm_detect/geometry.hpp"

namespace barcode_multiformat::component_geometry {

namespace {

struct SeedPoint {
  std::size_t x;
  std::size_t y;
};

// The window must lie inside the image and the image must hold all of its rows.
bool window_fits(std::span<const std::uint8_t> image, std::size_t width, const Window& w) {
  if (w.x0 >= w.x1 || w.y0 >= w.y1 || w.x1 > width) return false;
  // The last byte read is (y1 - 1) * width + x1 - 1.
  const std::size_t rows = image.size() / (width == 0 ? 1 : width);
  return w.y1 <= rows;
}

}  // namespace

std::optional<std::vector<PointF>> outline(std::span<const std::uint8_t> image, std::size_t width,
                                           std::size_t seed_x, std::size_t seed_y, Window window,
                                           AreaLimits limits) {
  const auto [x0, y0, x1, y1] = window;
  if (!(x0 < seed_x && y0 < seed_y && seed_x + 1 < x1 && seed_y + 1 < y1)) return std::nullopt;
  if (!window_fits(image, width, window)) return std::nullopt;

  const std::uint8_t value = image[seed_y * width + seed_x];
  const std::size_t window_width = x1 - x0;
  const std::size_t window_height = y1 - y0;
  // 1 for a pixel of the seed's value not yet visited, in window coordinates: one byte to look
  // at per test, cleared on the visit. A row is made when the fill first reaches it (a fill
  // that gives up early, or a small component in a wide window, reads few of the image's
  // rows), with sixteen bytes of 0 after it so that a vector read from inside the row stays in
  // bytes that were written. The buffer is not zeroed first: a row is read only once made.
  constexpr std::size_t tail = 16;
  const std::size_t pitch = window_width + tail;
  const auto open_pixels = std::make_unique_for_overwrite<std::uint8_t[]>(pitch * window_height);
  std::uint8_t* const open = open_pixels.get();
  std::vector<std::uint8_t> made(window_height, 0);
  auto make_row = [&](std::size_t r) {
    if (made[r] != 0) return;
    made[r] = 1;
    const std::uint8_t* const source = image.data() + (y0 + r) * width + x0;
    std::uint8_t* const target = open + r * pitch;
    std::size_t c = 0;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(value)), ones = _mm_set1_epi8(1);
    for (; c + 16 <= window_width; c += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(target + c),
                       _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + c)), wanted),
                                     ones));
#endif
    for (; c < window_width; ++c) target[c] = source[c] == value ? 1 : 0;
    std::memset(target + window_width, 0, tail);
  };
  make_row(seed_y - y0);
  // The row extents in window coordinates; a row not reached keeps min above max.
  std::vector<std::size_t> row_min(window_height, window_width);
  std::vector<std::size_t> row_max(window_height, 0);
  // Pixels waiting, in window coordinates, with the stack's slots made room for before a
  // neighbour row is scanned (at most one per pixel of the run).
  std::vector<SeedPoint> stack(64);
  std::size_t top = 0;
  stack[top++] = {seed_x - x0, seed_y - y0};
  std::size_t count = 0;
  const double maximum = limits.maximum;

  while (top > 0) {
    const SeedPoint p = stack[--top];
    // A waiting pixel's row was made when it was pushed (or is the seed's), and the pixel had
    // the seed's value then: closed now means visited.
    std::uint8_t* const row = open + p.y * pitch;
    if (row[p.x] == 0) continue;
    if (p.x == 0 || p.y == 0 || p.x + 1 >= window_width || p.y + 1 >= window_height) return std::nullopt;

    std::size_t left = p.x;
    while (left > 0 && row[left - 1] != 0) --left;
    if (left == 0) return std::nullopt;
    std::size_t right = p.x + 1;
    if constexpr (std::endian::native == std::endian::little) {
      // Eight bytes at a time: the first closed byte is the lowest flagged one of the
      // zero-byte test.
      constexpr std::uint64_t low = 0x0101010101010101ull, high = 0x8080808080808080ull;
      for (; right + 8 <= window_width; right += 8) {
        std::uint64_t word;
        std::memcpy(&word, row + right, 8);
        const std::uint64_t closed = (word - low) & ~word & high;
        if (closed != 0) {
          right += static_cast<std::size_t>(std::countr_zero(closed)) / 8;
          break;
        }
      }
    }
    while (right < window_width && row[right] != 0) ++right;
    --right;  // the last open pixel of the run
    if (right == window_width - 1) return std::nullopt;

    std::memset(row + left, 0, right - left + 1);
    count += right - left + 1;
    if (static_cast<double>(count) > maximum) return std::nullopt;
    std::size_t& lo = row_min[p.y];
    std::size_t& hi = row_max[p.y];
    if (left < lo) lo = left;
    if (right > hi) hi = right;

    // 4-connected neighbours: one seed per stretch of open pixels above and below the run.
    const std::size_t span = right - left + 1;
    for (const std::size_t ny : {p.y - 1, p.y + 1}) {
      if (stack.size() < top + span) stack.resize(std::max(2 * stack.size(), top + span));
      SeedPoint* const slots = stack.data();
      make_row(ny);
      const std::uint8_t* const next = open + ny * pitch;
      std::size_t x = left;
      bool in_stretch = false;
#if defined(__SSE2__)
      // Sixteen bytes at a time (the bytes past the run masked off, the last ones in the
      // row's tail): the stretch starts as the bits of a mask (open and not open just
      // before), lowest first.
      const __m128i zero = _mm_setzero_si128();
      for (; x <= right; x += 16) {
        const std::size_t len = std::min<std::size_t>(16, right + 1 - x);
        const unsigned open_bits = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(next + x)), zero))) &
                                   ((1u << len) - 1u);
        unsigned starts = open_bits & ~((open_bits << 1) | (in_stretch ? 1u : 0u));
        while (starts != 0) {
          slots[top++] = {x + static_cast<std::size_t>(std::countr_zero(starts)), ny};
          starts &= starts - 1;
        }
        in_stretch = ((open_bits >> 15) & 1u) != 0;
      }
#endif
      for (; x <= right; ++x) {
        const bool o = next[x] != 0;
        if (o && !in_stretch) slots[top++] = {x, ny};
        in_stretch = o;
      }
    }
  }
  if (static_cast<double>(count) < static_cast<double>(limits.minimum)) return std::nullopt;

  // The corners of the rows reached, in row order.
  std::size_t reached = 0, first = window_width, last = 0;  // the columns of the corners, in the window
  for (std::size_t r = 0; r < window_height; ++r) {
    if (row_min[r] > row_max[r]) continue;
    ++reached;
    first = std::min(first, row_min[r]);
    last = std::max(last, row_max[r] + 1);
  }
  std::vector<PointF> points(4 * reached);
  // Below 2^22 the corners are exact in float, so that their order by x then y is the order
  // of their columns, and for one column that of the rows (a row's two corners there come y
  // first): a counting sort by column that keeps the row order puts them in the order the
  // hull sorts them into, where the columns are not too spread for it.
  constexpr std::size_t exact = std::size_t{1} << 22;
  const std::size_t span = reached == 0 ? 0 : last - first + 1;
  const bool by_columns = reached > 0 && x0 + last < exact && y1 < exact && span <= points.size();
  std::vector<std::uint32_t> slots(by_columns ? span + 1 : 0, 0);
  if (by_columns) {
    for (std::size_t r = 0; r < window_height; ++r) {
      if (row_min[r] > row_max[r]) continue;
      slots[row_min[r] - first + 1] += 2;
      slots[row_max[r] + 1 - first + 1] += 2;
    }
    for (std::size_t i = 1; i < span; ++i) slots[i] += slots[i - 1];
  }
  std::size_t at = 0;
  auto put = [&](std::size_t column, PointF p) {
    points[by_columns ? slots[column - first]++ : at++] = p;
  };
  for (std::size_t r = 0; r < window_height; ++r) {
    if (row_min[r] > row_max[r]) continue;
    const float y = static_cast<float>(y0 + r);
    const float a = static_cast<float>(x0 + row_min[r]);
    const float b = static_cast<float>(x0 + row_max[r] + 1);
    put(row_min[r], {a, y});
    put(row_max[r] + 1, {b, y});
    put(row_max[r] + 1, {b, y + 1.0f});
    put(row_min[r], {a, y + 1.0f});
  }
  return by_columns ? dm_detect::hull_of_sorted(std::move(points)) : dm_detect::hull(std::move(points));
}

std::vector<Polygon> quads(std::span<const std::uint8_t> image, std::size_t width, std::size_t seed_x,
                           std::size_t seed_y, Window window, AreaLimits limits, bool& limited) {
  std::vector<Polygon> result;
  const auto points = outline(image, width, seed_x, seed_y, window, limits);
  if (!points) return result;
  if (auto q = dm_detect::quad(*points)) result.push_back(*q);
  if (auto q = dm_detect::enclosing_quad(*points, limited, 0.0f)) result.push_back(*q);
  return result;
}

}  // namespace barcode_multiformat::component_geometry
