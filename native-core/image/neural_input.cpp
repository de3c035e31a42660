/*
 * Letterboxes an interleaved 3- or 4-channel image into a square planar float tensor by bilinear
 * scaling. Parameters and scaled sides are checked first, then the whole tensor is filled with
 * padding and the centred image rectangle written over it. Horizontal sample positions are
 * computed once into columns_ and reused by every output row.
 */
#include "native-core/image/neural_input.hpp"

#include <algorithm>
#include <cmath>

#include "common/numeric.hpp"
#include "native-core/image/buffer.hpp"

namespace QUORVEL_NATIVE_NS::neural_input {

namespace numeric = quorvel::numeric;
using sampling::Error;

std::expected<Placement, Error> Input::prepare(const sampling::ImageView& image,
                                               std::uint64_t size) {
  // Emptied before any check, so that each early return leaves no tensor of a previous call
  // behind.
  tensor_.clear();
  if (size < 1 || size > max_size || (image.channels != 3 && image.channels != 4))
    return std::unexpected(Error::Parameters);
  const std::uint64_t w = image.width, h = image.height, ch = image.channels;
  const double scale = static_cast<double>(size) / static_cast<double>(std::max(w, h));
  const auto sw = numeric::round_saturate<std::uint64_t>(scale * static_cast<double>(w));
  const auto sh = numeric::round_saturate<std::uint64_t>(scale * static_cast<double>(h));
  // A very thin image fails here: 1000 x 1 at size 100 scales its height to 0.1, which rounds to
  // 0.
  if (sw < 1 || sw > size || sh < 1 || sh > size) return std::unexpected(Error::Dimensions);
  const std::uint64_t plane = size * size;
  if (!buffer::resize(columns_, sw)) return std::unexpected(Error::Allocation);
  try {
    tensor_.assign(3 * plane, pad_value);
  } catch (...) {
    tensor_.clear();
    return std::unexpected(Error::Allocation);
  }

  const double last_x = static_cast<double>(w - 1), last_y = static_cast<double>(h - 1);
  const double step_x = static_cast<double>(w) / static_cast<double>(sw);
  const double step_y = static_cast<double>(h) / static_cast<double>(sh);
  for (std::uint64_t j = 0; j < sw; ++j) {
    // Pixel centres are mapped, then clamped to the image: for w = 2 and sw = 4, j = 0 gives
    // -0.25, clamped to 0, and j = 3 gives 1.25, clamped to 1.
    const double c = std::min(last_x, std::max(0.0, (static_cast<double>(j) + 0.5) * step_x - 0.5));
    const double x0 = std::floor(c);
    const std::uint64_t k0 = numeric::saturate<std::uint64_t>(x0);
    columns_[j] = {k0 * ch, std::min(w - 1, k0 + 1) * ch, c - x0};
  }
  // An odd leftover pixel goes to the right or bottom: size 5 with sw 2 pads 1 column before and 2
  // after.
  const std::uint64_t left = (size - sw) / 2, top = (size - sh) / 2;
  for (std::uint64_t i = 0; i < sh; ++i) {
    const double c = std::min(last_y, std::max(0.0, (static_cast<double>(i) + 0.5) * step_y - 0.5));
    const double y0 = std::floor(c);
    const std::uint64_t k0 = numeric::saturate<std::uint64_t>(y0);
    const double fy = c - y0;
    const std::uint8_t* r0 = image.data + k0 * image.stride;
    const std::uint8_t* r1 = image.data + std::min(h - 1, k0 + 1) * image.stride;
    float* out = tensor_.data() + (top + i) * size + left;
    for (std::uint64_t j = 0; j < sw; ++j) {
      const Column& col = columns_[j];
      for (std::uint64_t p = 0; p < 3; ++p) {
        const std::uint64_t b = 2 - p;  // planes hold bytes 2, 1, 0
        const double p00 = r0[col.x0 + b], p10 = r0[col.x1 + b];
        const double p01 = r1[col.x0 + b], p11 = r1[col.x1 + b];
        const double t = p00 + (p10 - p00) * col.fraction;
        const double u = p01 + (p11 - p01) * col.fraction;
        const double v = t + (u - t) * fy;
        out[p * plane + j] = static_cast<float>(v / 255.0);
      }
    }
  }
  return Placement{size, scale, left, top, sw, sh};
}

}  // namespace QUORVEL_NATIVE_NS::neural_input
