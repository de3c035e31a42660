#pragma once
// Per-sample arithmetic of the samplers in pairs of 64-bit lanes (SSE2): the two coordinates
// of a projective point share their division, and a profile's normalisation divides two
// samples at a time. Each lane performs the same IEEE operations in the same order as the
// scalar expressions they replace, so every result has the same bits; targets without SSE2
// take the scalar expressions themselves.
#include <algorithm>
#include <array>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace QUORVEL_NATIVE_NS::packed {

struct Pair {
  double x, y;
};

// (m0 u + m1 v + m2) / w - 0.5 and (m3 u + m4 v + m5) / w - 0.5 of a row-major 3 x 3 matrix:
// the point's pixel-index coordinates once its denominator w is known.
class Projection {
 public:
  explicit Projection(const std::array<double, 9>& m) : m_(m) {
#if defined(__SSE2__)
    a_ = _mm_set_pd(m[3], m[0]);
    b_ = _mm_set_pd(m[4], m[1]);
    c_ = _mm_set_pd(m[5], m[2]);
#endif
  }

  Pair at(double u, double v, double w) const {
#if defined(__SSE2__)
    const __m128d numerators =
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(a_, _mm_set1_pd(u)), _mm_mul_pd(b_, _mm_set1_pd(v))), c_);
    const __m128d q = _mm_sub_pd(_mm_div_pd(numerators, _mm_set1_pd(w)), _mm_set1_pd(0.5));
    return {_mm_cvtsd_f64(q), _mm_cvtsd_f64(_mm_unpackhi_pd(q, q))};
#else
    return plain(u, v, w);
#endif
  }

  // The scalar expressions, for comparison.
  Pair plain(double u, double v, double w) const {
    return {(m_[0] * u + m_[1] * v + m_[2]) / w - 0.5, (m_[3] * u + m_[4] * v + m_[5]) / w - 0.5};
  }

 private:
  std::array<double, 9> m_;
#if defined(__SSE2__)
  __m128d a_, b_, c_;
#endif
};

// Dark high: to[i] = float(min(1, max(0, (hi - from[i]) / (hi - lo)))) in 64-bit arithmetic,
// for i < n; to may be from.
inline void normalise_dark_high(const float* from, float* to, std::size_t n, double lo, double hi) {
  const double spread = hi - lo;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128d h = _mm_set1_pd(hi), s = _mm_set1_pd(spread);
  const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0);
  for (; i + 2 <= n; i += 2) {
    // std::max(0.0, q) is q when 0 < q and 0 otherwise (a NaN too): maxpd(q, 0) picks the
    // same; std::min(1.0, r) is r when r < 1: minpd(r, 1).
    const __m128d values = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + i))));
    const __m128d q = _mm_div_pd(_mm_sub_pd(h, values), s);
    const __m128d r = _mm_min_pd(_mm_max_pd(q, zero), one);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + i), _mm_castps_si128(_mm_cvtpd_ps(r)));
  }
#endif
  for (; i < n; ++i) to[i] = static_cast<float>(std::min(1.0, std::max(0.0, (hi - from[i]) / spread)));
}

}  // namespace QUORVEL_NATIVE_NS::packed
