#include "native-core/image/enhance.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <tuple>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/numeric.hpp"
#include "native-core/image/buffer.hpp"

namespace QUORVEL_NATIVE_NS::enhance {

namespace {

namespace numeric = quorvel::numeric;
using sampling::Error;

constexpr std::uint64_t blur_radius = 9;
constexpr std::size_t blur_taps = 2 * blur_radius + 1;
constexpr double sharpen_gain = 1.6;
constexpr double blur_gain = 1.0 - sharpen_gain;

inline std::uint8_t to_byte(double v) {
  return numeric::saturate<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

#if defined(__SSE2__)
// to_byte of two lanes, as 32-bit integers in the low half: the clamp to [0, 255] (NaN to 0,
// as max returns its second operand) leaves values the truncating conversion takes exactly.
inline __m128i byte_values(__m128d v) {
  return _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(v, _mm_setzero_pd()), _mm_set1_pd(255.0)));
}
inline void byte_pair(__m128d v, std::uint8_t* out) {
  const __m128i q = byte_values(v);
  out[0] = static_cast<std::uint8_t>(_mm_cvtsi128_si32(q));
  out[1] = static_cast<std::uint8_t>(_mm_cvtsi128_si32(_mm_srli_si128(q, 4)));
}
#endif

// Bilinear source position of output index o along an axis of n source pixels.
struct Tap {
  std::uint64_t i0, i1;
  double f;
};
inline Tap tap_of(std::uint64_t o, std::uint64_t n) {
  const double last = static_cast<double>(n - 1);
  const double s = std::min(last, (static_cast<double>(o) + 0.5) * 0.5 - 0.5);
  const double i0 = std::max(0.0, std::floor(s));
  const std::uint64_t k0 = numeric::saturate<std::uint64_t>(i0);
  return {k0, std::min(n - 1, k0 + 1), std::max(0.0, s - i0)};
}

// out[i] = sum over the taps j, from 0 and in ascending order, of sources[j][i] * weights[j],
// for i < n. Outputs go in pairs of lanes, up to six pairs whose chains of additions run
// side by side; each lane performs the scalar operations in the scalar order, so the sums
// have the same bits as the one-output-at-a-time loop, which takes an odd last output.
using Lanes = double __attribute__((vector_size(16)));

template <std::uint64_t Pairs, std::size_t Taps>
inline void weighted_pairs(const double* const* sources,
                           const std::array<double, Taps>& weights, double* out, std::uint64_t i) {
  Lanes sum[Pairs] = {};
  for (std::size_t j = 0; j < Taps; ++j) {
    const Lanes wj = {weights[j], weights[j]};
    const double* s = sources[j] + i;
    for (std::uint64_t v = 0; v < Pairs; ++v) {
      Lanes x;
      std::memcpy(&x, s + 2 * v, sizeof x);
      sum[v] += x * wj;
    }
  }
  std::memcpy(out + i, sum, sizeof sum);
}

template <std::size_t Taps>
void weighted_sum(const double* const* sources,
                  const std::array<double, Taps>& weights, double* out, std::uint64_t n) {
  std::uint64_t i = 0;
  for (; i + 12 <= n; i += 12) weighted_pairs<6, Taps>(sources, weights, out, i);
  switch ((n - i) / 2) {
    case 5: weighted_pairs<5, Taps>(sources, weights, out, i); break;
    case 4: weighted_pairs<4, Taps>(sources, weights, out, i); break;
    case 3: weighted_pairs<3, Taps>(sources, weights, out, i); break;
    case 2: weighted_pairs<2, Taps>(sources, weights, out, i); break;
    case 1: weighted_pairs<1, Taps>(sources, weights, out, i); break;
    default: break;
  }
  i = n & ~std::uint64_t{1};
  if (i < n) {
    double sum = 0.0;
    for (std::size_t j = 0; j < Taps; ++j) sum += sources[j][i] * weights[j];
    out[i] = sum;
  }
}

}  // namespace

const std::array<double, 19>& UpscaleSharpen::blur_weights() {
  static const std::array<double, 19> weights = [] {
    std::array<double, 19> w{};
    double sum = 0.0;
    for (int d = -9; d <= 9; ++d) {
      w[static_cast<std::size_t>(d + 9)] = std::exp(static_cast<double>(-(d * d)) / 18.0);
      sum += w[static_cast<std::size_t>(d + 9)];
    }
    for (double& v : w) v /= sum;
    return w;
  }();
  return weights;
}

std::expected<std::span<const std::uint8_t>, Error> UpscaleSharpen::process(
    const sampling::ImageView& image) {
  const std::uint64_t w = image.width, h = image.height, ch = image.channels;
  std::uint64_t ow = 0, oh = 0, pixels = 0, size = 0;
  if (__builtin_mul_overflow(w, std::uint64_t{2}, &ow) ||
      __builtin_mul_overflow(h, std::uint64_t{2}, &oh) || __builtin_mul_overflow(ow, oh, &pixels) ||
      pixels > max_pixels || __builtin_mul_overflow(pixels, ch, &size))
    return std::unexpected(Error::OutputShape);
  const std::uint64_t row_len = ow * ch;
  const auto& weights = blur_weights();
  // Rows of horizontal sums kept: as many as the vertical taps reach, or every row.
  const std::uint64_t r = blur_radius, taps = blur_taps, slots = std::min<std::uint64_t>(taps, oh);
  static_assert(std::tuple_size_v<std::remove_cvref_t<decltype(weights)>> == blur_taps);
  if (!buffer::resize(upscaled_, size) || !buffer::resize(output_, size) ||
      !buffer::resize(columns_, ow) || !buffer::resize(scratch_, slots * row_len) ||
      !buffer::resize(line_, (ow + 2 * r) * ch + 3 * row_len))
    return std::unexpected(Error::Allocation);

  // Bilinear doubling, truncated to bytes. Each source row is interpolated across once, into
  // one of two cached rows, and an output row blends the two rows of its taps: the same
  // operations, in the same order, as interpolating each output pixel from its neighbours.
  for (std::uint64_t ox = 0; ox < ow; ++ox) {
    const Tap t = tap_of(ox, w);
    columns_[ox] = {t.i0 * ch, t.i1 * ch, t.f};
  }
  double* across_rows = line_.data() + (ow + 2 * r) * ch + row_len;
  std::uint64_t cached[2] = {h, h};
  const auto interpolated = [&](std::uint64_t q) {
    double* out = across_rows + (q & 1) * row_len;
    if (cached[q & 1] == q) return static_cast<const double*>(out);
    cached[q & 1] = q;
    const std::uint8_t* src = image.data + q * image.stride;
    for (const Column& tx : columns_)
      for (std::uint64_t c = 0; c < ch; ++c) {
        const double p0 = src[tx.a + c], p1 = src[tx.b + c];
        *out++ = p0 + (p1 - p0) * tx.f;
      }
    return static_cast<const double*>(across_rows + (q & 1) * row_len);
  };
  for (std::uint64_t oy = 0; oy < oh; ++oy) {
    const Tap ty = tap_of(oy, h);
    const double* top = interpolated(ty.i0);
    const double* bottom = interpolated(ty.i1);
    std::uint8_t* up = upscaled_.data() + oy * row_len;
    std::uint64_t i = 0;
#if defined(__SSE2__)
    const __m128d f = _mm_set1_pd(ty.f);
    for (; i + 2 <= row_len; i += 2) {
      const __m128d t = _mm_loadu_pd(top + i), d = _mm_loadu_pd(bottom + i);
      byte_pair(_mm_add_pd(t, _mm_mul_pd(_mm_sub_pd(d, t), f)), up + i);
    }
#endif
    for (; i < row_len; ++i) up[i] = to_byte(top[i] + (bottom[i] - top[i]) * ty.f);
  }

  // The separable blur keeps only the horizontally blurred rows the vertical taps can still
  // reach, in a ring: row q lives in slot q mod slots, and the taps' window of consecutive
  // rows never holds two rows of one slot.
  double* pad = line_.data();
  double* acc = pad + (ow + 2 * r) * ch;
  // Tap j of a horizontal sum reads the padded row j pixels on.
  std::array<const double*, blur_taps> across{}, down{};
  std::array<const double*, 2 * blur_taps> ring{};
  for (std::uint64_t j = 0; j < taps; ++j) across[j] = pad + j * ch;
  for (std::uint64_t k = 0; k < 2 * slots; ++k) ring[k] = scratch_.data() + (k % slots) * row_len;
  std::uint64_t blurred_rows = 0, next_slot = 0, first_slot = 0;
  const auto blur_row = [&](std::uint64_t y) {
    // The row with its first and last pixels repeated r times on either side.
    const std::uint8_t* src = upscaled_.data() + y * row_len;
    for (std::uint64_t k = 0; k < r; ++k)
      for (std::uint64_t c = 0; c < ch; ++c) {
        pad[k * ch + c] = src[c];
        pad[(r + ow + k) * ch + c] = src[row_len - ch + c];
      }
    for (std::uint64_t i = 0; i < row_len; ++i) pad[r * ch + i] = src[i];
    weighted_sum<blur_taps>(across.data(), weights, scratch_.data() + next_slot * row_len, row_len);
    next_slot = next_slot + 1 == slots ? 0 : next_slot + 1;
  };
  // Vertical blur, then the unsharp mask against the upscaled bytes.
  for (std::uint64_t y = 0; y < oh; ++y) {
    for (const std::uint64_t last = std::min(y + r, oh - 1); blurred_rows <= last; ++blurred_rows)
      blur_row(blurred_rows);
    // The window's rows from its first, lo, whose slot is first_slot. Inside the image they
    // are taps consecutive slots of the ring, listed twice over so that they never wrap.
    const std::uint64_t lo = y < r ? 0 : y - r;
    const double* const* sources = ring.data() + first_slot;
    if (y < r || y + r >= oh) {
      for (std::uint64_t j = 0; j < taps; ++j) {
        const std::uint64_t k = y + j;
        const std::uint64_t row = k < r ? 0 : std::min(k - r, oh - 1);
        std::uint64_t slot = first_slot + (row - lo);
        if (slot >= slots) slot -= slots;
        down[j] = scratch_.data() + slot * row_len;
      }
      sources = down.data();
    }
    if (y >= r) first_slot = first_slot + 1 == slots ? 0 : first_slot + 1;
    weighted_sum<blur_taps>(sources, weights, acc, row_len);
    const std::uint8_t* u = upscaled_.data() + y * row_len;
    std::uint8_t* o = output_.data() + y * row_len;
    std::uint64_t i = 0;
#if defined(__SSE2__)
    const __m128d sharpen = _mm_set1_pd(sharpen_gain), blur = _mm_set1_pd(blur_gain);
    for (; i + 2 <= row_len; i += 2) {
      const __m128d blurred = _mm_cvtepi32_pd(byte_values(_mm_loadu_pd(acc + i)));
      const __m128d upscaled = _mm_set_pd(u[i + 1], u[i]);
      byte_pair(_mm_add_pd(_mm_mul_pd(sharpen, upscaled), _mm_mul_pd(blur, blurred)), o + i);
    }
#endif
    for (; i < row_len; ++i) {
      const double blurred = static_cast<double>(to_byte(acc[i]));
      o[i] = to_byte(sharpen_gain * static_cast<double>(u[i]) + blur_gain * blurred);
    }
  }
  return std::span<const std::uint8_t>(output_);
}

}  // namespace QUORVEL_NATIVE_NS::enhance
