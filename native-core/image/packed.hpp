#pragma once
// Per-sample arithmetic of the samplers in pairs of 64-bit lanes (SSE2): the two coordinates
// of a projective point share their division, and a profile's normalisation divides two
// samples at a time. Each lane performs the same IEEE operations in the same order as the
// scalar expressions they replace, so every result has the same bits; targets without SSE2
// take the scalar expressions themselves.
#include "native-core/native.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "common/numeric.hpp"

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

#if defined(__SSE2__)
  // at() as the lanes (x, y), for reads that take both coordinates at once.
  __m128d lanes(double u, double v, double w) const {
    const __m128d numerators =
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(a_, _mm_set1_pd(u)), _mm_mul_pd(b_, _mm_set1_pd(v))), c_);
    return _mm_sub_pd(_mm_div_pd(numerators, _mm_set1_pd(w)), _mm_set1_pd(0.5));
  }

  // Both lanes finite: their magnitudes at most the largest double (NaN compares false).
  static bool finite(__m128d q) {
    const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), q);
    return _mm_movemask_pd(_mm_cmple_pd(magnitude, _mm_set1_pd(std::numeric_limits<double>::max()))) == 3;
  }
#endif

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

// A point's place in the bins of two projection angles at once: for lane k, with t_k =
// 2 (x c_k + y s_k + d), the bin index floor(t_k) and the point's two shares (1 - f) m and
// f m of the bins floor(t_k) and floor(t_k) + 1, f = t_k - floor(t_k). The caller has
// checked that every t_k lies in [0, 2^31), where truncation is the floor and the 32-bit
// conversion saturates nothing; the lanes perform the scalar expressions' operations in
// their order, so both shares have the same bits.
struct BinShares {
  std::uint32_t u[2];
  double low[2], high[2];
};

class BinPair {
 public:
  BinPair(double c0, double c1, double s0, double s1, double d) : c_{c0, c1}, s_{s0, s1}, d_(d) {
#if defined(__SSE2__)
    vc_ = _mm_set_pd(c1, c0);
    vs_ = _mm_set_pd(s1, s0);
    vd_ = _mm_set1_pd(d);
#endif
  }

  BinShares at(double x, double y, double m) const {
#if defined(__SSE2__)
    const __m128d t = _mm_mul_pd(_mm_set1_pd(2.0),
                                 _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(x), vc_), _mm_mul_pd(_mm_set1_pd(y), vs_)), vd_));
    const __m128i whole = quorvel::numeric::truncate_checked_pair(t);
    const __m128d f = _mm_sub_pd(t, _mm_cvtepi32_pd(whole));
    const __m128d vm = _mm_set1_pd(m);
    const __m128d low = _mm_mul_pd(_mm_sub_pd(_mm_set1_pd(1.0), f), vm);
    const __m128d high = _mm_mul_pd(f, vm);
    BinShares out;
    out.u[0] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(whole));
    out.u[1] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(whole, 1)));
    _mm_storeu_pd(out.low, low);
    _mm_storeu_pd(out.high, high);
    return out;
#else
    return plain(x, y, m);
#endif
  }

  // The scalar expressions, for comparison.
  BinShares plain(double x, double y, double m) const {
    BinShares out;
    for (int k = 0; k < 2; ++k) {
      const double t = 2.0 * (x * c_[k] + y * s_[k] + d_);
      const auto whole = quorvel::numeric::truncate_checked<std::int64_t>(t);
      const double f = t - static_cast<double>(whole);
      out.u[k] = static_cast<std::uint32_t>(whole);
      out.low[k] = (1.0 - f) * m;
      out.high[k] = f * m;
    }
    return out;
  }

 private:
  double c_[2], s_[2], d_;
#if defined(__SSE2__)
  __m128d vc_, vs_, vd_;
#endif
};

}  // namespace QUORVEL_NATIVE_NS::packed
