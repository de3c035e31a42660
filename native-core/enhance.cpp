/*
 * Doubles an interleaved 8-bit image in both directions, then sharpens it by pushing each sample
 * away from its Gaussian-blurred surroundings. Data passes through member buffers in order: the
 * doubled bytes, a horizontally blurred copy kept as doubles, and the output bytes, which mix the
 * doubled bytes with the vertically completed blur. Those buffers persist between calls, so the
 * returned span views storage that the next call rewrites.
 */
#include "native-core/enhance.hpp"

#include <algorithm>
#include <cmath>

#include "common/numeric.hpp"
#include "native-core/buffer.hpp"

namespace QUORVEL_NATIVE_NS::enhance {

namespace {

namespace numeric = quorvel::numeric;
using sampling::Error;

constexpr std::uint64_t blur_radius = 9;
constexpr double sharpen_gain = 1.6;
// The two gains sum to 1, so flat areas keep their level and only differences from the blur grow:
// a sample of 200 over a blur of 150 becomes about 320 - 90 = 230.
constexpr double blur_gain = 1.0 - sharpen_gain;

// Clamping comes first because the mask overshoots: 250 over a blur of 100 gives about 340, which
// must end as 255 and not wrap.
inline std::uint8_t to_byte(double v) {
  return numeric::saturate<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

// Bilinear source position of output index o along an axis of n source pixels.
struct Tap {
  std::uint64_t i0, i1;
  double f;
};
inline Tap tap_of(std::uint64_t o, std::uint64_t n) {
  const double last = static_cast<double>(n - 1);
  // Maps pixel centres, not corners: o = 3 gives s = 1.25, so pixels 1 and 2 with f = 0.25. At o =
  // 0, s is -0.25 and the clamps below yield pixel 0 with f = 0. n must be at least 1.
  const double s = std::min(last, (static_cast<double>(o) + 0.5) * 0.5 - 0.5);
  const double i0 = std::max(0.0, std::floor(s));
  const std::uint64_t k0 = numeric::saturate<std::uint64_t>(i0);
  return {k0, std::min(n - 1, k0 + 1), std::max(0.0, s - i0)};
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
  // The pixel limit is tested before channels are counted: a 1000 x 500 source gives exactly
  // 2,000,000 and passes.
  if (__builtin_mul_overflow(w, std::uint64_t{2}, &ow) ||
      __builtin_mul_overflow(h, std::uint64_t{2}, &oh) || __builtin_mul_overflow(ow, oh, &pixels) ||
      pixels > max_pixels || __builtin_mul_overflow(pixels, ch, &size))
    return std::unexpected(Error::OutputShape);
  const std::uint64_t row_len = ow * ch;
  // All growth happens before any data pointer is taken, since a resize may move the storage.
  // line_ holds two areas: the padded row, then one row of accumulators.
  if (!buffer::resize(upscaled_, size) || !buffer::reserve(scratch_, size) ||
      !buffer::resize(scratch_, size) || !buffer::resize(output_, size) ||
      !buffer::resize(line_, (ow + 2 * blur_radius) * ch + row_len))
    return std::unexpected(Error::Allocation);

  // Bilinear doubling, truncated to bytes.
  std::uint8_t* up = upscaled_.data();
  for (std::uint64_t oy = 0; oy < oh; ++oy) {
    const Tap ty = tap_of(oy, h);
    const std::uint8_t* r0 = image.data + ty.i0 * image.stride;
    const std::uint8_t* r1 = image.data + ty.i1 * image.stride;
    for (std::uint64_t ox = 0; ox < ow; ++ox) {
      const Tap tx = tap_of(ox, w);
      const std::uint64_t a = tx.i0 * ch, b = tx.i1 * ch;
      for (std::uint64_t c = 0; c < ch; ++c) {
        const double p00 = r0[a + c], p10 = r0[b + c], p01 = r1[a + c], p11 = r1[b + c];
        const double top = p00 + (p10 - p00) * tx.f;
        const double bottom = p01 + (p11 - p01) * tx.f;
        *up++ = to_byte(top + (bottom - top) * ty.f);
      }
    }
  }

  const auto& weights = blur_weights();
  const std::uint64_t r = blur_radius, taps = weights.size();
  double* pad = line_.data();
  double* acc = pad + (ow + 2 * r) * ch;
  // Horizontal blur of each row, per channel; taps accumulate from 0 in ascending order.
  for (std::uint64_t y = 0; y < oh; ++y) {
    const std::uint8_t* src = upscaled_.data() + y * row_len;
    for (std::uint64_t k = 0; k < ow + 2 * r; ++k) {
      // Repeats the edge pixels nine times on each side, so the taps below need no bounds checks.
      const std::uint64_t x = k < r ? 0 : std::min(k - r, ow - 1);
      for (std::uint64_t c = 0; c < ch; ++c) pad[k * ch + c] = src[x * ch + c];
    }
    double* hrow = scratch_.data() + y * row_len;
    std::fill(hrow, hrow + row_len, 0.0);
    for (std::uint64_t j = 0; j < taps; ++j) {
      const double wj = weights[j];
      // Output pixel x reads padded pixel x + j, which is source pixel x + j - 9, so tap 9 is the
      // centre.
      const double* s = pad + j * ch;
      for (std::uint64_t i = 0; i < row_len; ++i) hrow[i] += s[i] * wj;
    }
  }
  // Vertical blur, then the unsharp mask against the upscaled bytes.
  for (std::uint64_t y = 0; y < oh; ++y) {
    std::fill(acc, acc + row_len, 0.0);
    for (std::uint64_t j = 0; j < taps; ++j) {
      const std::uint64_t k = y + j;
      // Rows are clamped by index instead of padded: for y = 0, taps 0 to 9 all read row 0.
      const std::uint64_t row = k < r ? 0 : std::min(k - r, oh - 1);
      const double wj = weights[j];
      const double* s = scratch_.data() + row * row_len;
      for (std::uint64_t i = 0; i < row_len; ++i) acc[i] += s[i] * wj;
    }
    const std::uint8_t* u = upscaled_.data() + y * row_len;
    std::uint8_t* o = output_.data() + y * row_len;
    for (std::uint64_t i = 0; i < row_len; ++i) {
      // The blur is cut to a byte before mixing, so 100.9 counts as 100; using acc directly would
      // change output bytes.
      const double blurred = static_cast<double>(to_byte(acc[i]));
      o[i] = to_byte(sharpen_gain * static_cast<double>(u[i]) + blur_gain * blurred);
    }
  }
  return std::span<const std::uint8_t>(output_);
}

}  // namespace QUORVEL_NATIVE_NS::enhance
