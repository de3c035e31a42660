#include "multiformat/dm_detect/detect.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/numeric.hpp"
#include "common/pixel.hpp"
#include "multiformat/dm_detect/candidates.hpp"

namespace barcode_multiformat::dm_detect {

namespace {

PointF add(PointF a, PointF b) { return {a.x + b.x, a.y + b.y}; }
PointF sub(PointF a, PointF b) { return {a.x - b.x, a.y - b.y}; }
PointF mul(PointF a, float k) { return {a.x * k, a.y * k}; }

PointF centre(const Quad& q) {
  PointF m{};
  for (const PointF p : q) m = add(m, mul(p, 0.25f));
  return m;
}

// Pixel index of a continuous image point; false outside the image (or not finite).
inline bool pixel_at(float x, float y, std::size_t width, std::size_t height, std::size_t& index) {
  const auto i = quorvel::pixel::pixel_index(x, y, width, height);
  if (i) index = *i;
  return i.has_value();
}

#if !defined(__SSE2__)
// The projective map of the unit square onto the corners, pre-divided by the grid size so
// that module centres (column + 0.5, row + 0.5) go in directly (`margin_grids` makes the same
// four at a time).
std::optional<std::array<float, 8>> grid_transform(const Quad& q, std::size_t cols, std::size_t rows) {
  const PointF a = q[0], b = q[1], c = q[2], d = q[3];
  const PointF sigma = sub(add(sub(a, b), c), d);
  const PointF d1 = sub(b, c), d2 = sub(d, c);
  const float det = d1.x * d2.y - d2.x * d1.y;
  if (!(std::fabs(det) >= 1e-7f)) return std::nullopt;
  const float fc = static_cast<float>(cols), fr = static_cast<float>(rows);
  const float g = (sigma.x * d2.y - d2.x * sigma.y) / det;
  const float h = (d1.x * sigma.y - sigma.x * d1.y) / det;
  return std::array<float, 8>{(b.x - a.x + g * b.x) / fc, (d.x - a.x + h * d.x) / fr, a.x,
                              (b.y - a.y + g * b.y) / fc, (d.y - a.y + h * d.y) / fr, a.y,
                              g / fc,                     h / fr};
}
#endif

inline bool sample(const std::array<float, 8>& k, std::size_t width, std::size_t height, std::size_t row,
            std::size_t column, std::size_t& index) {
  const float cc = static_cast<float>(column) + 0.5f, rr = static_cast<float>(row) + 0.5f;
  const float den = k[6] * cc + k[7] * rr + 1.0f;
  const float x = (k[0] * cc + k[1] * rr + k[2]) / den;
  const float y = (k[3] * cc + k[4] * rr + k[5]) / den;
  return pixel_at(x, y, width, height, index);
}

// The module-to-pixel map of `sample` with its terms broadcast into vectors once per grid.
// Every lane takes the same float operations in the same order as `sample` (the centres are
// small integers plus a half, exact in float, and made from 32-bit integers, which gives the
// same float as from their 64-bit form).
struct GridMap {
  std::array<float, 8> k;
  std::size_t width, height;
#if defined(__SSE2__)
  __m128 k0, k1, k2, k3, k4, k5, k6, k7, one, half, fw, fh;
  // The image sides are exact in float, so that a point inside truncates to a pixel inside.
  bool exact;
  // Both sides below 2^15: a pixel's index comes from 16-bit multiply-adds (x 1 + y width).
  bool narrow;
  __m128i row_step;
#endif
  GridMap(const std::array<float, 8>& map, std::size_t w, std::size_t h) : k(map), width(w), height(h) {
#if defined(__SSE2__)
    k0 = _mm_set1_ps(k[0]), k1 = _mm_set1_ps(k[1]), k2 = _mm_set1_ps(k[2]), k3 = _mm_set1_ps(k[3]);
    k4 = _mm_set1_ps(k[4]), k5 = _mm_set1_ps(k[5]), k6 = _mm_set1_ps(k[6]), k7 = _mm_set1_ps(k[7]);
    one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f);
    constexpr std::size_t limit = std::size_t{1} << 24;
    exact = width < limit && height < limit;
    constexpr std::size_t short_limit = std::size_t{1} << 15;
    narrow = width < short_limit && height < short_limit;
    row_step = _mm_set1_epi32(narrow ? static_cast<std::int32_t>(1 | (width << 16)) : 0);
    fw = _mm_set1_ps(static_cast<float>(width)), fh = _mm_set1_ps(static_cast<float>(height));
#endif
  }
};

// The pixels of up to four module centres along a line: lane l is the module at row
// r0 + l dr, column c0 + l dc (dr and dc 0 or 1), for l below `lanes`; false when one of
// them leaves the image. The four divisions of each kind go in one vector instruction. When
// all four points lie inside, truncation is the pixel, and the four come without a test each.
inline bool pixels4(const GridMap& g, std::size_t r0, std::size_t c0, std::size_t dr, std::size_t dc,
                    std::size_t lanes, std::size_t (&index)[4]) {
  float x[4], y[4];
#if defined(__SSE2__)
  constexpr std::size_t small = std::size_t{1} << 24;
  __m128 c, r;
  if (r0 < small && c0 < small) {
    const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i ci = _mm_add_epi32(_mm_set1_epi32(static_cast<std::int32_t>(c0)),
                                     _mm_and_si128(lane, _mm_set1_epi32(-static_cast<std::int32_t>(dc & 1))));
    const __m128i ri = _mm_add_epi32(_mm_set1_epi32(static_cast<std::int32_t>(r0)),
                                     _mm_and_si128(lane, _mm_set1_epi32(-static_cast<std::int32_t>(dr & 1))));
    c = _mm_add_ps(_mm_cvtepi32_ps(ci), g.half);
    r = _mm_add_ps(_mm_cvtepi32_ps(ri), g.half);
  } else {
    float cc[4], rr[4];
    for (std::size_t l = 0; l < 4; ++l) {
      cc[l] = static_cast<float>(c0 + l * dc) + 0.5f;
      rr[l] = static_cast<float>(r0 + l * dr) + 0.5f;
    }
    c = _mm_loadu_ps(cc), r = _mm_loadu_ps(rr);
  }
  const __m128 den = _mm_add_ps(_mm_add_ps(_mm_mul_ps(g.k6, c), _mm_mul_ps(g.k7, r)), g.one);
  const __m128 vx = _mm_div_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(g.k0, c), _mm_mul_ps(g.k1, r)), g.k2), den);
  const __m128 vy = _mm_div_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(g.k3, c), _mm_mul_ps(g.k4, r)), g.k5), den);
  if (g.exact) {
    const __m128 zero = _mm_setzero_ps();
    const __m128 inside = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(vx, zero), _mm_cmpge_ps(vy, zero)),
                                     _mm_and_ps(_mm_cmplt_ps(vx, g.fw), _mm_cmplt_ps(vy, g.fh)));
    if (_mm_movemask_ps(inside) == 0xF) {
      const __m128i ix = _mm_cvttps_epi32(vx), iy = _mm_cvttps_epi32(vy);
      if (g.narrow) {
        // x and y below 2^15 side by side in 16-bit halves: one multiply-add gives y width + x.
        alignas(16) std::int32_t at[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm_madd_epi16(_mm_or_si128(ix, _mm_slli_epi32(iy, 16)), g.row_step));
        for (std::size_t l = 0; l < 4; ++l) index[l] = static_cast<std::size_t>(at[l]);
        return true;
      }
      alignas(16) std::int32_t px[4], py[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(px), ix);
      _mm_store_si128(reinterpret_cast<__m128i*>(py), iy);
      for (std::size_t l = 0; l < 4; ++l)
        index[l] = static_cast<std::size_t>(py[l]) * g.width + static_cast<std::size_t>(px[l]);
      return true;
    }
  }
  _mm_storeu_ps(x, vx);
  _mm_storeu_ps(y, vy);
#else
  const auto& k = g.k;
  for (std::size_t l = 0; l < 4; ++l) {
    const float cc = static_cast<float>(c0 + l * dc) + 0.5f, rr = static_cast<float>(r0 + l * dr) + 0.5f;
    const float den = k[6] * cc + k[7] * rr + 1.0f;
    x[l] = (k[0] * cc + k[1] * rr + k[2]) / den;
    y[l] = (k[3] * cc + k[4] * rr + k[5]) / den;
  }
#endif
  for (std::size_t l = 0; l < lanes; ++l)
    if (!pixel_at(x[l], y[l], g.width, g.height, index[l])) return false;
  return true;
}

#if defined(__SSE2__)
// The side count of `border_mismatches` for an image whose sides are below 2^15 (exact in
// float, pixel indices from 16-bit multiply-adds): m modules of the side along row `fixed`
// (`along_row`) or down column `fixed`, at positions first, first + stride, ... (stride 1 or
// 2), lane l of a step of four expected dark where bit l of `dark` is set. The products of
// the fixed coordinate are made once per side: each is the same float in every lane and
// every step, and the sums add the same terms as `sample` (float addition is commutative),
// so every lane gives the point `sample` gives. The moving coordinate steps by 4 strides from
// first + l stride + 0.5, exact in float below 2^22. False when a module leaves the image or
// the count passes the bound, tested after each four like the general form.
template <bool along_row, std::size_t stride>
[[gnu::always_inline]] inline bool count_side(const GridMap& g, const std::uint8_t* image, std::size_t fixed,
                                              std::size_t first, std::size_t m, unsigned dark, std::size_t& total,
                                              std::size_t bound) {
  static_assert(stride == 1 || stride == 2);
  std::size_t count = total;
  const __m128 f = _mm_set1_ps(static_cast<float>(fixed) + 0.5f);
  // Along a row the row is fixed: den = (k6 c + k7 r) + 1 with k7 r made once; down a
  // column the column is fixed: den = (k6 c + k7 r) + 1 with k6 c made once.
  const __m128 fd = _mm_mul_ps(along_row ? g.k7 : g.k6, f);
  const __m128 fx = _mm_mul_ps(along_row ? g.k1 : g.k0, f);
  const __m128 fy = _mm_mul_ps(along_row ? g.k4 : g.k3, f);
  const __m128 md = along_row ? g.k6 : g.k7, mx = along_row ? g.k0 : g.k1, my = along_row ? g.k3 : g.k4;
  const __m128 zero = _mm_setzero_ps(), step = _mm_set1_ps(static_cast<float>(4 * stride));
  const bool d0 = (dark & 1u) != 0, d1 = (dark & 2u) != 0, d2 = (dark & 4u) != 0, d3 = (dark & 8u) != 0;
  constexpr float s = static_cast<float>(stride);
  __m128 v = _mm_add_ps(_mm_set1_ps(static_cast<float>(first) + 0.5f), _mm_setr_ps(0.0f, s, 2.0f * s, 3.0f * s));
  // One step of four modules, `lanes` of them on the side: four in every step but the last,
  // where the count of the full form goes without a test of the lanes.
  auto four = [&] [[gnu::always_inline]] (std::size_t lanes) {
    const __m128 den = _mm_add_ps(_mm_add_ps(_mm_mul_ps(md, v), fd), g.one);
    const __m128 x = _mm_div_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(mx, v), fx), g.k2), den);
    const __m128 y = _mm_div_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(my, v), fy), g.k5), den);
    const __m128 inside = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(x, zero), _mm_cmpge_ps(y, zero)),
                                     _mm_and_ps(_mm_cmplt_ps(x, g.fw), _mm_cmplt_ps(y, g.fh)));
    if (_mm_movemask_ps(inside) != 0xF) {
      // A lane past the side's end may lie outside without it mattering.
      alignas(16) float px[4], py[4];
      _mm_store_ps(px, x);
      _mm_store_ps(py, y);
      for (std::size_t l = 0; l < lanes; ++l) {
        std::size_t i = 0;
        if (!pixel_at(px[l], py[l], g.width, g.height, i)) return false;
        count += (image[i] != 0) != (((dark >> l) & 1u) != 0) ? 1 : 0;
      }
    } else {
      // x and y below 2^15 side by side in 16-bit halves: one multiply-add gives y width + x,
      // below 2^30, so that the two 64-bit halves split into two indices each.
      const __m128i at = _mm_madd_epi16(
          _mm_or_si128(_mm_cvttps_epi32(x), _mm_slli_epi32(_mm_cvttps_epi32(y), 16)), g.row_step);
      const auto lo = static_cast<std::uint64_t>(_mm_cvtsi128_si64(at));
      const auto hi = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(at, at)));
      const bool b0 = image[lo & 0xFFFFFFFFu] != 0, b1 = image[lo >> 32] != 0;
      const bool b2 = image[hi & 0xFFFFFFFFu] != 0, b3 = image[hi >> 32] != 0;
      if (lanes == 4) {
        count += static_cast<std::size_t>((b0 != d0) + (b1 != d1) + (b2 != d2) + (b3 != d3));
      } else {
        const bool b[4] = {b0, b1, b2, b3}, d[4] = {d0, d1, d2, d3};
        for (std::size_t l = 0; l < lanes; ++l) count += b[l] != d[l] ? 1 : 0;
      }
    }
    return count <= bound;
  };
  std::size_t j = 0;
  for (; j + 4 <= m; j += 4, v = _mm_add_ps(v, step))
    if (!four(4)) return false;
  if (j < m && !four(m - j)) return false;
  total = count;
  return true;
}
#endif

// Border mismatches of a hypothesis against the finder L (column 0, last row) and the timing
// pattern (row 0 dark at even columns, last column dark at odd rows); nothing when a module
// leaves the image or the count passes a fifth of the border. Both outcomes that give nothing
// hold whatever order the modules are looked at in (the count only grows), so the modules go
// four at a time and the test comes after each four. `no_count` stands for nothing: a plain
// number comes back in a register, where an optional one is put together in memory and read
// back wider than it was written, which waits for the write on every hypothesis.
constexpr std::size_t no_count = std::numeric_limits<std::size_t>::max();
std::size_t border_mismatches(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                              const std::array<float, 8>& k, std::size_t rows, std::size_t cols) {
  const GridMap g(k, width, height);
  const std::size_t bound = 2 * (rows + cols) / 5;
  std::size_t count = 0;
#if defined(__SSE2__)
  constexpr std::size_t exact_steps = std::size_t{1} << 22;
  if (g.exact && g.narrow && rows < exact_steps && cols < exact_steps) {
    // The timing modules expected light first (odd columns of the timing row, even rows of
    // the timing column), then those expected dark, then the L: a candidate is mostly turned
    // down on a border that is all dark or all light, where the light half of the timing
    // pattern mismatches at every module, and the count reaches the bound in half the reads.
    // Every border module is still looked at once, so a count that stays within the bound is
    // the same sum.
    const std::uint8_t* const p = image.data();
    if (!count_side<true, 2>(g, p, 0, 1, cols / 2, 0x0u, count, bound)) return no_count;
    if (!count_side<false, 2>(g, p, cols - 1, 0, (rows + 1) / 2, 0x0u, count, bound)) return no_count;
    if (!count_side<true, 2>(g, p, 0, 0, (cols + 1) / 2, 0xFu, count, bound)) return no_count;
    if (!count_side<false, 2>(g, p, cols - 1, 1, rows / 2, 0xFu, count, bound)) return no_count;
    if (!count_side<true, 1>(g, p, rows - 1, 0, cols, 0xFu, count, bound)) return no_count;
    if (!count_side<false, 1>(g, p, 0, 0, rows, 0xFu, count, bound)) return no_count;
    return count;
  }
#endif
  // One side: n modules from (r0, c0) on in steps (dr, dc); dark at even steps when
  // `alternate` with `parity` 0, at odd ones with parity 1, at every step otherwise.
  auto side = [&](std::size_t r0, std::size_t c0, std::size_t dr, std::size_t dc, std::size_t n, bool alternate,
                  std::size_t parity) {
    // s is a multiple of four, so lane l expects the same at every step: dark unless the
    // side alternates and l has the other parity.
    bool dark[4];
    for (std::size_t l = 0; l < 4; ++l) dark[l] = !alternate || l % 2 == parity;
    for (std::size_t s = 0; s < n; s += 4) {
      const std::size_t lanes = std::min<std::size_t>(4, n - s);
      std::size_t index[4];
      if (!pixels4(g, r0 + s * dr, c0 + s * dc, dr, dc, lanes, index)) return false;
      if (lanes == 4) {
        count += static_cast<std::size_t>(((image[index[0]] != 0) != dark[0]) + ((image[index[1]] != 0) != dark[1]) +
                                          ((image[index[2]] != 0) != dark[2]) + ((image[index[3]] != 0) != dark[3]));
      } else {
        for (std::size_t l = 0; l < lanes; ++l) count += (image[index[l]] != 0) != dark[l] ? 1 : 0;
      }
      if (count > bound) return false;
    }
    return true;
  };
  if (!side(0, 0, 0, 1, cols, true, 0)) return no_count;
  if (!side(0, cols - 1, 1, 0, rows, true, 1)) return no_count;
  if (!side(rows - 1, 0, 0, 1, cols, false, 0)) return no_count;
  if (!side(0, 0, 1, 0, rows, false, 0)) return no_count;
  return count;
}

// The modules of a grid, row by row, into `modules` (1 dark); false when one leaves the image.
bool sample_modules(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                    const std::array<float, 8>& k, std::size_t rows, std::size_t cols,
                    std::vector<std::uint8_t>& modules) {
  modules.resize(rows * cols);
  const GridMap g(k, width, height);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c0 = 0; c0 < cols; c0 += 4) {
      const std::size_t lanes = std::min<std::size_t>(4, cols - c0);
      std::size_t index[4];
      if (!pixels4(g, r, c0, 0, 1, lanes, index)) return false;
      for (std::size_t l = 0; l < lanes; ++l) modules[r * cols + c0 + l] = image[index[l]] != 0 ? 1 : 0;
    }
  }
  return true;
}

// The terms of each symbol size that do not depend on the quad, made once with the same
// operations the hypotheses would take: columns over rows, and the margins' widening of
// the grid along columns (ec) and rows (er).
struct SizeTerms {
  float shape;
  float ec[4], er[4];
};
constexpr float margins[4] = {0.0f, 0.25f, 0.5f, 1.0f};

const std::vector<SizeTerms>& size_terms() {
  // Built once on first use and never destroyed: a scan on another thread may still read
  // the terms while the process runs its exit handlers.
  static const std::vector<SizeTerms>* const terms = new std::vector<SizeTerms>([] {
    std::vector<SizeTerms> t;
    for (const datamatrix::SymbolSize& size : datamatrix::symbol_sizes()) {
      const float cols = static_cast<float>(size.columns), rows = static_cast<float>(size.rows);
      SizeTerms s{};
      s.shape = cols / rows;
      for (std::size_t mi = 0; mi < 4; ++mi) {
        s.ec[mi] = (1.0f + 2.0f * margins[mi] / cols) - 1.0f;
        s.er[mi] = (1.0f + 2.0f * margins[mi] / rows) - 1.0f;
      }
      t.push_back(s);
    }
    return t;
  }());
  return *terms;
}

// The grid of one size under the four margins, one margin in each lane: the widened corners
// and their map, each lane taking the float operations of the scalar grid and of
// `grid_transform` in the same order, so that lane m holds what margin m would make alone.
// Bit m of the result is set where that map exists (the determinant is not too small).
#if defined(__SSE2__)
struct MarginGrids {
  alignas(16) float k[8][4];
  alignas(16) float corner[8][4];  // x and y of the four corners
};

unsigned margin_grids(PointF a, PointF b, PointF c, PointF d, PointF u, PointF v, const float (&ec)[4],
                      const float (&er)[4], std::size_t cols, std::size_t rows, MarginGrids& out) {
  const __m128 vec = _mm_loadu_ps(ec), ver = _mm_loadu_ps(er);
  const __m128 uxe = _mm_mul_ps(_mm_set1_ps(u.x), vec), uye = _mm_mul_ps(_mm_set1_ps(u.y), vec);
  const __m128 vxe = _mm_mul_ps(_mm_set1_ps(v.x), ver), vye = _mm_mul_ps(_mm_set1_ps(v.y), ver);
  // The corners: (a - u ec) - v er, (b + u ec) - v er, (c + u ec) + v er, (d - u ec) + v er.
  const __m128 ax = _mm_sub_ps(_mm_sub_ps(_mm_set1_ps(a.x), uxe), vxe);
  const __m128 ay = _mm_sub_ps(_mm_sub_ps(_mm_set1_ps(a.y), uye), vye);
  const __m128 bx = _mm_sub_ps(_mm_add_ps(_mm_set1_ps(b.x), uxe), vxe);
  const __m128 by = _mm_sub_ps(_mm_add_ps(_mm_set1_ps(b.y), uye), vye);
  const __m128 cx = _mm_add_ps(_mm_add_ps(_mm_set1_ps(c.x), uxe), vxe);
  const __m128 cy = _mm_add_ps(_mm_add_ps(_mm_set1_ps(c.y), uye), vye);
  const __m128 dx = _mm_add_ps(_mm_sub_ps(_mm_set1_ps(d.x), uxe), vxe);
  const __m128 dy = _mm_add_ps(_mm_sub_ps(_mm_set1_ps(d.y), uye), vye);
  // grid_transform, lane by lane.
  const __m128 sx = _mm_sub_ps(_mm_add_ps(_mm_sub_ps(ax, bx), cx), dx);
  const __m128 sy = _mm_sub_ps(_mm_add_ps(_mm_sub_ps(ay, by), cy), dy);
  const __m128 d1x = _mm_sub_ps(bx, cx), d1y = _mm_sub_ps(by, cy);
  const __m128 d2x = _mm_sub_ps(dx, cx), d2y = _mm_sub_ps(dy, cy);
  const __m128 det = _mm_sub_ps(_mm_mul_ps(d1x, d2y), _mm_mul_ps(d2x, d1y));
  // |det| >= 1e-7, false for NaN like the scalar test.
  const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), det);
  const auto valid = static_cast<unsigned>(_mm_movemask_ps(_mm_cmpge_ps(magnitude, _mm_set1_ps(1e-7f))));
  if (valid == 0) return 0;
  // A lane without a map may divide by zero here; its values are not used.
  const __m128 g = _mm_div_ps(_mm_sub_ps(_mm_mul_ps(sx, d2y), _mm_mul_ps(d2x, sy)), det);
  const __m128 h = _mm_div_ps(_mm_sub_ps(_mm_mul_ps(d1x, sy), _mm_mul_ps(sx, d1y)), det);
  const __m128 fc = _mm_set1_ps(static_cast<float>(cols)), fr = _mm_set1_ps(static_cast<float>(rows));
  _mm_store_ps(out.k[0], _mm_div_ps(_mm_add_ps(_mm_sub_ps(bx, ax), _mm_mul_ps(g, bx)), fc));
  _mm_store_ps(out.k[1], _mm_div_ps(_mm_add_ps(_mm_sub_ps(dx, ax), _mm_mul_ps(h, dx)), fr));
  _mm_store_ps(out.k[2], ax);
  _mm_store_ps(out.k[3], _mm_div_ps(_mm_add_ps(_mm_sub_ps(by, ay), _mm_mul_ps(g, by)), fc));
  _mm_store_ps(out.k[4], _mm_div_ps(_mm_add_ps(_mm_sub_ps(dy, ay), _mm_mul_ps(h, dy)), fr));
  _mm_store_ps(out.k[5], ay);
  _mm_store_ps(out.k[6], _mm_div_ps(g, fc));
  _mm_store_ps(out.k[7], _mm_div_ps(h, fr));
  _mm_store_ps(out.corner[0], ax), _mm_store_ps(out.corner[1], ay);
  _mm_store_ps(out.corner[2], bx), _mm_store_ps(out.corner[3], by);
  _mm_store_ps(out.corner[4], cx), _mm_store_ps(out.corner[5], cy);
  _mm_store_ps(out.corner[6], dx), _mm_store_ps(out.corner[7], dy);
  return valid;
}
#endif

// Every size, margin and orientation of the quad whose border looks like a symbol's.
// `groups`, when given, gets handed * 4 + t for each hypothesis added to `out`.
void hypotheses(std::span<const std::uint8_t> image, std::size_t width, std::size_t height, const Quad& q,
                const std::array<std::size_t, 4>& edges, std::vector<GridCandidate>& out,
                std::vector<std::uint8_t>* groups = nullptr) {
  const std::vector<SizeTerms>& all_terms = size_terms();
  const std::span<const datamatrix::SymbolSize> sizes = datamatrix::symbol_sizes();
  for (int handed = 0; handed < 2; ++handed) {
    for (std::size_t t = 0; t < 4; ++t) {
      PointF a, b, c, d;
      std::size_t edge_da, edge_dc;
      if (handed == 0) {
        a = q[t], b = q[(t + 1) % 4], c = q[(t + 2) % 4], d = q[(t + 3) % 4];
        edge_da = (t + 3) % 4;
        edge_dc = (t + 2) % 4;
      } else {
        a = q[t], d = q[(t + 1) % 4], c = q[(t + 2) % 4], b = q[(t + 3) % 4];
        edge_da = t;
        edge_dc = (t + 1) % 4;
      }
      if (edges[edge_da] < 15 || edges[edge_dc] < 15) continue;
      const PointF u = mul(add(sub(b, a), sub(c, d)), 0.25f);
      const PointF v = mul(add(sub(d, a), sub(c, b)), 0.25f);
      const float w = std::hypot(b.x - a.x, b.y - a.y), h = std::hypot(d.x - a.x, d.y - a.y);
      // The quad's own aspect, the same division for every size.
      const float quad_aspect = w / h;
      for (std::size_t z = 0; z < sizes.size(); ++z) {
        const datamatrix::SymbolSize& size = sizes[z];
        const float cols = static_cast<float>(size.columns), rows = static_cast<float>(size.rows);
        if (w / cols < 0.8f || h / rows < 0.8f) continue;
        const SizeTerms* const terms = z < all_terms.size() ? &all_terms[z] : nullptr;
        const float aspect = quad_aspect / (terms ? terms->shape : cols / rows);
        if (!(aspect >= 0.65f && aspect <= 1.55f)) continue;
        float ec[4], er[4];
        for (std::size_t mi = 0; mi < 4; ++mi) {
          const float m = margins[mi];
          ec[mi] = terms ? terms->ec[mi] : (1.0f + 2.0f * m / cols) - 1.0f;
          er[mi] = terms ? terms->er[mi] : (1.0f + 2.0f * m / rows) - 1.0f;
        }
        const float border = static_cast<float>(2 * (size.rows + size.columns));
#if defined(__SSE2__)
        MarginGrids grids;
        const unsigned valid = margin_grids(a, b, c, d, u, v, ec, er, size.columns, size.rows, grids);
        for (std::size_t mi = 0; mi < 4; ++mi) {
          if (((valid >> mi) & 1u) == 0) continue;
          const std::array<float, 8> k{grids.k[0][mi], grids.k[1][mi], grids.k[2][mi], grids.k[3][mi],
                                       grids.k[4][mi], grids.k[5][mi], grids.k[6][mi], grids.k[7][mi]};
          const std::size_t count = border_mismatches(image, width, height, k, size.rows, size.columns);
          if (count == no_count) continue;
          const float ratio = static_cast<float>(count) / border;
          if (!(ratio <= 0.2f)) continue;
          const auto& p = grids.corner;
          out.push_back({k, size, ratio,
                         Quad{PointF{p[0][mi], p[1][mi]}, PointF{p[2][mi], p[3][mi]}, PointF{p[4][mi], p[5][mi]},
                              PointF{p[6][mi], p[7][mi]}}});
          if (groups) groups->push_back(static_cast<std::uint8_t>(4 * handed + static_cast<int>(t)));
        }
#else
        for (std::size_t mi = 0; mi < 4; ++mi) {
          const Quad grid{sub(sub(a, mul(u, ec[mi])), mul(v, er[mi])), sub(add(b, mul(u, ec[mi])), mul(v, er[mi])),
                          add(add(c, mul(u, ec[mi])), mul(v, er[mi])), add(sub(d, mul(u, ec[mi])), mul(v, er[mi]))};
          const auto k = grid_transform(grid, size.columns, size.rows);
          if (!k) continue;
          const std::size_t count = border_mismatches(image, width, height, *k, size.rows, size.columns);
          if (count == no_count) continue;
          const float ratio = static_cast<float>(count) / border;
          if (!(ratio <= 0.2f)) continue;
          out.push_back({*k, size, ratio, grid});
          if (groups) groups->push_back(static_cast<std::uint8_t>(4 * handed + static_cast<int>(t)));
        }
#endif
      }
    }
  }
}

}  // namespace

std::optional<std::size_t> grid_border_mismatches(std::span<const std::uint8_t> image, std::size_t width,
                                                  std::size_t height, const std::array<float, 8>& k,
                                                  std::size_t rows, std::size_t cols) {
  if (width == 0 || height == 0 || rows == 0 || cols == 0 || image.size() / width < height) return std::nullopt;
  const std::size_t count = border_mismatches(image, width, height, k, rows, cols);
  if (count == no_count) return std::nullopt;
  return count;
}

std::vector<GridCandidate> quad_hypotheses(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                                           const Quad& quad, const std::array<std::size_t, 4>& edges) {
  std::vector<GridCandidate> out;
  if (width == 0 || height == 0 || image.size() / width < height) return out;
  hypotheses(image, width, height, quad, edges, out);
  return out;
}

bool grid_modules(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                  const std::array<float, 8>& k, std::size_t rows, std::size_t cols,
                  std::vector<std::uint8_t>& modules) {
  if (width == 0 || height == 0 || image.size() / width < height) return false;
  return sample_modules(image, width, height, k, rows, cols, modules);
}

bool module_pixel(const GridCandidate& grid, std::size_t width, std::size_t height, std::size_t row,
                  std::size_t column, std::size_t& index) {
  return sample(grid.transform, width, height, row, column, index);
}

namespace {

// The counts of l_border_edges. With `only_l` the edges go 0 and 2 first, and when both stay
// below 18 the other two are left at 0: every pair of neighbouring edges holds edge 0 or
// edge 2, so no pair can then reach 18 on both, and the caller drops the quad on that alone.
// Each edge's count depends on that edge alone, so the order changes none of them.
std::array<std::size_t, 4> edge_counts(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                                       const Quad& quad, bool only_l) {
  std::array<std::size_t, 4> counts{};
  if (width == 0 || height == 0 || image.size() / width < height) return counts;
  const PointF m = centre(quad);
  std::array<PointF, 4> inward{};
  std::array<float, 4> dist{};
  for (std::size_t e = 0; e < 4; ++e) {
    const PointF mid = mul(add(quad[e], quad[(e + 1) % 4]), 0.5f);
    inward[e] = sub(m, mid);
    dist[e] = std::hypot(inward[e].x, inward[e].y);
    if (!(dist[e] >= 1.0f)) return {};
  }
  // The 24 positions along an edge, the same for every edge and call: made once.
  static const std::array<float, 24> positions = [] {
    std::array<float, 24> t{};
    for (std::size_t k = 0; k < 24; ++k) {
      const float fk = static_cast<float>(k);
      const float golden = 0.381966f * fk;
      // golden is not negative: truncation is its floor.
      t[k] = ((golden - static_cast<float>(quorvel::numeric::saturate<int>(golden))) * 0.6f + fk + 0.2f) / 24.0f;
    }
    return t;
  }();
#if defined(__SSE2__)
  // With the sides exact in float a point inside truncates to a pixel inside; four samples
  // then go at once with the same operations per lane, and the count below replays them in
  // order, so that it stops where the one-by-one count stops.
  constexpr std::size_t exact = std::size_t{1} << 24;
  const bool vectors = width < exact && height < exact;
  const __m128 fw = _mm_set1_ps(static_cast<float>(width)), fh = _mm_set1_ps(static_cast<float>(height));
#endif
  constexpr std::size_t edge_order[4] = {0, 2, 1, 3};
  for (std::size_t at = 0; at < 4; ++at) {
    const std::size_t e = edge_order[at];
    if (only_l && at == 2 && counts[0] < 18 && counts[2] < 18) break;
    const PointF p = quad[e], pq = sub(quad[(e + 1) % 4], p);
    const float d = dist[e];
    const float offsets[5] = {0.25f, 0.75f, 1.5f, d / 32.0f, d / 12.0f};
    std::size_t& count = counts[e];
    for (const float o : offsets) {
      const PointF shift = mul(inward[e], o / d);
      const std::size_t need = count >= 15 ? 18 : 15;
      std::size_t dark = 0;
      bool done = false;
#if defined(__SSE2__)
      if (vectors) {
        const __m128 px = _mm_set1_ps(p.x), py = _mm_set1_ps(p.y), qx = _mm_set1_ps(pq.x), qy = _mm_set1_ps(pq.y);
        const __m128 sx = _mm_set1_ps(shift.x), sy = _mm_set1_ps(shift.y);
        bool stopped = false;
        for (std::size_t k0 = 0; k0 < 24 && !stopped; k0 += 4) {
          const __m128 t = _mm_loadu_ps(positions.data() + k0);
          const __m128 x = _mm_add_ps(_mm_add_ps(px, _mm_mul_ps(qx, t)), sx);
          const __m128 y = _mm_add_ps(_mm_add_ps(py, _mm_mul_ps(qy, t)), sy);
          // A lane outside reads pixel 0 without using it.
          std::uint8_t value[4];
          const unsigned inside = quorvel::pixel::gather4(image.data(), width, fw, fh, x, y, value);
          for (std::size_t l = 0; l < 4; ++l) {
            const std::size_t k = k0 + l;
            const bool hit = ((inside >> l) & 1u) != 0 && value[l] != 0;
            if (hit) {
              if (++dark == 18) {
                count = std::max<std::size_t>(count, 18);
                done = stopped = true;
                break;
              }
            } else if (dark + (23 - k) < need) {
              stopped = true;
              break;
            }
          }
        }
        if (done) break;
        count = std::max(count, dark);
        continue;
      }
#endif
      for (std::size_t k = 0; k < 24; ++k) {
        const PointF s = add(add(p, mul(pq, positions[k])), shift);
        std::size_t i = 0;
        if (pixel_at(s.x, s.y, width, height, i) && image[i] != 0) {
          if (++dark == 18) {
            count = std::max<std::size_t>(count, 18);
            done = true;
            break;
          }
        } else if (dark + (23 - k) < need) {
          break;
        }
      }
      if (done) break;
      count = std::max(count, dark);
    }
  }
  return counts;
}

// A quad of one pass's candidate list whose hypotheses were made, with the group (handed * 4
// + t) of each, in the order `hypotheses` made them.
struct Seen {
  Quad quad{};
  std::array<std::size_t, 4> edges{};
  std::vector<GridCandidate> grids;
  std::vector<std::uint8_t> groups;
};

// The hypotheses of a quad met before in the same binary image, into `out`: the candidate
// list holds some outlines twice, some with their corners turned round. Quad q with
// q[i] = o[(i + s) % 4] for every i (bit for bit) has the corners a, b, c, d of o's turn
// (t + s) % 4 at its turn t, of either hand, and so the same maps, sizes, ratios and
// corners; its edge e is o's edge (e + s) % 4, and where their counts agree every turn
// passes or fails the edge test as o's did. The hypotheses depend on nothing else, so o's
// list, its groups taken in q's order of turns, is the list q makes. False when no quad fits.
bool seen_before(const std::vector<Seen>& seen, const Quad& q, const std::array<std::size_t, 4>& edges,
                 std::vector<GridCandidate>& out) {
  for (const Seen& o : seen) {
    for (std::size_t s = 0; s < 4; ++s) {
      bool same = true;
      for (std::size_t i = 0; i < 4 && same; ++i)
        same = std::memcmp(&q[i], &o.quad[(i + s) % 4], sizeof(PointF)) == 0 && edges[i] == o.edges[(i + s) % 4];
      if (!same) continue;
      for (std::size_t handed = 0; handed < 2; ++handed)
        for (std::size_t t = 0; t < 4; ++t) {
          const std::size_t group = 4 * handed + (t + s) % 4;
          for (std::size_t g = 0; g < o.grids.size() && g < o.groups.size(); ++g)
            if (o.groups[g] == group) out.push_back(o.grids[g]);
        }
      return true;
    }
  }
  return false;
}

}  // namespace

std::array<std::size_t, 4> l_border_edges(std::span<const std::uint8_t> image, std::size_t width,
                                          std::size_t height, const Quad& quad) {
  return edge_counts(image, width, height, quad, false);
}

std::optional<std::vector<GridCandidate>> hypotheses_met_again(std::span<const std::uint8_t> image,
                                                               std::size_t width, std::size_t height,
                                                               const Quad& first,
                                                               const std::array<std::size_t, 4>& first_edges,
                                                               const Quad& again,
                                                               const std::array<std::size_t, 4>& again_edges) {
  if (width == 0 || height == 0 || image.size() / width < height) return std::nullopt;
  std::vector<Seen> seen(1);
  seen[0].quad = first;
  seen[0].edges = first_edges;
  hypotheses(image, width, height, first, first_edges, seen[0].grids, &seen[0].groups);
  std::vector<GridCandidate> out;
  if (!seen_before(seen, again, again_edges, out)) return std::nullopt;
  return out;
}

DetectorOutput detect(std::size_t width, std::size_t height, regions::Regions& regions,
                      binarization::Images& images) {
  DetectorOutput out;
  if (width == 0 || height == 0) return out;
  // An image too thin for any candidate needs none of its binary images.
  if (width < min_component_width || height < min_component_height) return out;
  const bool same = images.local_is_global();
  std::size_t tried = 0;
  std::vector<GridCandidate> grids;
  std::vector<std::uint8_t> modules;
  std::vector<Seen> seen;
  for (std::size_t pass = 0; pass < 4; ++pass) {
    if (same && (pass == 1 || pass == 3)) continue;
    const std::vector<std::uint8_t>& image = images.get(pass);
    if (image.size() < width * height) continue;
    CandidateList found = candidates(image, width, height);
    seen.clear();
    if (found.limited) regions.set_limited();
    for (const Quad& q : found.quads) {
      // A quad centred on a symbol already read is passed over whatever its edges look like,
      // and the edge count has no other effect: the cheap test goes first.
      const PointF m = centre(q);
      const bool duplicate = std::any_of(out.detections.begin(), out.detections.end(), [&](const Detection& d) {
        const PointF c = centre(d.polygon);
        return std::hypot(c.x - m.x, c.y - m.y) < 8.0f;
      });
      if (duplicate) continue;
      const auto edges = edge_counts(image, width, height, q, true);
      bool l_shape = false;
      for (std::size_t e = 0; e < 4; ++e) l_shape = l_shape || (edges[e] >= 18 && edges[(e + 1) % 4] >= 18);
      if (!l_shape) continue;
      grids.clear();
      if (!seen_before(seen, q, edges, grids)) {
        Seen& first = seen.emplace_back();
        first.quad = q;
        first.edges = edges;
        hypotheses(image, width, height, q, edges, first.grids, &first.groups);
        grids = first.grids;
      }
      std::stable_sort(grids.begin(), grids.end(),
                       [](const GridCandidate& a, const GridCandidate& b) { return a.ratio < b.ratio; });
      if (grids.size() > grids_per_quad) regions.set_limited();
      const std::size_t n = std::min(grids.size(), grids_per_quad);
      for (std::size_t g = 0; g < n; ++g) {
        const GridCandidate& grid = grids[g];
        if (++tried > grids_per_call) {
          out.unfinished = true;
          return out;
        }
        const std::size_t rows = grid.size.rows, cols = grid.size.columns;
        if (!sample_modules(image, width, height, grid.transform, rows, cols, modules)) continue;
        if (grid.ratio <= 0.08f)
          regions.add(format::name_of<format::data_matrix>, grid.polygon, 1, 1.0f - grid.ratio);
        auto payload = datamatrix::decode_matrix(modules, cols, rows);
        if (!payload) continue;
        Detection d;
        d.format = format::name_of<format::data_matrix>;
        d.text = std::move(payload->text);
        d.bytes = std::move(payload->bytes);
        d.structured_append = std::move(payload->structured_append);
        d.reader_initialization = payload->reader_initialization;
        d.gs1 = payload->gs1;
        d.polygon = grid.polygon;
        d.support = 1;
        d.error = grid.ratio;
        out.detections.push_back(std::move(d));
        break;
      }
    }
  }
  return out;
}

}  // namespace barcode_multiformat::dm_detect
