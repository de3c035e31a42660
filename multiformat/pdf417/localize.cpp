#include "multiformat/pdf417/localize.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "common/numeric.hpp"
#include "common/pixel.hpp"
#include "multiformat/binarization.hpp"
#include "multiformat/pdf417/column.hpp"
#include "multiformat/pdf417/rows.hpp"
#include "multiformat/regions.hpp"

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace barcode_multiformat::pdf_localize {

namespace {

using quorvel::numeric::saturate;

constexpr std::size_t strip_cap = 1024;
constexpr std::size_t proposal_cap = 24;
constexpr std::size_t single_test_cap = 64;
// The 255 samples kept on each side of a rotated line's image part: the radius of threshold
// mode 1's adaptive window, the wider of the two modes the localiser reads. Every window of a
// sample in the image part then lies in the stretch as it lies in the whole line (or is cut at
// the same line end), so its bit is the same; a 255 sample is never dark in either mode, and
// the Otsu level of mode 0 counts the rest of the line as padding. The bits of the whole line
// are the stretch's with 0 around them, whatever margin of at least this width is kept.
constexpr std::size_t line_margin = 24;

constexpr std::array<std::uint8_t, 8> start_modules{8, 1, 1, 1, 1, 1, 1, 3};
constexpr std::array<std::uint8_t, 9> stop_modules{7, 1, 1, 3, 1, 1, 1, 2, 1};

// The scan lines of one angle: u runs along a line, v across the lines.
struct RotatedFrame {
  float angle = 0.0f;
  float sin = 0.0f;
  float cos = 1.0f;
  float u_min = 0.0f;
  float v_min = 0.0f;
  std::size_t line_length = 0;
  std::size_t row_count = 0;
  std::size_t step = 1;
  bool identity = false;

  PointF to_image(float x, float y) const {
    return {(x + u_min) * cos - (y + v_min) * sin, (x + u_min) * sin + (y + v_min) * cos};
  }
};

RotatedFrame make_frame(float angle, std::size_t width, std::size_t height) {
  RotatedFrame f;
  f.angle = angle;
  const float radians = angle * 0.017453292f;
  f.sin = std::sin(radians);
  f.cos = std::cos(radians);
  const float w = static_cast<float>(width - 1);
  const float h = static_cast<float>(height - 1);
  const std::array<PointF, 4> corners{PointF{0.0f, 0.0f}, PointF{w, 0.0f}, PointF{0.0f, h}, PointF{w, h}};
  float u_min = 0.0f, u_max = 0.0f, v_min = 0.0f, v_max = 0.0f;
  for (std::size_t i = 0; i < 4; ++i) {
    const float u = corners[i].x * f.cos + corners[i].y * f.sin;
    const float v = -corners[i].x * f.sin + corners[i].y * f.cos;
    if (i == 0 || u < u_min) u_min = u;
    if (i == 0 || u > u_max) u_max = u;
    if (i == 0 || v < v_min) v_min = v;
    if (i == 0 || v > v_max) v_max = v;
  }
  f.u_min = u_min;
  f.v_min = v_min;
  f.line_length = saturate<std::size_t>(std::ceil(u_max - u_min)) + 1;
  f.row_count = saturate<std::size_t>(std::ceil(v_max - v_min)) + 1;
  f.step = std::max<std::size_t>(1, f.row_count / 400);
  f.identity = angle == 0.0f && f.line_length == width && f.row_count == height && width <= 16'777'216 &&
               height <= 16'777'216;
  return f;
}

// Whether the nearest pixel of p (halves away from zero) lies in the image, and its index.
// A rounded coordinate is an integral float, so its integer compares with the float size as
// the float itself would; NaN is outside.
bool nearest_pixel(std::size_t width, std::size_t height, PointF p, std::size_t& index) {
  // A coordinate at or below -0.5 rounds below 0; one in (-0.5, 2^30) rounds to a small
  // integer that is not negative.
  if (!(p.x > -0.5f) || !(p.y > -0.5f)) return false;
  if (p.x < 1073741824.0f && p.y < 1073741824.0f) {
    const int x = quorvel::numeric::round_small_nonnegative(p.x);
    const int y = quorvel::numeric::round_small_nonnegative(p.y);
    if (!(static_cast<float>(x) < static_cast<float>(width)) || !(static_cast<float>(y) < static_cast<float>(height)))
      return false;
    index = static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x);
    return true;
  }
  const auto x = quorvel::numeric::round_saturate<long long>(p.x);
  const auto y = quorvel::numeric::round_saturate<long long>(p.y);
  if (x < 0 || y < 0 || !(static_cast<float>(x) < static_cast<float>(width)) ||
      !(static_cast<float>(y) < static_cast<float>(height)))
    return false;
  index = static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x);
  return true;
}

std::uint8_t pixel_at(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height, PointF p) {
  std::size_t index = 0;
  return nearest_pixel(width, height, p, index) ? gray[index] : 255;
}

// The first i in [lo, hi) where pred holds (hi when nowhere), pred false up to it and true on.
template <class Pred>
std::size_t first_where(std::size_t lo, std::size_t hi, Pred pred) {
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (pred(mid)) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// first_where over [0, n) from a guess of the answer: a few steps from the guess, then the
// bisection of the side it lies on. pred changes once, so the first i where it holds is one
// index, however it is found.
template <class Pred>
std::size_t first_where_near(std::size_t n, std::size_t guess, Pred pred) {
  constexpr int steps = 4;
  std::size_t g = std::min(guess, n);
  if (g == n || pred(g)) {  // the answer is g or before it
    for (int k = 0; k < steps; ++k) {
      if (g == 0 || !pred(g - 1)) return g;
      --g;
    }
    return first_where(0, g, pred);
  }
  for (int k = 0; k < steps; ++k) {  // pred(g) is false: the answer is after g
    ++g;
    if (g == n || pred(g)) return g;
  }
  return first_where(g + 1, n, pred);
}

// The stretch [from, to) of a line that runs along an image axis: sin exactly 1 (down a column,
// the 90-degree frame) or cos exactly 1 (along a row), the across step tiny, the line's origin
// near 0. Then every sample's nearest pixel is the one the general form finds, written as a
// straight (strided) copy; false when that is not shown, and nothing is written.
//
// Why: with to <= 2^24 each index i is an exact float. u = fl(i + u_min) is at least as near to
// i + u_min as i is, so |u - i| <= 2|u_min|; the coordinate along the line is fl(u + e) (the
// product with 1 is exact, e the line's across term), which is at least as near to u + e as i is,
// so it lies within 2(2|u_min| + |e|) < 1/2 of i and rounds to i. The coordinate across is a
// float product with a constant, plus or minus a constant, of a u that does not decrease with i: it is
// monotone, and so is its rounding, so equal roundings at both ends hold for the whole stretch
// (and both ends inside the rounding range put every sample there).
// How axis_stretch writes a stretch: as a straight copy of `inside` samples from the image's
// column (down) or row `fixed`, the rest 255 (all of it when fixed is the across size).
struct AxisCopy {
  bool down = false;
  std::size_t fixed = 0;
  std::size_t inside = 0;
};

std::optional<AxisCopy> axis_copy(std::size_t width, std::size_t height, const LineFrame& line, std::size_t from,
                                  std::size_t to) {
  const bool down = line.sin == 1.0f;
  if (!down && line.cos != 1.0f) return std::nullopt;
  if (from >= to || to > (std::size_t{1} << 24)) return std::nullopt;
  const float v_sin = line.v * line.sin, v_cos = line.v * line.cos;
  const float along_term = down ? v_cos : v_sin;  // added to u (down) or taken from it
  const double bound = 4.0 * std::fabs(static_cast<double>(line.u_min)) + 2.0 * std::fabs(static_cast<double>(along_term));
  if (!(bound < 0.25)) return std::nullopt;
  const auto across = [&](std::size_t i) {
    const float u = static_cast<float>(static_cast<long long>(i)) + line.u_min;
    return down ? u * line.cos - v_sin : u * line.sin + v_cos;
  };
  const float first = across(from), last = across(to - 1);
  const std::size_t across_size = down ? width : height;
  const std::size_t along_size = down ? height : width;
  std::size_t fixed = across_size;  // outside: the whole stretch is 255
  if (first > -0.5f && last > -0.5f && first < 1073741824.0f && last < 1073741824.0f) {
    const int a = quorvel::numeric::round_small_nonnegative(first);
    const int b = quorvel::numeric::round_small_nonnegative(last);
    if (a != b) return std::nullopt;
    if (static_cast<float>(a) < static_cast<float>(across_size)) fixed = static_cast<std::size_t>(a);
  } else if (!(first <= -0.5f && last <= -0.5f)) {
    return std::nullopt;  // both ends below the image: outside throughout; anything else: the general form
  }
  // Sample i lies at i along the line; i < to <= 2^24 is exact, so the float size test is i < size.
  const std::size_t inside_end = fixed < across_size ? std::clamp(along_size, from, to) : from;
  return AxisCopy{down, fixed, inside_end - from};
}

bool axis_stretch(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height, const LineFrame& line,
                  std::size_t from, std::size_t to, std::uint8_t* out) {
  const auto copy = axis_copy(width, height, line, from, to);
  if (!copy) return false;
  const std::size_t n = to - from;
  if (copy->inside > 0) {
    if (copy->down) {
      pdf417::copy_column(gray.data() + copy->fixed + from * width, width, copy->inside, out);
    } else {
      std::copy_n(gray.data() + copy->fixed * width + from, copy->inside, out);
    }
  }
  std::fill(out + copy->inside, out + n, std::uint8_t{255});
  return true;
}

}  // namespace

void sample_stretch(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height, const LineFrame& line,
                    std::size_t from, std::size_t to, std::uint8_t* out) {
  if (axis_stretch(gray, width, height, line, from, to, out)) return;
  // The point (u cos - v sin, u sin + v cos) with its products of v taken out of the loop (the
  // same roundings) and the sample index converted as a signed value (the same float: it is
  // far below 2^63).
  // pixel_at's common case is written out with the float sizes taken once.
  const float v_sin = line.v * line.sin, v_cos = line.v * line.cos;
  const float float_width = static_cast<float>(width), float_height = static_cast<float>(height);
  const auto one = [&](std::size_t i) {
    const float u = static_cast<float>(static_cast<long long>(i)) + line.u_min;
    const PointF p{u * line.cos - v_sin, u * line.sin + v_cos};
    std::uint8_t value = 255;
    if (p.x > -0.5f && p.y > -0.5f) {
      if (p.x < 1073741824.0f && p.y < 1073741824.0f) {
        const int x = quorvel::numeric::round_small_nonnegative(p.x);
        const int y = quorvel::numeric::round_small_nonnegative(p.y);
        if (static_cast<float>(x) < float_width && static_cast<float>(y) < float_height)
          value = gray[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)];
      } else {
        value = pixel_at(gray, width, height, p);
      }
    }
    out[i - from] = value;
  };
  std::size_t i = from;
#if defined(__SSE2__) && defined(__x86_64__)
  // Four samples at once with the same float operations in the same order: an index below
  // 2^31 converts from 32 bits to the float it converts to from 64, and rounding is the
  // truncation plus one where the fraction is at least a half. Only the pixel reads are done
  // one by one. A block with a coordinate in the image's quadrant but too large for 32-bit
  // rounding is left to the plain form.
  if (to <= 0x7FFFFFF0u) {
    const __m128 cos = _mm_set1_ps(line.cos), sin = _mm_set1_ps(line.sin);
    const __m128 minus_vsin = _mm_set1_ps(v_sin), plus_vcos = _mm_set1_ps(v_cos), origin = _mm_set1_ps(line.u_min);
    const __m128 low = _mm_set1_ps(-0.5f), high = _mm_set1_ps(1073741824.0f), half = _mm_set1_ps(0.5f);
    const __m128 wide = _mm_set1_ps(float_width), tall = _mm_set1_ps(float_height);
    const auto rounded = [half](__m128 value) {
      const __m128i whole = _mm_cvttps_epi32(value);
      const __m128 up = _mm_cmpge_ps(_mm_sub_ps(value, _mm_cvtepi32_ps(whole)), half);
      return _mm_sub_epi32(whole, _mm_castps_si128(up));  // up is -1 where set
    };
    const auto first = static_cast<std::int32_t>(i);
    __m128i index = _mm_setr_epi32(first, first + 1, first + 2, first + 3);
    alignas(16) std::int32_t xs[4], ys[4];
    // Both coordinates are monotone along the line (see image_part): below 2^30 at both ends
    // of the stretch, they are below it everywhere, and no block needs the test.
    const auto point = [&](std::size_t at) {
      const float u = static_cast<float>(static_cast<long long>(at)) + line.u_min;
      return PointF{u * line.cos - v_sin, u * line.sin + v_cos};
    };
    const PointF head = point(i), tail = point(to > i ? to - 1 : i);
    const bool bounded = head.x < 1073741824.0f && head.y < 1073741824.0f && tail.x < 1073741824.0f &&
                         tail.y < 1073741824.0f;
    // Every pixel index below 2^31 (and an image to read index 0 of): indices in 32-bit lanes.
    const bool narrow = width > 0 && height > 0 && width <= 0x7FFFFFFFu && height <= 0x7FFFFFFFu / width &&
                        std::endian::native == std::endian::little;
    const __m128i row_step = _mm_set1_epi32(static_cast<std::int32_t>(narrow ? width : 0));
    // Byte k is 255 where bit k of a lane mask is clear.
    static constexpr std::array<std::uint32_t, 16> outside_bytes = [] {
      std::array<std::uint32_t, 16> table{};
      for (std::uint32_t m = 0; m < 16; ++m)
        for (std::uint32_t k = 0; k < 4; ++k)
          if (((m >> k) & 1u) == 0) table[m] |= 0xFFu << (8 * k);
      return table;
    }();
    // Where both ends of the stretch lie in the image, every sample between them does (both
    // rounded coordinates are monotone): the localiser samples its lines' image parts, and
    // their blocks take no inside tests and no outside bytes.
    std::size_t head_index = 0, tail_index = 0;
    const bool all_inside = narrow && bounded && to > i && nearest_pixel(width, height, head, head_index) &&
                            nearest_pixel(width, height, tail, tail_index);
    if (all_inside) {
      for (; to - i >= 4; i += 4, index = _mm_add_epi32(index, _mm_set1_epi32(4))) {
        const __m128 u = _mm_add_ps(_mm_cvtepi32_ps(index), origin);
        const __m128 px = _mm_sub_ps(_mm_mul_ps(u, cos), minus_vsin);
        const __m128 py = _mm_add_ps(_mm_mul_ps(u, sin), plus_vcos);
        const __m128i x = rounded(px), y = rounded(py);
        const __m128i even = _mm_mul_epu32(y, row_step);
        const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(y, 32), row_step);
        const __m128i rows = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                                _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
        const __m128i indices = _mm_add_epi32(rows, x);
        const auto low_pair = static_cast<std::uint64_t>(_mm_cvtsi128_si64(indices));
        const auto high_pair = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(indices, indices)));
        const std::uint8_t* pixels = gray.data();
        const std::uint32_t packed = static_cast<std::uint32_t>(pixels[static_cast<std::uint32_t>(low_pair)]) |
                                     static_cast<std::uint32_t>(pixels[low_pair >> 32]) << 8 |
                                     static_cast<std::uint32_t>(pixels[static_cast<std::uint32_t>(high_pair)]) << 16 |
                                     static_cast<std::uint32_t>(pixels[high_pair >> 32]) << 24;
        std::memcpy(out + (i - from), &packed, 4);
      }
    }
    for (; to - i >= 4; i += 4, index = _mm_add_epi32(index, _mm_set1_epi32(4))) {
      const __m128 u = _mm_add_ps(_mm_cvtepi32_ps(index), origin);
      const __m128 px = _mm_sub_ps(_mm_mul_ps(u, cos), minus_vsin);
      const __m128 py = _mm_add_ps(_mm_mul_ps(u, sin), plus_vcos);
      const __m128 above = _mm_and_ps(_mm_cmpgt_ps(px, low), _mm_cmpgt_ps(py, low));
      if (!bounded) {
        const __m128 small = _mm_and_ps(_mm_cmplt_ps(px, high), _mm_cmplt_ps(py, high));
        if (_mm_movemask_ps(_mm_andnot_ps(small, above)) != 0) {
          for (std::size_t k = 0; k < 4; ++k) one(i + k);
          continue;
        }
      }
      const __m128i x = rounded(px), y = rounded(py);
      const __m128 inside = _mm_and_ps(above, _mm_and_ps(_mm_cmplt_ps(_mm_cvtepi32_ps(x), wide),
                                                         _mm_cmplt_ps(_mm_cvtepi32_ps(y), tall)));
      const int mask = _mm_movemask_ps(inside);
      std::uint8_t* to_sample = out + (i - from);
      if (narrow) {
        // y * width + x in 32 bits (the products of the even and the odd lanes), 0 where the
        // sample is outside; four reads and one store, the outside bytes set to 255 after.
        const __m128i even = _mm_mul_epu32(y, row_step);
        const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(y, 32), row_step);
        const __m128i rows = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                                _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
        const __m128i indices = _mm_and_si128(_mm_add_epi32(rows, x), _mm_castps_si128(inside));
        // The four indices as two 64-bit halves, lane 0 (2) in the low 32 bits of each.
        const auto low_pair = static_cast<std::uint64_t>(_mm_cvtsi128_si64(indices));
        const auto high_pair = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(indices, indices)));
        const std::uint8_t* pixels = gray.data();
        std::uint32_t packed = static_cast<std::uint32_t>(pixels[static_cast<std::uint32_t>(low_pair)]) |
                               static_cast<std::uint32_t>(pixels[low_pair >> 32]) << 8 |
                               static_cast<std::uint32_t>(pixels[static_cast<std::uint32_t>(high_pair)]) << 16 |
                               static_cast<std::uint32_t>(pixels[high_pair >> 32]) << 24;
        packed |= outside_bytes[mask];
        std::memcpy(to_sample, &packed, 4);
        continue;
      }
      _mm_store_si128(reinterpret_cast<__m128i*>(xs), x);
      _mm_store_si128(reinterpret_cast<__m128i*>(ys), y);
      for (int k = 0; k < 4; ++k)
        to_sample[k] = (mask >> k) & 1 ? gray[static_cast<std::size_t>(ys[k]) * width + static_cast<std::size_t>(xs[k])]
                                       : std::uint8_t{255};
    }
  }
#endif
  for (; i < to; ++i) one(i);
}

// Both rounded coordinates are monotone along the line (a float product with a constant,
// minus a constant, rounded), so the inside samples are one stretch. Its ends are searched
// from where the line crosses the image edges in real arithmetic.
std::pair<std::size_t, std::size_t> image_part(const LineFrame& f, std::size_t n, std::size_t width,
                                               std::size_t height) {
  const float v = f.v;
  const auto coordinate = [&](std::size_t i, bool y) {
    const float u = static_cast<float>(i) + f.u_min;
    return quorvel::numeric::round_saturate<long long>(y ? u * f.sin + v * f.cos : u * f.cos - v * f.sin);
  };
  std::size_t first = 0, end = n;
  for (const bool y : {false, true}) {
    const float slope = y ? f.sin : f.cos;
    const float size = static_cast<float>(y ? height : width);
    const auto below = [&](std::size_t i) { return coordinate(i, y) < 0; };
    const auto beyond = [&](std::size_t i) { return !(static_cast<float>(coordinate(i, y)) < size); };
    // The index where the coordinate (u cos - v sin, or u sin + v cos) reaches t.
    const double across = y ? static_cast<double>(v) * f.cos : -static_cast<double>(v) * f.sin;
    const auto crossing = [&](double t) {
      return saturate<std::size_t>((t - across) / static_cast<double>(slope) - static_cast<double>(f.u_min));
    };
    const double low_edge = -0.5, high_edge = static_cast<double>(size) - 0.5;
    if (slope > 0.0f) {
      first = std::max(first, first_where_near(n, crossing(low_edge), [&](std::size_t i) { return !below(i); }));
      end = std::min(end, first_where_near(n, crossing(high_edge), beyond));
    } else if (slope < 0.0f) {
      first = std::max(first, first_where_near(n, crossing(high_edge), [&](std::size_t i) { return !beyond(i); }));
      end = std::min(end, first_where_near(n, crossing(low_edge), below));
    } else if (n > 0 && (below(0) || beyond(0))) {
      return {0, 0};
    }
  }
  return {first, std::max(first, end)};
}

namespace {

// Samples one line of the frame, but only the stretch [from, to) of it that holds what is
// not 255: the image part and line_margin samples of 255 on each side (fewer at the line's
// ends). Thin images make lines far longer than their image part.
// An identity frame's line is the image row itself, handed back as a view of it; any other
// line is written to out and the view is of out.
// Where a line of a rotated frame holds samples: the image part [first, end) (empty when the
// line misses the image), within the stretch [from, to) that keeps line_margin samples of 255
// on each side of it (fewer at the line's ends).
struct LinePart {
  std::size_t first = 0, end = 0, from = 0, to = 0;
};

LinePart line_part(const RotatedFrame& f, std::size_t row, std::size_t width, std::size_t height) {
  const float v = static_cast<float>(row) + f.v_min;
  const auto [first, end] = image_part({f.u_min, f.cos, f.sin, v}, f.line_length, width, height);
  if (first >= end) return {};
  return {first, end, first > line_margin ? first - line_margin : 0, std::min(f.line_length, end + line_margin)};
}

// The image column whose rows [first, end) the line's image part is a straight copy of (see
// axis_copy), if it is one.
std::optional<std::size_t> straight_column(const RotatedFrame& f, std::size_t row, const LinePart& part,
                                           std::size_t width, std::size_t height) {
  if (f.identity || part.first >= part.end) return std::nullopt;
  const float v = static_cast<float>(row) + f.v_min;
  const auto copy = axis_copy(width, height, {f.u_min, f.cos, f.sin, v}, part.first, part.end);
  if (!copy || !copy->down || copy->fixed >= width || copy->inside != part.end - part.first) return std::nullopt;
  return copy->fixed;
}

// Samples one line of the frame, but only the stretch [from, to) of it that holds what is
// not 255 (see line_part). Thin images make lines far longer than their image part.
// An identity frame's line is the image row itself, handed back as a view of it; any other
// line is written to out and the view is of out.
std::span<const std::uint8_t> sample_rotated_line(const RotatedFrame& f, std::size_t row, const LinePart& part,
                                                  std::span<const std::uint8_t> gray, std::size_t width,
                                                  std::size_t height, std::vector<std::uint8_t>& out,
                                                  std::size_t& from, std::size_t& to) {
  if (f.identity) {
    from = 0, to = width;
    return gray.subspan(row * width, width);
  }
  const float v = static_cast<float>(row) + f.v_min;
  const auto [first, end, part_from, part_to] = part;
  if (first >= end) {
    from = to = 0;
    out.clear();
    return {};
  }
  from = part_from;
  to = part_to;
  out.resize(to - from);
  // Every sample in [first, end) lies in the image and every other one outside it (see
  // image_part): the margins are 255 without sampling them.
  std::uint8_t* const data = out.data();
  std::fill(data, data + (first - from), std::uint8_t{255});
  std::fill(data + (end - from), data + (to - from), std::uint8_t{255});
  sample_stretch(gray, width, height, {f.u_min, f.cos, f.sin, v}, first, end, data + (first - from));
  return out;
}

void retain_open_strips(std::vector<std::size_t>& open, const std::vector<Strip>& strips, std::size_t row,
                        std::size_t step) {
  const float r = static_cast<float>(row);
  const float reach = 3.0f * static_cast<float>(step);
  std::erase_if(open, [&](std::size_t index) { return !(reach >= r - strips[index].points.back().y); });
}

// Relative pattern error with the localiser's own bound, or false.
bool pattern_hit(std::span<const float> widths, std::span<const std::uint8_t> modules, float& module) {
  float sum = 0.0f;
  std::size_t units = 0;
  for (std::size_t k = 0; k < modules.size(); ++k) {
    sum += widths[k];
    units += modules[k];
  }
  const float m = sum / static_cast<float>(units);
  if (!(m >= 0.65f)) return false;
  float deviations = 0.0f;
  for (std::size_t k = 0; k < modules.size(); ++k) {
    const float deviation = std::fabs(widths[k] - static_cast<float>(modules[k]) * m);
    if (deviation > m) return false;
    deviations += deviation;
  }
  if (deviations / sum > 0.12f) return false;
  module = m;
  return true;
}

struct Hit {
  float x = 0.0f;
  float y = 0.0f;
  float module = 0.0f;
  std::uint8_t pattern = 0;
  std::uint8_t reversed = 0;
};

struct ModeState {
  std::vector<Strip> strips;
  std::vector<std::size_t> open;
  // The bits of the line, and its run boundaries and widths in both reading directions, kept
  // for a line equal to the one before it (the scan's buffers, reused by every angle).
  LineScratch::Mode& buffers;
  // The line's run boundaries: buffers.bounds, or those of the scan's line cache.
  std::span<const std::size_t> bounds;
  std::uint8_t first_bit = 0, last_bit = 0;
  // The hits of the line in both reading directions, in the order they are tracked; they
  // depend on the line alone but for their y.
  std::vector<Hit> hits;
};

void track(ModeState& state, const Hit& hit, std::size_t step, bool& limited) {
  const float reach = 3.0f * static_cast<float>(step);
  std::optional<std::size_t> chosen;
  float nearest = 0.0f;
  for (const std::size_t index : state.open) {
    const Strip& s = state.strips[index];
    if (s.pattern != hit.pattern || s.reversed != hit.reversed) continue;
    if (!(std::fabs(s.module / hit.module - 1.0f) < 0.3f)) continue;
    const PointF last = s.points.back();
    const float dy = hit.y - last.y;
    if (!(dy > 0.0f && dy <= reach)) continue;
    const float dx = std::fabs(last.x - hit.x);
    if (!(dx <= 1.5f * dy + 2.0f * hit.module)) continue;
    if (!chosen || dx < nearest) {
      chosen = index;
      nearest = dx;
    }
  }
  if (chosen) {
    Strip& s = state.strips[*chosen];
    s.points.push_back({hit.x, hit.y});
    s.module = (3.0f * s.module + hit.module) / 4.0f;
    return;
  }
  if (state.strips.size() >= strip_cap) {
    limited = true;
    return;
  }
  state.strips.push_back(Strip{{PointF{hit.x, hit.y}}, hit.module, hit.pattern, hit.reversed});
  state.open.push_back(state.strips.size() - 1);
}

// The runs of one line in one reading direction, from its run boundaries alone (0, every
// change, the line length): no width array is built, run k's width is the difference of two
// boundaries, converted as the array's element would be. Read backwards, run k is run n-1-k
// and boundary k is the line length less boundary n-k.
struct LineRuns {
  std::span<const std::size_t> bounds;
  std::size_t line_length = 0;
  bool reversed = false;

  std::size_t count() const { return bounds.size() - 1; }
  float width(std::size_t k) const {
    const std::size_t n = count();
    return static_cast<float>(reversed ? bounds[n - k] - bounds[n - 1 - k] : bounds[k + 1] - bounds[k]);
  }
  std::size_t boundary(std::size_t k) const { return reversed ? line_length - bounds[count() - k] : bounds[k]; }
};

// Steps through the runs of one line in one reading direction and appends every hit, in
// line order, with y = row.
void line_hits(const LineRuns& runs, std::uint8_t first_bit, float line_length, float row, std::vector<Hit>& hits) {
  const std::size_t n = runs.bounds.empty() ? 0 : runs.count();
  const bool reversed = runs.reversed;
  const std::size_t start = 1u - first_bit;
  const std::size_t span = n > 8 ? n - 8 : 0;
  if (span <= start) return;
  const std::size_t positions = (span - start + 1) / 2;
  std::array<float, 9> widths{};
  // Position j tests run i = start + 2 j; i <= n - 9, so nine runs follow it.
  const auto test = [&](std::size_t i) {
    const std::size_t have = std::min<std::size_t>(9, n - i);
    for (std::size_t k = 0; k < have; ++k) widths[k] = runs.width(i + k);
    const std::span<const float> at(widths.data(), have);
    float m = 0.0f;
    if (i + 8 <= n && pattern_hit(at.first(8), start_modules, m)) {
      const float boundary = static_cast<float>(runs.boundary(i));
      hits.push_back({reversed ? line_length - boundary : boundary, row, m, 1, static_cast<std::uint8_t>(reversed)});
    }
    if (i + 9 <= n && pattern_hit(at.first(9), stop_modules, m)) {
      const float boundary = static_cast<float>(runs.boundary(i + 9));
      hits.push_back({reversed ? line_length - boundary : boundary, row, m, 0, static_cast<std::uint8_t>(reversed)});
    }
  };
  // The wide-run gate of 64 positions is taken into a bit mask without a branch per
  // position (on a long line of random bars, which pass it or not at random, the branch is
  // what the walk costs), and the positions that pass are tested in line order.
  for (std::size_t j0 = 0; j0 < positions; j0 += 64) {
    const std::size_t block = std::min<std::size_t>(64, positions - j0);
    std::uint64_t passed = 0;
    for (std::size_t b = 0; b < block; ++b)
      passed |= static_cast<std::uint64_t>(
                    wide_run_before_two(runs.bounds, runs.line_length, reversed, start + 2 * (j0 + b)))
                << b;
    while (passed != 0) {
      const auto b = static_cast<std::size_t>(std::countr_zero(passed));
      passed &= passed - 1;
      test(start + 2 * (j0 + b));
    }
  }
}

struct Search {
  std::vector<Proposal> paired;
  std::vector<Proposal> single;
  std::size_t single_tests = 0;
  bool limited = false;
};

struct LineExtent {
  float lo = 0.0f;
  float hi = 0.0f;
};

// The base point on a line at parameter t along the bars.
PointF point_at(const StripLine& line, float t, float a_mean, float k) {
  const float y = (t * k - line.intercept * a_mean) / (line.slope * a_mean + 1.0f);
  return {line.slope * y + line.intercept, y};
}

void pair_lines(const RotatedFrame& f, const std::vector<StripLine>& lines, std::vector<bool>& paired,
                Search& search) {
  const float step = static_cast<float>(f.step);
  for (std::size_t ia = 0; ia < lines.size(); ++ia) {
    const StripLine& a = lines[ia];
    if (a.pattern != 1) continue;
    for (const StripLine& b : lines) {
      if (b.pattern != 0 || b.reversed != a.reversed) continue;
      if (!(std::fabs(a.slope - b.slope) <= 0.12f)) continue;
      const float ratio = a.module / b.module;
      if (!(ratio >= 0.7f && ratio <= 1.4f)) continue;
      const float a_mean = (a.slope + b.slope) / 2.0f;
      const float k = std::sqrt(a_mean * a_mean + 1.0f);
      float d = (b.intercept - a.intercept) / k;
      if (a.reversed) d = -d;
      const float mm = (a.module + b.module) / 2.0f;
      const float modules = d / mm;
      if (!(modules >= 50.0f && modules < 650.0f)) continue;
      const auto t_of = [&](const StripLine& line, float y) {
        return ((line.slope * y + line.intercept) * a_mean + y) / k;
      };
      float wa = 17.0f * a.module * a_mean;
      float wb = -18.0f * b.module * a_mean;
      if (a.reversed) {
        wa = -wa;
        wb = -wb;
      }
      const LineExtent ea{t_of(a, a.first_row) - std::max(0.0f, -wa), t_of(a, a.last_row) + std::max(0.0f, wa)};
      const LineExtent eb{t_of(b, b.first_row) - std::max(0.0f, -wb), t_of(b, b.last_row) + std::max(0.0f, wb)};
      const float common = std::min(ea.hi, eb.hi) - std::max(ea.lo, eb.lo);
      if (!(common >= 0.4f * std::min(ea.hi - ea.lo, eb.hi - eb.lo))) continue;
      paired[ia] = true;
      const StripLine& left = a.reversed ? b : a;
      const StripLine& right = a.reversed ? a : b;
      const LineExtent& el = a.reversed ? eb : ea;
      const LineExtent& er = a.reversed ? ea : eb;
      const PointF out{2.0f * mm / k, -2.0f * mm * a_mean / k};
      const auto moved = [&](PointF p, float sign) {
        return f.to_image(p.x + sign * out.x, p.y + sign * out.y);
      };
      const Polygon quad{moved(point_at(left, el.lo - step, a_mean, k), -1.0f),
                         moved(point_at(right, er.lo - step, a_mean, k), 1.0f),
                         moved(point_at(right, er.hi + step, a_mean, k), 1.0f),
                         moved(point_at(left, el.hi + step, a_mean, k), -1.0f)};
      bool repeated = false;
      for (const Proposal& p : search.paired)
        if (regions::overlap(p.quad, quad) > 0.7f) {
          repeated = true;
          break;
        }
      if (repeated) continue;
      if (search.paired.size() >= proposal_cap) {
        search.limited = true;
        continue;
      }
      search.paired.push_back({quad, std::min(a.hits, b.hits)});
    }
  }
}

// Winner residue of one cluster's votes, or nothing.
std::optional<std::size_t> vote_winner(const std::array<std::size_t, 30>& votes) {
  std::size_t best = 0, total = 0;
  for (std::size_t r = 0; r < 30; ++r) {
    total += votes[r];
    if (votes[r] >= votes[best]) best = r;
  }
  if (votes[best] < 2 || !(2 * votes[best] > total)) return std::nullopt;
  return best;
}

void single_line(const RotatedFrame& f, const StripLine& line, std::span<const std::uint8_t> gray, std::size_t width,
                 std::size_t height, Search& search, std::vector<std::uint8_t>& row) {
  const float a = line.slope;
  const float b = line.intercept;
  const float m = line.module;
  const float k = std::sqrt(a * a + 1.0f);
  const float dir = line.reversed ? -1.0f : 1.0f;
  const float step = static_cast<float>(f.step);
  const auto t_of = [&](float y) { return ((a * y + b) * a + y) / k; };
  const float w = 17.0f * m * a * dir;
  const float lo = t_of(line.first_row) - std::max(0.0f, -w) - step;
  const float hi = t_of(line.last_row) + std::max(0.0f, w) + step;
  const std::size_t n = std::clamp<std::size_t>(saturate<std::size_t>(std::ceil((hi - lo) / std::max(m, 1.0f))), 3, 270);
  const std::size_t samples = saturate<std::size_t>(std::ceil(38.0f * m));
  if (samples < 38) return;
  const auto base = [&](float t) {
    const float y0 = (t * k - b * a) / (k * k);
    return PointF{a * y0 + b, y0};
  };
  const auto offset = [&](PointF p, float o) { return f.to_image(p.x + o / k, p.y - a * o / k); };
  std::array<std::array<std::size_t, 30>, 3> votes{};
  std::vector<float> modules;
  row.resize(samples);
  for (std::size_t j = 0; j < n; ++j) {
    const float t = lo + (static_cast<float>(j) + 0.5f) * (hi - lo) / static_cast<float>(n);
    const PointF p = base(t);
    for (std::size_t i = 0; i < samples; ++i)
      row[i] = pixel_at(gray, width, height, offset(p, (static_cast<float>(i) - 2.0f * m) * dir));
    auto read = pdf417::left_indicator(row, 0);
    if (!read) read = pdf417::left_indicator(row, 1);
    if (!read) continue;
    ++votes[read->cluster][read->codeword % 30];
    modules.push_back(read->module);
  }
  const auto r0 = vote_winner(votes[0]);
  const auto r1 = vote_winner(votes[1]);
  const auto r2 = vote_winner(votes[2]);
  if (!r0 || !r1 || !r2) return;
  const std::size_t rows = 3 * *r0 + (*r1 % 3) + 1;
  const std::size_t level = *r1 / 3;
  const std::size_t columns = *r2 + 1;
  if (rows < 3 || *r1 > 26 || rows > 90 || rows * columns > 928 || !(rows * columns > (std::size_t{2} << level)))
    return;
  std::sort(modules.begin(), modules.end());
  const float median = modules[modules.size() / 2];
  const float extent = static_cast<float>(17 * (columns - 1) + 55) * median;
  const PointF p_lo = base(lo);
  const PointF p_hi = base(hi);
  const Polygon quad{offset(p_lo, -2.0f * m * dir), offset(p_lo, extent * dir), offset(p_hi, extent * dir),
                     offset(p_hi, -2.0f * m * dir)};
  const PointF e{quad[1].x - quad[0].x, quad[1].y - quad[0].y};
  for (const Proposal& old : search.single) {
    const PointF e2{old.quad[1].x - old.quad[0].x, old.quad[1].y - old.quad[0].y};
    const float sine = std::fabs(e.x * e2.y - e.y * e2.x) / (std::hypot(e.x, e.y) * std::hypot(e2.x, e2.y));
    if (sine < 0.025f && regions::overlap(old.quad, quad) > 0.7f) return;
  }
  if (search.single.size() >= proposal_cap) {
    search.limited = true;
    return;
  }
  search.single.push_back({quad, line.hits});
}

}  // namespace

std::optional<StripLine> fit_strip_line(const Strip& strip) {
  const std::size_t n = strip.points.size();
  if (n < 4) return std::nullopt;
  float sx = 0.0f, sy = 0.0f;
  for (const PointF& p : strip.points) {
    sx += p.x;
    sy += p.y;
  }
  const float mx = sx / static_cast<float>(n);
  const float my = sy / static_cast<float>(n);
  float syy = 0.0f, sxy = 0.0f;
  for (const PointF& p : strip.points) {
    syy += (p.y - my) * (p.y - my);
    sxy += (p.x - mx) * (p.y - my);
  }
  if (!(syy >= 1.0f)) return std::nullopt;
  const float a = sxy / syy;
  const float b = mx - a * my;
  if (!(std::fabs(a) <= 1.4f)) return std::nullopt;
  float residual = 0.0f;
  for (const PointF& p : strip.points) {
    const float r = p.x - a * p.y - b;
    residual += r * r;
  }
  if (std::sqrt(residual / static_cast<float>(n)) > 1.2f * strip.module) return std::nullopt;
  const float first = strip.points.front().y;
  const float last = strip.points.back().y;
  if (last - first < 2.0f * strip.module) return std::nullopt;
  return StripLine{n, strip.module / std::sqrt(a * a + 1.0f), a, b, first, last, strip.pattern, strip.reversed};
}

Proposals proposals(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height) {
  LineScratch scratch;
  return proposals(gray, width, height, scratch, nullptr);
}

Proposals proposals(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                    LineScratch& scratch, binarization::LineCache* cache, pdf417::ColumnComparisons* columns) {
  Search search;
  if (width == 0 || height == 0 || gray.size() / width < height) return {};
  std::vector<std::uint8_t>& row = scratch.row;
  for (const float angle : {0.0f, 90.0f, 45.0f, -45.0f}) {
    const RotatedFrame f = make_frame(angle, width, height);
    std::array<ModeState, 2> modes{ModeState{{}, {}, scratch.modes[0], {}, 0, 0, {}},
                                   ModeState{{}, {}, scratch.modes[1], {}, 0, 0, {}}};
    // A sampled line goes to *spare; the line before it stays in *held (or in the image).
    std::vector<std::uint8_t>* spare = &scratch.line;
    std::vector<std::uint8_t>* held = &scratch.previous;
    std::span<const std::uint8_t> previous;
    bool have_previous = false;
    std::size_t previous_from = 0, previous_to = 0;
    // The previous line's image part, and the column it copies straight (see straight_column).
    LinePart previous_part;
    std::optional<std::size_t> previous_column;
    const float length = static_cast<float>(f.line_length);
    // The lines of the upright frame are the image rows. Those of the 90-degree frame are
    // sampled as straight copies of the columns where that is shown (see axis_stretch); on a
    // tall thin image, whose rows are too short for the cache, a whole column is read through
    // it too, as the row reader and the sweep read the same long columns. Other angles' lines
    // are not lines the other readers threshold.
    const bool rows_cached = through_line_cache(width, height);
    const bool cached = f.identity ? rows_cached
                                   : angle == 90.0f && f.line_length == height && !rows_cached &&
                                         through_line_cache(f.line_length, width);
    binarization::LineCache* const whole_lines = cache != nullptr && cached ? cache : nullptr;
    for (std::size_t r = 0; r < f.row_count; r += f.step) {
      // The line is 255 outside [from, to), and there its bits are 0 (see sample_rotated_line
      // and threshold_padded_into): the stretch stands for the whole line.
      std::size_t from = 0, to = 0;
      const LinePart part = f.identity ? LinePart{} : line_part(f, r, width, height);
      const std::optional<std::size_t> column = straight_column(f, r, part, width, height);
      // A line that copies the same rows of a column as the line before it did of its column
      // is compared in the image, and sampled only when it differs: an equal one is the line
      // before it again (and not constant, as that one was not).
      const bool compared = column && previous_column && have_previous && part.first == previous_part.first &&
                            part.end == previous_part.end && part.from == previous_from && part.to == previous_to;
      const bool whole = part.first == 0 && part.end == height;
      const bool in_place =
          compared && (whole && columns != nullptr && width <= 16
                           ? columns->equal(gray.data(), width, height, *column, *previous_column)
                           : pdf417::columns_equal(gray.data() + part.first * width, width, part.end - part.first,
                                                   *column, *previous_column));
      std::span<const std::uint8_t> line = previous;
      if (in_place) {
        from = part.from, to = part.to;
      } else {
        line = sample_rotated_line(f, r, part, gray, width, height, *spare, from, to);
        if (std::all_of(line.begin(), line.end(), [&](std::uint8_t v) { return v == line[0]; })) continue;
      }
      const bool same = in_place || (!compared && have_previous && from == previous_from && to == previous_to &&
                                     std::equal(line.begin(), line.end(), previous.begin(), previous.end()));
      const std::size_t padding = f.line_length - (to - from);
      // An image row, or a whole column copied straight: its mode 0 level is the one the row
      // reader and the sweep threshold it with (kept by the line cache).
      binarization::LinePlace place;
      if (f.identity) place = {gray.data(), false, r};
      else if (column && whole && f.line_length == height && from == 0 && to == height)
        place = {gray.data(), true, *column};
      // Mode 0's bits of this line, once thresholded: where mode 1's are the same, so are its
      // boundaries and hits (clean lines, whose two thresholds split them alike), taken from mode 0.
      std::span<const std::uint8_t> first_bits;
      for (std::size_t mode = 0; mode < 2; ++mode) {
        ModeState& state = modes[mode];
        LineScratch::Mode& buffers = state.buffers;
        retain_open_strips(state.open, state.strips, r, f.step);
        bool as_mode_0 = false;
        bool through_cache = false;
        if (!same) {
          // An image row or column, whole (no padding, no shift): its bits and boundaries are
          // those of the row reader's threshold of the same mode.
          through_cache = whole_lines != nullptr && from == 0 && to == f.line_length;
          const binarization::LineCache::Line* entry = nullptr;
          std::span<const std::uint8_t> bits = buffers.bits;
          bool as_mode_0_bits = false;
          if (through_cache) {
            // The cache holds this long line's bits: the mode's own bits of a line before it
            // are not kept beside them.
            if (f.line_length >= binarization::long_line) std::vector<std::uint8_t>().swap(buffers.bits);
            entry = &whole_lines->bits(line, mode, place);
            bits = entry->bits;
          } else if (mode == 1) {
            // Mode 1's bits (adaptive, padded or not: the padding's windows hold no content) are
            // written over mode 0's of the same line, which are read no further than this
            // comparison: one bit row of the line is held, not two.
            buffers.bits.swap(modes[0].buffers.bits);
            as_mode_0_bits = threshold_over(line, 1, buffers.bits);
          } else if (padding == 0 && cache != nullptr) {
            cache->threshold_into(line, mode, place, buffers.bits);
          } else {
            threshold_padded_into(line, padding, mode, buffers.bits);
          }
          if (!through_cache) bits = buffers.bits;
          as_mode_0 = mode == 1 && (through_cache ? std::ranges::equal(bits, first_bits) : as_mode_0_bits);
          // Mode 0's bits of a long line in the cache are read no further than this comparison.
          if (mode == 1 && through_cache && !as_mode_0 && f.line_length >= binarization::long_line)
            whole_lines->forget(0);
          first_bits = bits;
          if (as_mode_0) {
            state.bounds = modes[0].bounds;
            state.first_bit = modes[0].first_bit;
            state.last_bit = modes[0].last_bit;
          } else if (through_cache) {
            state.bounds = whole_lines->runs(*entry).offsets;
            state.first_bit = bits.front();
            state.last_bit = bits.back();
          } else {
            std::vector<std::size_t>& own = buffers.bounds;
            // A long line's boundaries go into the block the line cache keeps spare (given
            // back after the frame).
            if (cache != nullptr && f.line_length >= binarization::long_line) cache->take_spare(own);
            transition_offsets_into(buffers.bits, own);
            // The stretch starts and ends with 0 bits where it is cut, so the line changes value
            // exactly where the stretch does.
            if (from != 0)
              for (std::size_t i = 1; i + 1 < own.size(); ++i) own[i] += from;
            own.back() = f.line_length;
            state.bounds = own;
            state.first_bit = from > 0 ? 0 : buffers.bits.front();
            state.last_bit = to < f.line_length ? 0 : buffers.bits.back();
          }
        }
        const float y = static_cast<float>(r);
        if (as_mode_0) {
          state.hits = modes[0].hits;
        } else if (!same) {
          state.hits.clear();
          line_hits({state.bounds, f.line_length, false}, state.first_bit, length, y, state.hits);
          line_hits({state.bounds, f.line_length, true}, state.last_bit, length, y, state.hits);
          // A long line's boundaries are read for its hits alone (an equal line after it takes
          // the hits): they go back to the cache's spare, where the other mode's are made.
          if (cache != nullptr && f.line_length >= binarization::long_line && !as_mode_0) {
            state.bounds = {};
            if (through_cache) whole_lines->forget_runs(mode);
            else cache->keep_spare(buffers.bounds);
          }
        }
        for (Hit hit : state.hits) {
          hit.y = y;
          track(state, hit, f.step, search.limited);
        }
      }
      if (!in_place) {
        previous = line;
        if (!f.identity) std::swap(spare, held);
      }
      previous_from = from, previous_to = to;
      previous_part = part;
      previous_column = column;
      have_previous = true;
    }
    if (cache != nullptr && f.line_length >= binarization::long_line) {
      for (std::size_t mode = 0; mode < 2; ++mode) {
        modes[mode].bounds = {};
        cache->keep_spare(modes[mode].buffers.bounds);
      }
      // The cache's whole long columns are not read again by this search either: neither
      // their runs nor their samples and bits are held into the next frame.
      if (whole_lines != nullptr) whole_lines->release();
    }
    for (ModeState& state : modes) {
      std::vector<StripLine> lines;
      for (const Strip& s : state.strips)
        if (auto fitted = fit_strip_line(s)) lines.push_back(*fitted);
      std::vector<bool> paired(lines.size(), false);
      pair_lines(f, lines, paired, search);
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].pattern != 1 || paired[i]) continue;
        if (search.single_tests >= single_test_cap) {
          search.limited = true;
          continue;
        }
        ++search.single_tests;
        single_line(f, lines[i], gray, width, height, search, row);
      }
    }
  }
  Proposals result;
  result.limited = search.limited;
  result.list = std::move(search.paired);
  for (const Proposal& p : search.single) {
    if (result.list.size() >= proposal_cap) {
      result.limited = true;
      continue;
    }
    result.list.push_back(p);
  }
  return result;
}

std::optional<Rectified> rectify(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                                 const Polygon& quad) {
  if (width == 0 || height == 0 || gray.size() / width < height) return std::nullopt;
  const std::size_t w = saturate<std::size_t>(std::ceil(std::hypot(quad[1].x - quad[0].x, quad[1].y - quad[0].y)));
  const std::size_t h = saturate<std::size_t>(std::ceil(std::hypot(quad[3].x - quad[0].x, quad[3].y - quad[0].y)));
  if (w < 30 || h < 8 || w > (std::size_t{1} << 23) / h) return std::nullopt;
  const float fw = static_cast<float>(w);
  const float fh = static_cast<float>(h);
  const auto map = qr_detect::homography({PointF{0.0f, 0.0f}, PointF{fw, 0.0f}, PointF{fw, fh}, PointF{0.0f, fh}}, quad);
  if (!map) return std::nullopt;
  Rectified out;
  out.width = w;
  out.height = h;
  out.homography = *map;
  out.pixels.assign(w * h, 255);
  const float last_x = static_cast<float>(width - 1);
  const float last_y = static_cast<float>(height - 1);
  const auto at = [&](std::size_t x, std::size_t y) { return static_cast<float>(gray[y * width + x]); };
  for (std::size_t g = 0; g < h; ++g) {
    for (std::size_t j = 0; j < w; ++j) {
      const PointF p = qr_detect::project(*map, static_cast<float>(j) + 0.5f, static_cast<float>(g) + 0.5f);
      if (!(p.x >= 0.0f) || !(p.y >= 0.0f) || !(p.x <= last_x) || !(p.y <= last_y)) continue;
      const std::size_t x0 = saturate<std::size_t>(std::floor(p.x));
      const std::size_t y0 = saturate<std::size_t>(std::floor(p.y));
      const std::size_t x1 = std::min(x0 + 1, width - 1);
      const std::size_t y1 = std::min(y0 + 1, height - 1);
      const float fx = p.x - static_cast<float>(x0);
      const float fy = p.y - static_cast<float>(y0);
      const float value = quorvel::pixel::bilinear(at(x0, y0), at(x1, y0), at(x0, y1), at(x1, y1), fx, fy);
      out.pixels[g * w + j] = static_cast<std::uint8_t>(std::clamp(quorvel::numeric::round_saturate<int>(value), 0, 255));
    }
  }
  return out;
}

}  // namespace barcode_multiformat::pdf_localize
