/*
 * Resamples an image through a projective transform into a buffer that the Warper owns and reuses.
 * warp_inner checks the raster size and the transform before it touches the buffer, then writes
 * the pixels row by row with bilinear blending. warp_luminance runs that same warp and then
 * shrinks the result in place. The returned spans view the shared buffer, so the next warp
 * overwrites or invalidates them.
 */
#include "native-core/image/warp.hpp"

#include <algorithm>
#include <cmath>

#include "common/numeric.hpp"
#include "native-core/image/buffer.hpp"
#include "native-core/image/pyramid.hpp"

namespace QUORVEL_NATIVE_NS::warp {

namespace {

namespace numeric = quorvel::numeric;
using sampling::Error;

constexpr double min_denominator = 1e-9;

// Index of a floored coordinate clamped to 0 ... n - 1 (the coordinate is finite).
inline std::uint64_t clamp_index(double c, std::uint64_t n) {
  // The negated test sends NaN and everything up to 0 to index 0 before the conversion to
  // unsigned. n must be at least 1, or n - 1 wraps.
  if (!(c > 0.0)) return 0;
  return std::min(numeric::saturate<std::uint64_t>(c), n - 1);
}

}  // namespace

std::expected<std::span<const std::uint8_t>, Error> Warper::warp_inner(
    const sampling::ImageView& image, const sampling::Transform& transform, std::uint64_t out_w,
    std::uint64_t out_h) {
  const std::uint64_t ch = image.channels;
  std::uint64_t pixels = 0, size = 0;
  // The order matters: pixels is meaningful once its multiplication has not overflowed, and it is
  // bounded before being scaled by the channels. 4000 x 2000 is just accepted, 4000 x 2001 is not.
  if (out_w == 0 || out_h == 0 || __builtin_mul_overflow(out_w, out_h, &pixels) ||
      pixels > max_pixels || __builtin_mul_overflow(pixels, ch, &size))
    return std::unexpected(Error::OutputShape);

  const auto& m = transform.m;
  {
    // The outer edges of the raster are tested, not pixel centres, so the four points enclose
    // every centre. W is linear in x and y, so one common sign at the corners keeps it away from
    // zero in between.
    const double ow = static_cast<double>(out_w), oh = static_cast<double>(out_h);
    const double corners[4][2] = {{0.0, 0.0}, {ow, 0.0}, {ow, oh}, {0.0, oh}};
    int positive = 0;
    for (const auto& [x, y] : corners) {
      const double X = m[0] * x + m[1] * y + m[2];
      const double Y = m[3] * x + m[4] * y + m[5];
      const double W = m[6] * x + m[7] * y + m[8];
      if (!std::isfinite(W) || !(std::fabs(W) >= min_denominator) || !std::isfinite(X / W) ||
          !std::isfinite(Y / W))
        return std::unexpected(Error::Geometry);
      positive += W > 0.0;
    }
    // Four negative values are fine, since the signs cancel in X / W and Y / W.
    if (positive != 0 && positive != 4) return std::unexpected(Error::Geometry);
  }

  if (!buffer::reserve(bytes_, size)) return std::unexpected(Error::Allocation);
  bytes_.resize(size);  // within the reserved capacity
  // From here on the old result is gone: a failure leaves no used bytes.
  used_ = 0;

  const std::uint64_t w = image.width, h = image.height, stride = image.stride;
  std::uint8_t* out = bytes_.data();
  for (std::uint64_t oy = 0; oy < out_h; ++oy) {
    const double y = static_cast<double>(oy) + 0.5;
    for (std::uint64_t ox = 0; ox < out_w; ++ox) {
      const double x = static_cast<double>(ox) + 0.5;
      const double X = m[0] * x + m[1] * y + m[2];
      const double Y = m[3] * x + m[4] * y + m[5];
      const double W = m[6] * x + m[7] * y + m[8];
      // With the identity transform, x = 3.5 gives sx = 3.0: pixel 3 with no blending.
      const double sx = X / W - 0.5, sy = Y / W - 0.5;
      if (!std::isfinite(sx) || !std::isfinite(sy)) return std::unexpected(Error::Geometry);
      const double fx = std::floor(sx), fy = std::floor(sy);
      const double tx = sx - fx, ty = sy - fy;
      // The weights come from the unclamped floor. At sx = -0.25, fx is -1 and tx is 0.75, but
      // both indices clamp to 0, so the edge pixel is blended with itself.
      const std::uint64_t x0 = clamp_index(fx, w), x1 = clamp_index(fx + 1.0, w);
      const std::uint64_t y0 = clamp_index(fy, h), y1 = clamp_index(fy + 1.0, h);
      const std::uint8_t* p00 = image.data + y0 * stride + x0 * ch;
      const std::uint8_t* p10 = image.data + y0 * stride + x1 * ch;
      const std::uint8_t* p01 = image.data + y1 * stride + x0 * ch;
      const std::uint8_t* p11 = image.data + y1 * stride + x1 * ch;
      for (std::uint64_t c = 0; c < ch; ++c) {
        const double a = p00[c], b = p10[c], d = p01[c], e = p11[c];
        const double top = a + (b - a) * tx;
        const double bottom = d + (e - d) * tx;
        const double v = top + (bottom - top) * ty;
        *out++ = static_cast<std::uint8_t>(std::clamp(numeric::round_saturate<int>(v), 0, 255));
      }
    }
  }
  // Set after the last pixel, so a return from inside the loop leaves the length at 0.
  used_ = size;
  return std::span<const std::uint8_t>(bytes_.data(), used_);
}

std::expected<std::span<const std::uint8_t>, Error> Warper::warp_luminance(
    const sampling::ImageView& image, const sampling::Transform& transform, std::uint64_t out_w,
    std::uint64_t out_h) {
  if (auto r = warp_inner(image, transform, out_w, out_h); !r) return std::unexpected(r.error());
  const std::uint64_t pixels = out_w * out_h, ch = image.channels;
  if (ch >= 3) {
    std::uint8_t* b = bytes_.data();
    // Going forward is what makes the in-place reduction work: byte i is written at or before ch *
    // i, where pixel i begins, so no pixel still to be read is overwritten.
    for (std::uint64_t i = 0; i < pixels; ++i) b[i] = pyramid::luminance(b + ch * i);
  }
  // The vector keeps its colour size; the used length alone marks where the luminance bytes end.
  used_ = pixels;
  return std::span<const std::uint8_t>(bytes_.data(), used_);
}

}  // namespace QUORVEL_NATIVE_NS::warp
