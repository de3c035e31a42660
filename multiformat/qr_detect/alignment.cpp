#include "multiformat/qr_detect/alignment.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  // The cells' x offsets and expected modules in that order, and per row of positions (one y)
  // each cell's image row: whether it lies inside and where it starts, so that a position
  // only adds and compares along x. A cell outside, or one whose module differs, counts once
  // and without a branch; the position is dropped at its fourth.
  float cell_ax[25], cell_bx[25], cell_ay[25], cell_by[25];
  std::uint8_t cell_expected[25];
  for (std::size_t n = 0; n < 25; ++n) {
    const int j = order[n][0], i = order[n][1];
    cell_ax[n] = iax[i], cell_bx[n] = jbx[j], cell_ay[n] = iay[i], cell_by[n] = jby[j];
    cell_expected[n] = expected[j][i];
  }
  bool row_inside[25];
  std::size_t row_start[25];
  const std::uint8_t* const pixels = image.data();
  auto prepare_row = [&](float y) {
    for (std::size_t n = 0; n < 25; ++n) {
      // floor(p) >= 0 exactly when p >= 0, and floor(p) < size exactly when p < size (an
      // integer), so the comparisons take the unfloored point and truncation floors it.
      // Comparisons first: a non-finite point is outside.
      const float py = (y + cell_ay[n]) + cell_by[n];
      bool inside = py >= 0.0f && py < fh;
      std::size_t iy = 0;
      if (inside) {
        iy = quorvel::numeric::truncate_checked<std::size_t>(py);
        inside = iy < height;
      }
      row_inside[n] = inside;
      row_start[n] = inside ? iy * width : 0;
    }
  };
  auto mismatches = [&](float x) {
    int wrong = 0;
    for (std::size_t n = 0; n < 25; ++n) {
      const float px = (x + cell_ax[n]) + cell_bx[n];
      const bool in_x = px >= 0.0f && px < fw;
      // Pixel 0 of the row stands in for a point outside; its value is not used then.
      const std::size_t ix = quorvel::numeric::truncate_checked<std::size_t>(in_x ? px : 0.0f);
      const bool inside = row_inside[n] & in_x & (ix < width);
      const std::uint8_t v = pixels[row_start[n] + (inside ? ix : 0)];
      wrong += static_cast<int>(!inside | (v != cell_expected[n]));
      if (wrong > 3) return wrong;
    }
    return wrong;
  };

#if defined(__SSE2__)
  // With a width exact in float, a point below it truncates below it.
  const bool vectors = width < (std::size_t{1} << 24);
  // The cells' offsets and expected modules broadcast once per search.
  __m128 ax_lanes[25], bx_lanes[25];
  __m128i expected_lanes[25];
  for (std::size_t n = 0; n < 25; ++n) {
    ax_lanes[n] = _mm_set1_ps(cell_ax[n]);
    bx_lanes[n] = _mm_set1_ps(cell_bx[n]);
    expected_lanes[n] = _mm_set1_epi32(cell_expected[n]);
  }
  // Four positions of a row at once, some of whose cells may lie outside: the same sums and
  // comparisons per lane, the counts in a vector, until every lane has passed three (a
  // lane's count that stays at three or below is its full count).
  auto mismatches4 = [&](const float (&x)[4], int (&out)[4]) {
    const __m128 vx = _mm_setr_ps(x[0], x[1], x[2], x[3]);
    const __m128 zero = _mm_setzero_ps(), vfw = _mm_set1_ps(fw);
    const __m128i one = _mm_set1_epi32(1), three = _mm_set1_epi32(3);
    __m128i wrong = _mm_setzero_si128();
    for (std::size_t n = 0; n < 25; ++n) {
      const __m128 p = _mm_add_ps(_mm_add_ps(vx, ax_lanes[n]), bx_lanes[n]);
      __m128 in = _mm_and_ps(_mm_cmpge_ps(p, zero), _mm_cmplt_ps(p, vfw));
      if (!row_inside[n]) in = zero;
      // Pixel 0 of the row stands in for a point outside; its value is not used then.
      alignas(16) std::int32_t ix[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(ix), _mm_cvttps_epi32(_mm_and_ps(p, in)));
      const std::uint8_t* const row = pixels + row_start[n];
      const __m128i v = _mm_setr_epi32(row[ix[0]], row[ix[1]], row[ix[2]], row[ix[3]]);
      const __m128i ok = _mm_and_si128(_mm_cmpeq_epi32(v, expected_lanes[n]), _mm_castps_si128(in));
      wrong = _mm_add_epi32(_mm_add_epi32(wrong, one), ok);  // ok is -1 where the cell matches
      if (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(wrong, three))) == 0xF) break;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), wrong);
  };
#endif
  // A cell's x depends on the position's x only, the same in every row of positions, and only
  // grows with it (sums and conversions keep the order): when every cell lies inside along x
  // at both ends of a row, it does at every position, and each cell's column at each position
  // is found once per search. A row of positions then only reads and compares, sixteen
  // positions (a group) at a time.
  constexpr std::size_t max_columns = 64;
  const std::int64_t columns = 2 * radius / step + 1;
  const float x_first = centre.x + static_cast<float>(-radius), x_last = centre.x + static_cast<float>(radius);
  // (A width exact in float keeps every column below 2^24.)
  constexpr std::size_t exact = std::size_t{1} << 24;
  bool columns_inside = columns <= static_cast<std::int64_t>(max_columns) && width < exact;
  for (std::size_t n = 0; n < 25 && columns_inside; ++n)
    columns_inside = (x_first + cell_ax[n]) + cell_bx[n] >= 0.0f && (x_last + cell_ax[n]) + cell_bx[n] < fw;
  const std::size_t groups = columns_inside ? static_cast<std::size_t>(columns + 15) / 16 : 0;
  float column_x[max_columns];
  // Position 8 h + l's column of cell n at [h][n][l], so that eight neighbouring positions
  // read eight neighbouring entries. The positions past the row's last, up to a multiple of
  // sixteen, repeat it: a repeated lane ends as the lane it copies, so the sixteen stop at
  // the same cell, and it is not considered.
  alignas(16) std::uint32_t column_of[max_columns / 8][25][8];
  for (std::size_t k = 0; k < 16 * groups; ++k) {
    const std::int64_t position = std::min(static_cast<std::int64_t>(k), columns - 1);
    column_x[k] = centre.x + static_cast<float>(-radius + position * step);
  }
#if defined(__SSE2__)
  for (std::size_t k = 0; k < 16 * groups; k += 4) {
    const __m128 x = _mm_loadu_ps(column_x + k);
    for (std::size_t n = 0; n < 25; ++n)
      _mm_store_si128(reinterpret_cast<__m128i*>(&column_of[k / 8][n][k % 8]),
                      _mm_cvttps_epi32(_mm_add_ps(_mm_add_ps(x, ax_lanes[n]), bx_lanes[n])));
  }
#else
  for (std::size_t k = 0; k < 16 * groups; ++k)
    for (std::size_t n = 0; n < 25; ++n)
      column_of[k / 8][n][k % 8] =
          quorvel::numeric::truncate_checked<std::uint32_t>((column_x[k] + cell_ax[n]) + cell_bx[n]);
#endif
  for (std::size_t h = 0; h < 2 * groups && columns_inside; ++h)
    for (std::size_t n = 0; n < 25; ++n)
      for (std::size_t l = 0; l < 8; ++l) columns_inside &= column_of[h][n][l] < width;

  // The lanes of a group that are real positions of the row.
  auto real_lanes = [&](std::size_t group) {
    return static_cast<std::size_t>(std::min<std::int64_t>(16, columns - static_cast<std::int64_t>(16 * group)));
  };

  // A group's counts one byte per lane in two 64-bit words, until every lane has passed three.
  // Neighbouring positions tend to fail at nearly the same cell, so sixteen lanes stop after
  // hardly more cells than four. A count stays below 26, so no byte carries into the next.
  // A cell whose row lies outside reads row 0 and counts wrong in every lane.
  constexpr std::uint64_t low_bits = 0x0101010101010101u, high_bits = 0x8080808080808080u;
  std::uint64_t expected_bytes[25], row_outside[25];
  for (std::size_t n = 0; n < 25; ++n) expected_bytes[n] = cell_expected[n] * low_bits;
  auto gather8 = [&](const std::uint32_t (&c)[8], const std::uint8_t* row) {
    return std::uint64_t{row[c[0]]} | std::uint64_t{row[c[1]]} << 8 | std::uint64_t{row[c[2]]} << 16 |
           std::uint64_t{row[c[3]]} << 24 | std::uint64_t{row[c[4]]} << 32 | std::uint64_t{row[c[5]]} << 40 |
           std::uint64_t{row[c[6]]} << 48 | std::uint64_t{row[c[7]]} << 56;
  };
  // 1 in each byte that is not zero: adding 0x7F to its low seven bits reaches bit 7 unless
  // they are all zero, and bit 7 itself is or-ed in.
  auto nonzero = [&](std::uint64_t d) { return ((((d & ~high_bits) + ~high_bits) | d) >> 7) & low_bits; };
  // Adding 124 to a count reaches bit 7 exactly from four on.
  auto failed = [&](std::uint64_t wrong) { return (wrong + 0x7C * low_bits) & high_bits; };
  auto mismatches16 = [&](auto some_outside, std::size_t group, std::uint64_t (&wrong)[2]) {
    wrong[0] = wrong[1] = 0;
    for (std::size_t n = 0; n < 25; ++n) {
      const std::uint8_t* const row = pixels + row_start[n];
      std::uint64_t w0 = nonzero(gather8(column_of[2 * group][n], row) ^ expected_bytes[n]);
      std::uint64_t w1 = nonzero(gather8(column_of[2 * group + 1][n], row) ^ expected_bytes[n]);
      if constexpr (decltype(some_outside)::value) w0 |= row_outside[n], w1 |= row_outside[n];
      wrong[0] += w0, wrong[1] += w1;
      if ((failed(wrong[0]) & failed(wrong[1])) == high_bits) break;
    }
  };

#if defined(__SSE2__)
  // With a step of one or two pixels (small modules, the common case) the real positions of a
  // group usually read each cell's pixels one step apart: the group's pixels of a cell are
  // then 16 or 32 bytes of its row read at once, the counts the sixteen bytes of a vector.
  // Only groups whose reads all lie within the row take this way; the lanes past the row's
  // last position read on along the row and start at four, failed.
  bool strided[max_columns / 16] = {};
  __m128i expected16[25], row_outside16[25];
  if (step == 1 || step == 2) {
    const auto reach = static_cast<std::uint32_t>(16 * step);
    for (std::size_t g = 0; g < groups; ++g) {
      bool regular = true;
      for (std::size_t n = 0; n < 25 && regular; ++n) {
        const std::uint32_t first = column_of[2 * g][n][0];
        regular = width - first >= reach;
        for (std::size_t l = 1; l < real_lanes(g) && regular; ++l)
          regular = column_of[2 * g + l / 8][n][l % 8] == first + static_cast<std::uint32_t>(l * step);
      }
      strided[g] = regular;
    }
    for (std::size_t n = 0; n < 25; ++n) expected16[n] = _mm_set1_epi8(static_cast<char>(cell_expected[n]));
  }
  auto lanes_start = [&](std::size_t group) {
    alignas(16) std::uint8_t start[16];
    for (std::size_t l = 0; l < 16; ++l) start[l] = l < real_lanes(group) ? 0 : 4;
    return _mm_load_si128(reinterpret_cast<const __m128i*>(start));
  };
  const __m128i last_start = groups > 0 ? lanes_start(groups - 1) : _mm_setzero_si128();
  // `two`: the step is two pixels, and the even bytes of 32 are the group's.
  auto strided16 = [&](auto some_outside, auto two, std::size_t group) {
    const __m128i one = _mm_set1_epi8(1), three = _mm_set1_epi8(3);
    __m128i wrong = group + 1 == groups ? last_start : _mm_setzero_si128();
    for (std::size_t n = 0; n < 25; ++n) {
      const std::uint8_t* const p = pixels + row_start[n] + column_of[2 * group][n][0];
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      if constexpr (decltype(two)::value) {
        const __m128i low = _mm_set1_epi16(0xFF);
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        v = _mm_packus_epi16(_mm_and_si128(v, low), _mm_and_si128(w, low));
      }
      __m128i ok = _mm_cmpeq_epi8(v, expected16[n]);  // -1 where the cell matches
      if constexpr (decltype(some_outside)::value) ok = _mm_andnot_si128(row_outside16[n], ok);
      wrong = _mm_add_epi8(_mm_add_epi8(wrong, one), ok);
      if (_mm_movemask_epi8(_mm_cmpgt_epi8(wrong, three)) == 0xFFFF) break;
    }
    return wrong;
  };
#endif

  std::vector<Candidate> candidates;
  const float m2 = m * m;
  auto consider = [&](std::int64_t dx, std::int64_t dy, float x, float y, int wrong) {
    if (wrong > 3) return;
    const float score = 3.0f * static_cast<float>(wrong) + 0.04f * static_cast<float>(dx * dx + dy * dy) / m2;
    candidates.push_back({score, {x, y}});
  };
  for (std::int64_t dy = -radius; dy <= radius; dy += step) {
    const float y = centre.y + static_cast<float>(dy);
    prepare_row(y);
    std::int64_t dx = -radius;
    if (columns_inside) {
      bool rows_inside = true;
      for (std::size_t n = 0; n < 25; ++n) {
        row_outside[n] = row_inside[n] ? 0 : low_bits;
        rows_inside &= row_inside[n];
      }
#if defined(__SSE2__)
      for (std::size_t n = 0; n < 25; ++n) row_outside16[n] = _mm_set1_epi8(row_inside[n] ? 0 : -1);
#endif
      // Only the lanes at three or below are considered, in lane order.
      for (std::size_t g = 0; g < groups; ++g) {
        const auto k = static_cast<std::int64_t>(16 * g);
#if defined(__SSE2__)
        if (strided[g]) {
          __m128i wrong;
          if (rows_inside && step == 1) wrong = strided16(std::false_type{}, std::false_type{}, g);
          else if (rows_inside) wrong = strided16(std::false_type{}, std::true_type{}, g);
          else if (step == 1) wrong = strided16(std::true_type{}, std::false_type{}, g);
          else wrong = strided16(std::true_type{}, std::true_type{}, g);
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
        if (rows_inside) mismatches16(std::false_type{}, g, wrong);
        else mismatches16(std::true_type{}, g, wrong);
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
      continue;
    }
#if defined(__SSE2__)
    if (vectors) {
      for (; dx + 3 * step <= radius; dx += 4 * step) {
        float x[4];
        for (std::size_t l = 0; l < 4; ++l)
          x[l] = centre.x + static_cast<float>(dx + static_cast<std::int64_t>(l) * step);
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
        for (std::int64_t l = 0; l < 4; ++l)
          x[l] = centre.x + static_cast<float>(dx + std::min<std::int64_t>(l, left - 1) * step);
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
