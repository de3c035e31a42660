#include "native-core/image/lib.hpp"

#include <algorithm>
#include <cmath>

#include "native-core/image/buffer.hpp"
#include "native-core/image/preprocess.hpp"

namespace QUORVEL_NATIVE_NS {

std::optional<Kernel> Kernel::create(std::uint64_t width, std::uint64_t height) {
  std::uint64_t pixels = 0;
  if (__builtin_mul_overflow(width, height, &pixels) || pixels == 0 || pixels > max_pixels)
    return std::nullopt;
  Kernel k;
  k.width_ = width;
  k.height_ = height;
  // Everything a run needs is allocated here, so the runs themselves never fail for memory.
  const std::uint64_t widest = preprocess::gaussian_radius(preprocess::max_block);
  if (!buffer::resize(k.input_, pixels) || !buffer::resize(k.output_, pixels) ||
      !buffer::resize(k.scratch_, pixels) ||
      !buffer::resize(k.line_, preprocess::gaussian_line_length(width, widest)) ||
      !buffer::reserve(k.weights_, 2 * widest + 1))
    return std::nullopt;
  return k;
}

bool Kernel::box_threshold(std::uint64_t size, double offset) {
  if (!preprocess::valid_block(size) || !std::isfinite(offset)) return false;
  const auto w = static_cast<std::int64_t>(width_), h = static_cast<std::int64_t>(height_);
  const auto r = static_cast<std::int64_t>(size / 2);
  const double s = static_cast<double>(size);
  const auto cx = [w](std::int64_t x) { return std::clamp<std::int64_t>(x, 0, w - 1); };
  const auto cy = [h](std::int64_t y) { return std::clamp<std::int64_t>(y, 0, h - 1); };
  const std::uint8_t* in = input_.data();
  double* scratch = scratch_.data();

  // Horizontal running means of every row.
  for (std::int64_t y = 0; y < h; ++y) {
    const std::uint8_t* p = in + y * w;
    double* row = scratch + y * w;
    double total = 0.0;
    for (std::int64_t j = -r; j <= r; ++j) total += p[cx(j)];
    for (std::int64_t x = 0; x < w; ++x) {
      row[x] = total / s;
      total += static_cast<double>(p[cx(x + r + 1)]) - static_cast<double>(p[cx(x - r)]);
    }
  }
  // Vertical running sums of those, one per column, carried down the rows.
  double* sum = line_.data();
  std::fill(sum, sum + w, 0.0);
  for (std::int64_t i = -r; i <= r; ++i) {
    const double* row = scratch + cy(i) * w;
    for (std::int64_t x = 0; x < w; ++x) sum[x] += row[x];
  }
  std::uint8_t* out = output_.data();
  for (std::int64_t y = 0; y < h; ++y) {
    const std::uint8_t* p = in + y * w;
    std::uint8_t* o = out + y * w;
    const double* enter = scratch + cy(y + r + 1) * w;
    const double* leave = scratch + cy(y - r) * w;
    for (std::int64_t x = 0; x < w; ++x) {
      o[x] = static_cast<double>(p[x]) > sum[x] / s - offset ? 255 : 0;
      sum[x] += enter[x] - leave[x];
    }
  }
  return true;
}

bool Kernel::process(std::uint64_t size, double offset) {
  if (!preprocess::valid_block(size) || !std::isfinite(offset)) return false;
  // Within the capacity reserved at creation, so this cannot fail.
  if (!preprocess::gaussian_weights(size, weights_)) return false;
  preprocess::gaussian_threshold(input_.data(), width_, height_, weights_, offset, scratch_.data(),
                                 line_.data(), output_.data());
  return true;
}

}  // namespace QUORVEL_NATIVE_NS
