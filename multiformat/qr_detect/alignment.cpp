#include "multiformat/qr_detect/alignment.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <cstdint>

#include "common/numeric.hpp"
#include "multiformat/qr_detect/alignment_steps.hpp"

namespace barcode_multiformat::qr_detect {

namespace alignment_steps {

Search::Search(std::span<const std::uint8_t> image, std::size_t width, std::size_t height, PointF centre,
               PointF a, PointF b)
    : pixels(image.data()),
      width(width),
      height(height),
      fw(static_cast<float>(width)),
      fh(static_cast<float>(height)),
      centre(centre),
      m((std::hypot(a.x, a.y) + std::hypot(b.x, b.y)) * 0.5f),
      step(std::max<std::int64_t>(quorvel::numeric::round_saturate<std::int32_t>(0.4f * m), 1)),
      radius(quorvel::numeric::saturate<std::int32_t>(std::ceil(8.0f * m))),
      m2(m * m) {
  cells_in_test_order(a, b);
#if defined(__SSE2__)
  vectors = width < (std::size_t{1} << 24);
  for (std::size_t n = 0; n < cells; ++n) {
    ax_lanes[n] = _mm_set1_ps(cell_ax[n]);
    bx_lanes[n] = _mm_set1_ps(cell_bx[n]);
    expected_lanes[n] = _mm_set1_epi32(cell_expected[n]);
  }
#endif
  column_table();
  for (std::size_t n = 0; n < cells; ++n) expected_bytes[n] = cell_expected[n] * low_bits;
#if defined(__SSE2__)
  strided_groups();
#endif
}

void Search::cells_in_test_order(PointF a, PointF b) {
  // The template's offsets along a and b; the sums add them in the same order as
  // (x + i a) + j b.
  float iax[5], iay[5], jbx[5], jby[5];
  for (int k = 0; k < 5; ++k) {
    const float f = static_cast<float>(k - 2);
    iax[k] = f * a.x, iay[k] = f * a.y, jbx[k] = f * b.x, jby[k] = f * b.y;
  }
  // The module each cell expects: light on the ring around the centre, dark elsewhere.
  static constexpr std::uint8_t expected[5][5] = {
      {1, 1, 1, 1, 1}, {1, 0, 0, 0, 1}, {1, 0, 1, 0, 1}, {1, 0, 0, 0, 1}, {1, 1, 1, 1, 1}};
  static constexpr std::uint8_t order[cells][2] = {
      {2, 2}, {1, 2}, {0, 2}, {2, 1}, {2, 0}, {2, 3}, {2, 4}, {3, 2}, {4, 2}, {1, 1}, {0, 0}, {1, 3}, {0, 4},
      {3, 1}, {4, 0}, {3, 3}, {4, 4}, {0, 1}, {0, 3}, {1, 0}, {1, 4}, {3, 0}, {3, 4}, {4, 1}, {4, 3}};
  for (std::size_t n = 0; n < cells; ++n) {
    const int j = order[n][0], i = order[n][1];
    cell_ax[n] = iax[i], cell_bx[n] = jbx[j], cell_ay[n] = iay[i], cell_by[n] = jby[j];
    cell_expected[n] = expected[j][i];
  }
}

void Search::column_table() {
  // A cell's x depends on the position's x only, the same in every row of positions, and only
  // grows with it (sums and conversions keep the order): when every cell lies inside along x
  // at both ends of a row, it does at every position, and each cell's column at each position
  // is found once per search. A row of positions then only reads and compares, sixteen
  // positions (a group) at a time.
  columns = 2 * radius / step + 1;
  const float x_first = centre.x + static_cast<float>(-radius), x_last = centre.x + static_cast<float>(radius);
  // (A width exact in float keeps every column below 2^24.)
  constexpr std::size_t exact = std::size_t{1} << 24;
  columns_inside = columns <= static_cast<std::int64_t>(max_columns) && width < exact;
  for (std::size_t n = 0; n < cells && columns_inside; ++n)
    columns_inside = (x_first + cell_ax[n]) + cell_bx[n] >= 0.0f && (x_last + cell_ax[n]) + cell_bx[n] < fw;
  groups = columns_inside ? static_cast<std::size_t>(columns + 15) / 16 : 0;
  for (std::size_t k = 0; k < 16 * groups; ++k) {
    const std::int64_t position = std::min(static_cast<std::int64_t>(k), columns - 1);
    column_x[k] = centre.x + static_cast<float>(-radius + position * step);
  }
#if defined(__SSE2__)
  for (std::size_t k = 0; k < 16 * groups; k += 4) {
    const __m128 x = _mm_loadu_ps(column_x + k);
    for (std::size_t n = 0; n < cells; ++n)
      _mm_store_si128(reinterpret_cast<__m128i*>(&column_of[k / 8][n][k % 8]),
                      _mm_cvttps_epi32(_mm_add_ps(_mm_add_ps(x, ax_lanes[n]), bx_lanes[n])));
  }
#else
  for (std::size_t k = 0; k < 16 * groups; ++k)
    for (std::size_t n = 0; n < cells; ++n)
      column_of[k / 8][n][k % 8] =
          quorvel::numeric::truncate_checked<std::uint32_t>((column_x[k] + cell_ax[n]) + cell_bx[n]);
#endif
  for (std::size_t h = 0; h < 2 * groups && columns_inside; ++h)
    for (std::size_t n = 0; n < cells; ++n)
      for (std::size_t l = 0; l < 8; ++l) columns_inside &= column_of[h][n][l] < width;
}

#if defined(__SSE2__)
void Search::strided_groups() {
  // With a step of one or two pixels (small modules, the common case) the real positions of a
  // group usually read each cell's pixels one step apart. Only groups whose reads all lie
  // within the row take this way.
  if (step == 1 || step == 2) {
    const auto reach = static_cast<std::uint32_t>(16 * step);
    for (std::size_t g = 0; g < groups; ++g) {
      bool regular = true;
      for (std::size_t n = 0; n < cells && regular; ++n) {
        const std::uint32_t first = column_of[2 * g][n][0];
        regular = width - first >= reach;
        for (std::size_t l = 1; l < real_lanes(g) && regular; ++l)
          regular = column_of[2 * g + l / 8][n][l % 8] == first + static_cast<std::uint32_t>(l * step);
      }
      strided[g] = regular;
    }
    for (std::size_t n = 0; n < cells; ++n) expected16[n] = _mm_set1_epi8(static_cast<char>(cell_expected[n]));
  }
  last_start = groups > 0 ? lanes_start(groups - 1) : _mm_setzero_si128();
}
#endif

void Search::row_by_columns(std::int64_t dy, float y) {
  const std::int64_t dx = -radius;
  bool rows_inside = true;
  for (std::size_t n = 0; n < cells; ++n) {
    row_outside[n] = row_inside[n] ? 0 : low_bits;
    rows_inside &= row_inside[n];
  }
#if defined(__SSE2__)
  for (std::size_t n = 0; n < cells; ++n) row_outside16[n] = _mm_set1_epi8(row_inside[n] ? 0 : -1);
#endif
  for (std::size_t g = 0; g < groups; ++g) {
    const auto k = static_cast<std::int64_t>(16 * g);
#if defined(__SSE2__)
    if (strided[g]) {
      __m128i wrong;
      if (rows_inside && step == 1) wrong = strided16<false, false>(g);
      else if (rows_inside) wrong = strided16<false, true>(g);
      else if (step == 1) wrong = strided16<true, false>(g);
      else wrong = strided16<true, true>(g);
      auto pass = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(wrong, _mm_set1_epi8(4))));
      if (pass == 0) continue;
      alignas(16) std::uint8_t counts[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(counts), wrong);
      for (; pass != 0; pass &= pass - 1) {
        const int l = std::countr_zero(pass);
        consider(dx + (k + l) * step, dy, column_x[k + l], y, counts[l]);
      }
      continue;
    }
#endif
    std::uint64_t wrong[2];
    if (rows_inside) mismatches16<false>(g, wrong);
    else mismatches16<true>(g, wrong);
    const std::size_t real = real_lanes(g);
    for (std::size_t h = 0; h < 2 && 8 * h < real; ++h) {
      std::uint64_t pass = ~failed(wrong[h]) & high_bits;
      if (real < 8 * h + 8) pass &= (std::uint64_t{1} << (8 * (real - 8 * h))) - 1;
      for (; pass != 0; pass &= pass - 1) {
        const int byte = std::countr_zero(pass) / 8;
        const std::int64_t l = static_cast<std::int64_t>(8 * h) + byte;
        consider(dx + (k + l) * step, dy, column_x[k + l], y, static_cast<int>((wrong[h] >> (8 * byte)) & 0xFFu));
      }
    }
  }
}

void Search::row_by_positions(std::int64_t dx, std::int64_t dy, float y) {
#if defined(__SSE2__)
  if (vectors) {
    for (; dx + 3 * step <= radius; dx += 4 * step) {
      float x[4];
      for (std::size_t l = 0; l < 4; ++l) x[l] = centre.x + static_cast<float>(dx + static_cast<std::int64_t>(l) * step);
      int wrong[4];
      mismatches4(x, wrong);
      for (std::size_t l = 0; l < 4; ++l) consider(dx + static_cast<std::int64_t>(l) * step, dy, x[l], y, wrong[l]);
    }
    if (dx <= radius) {
      // The one to three positions left in the row as one more four, the last of them
      // repeated in the lanes past them (a repeated lane ends as the lane it copies, so the
      // four stop at the same cell), and only the real ones considered.
      const std::int64_t left = (radius - dx) / step + 1;
      float x[4];
      for (std::int64_t l = 0; l < 4; ++l) x[l] = centre.x + static_cast<float>(dx + std::min<std::int64_t>(l, left - 1) * step);
      int wrong[4];
      mismatches4(x, wrong);
      for (std::int64_t l = 0; l < left; ++l) consider(dx + l * step, dy, x[l], y, wrong[l]);
      dx += left * step;
    }
  }
#endif
  for (; dx <= radius; dx += step) {
    const float x = centre.x + static_cast<float>(dx);
    consider(dx, dy, x, y, mismatches(x));
  }
}

void Search::rows() {
  for (std::int64_t dy = -radius; dy <= radius; dy += step) {
    const float y = centre.y + static_cast<float>(dy);
    prepare_row(y);
    if (columns_inside) row_by_columns(dy, y);
    else row_by_positions(-radius, dy, y);
  }
}

std::vector<PointF> well_separated(std::vector<Kept>& kept, float m) {
  std::vector<PointF> accepted;
  accepted.reserve(4);
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& l, const Kept& r) {
    return std::is_lt(std::strong_order(l.score, r.score));
  });
  for (const Kept& c : kept) {
    const bool apart = std::all_of(accepted.begin(), accepted.end(), [&](const PointF& p) {
      return std::hypot(c.position.x - p.x, c.position.y - p.y) > m;
    });
    if (!apart) continue;
    accepted.push_back(c.position);
    if (accepted.size() == 4) break;
  }
  return accepted;
}

}  // namespace alignment_steps

std::vector<PointF> alignment(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                              PointF centre, PointF a, PointF b) {
  if (width == 0 || height == 0 || height > image.size() / width) return {};
  alignment_steps::Search search(image, width, height, centre, a, b);
  search.rows();
  return alignment_steps::well_separated(search.kept, search.m);
}

}  // namespace barcode_multiformat::qr_detect
