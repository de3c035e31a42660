#include "multiformat/qr_detect/transform.hpp"

#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/numeric.hpp"
#include "common/pixel.hpp"

namespace barcode_multiformat::qr_detect {

std::optional<Homography> homography(const std::array<PointF, 4>& from, const std::array<PointF, 4>& to) {
  float a[8][9];
  for (std::size_t i = 0; i < 4; ++i) {
    const float u = from[i].x, v = from[i].y, x = to[i].x, y = to[i].y;
    float* r0 = a[2 * i];
    float* r1 = a[2 * i + 1];
    r0[0] = u, r0[1] = v, r0[2] = 1.0f, r0[3] = 0.0f, r0[4] = 0.0f, r0[5] = 0.0f;
    r0[6] = -x * u, r0[7] = -x * v, r0[8] = x;
    r1[0] = 0.0f, r1[1] = 0.0f, r1[2] = 0.0f, r1[3] = u, r1[4] = v, r1[5] = 1.0f;
    r1[6] = -y * u, r1[7] = -y * v, r1[8] = y;
  }
  for (std::size_t k = 0; k < 8; ++k) {
    // Partial pivoting; among equal magnitudes the last row wins.
    std::size_t pivot_row = k;
    float best = std::fabs(a[k][k]);
    for (std::size_t r = k + 1; r < 8; ++r) {
      const float value = std::fabs(a[r][k]);
      if (value >= best) {
        best = value;
        pivot_row = r;
      }
    }
    // Also rejects NaN pivots, which would otherwise spread through every coefficient.
    if (!(best >= 1e-7f)) return std::nullopt;
    if (pivot_row != k) {
      for (std::size_t j = 0; j < 9; ++j) std::swap(a[k][j], a[pivot_row][j]);
    }
    const float pivot = a[k][k];
    for (std::size_t j = k; j < 9; ++j) a[k][j] /= pivot;
    for (std::size_t r = 0; r < 8; ++r) {
      if (r == k) continue;
      const float f = a[r][k];
      for (std::size_t j = k; j < 9; ++j) a[r][j] -= f * a[k][j];
    }
  }
  Homography h;
  for (std::size_t i = 0; i < 8; ++i) h[i] = a[i][8];
  return h;
}

std::optional<std::vector<std::uint8_t>> sample(std::span<const std::uint8_t> image, std::size_t width,
                                                std::size_t height, std::size_t n, float offset,
                                                const Homography& coefficients) {
  constexpr std::size_t max = std::numeric_limits<std::size_t>::max();
  if (width != 0 && height > max / width) return std::nullopt;
  if (image.size() < width * height) return std::nullopt;
  if (n != 0 && n > max / n) return std::nullopt;
  std::vector<std::uint8_t> grid;
  grid.reserve(n * n);
#if defined(__SSE2__)
  // Four modules of a row at once, with the same products, sums and divisions per lane. With
  // sides exact in float (and not 0), floor(p) >= 0 exactly when p >= 0 and floor(p) < size
  // exactly when p < size, so the comparisons take the unfloored point; a NaN coordinate
  // floors to 0 (inside), and any other point outside makes the whole grid absent, whichever
  // module it is. The columns past the last multiple of four take the form below.
  constexpr std::size_t exact = std::size_t{1} << 24;
  const bool vectors = width > 0 && height > 0 && width < exact && height < exact && n < exact;
  const std::size_t vector_columns = vectors ? n / 4 * 4 : 0;
  const __m128 h0 = _mm_set1_ps(coefficients[0]), h1 = _mm_set1_ps(coefficients[1]);
  const __m128 h2 = _mm_set1_ps(coefficients[2]), h3 = _mm_set1_ps(coefficients[3]);
  const __m128 h4 = _mm_set1_ps(coefficients[4]), h5 = _mm_set1_ps(coefficients[5]);
  const __m128 h6 = _mm_set1_ps(coefficients[6]), h7 = _mm_set1_ps(coefficients[7]);
  const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
  const __m128 fw = _mm_set1_ps(static_cast<float>(width)), fh = _mm_set1_ps(static_cast<float>(height));
  const __m128 half_offset = _mm_set1_ps(0.5f), shift = _mm_set1_ps(offset);
  // The integral lanes of p, or 0 where p is NaN; whether each lane is inside along its axis.
  auto axis = [&](__m128 p, __m128 size, __m128i& index) {
    const __m128 number = _mm_cmpeq_ps(p, p);
    index = _mm_cvttps_epi32(_mm_and_ps(p, number));
    const __m128 not_a_number = _mm_xor_ps(number, _mm_cmpeq_ps(zero, zero));
    return _mm_or_ps(_mm_and_ps(_mm_cmpge_ps(p, zero), _mm_cmplt_ps(p, size)), not_a_number);
  };
#endif
  // 64-bit counters: n comes from the caller and is not bounded by 32 bits.
  for (std::size_t r = 0; r < n; ++r) {
    const float v = static_cast<float>(r) + 0.5f + offset;
    std::size_t c = 0;
#if defined(__SSE2__)
    const __m128 vv = _mm_set1_ps(v);
    const __m128 wv = _mm_mul_ps(h7, vv), xv = _mm_mul_ps(h1, vv), yv = _mm_mul_ps(h4, vv);
    for (; c < vector_columns; c += 4) {
      const auto k = static_cast<std::int32_t>(c);
      const __m128 columns = _mm_cvtepi32_ps(_mm_setr_epi32(k, k + 1, k + 2, k + 3));
      const __m128 u = _mm_add_ps(_mm_add_ps(columns, half_offset), shift);
      const __m128 w = _mm_add_ps(_mm_add_ps(_mm_mul_ps(h6, u), wv), one);
      const __m128 px = _mm_div_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(h0, u), xv), h2), w);
      const __m128 py = _mm_div_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(h3, u), yv), h5), w);
      __m128i ix, iy;
      const __m128 inside = _mm_and_ps(axis(px, fw, ix), axis(py, fh, iy));
      if (_mm_movemask_ps(inside) != 0xF) return std::nullopt;
      alignas(16) std::int32_t xs[4], ys[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(xs), ix);
      _mm_store_si128(reinterpret_cast<__m128i*>(ys), iy);
      for (std::size_t l = 0; l < 4; ++l)
        grid.push_back(image[static_cast<std::size_t>(ys[l]) * width + static_cast<std::size_t>(xs[l])]);
    }
#endif
    for (; c < n; ++c) {
      const float u = static_cast<float>(c) + 0.5f + offset;
      const PointF p = project(coefficients, u, v);
      const std::int64_t x = quorvel::numeric::floor_saturate<std::int64_t>(p.x);
      const std::int64_t y = quorvel::numeric::floor_saturate<std::int64_t>(p.y);
      if (x < 0 || y < 0 || static_cast<std::uint64_t>(x) >= width || static_cast<std::uint64_t>(y) >= height) {
        return std::nullopt;
      }
      grid.push_back(image[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)]);
    }
  }
  return grid;
}

bool image_fits(std::span<const std::uint8_t> image, std::size_t width, std::size_t height) {
  return width != 0 && height != 0 && height <= std::numeric_limits<std::size_t>::max() / width &&
         image.size() >= width * height;
}

qr::Module module_at(std::span<const std::uint8_t> image, std::size_t width, std::size_t height, PointF p) {
  const auto at = quorvel::pixel::pixel_index(p.x, p.y, width, height);
  if (!at) return qr::Module::outside;
  return image[*at] != 0 ? qr::Module::dark : qr::Module::light;
}

}  // namespace barcode_multiformat::qr_detect
