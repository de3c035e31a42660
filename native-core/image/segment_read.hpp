#pragma once
// The segment sampler's per-sample reads with a point's two coordinates in one pair of 64-bit
// lanes (SSE2), as the projection gives them: both axes are clamped, floored and rounded at
// once. Each read has the bits of the plain read it replaces (`plain_nearest`,
// ImageView::bilinear); targets without SSE2 take the plain reads themselves.
#include "native-core/native.hpp"

#include <algorithm>
#include <cstdint>

#include "common/numeric.hpp"
#include "native-core/image/sampling.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace QUORVEL_NATIVE_NS::segment_read {

// Nearest pixel index of a finite coordinate, halves away from zero, limited to 0 ... n - 1.
// Negative coordinates all round to 0 or below, so the sign never needs a branch of its own.
inline double nearest_index(double c, std::uint64_t n) {
  const double last = static_cast<double>(n - 1);
  if (!(c > 0.0)) return 0.0;
  if (c >= last) return last;
  const auto whole = quorvel::numeric::saturate<std::uint64_t>(c);  // c in (0, last): exact
  const double rounded = static_cast<double>(whole) + ((c - static_cast<double>(whole)) >= 0.5 ? 1.0 : 0.0);
  return std::min(rounded, last);
}

// The luminance of the pixel nearest to (x, y), the plain way.
inline double plain_nearest(const sampling::ImageView& image, double x, double y) {
  return image.gray(nearest_index(x, image.width), nearest_index(y, image.height));
}

// One view's reads. The view's extents fit 32 bits (its footprint is at most 2^27 bytes), so
// lane indices convert exactly.
class Reader {
 public:
  explicit Reader(const sampling::ImageView& image) : image_(image) {
#if defined(__SSE2__)
    lasts_ = _mm_set_pd(static_cast<double>(image.height - 1), static_cast<double>(image.width - 1));
    last_indices_ = _mm_set_epi32(0, 0, static_cast<int>(image.height - 1), static_cast<int>(image.width - 1));
#endif
  }

#if defined(__SSE2__)
  // plain_nearest(image, x, y) of lanes (x, y). Inside (0, last) a lane rounds its truncation
  // up when the fraction reaches one half, which never passes last (an integer above the
  // coordinate); at or beyond last it is last; at or below 0, and NaN, it is 0.
  [[gnu::always_inline]] double nearest(__m128d xy) const {
    const __m128d positive = _mm_cmpgt_pd(xy, _mm_setzero_pd());
    const __m128d inside = _mm_and_pd(positive, _mm_cmplt_pd(xy, lasts_));
    const __m128d safe = _mm_and_pd(inside, xy);
    const __m128i whole = _mm_cvttpd_epi32(safe);
    const __m128d fraction = _mm_sub_pd(safe, _mm_cvtepi32_pd(whole));
    // 64-bit lane masks to 32-bit lanes 0 and 1.
    const auto narrow = [](__m128d mask) { return _mm_shuffle_epi32(_mm_castpd_si128(mask), 0b1000); };
    const __m128i rounded = _mm_sub_epi32(whole, narrow(_mm_cmpge_pd(fraction, _mm_set1_pd(0.5))));
    const __m128i in = narrow(inside);
    const __m128i index = _mm_or_si128(_mm_and_si128(in, rounded),
                                       _mm_andnot_si128(in, _mm_and_si128(narrow(positive), last_indices_)));
    const auto x = static_cast<std::uint32_t>(_mm_cvtsi128_si32(index));
    const auto y = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(index, 1)));
    return image_.luma(x, y);
  }

  // Asks for the rows a read of lanes (x, y) takes (the truncated, clamped pixel and the one
  // below it) ahead of the read: a line across the rows of a large image misses the cache on
  // nearly every sample, and asking early lets those misses overlap. Reads nothing.
  [[gnu::always_inline]] void prefetch(__m128d xy) const {
    const __m128d safe = _mm_min_pd(_mm_max_pd(xy, _mm_setzero_pd()), lasts_);  // NaN: 0
    const __m128i whole = _mm_cvttpd_epi32(safe);
    const auto x = static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_cvtsi128_si32(whole)));
    const auto y = static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(whole, 1))));
    const std::uint8_t* p = image_.data + y * image_.stride + x * image_.channels;
    _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
    if (y + 1 < image_.height) _mm_prefetch(reinterpret_cast<const char*>(p + image_.stride), _MM_HINT_T0);
  }

  // ImageView::bilinear of lanes (x, y). A point whose both coordinates lie in [0, last) has
  // the neighbours floor and floor + 1 on both axes and needs no clamping; there truncation
  // is the floor, and the floor takes the coordinate's sign so that -0 keeps a +0 fraction
  // as the plain read's does. Any other point takes the plain read.
  [[gnu::always_inline]] double bilinear(__m128d xy) const {
    const __m128d inside = _mm_and_pd(_mm_cmpge_pd(xy, _mm_setzero_pd()), _mm_cmplt_pd(xy, lasts_));
    if (_mm_movemask_pd(inside) != 3)
      return sampling::detail::bilinear_read(image_, _mm_cvtsd_f64(xy), _mm_cvtsd_f64(_mm_unpackhi_pd(xy, xy)));
    const __m128i whole = _mm_cvttpd_epi32(xy);
    const __m128d floor = _mm_or_pd(_mm_cvtepi32_pd(whole), _mm_and_pd(xy, _mm_set1_pd(-0.0)));
    const __m128d f = _mm_sub_pd(xy, floor);
    const double fx = _mm_cvtsd_f64(f), fy = _mm_cvtsd_f64(_mm_unpackhi_pd(f, f));
    const auto x = static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_cvtsi128_si32(whole)));
    const auto y = static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(whole, 1))));
    const sampling::ImageView& v = image_;
    const std::uint8_t* r0 = v.data + y * v.stride;
    const std::uint8_t* r1 = r0 + v.stride;
    if (v.channels == 1) {
      const double p00 = v.level(r0[x]), p10 = v.level(r0[x + 1]);
      const double p01 = v.level(r1[x]), p11 = v.level(r1[x + 1]);
      return quorvel::pixel::bilinear(p00, p10, p01, p11, fx, fy);
    }
    const auto luma = [&](const std::uint8_t* row, std::uint64_t i) {
      const std::uint8_t* p = row + i * v.channels;
      return (sampling::luma_tables.red[p[0]] + sampling::luma_tables.green[p[1]]) + sampling::luma_tables.blue[p[2]];
    };
    const double p00 = luma(r0, x), p10 = luma(r0, x + 1);
    const double p01 = luma(r1, x), p11 = luma(r1, x + 1);
    return quorvel::pixel::bilinear(p00, p10, p01, p11, fx, fy);
  }
#endif

  double nearest(double x, double y) const {
#if defined(__SSE2__)
    return nearest(_mm_set_pd(y, x));
#else
    return plain_nearest(image_, x, y);
#endif
  }
  double bilinear(double x, double y) const {
#if defined(__SSE2__)
    return bilinear(_mm_set_pd(y, x));
#else
    return image_.bilinear(x, y);
#endif
  }

 private:
  const sampling::ImageView& image_;
#if defined(__SSE2__)
  __m128d lasts_;
  __m128i last_indices_;
#endif
};

#if defined(__SSE2__)
// Samples 0 ... n - 1 of a line into out: map(i, p) puts sample i's point in the lanes p
// (false where it has none), read(p) gives its value. A line across the rows of a large image
// misses the cache on nearly every sample, so the points are mapped a block ahead of their
// reads, each asking for its pixels' rows (Reader::prefetch) when it is mapped: the misses
// overlap one another and the reads of the block before. Returns how many samples were
// written: n, or the index of the first point that has none (the samples before it are
// written, as a loop that maps and reads one sample at a time would have).
template <class Map, class Read>
std::uint64_t read_ahead(const Reader& reader, std::uint64_t n, Map map, Read read, float* out) {
  constexpr std::uint64_t block = 32;
  __m128d points[2][block];
  // The points of the block from first on, up to the first that has none; how many.
  const auto map_block = [&](std::uint64_t first, __m128d* to) {
    const std::uint64_t count = std::min(block, n - first);
    std::uint64_t k = 0;
    for (; k < count && map(first + k, to[k]); ++k) reader.prefetch(to[k]);
    return k;
  };
  std::uint64_t first = 0;
  std::uint64_t mapped = n > 0 ? map_block(0, points[0]) : 0;
  for (int current = 0; first < n; current ^= 1) {
    const std::uint64_t count = std::min(block, n - first);
    const std::uint64_t next = first + block;
    const std::uint64_t next_mapped = mapped == count && next < n ? map_block(next, points[current ^ 1]) : 0;
    for (std::uint64_t k = 0; k < mapped; ++k) out[first + k] = static_cast<float>(read(points[current][k]));
    if (mapped < count) return first + mapped;
    first = next;
    mapped = next_mapped;
  }
  return n;
}
#endif

}  // namespace QUORVEL_NATIVE_NS::segment_read
