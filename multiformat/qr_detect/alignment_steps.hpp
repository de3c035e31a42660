#pragma once
// The steps of the alignment-pattern search (qr_detect::alignment): the template's cells in
// the order they are tested, the cell rows of one row of positions, the counts of wrong
// cells (one position, four, or sixteen at a time, by columns found once per search or by
// bytes read straight from a row), the positions kept, and the choice of well separated
// ones among them. alignment() is these in order. Internal to multiformat/qr_detect.
#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/numeric.hpp"
#include "multiformat/records.hpp"

namespace barcode_multiformat::qr_detect::alignment_steps {

inline constexpr std::size_t cells = 25;
// The most wrong cells a kept position has.
inline constexpr int most_wrong = 3;
// The most positions in a row of the search that the column table holds.
inline constexpr std::size_t max_columns = 64;

// A position the template fits, with its score (wrong cells and distance from the centre).
struct Kept {
  float score;
  PointF position;
};

// Byte lanes: a group's counts one byte per lane in two 64-bit words. A count stays below
// 26, so no byte carries into the next.
inline constexpr std::uint64_t low_bits = 0x0101010101010101u, high_bits = 0x8080808080808080u;

// Eight pixels of one row at the given columns, one byte each.
inline std::uint64_t gather8(const std::uint32_t (&c)[8], const std::uint8_t* row) {
  return std::uint64_t{row[c[0]]} | std::uint64_t{row[c[1]]} << 8 | std::uint64_t{row[c[2]]} << 16 |
         std::uint64_t{row[c[3]]} << 24 | std::uint64_t{row[c[4]]} << 32 | std::uint64_t{row[c[5]]} << 40 |
         std::uint64_t{row[c[6]]} << 48 | std::uint64_t{row[c[7]]} << 56;
}

// 1 in each byte that is not zero: adding 0x7F to its low seven bits reaches bit 7 unless
// they are all zero, and bit 7 itself is or-ed in.
inline std::uint64_t nonzero(std::uint64_t d) { return ((((d & ~high_bits) + ~high_bits) | d) >> 7) & low_bits; }

// Bit 7 of each byte whose count has passed three: adding 124 reaches bit 7 exactly from four on.
inline std::uint64_t failed(std::uint64_t wrong) { return (wrong + 0x7C * low_bits) & high_bits; }

// One search: the image, the template's cells in test order, and what the search keeps per
// row of positions and per search. Each member is one step of alignment(). The steps are
// always inlined into the constructor and rows(), which alignment() calls once per search:
// compiled as routines of their own, called row by row, the search took about a tenth more
// time than as the one routine they make.
struct Search {
  const std::uint8_t* pixels;
  std::size_t width, height;
  float fw, fh;
  PointF centre;
  // The module size (the mean of the two steps' lengths) and the search's step and radius
  // in pixels, both kept within 32 bits so that the offsets and their squares fit in 64.
  float m;
  std::int64_t step, radius;

  // The cells' offsets along a and b and the modules they expect, in test order.
  float cell_ax[cells], cell_bx[cells], cell_ay[cells], cell_by[cells];
  std::uint8_t cell_expected[cells];

  // Per row of positions (one y), each cell's image row: whether it lies inside and where it
  // starts, so that a position only adds and compares along x.
  bool row_inside[cells];
  std::size_t row_start[cells];

  // The column table: each cell's column at each position of a row, found once per search
  // when every cell lies inside along x at both ends of a row (columns_inside).
  std::int64_t columns;
  bool columns_inside;
  std::size_t groups;  // of sixteen positions
  float column_x[max_columns];
  // Position 8 h + l's column of cell n at [h][n][l], so that eight neighbouring positions
  // read eight neighbouring entries. The positions past the row's last, up to a multiple of
  // sixteen, repeat it: a repeated lane ends as the lane it copies, so the sixteen stop at
  // the same cell, and it is not considered.
  alignas(16) std::uint32_t column_of[max_columns / 8][cells][8];
  // The byte lanes' expected modules, and per row of positions the cells whose row lies
  // outside (they read row 0 and count wrong in every lane).
  std::uint64_t expected_bytes[cells], row_outside[cells];

#if defined(__SSE2__)
  // With a width exact in float, a point below it truncates below it.
  bool vectors;
  // The cells' offsets and expected modules broadcast once per search.
  __m128 ax_lanes[cells], bx_lanes[cells];
  __m128i expected_lanes[cells];
  // The groups whose reads are a cell's pixels one step apart (strided16), the modules they
  // compare with, the cells whose row lies outside, and the start of the last group's counts.
  bool strided[max_columns / 16] = {};
  __m128i expected16[cells], row_outside16[cells];
  __m128i last_start;
#endif

  float m2;
  std::vector<Kept> kept;

  // The search of a window of 8 modules each way around `centre`: its step and radius, the
  // cells, and (where the rows allow) the column table and the strided groups. The image is
  // width x height bytes (checked by the caller).
  Search(std::span<const std::uint8_t> image, std::size_t width, std::size_t height, PointF centre, PointF a,
         PointF b);

  // The template's cells in an order that alternates light and dark expectations, so that a
  // position on a plain light or a plain dark area reaches its fourth mismatch within a few
  // cells. The count of a position that passes is the same in any order, and one that fails
  // is dropped whatever its count.
  [[gnu::always_inline]] inline void cells_in_test_order(PointF a, PointF b);
  // Each cell's column at each position of a row, and whether they all lie inside.
  [[gnu::always_inline]] inline void column_table();
#if defined(__SSE2__)
  // Which groups read each cell's pixels one step apart (steps of one or two pixels).
  [[gnu::always_inline]] inline void strided_groups();
#endif

  // The cell rows of the row of positions at y.
  void prepare_row(float y) {
    for (std::size_t n = 0; n < cells; ++n) {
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
  }

  // The wrong cells of the position at x (of the prepared row), up to the fourth. A cell
  // outside, or one whose module differs, counts once and without a branch.
  int mismatches(float x) const {
    int wrong = 0;
    for (std::size_t n = 0; n < cells; ++n) {
      const float px = (x + cell_ax[n]) + cell_bx[n];
      const bool in_x = px >= 0.0f && px < fw;
      // Pixel 0 of the row stands in for a point outside; its value is not used then.
      const std::size_t ix = quorvel::numeric::truncate_checked<std::size_t>(in_x ? px : 0.0f);
      const bool inside = row_inside[n] & in_x & (ix < width);
      const std::uint8_t v = pixels[row_start[n] + (inside ? ix : 0)];
      wrong += static_cast<int>(!inside | (v != cell_expected[n]));
      if (wrong > most_wrong) return wrong;
    }
    return wrong;
  }

#if defined(__SSE2__)
  // Four positions of a row at once, some of whose cells may lie outside: the same sums and
  // comparisons per lane, the counts in a vector, until every lane has passed three (a
  // lane's count that stays at three or below is its full count).
  void mismatches4(const float (&x)[4], int (&out)[4]) const {
    const __m128 vx = _mm_setr_ps(x[0], x[1], x[2], x[3]);
    const __m128 zero = _mm_setzero_ps(), vfw = _mm_set1_ps(fw);
    const __m128i one = _mm_set1_epi32(1), three = _mm_set1_epi32(3);
    __m128i wrong = _mm_setzero_si128();
    for (std::size_t n = 0; n < cells; ++n) {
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
  }
#endif

  // The lanes of a group that are real positions of the row.
  std::size_t real_lanes(std::size_t group) const {
    return static_cast<std::size_t>(std::min<std::int64_t>(16, columns - static_cast<std::int64_t>(16 * group)));
  }

  // A group's counts by the column table, in byte lanes, until every lane has passed three.
  // Neighbouring positions tend to fail at nearly the same cell, so sixteen lanes stop after
  // hardly more cells than four. SomeOutside: some cell's row lies outside.
  template <bool SomeOutside>
  void mismatches16(std::size_t group, std::uint64_t (&wrong)[2]) const {
    wrong[0] = wrong[1] = 0;
    for (std::size_t n = 0; n < cells; ++n) {
      const std::uint8_t* const row = pixels + row_start[n];
      std::uint64_t w0 = nonzero(gather8(column_of[2 * group][n], row) ^ expected_bytes[n]);
      std::uint64_t w1 = nonzero(gather8(column_of[2 * group + 1][n], row) ^ expected_bytes[n]);
      if constexpr (SomeOutside) w0 |= row_outside[n], w1 |= row_outside[n];
      wrong[0] += w0, wrong[1] += w1;
      if ((failed(wrong[0]) & failed(wrong[1])) == high_bits) break;
    }
  }

#if defined(__SSE2__)
  // The counts a group starts from: 0 for its real positions, 4 (failed) for the lanes past
  // the row's last.
  __m128i lanes_start(std::size_t group) const {
    alignas(16) std::uint8_t start[16];
    for (std::size_t l = 0; l < 16; ++l) start[l] = l < real_lanes(group) ? 0 : 4;
    return _mm_load_si128(reinterpret_cast<const __m128i*>(start));
  }

  // A strided group's counts, the sixteen bytes of a vector: the group's pixels of a cell are
  // 16 or 32 bytes of its row read at once (Two: the step is two pixels, and the even bytes
  // of 32 are the group's). The lanes past the row's last position read on along the row and
  // start at four, failed.
  template <bool SomeOutside, bool Two>
  __m128i strided16(std::size_t group) const {
    const __m128i one = _mm_set1_epi8(1), three = _mm_set1_epi8(3);
    __m128i wrong = group + 1 == groups ? last_start : _mm_setzero_si128();
    for (std::size_t n = 0; n < cells; ++n) {
      const std::uint8_t* const p = pixels + row_start[n] + column_of[2 * group][n][0];
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      if constexpr (Two) {
        const __m128i low = _mm_set1_epi16(0xFF);
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        v = _mm_packus_epi16(_mm_and_si128(v, low), _mm_and_si128(w, low));
      }
      __m128i ok = _mm_cmpeq_epi8(v, expected16[n]);  // -1 where the cell matches
      if constexpr (SomeOutside) ok = _mm_andnot_si128(row_outside16[n], ok);
      wrong = _mm_add_epi8(_mm_add_epi8(wrong, one), ok);
      if (_mm_movemask_epi8(_mm_cmpgt_epi8(wrong, three)) == 0xFFFF) break;
    }
    return wrong;
  }
#endif

  // Keeps the position (dx, dy) from the centre, at (x, y), with `wrong` cells, when it has
  // at most three.
  void consider(std::int64_t dx, std::int64_t dy, float x, float y, int wrong) {
    if (wrong > most_wrong) return;
    const float score = 3.0f * static_cast<float>(wrong) + 0.04f * static_cast<float>(dx * dx + dy * dy) / m2;
    kept.push_back({score, {x, y}});
  }

  // The row of positions dy from the centre (prepared) by the column table, group by group;
  // only the lanes at three or below are considered, in lane order.
  [[gnu::always_inline]] inline void row_by_columns(std::int64_t dy, float y);

  // The row of positions dy from the centre (prepared) from dx on, position by position
  // (four at a time where the width allows).
  [[gnu::always_inline]] inline void row_by_positions(std::int64_t dx, std::int64_t dy, float y);

  // Every row of positions of the window.
  [[gnu::always_inline]] inline void rows();
};

// Up to four of the kept positions, best first, each more than a module (m) from those
// before it.
std::vector<PointF> well_separated(std::vector<Kept>& kept, float m);

}  // namespace barcode_multiformat::qr_detect::alignment_steps
