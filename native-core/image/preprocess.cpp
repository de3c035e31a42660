#include "native-core/image/preprocess.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/numeric.hpp"
#include "native-core/image/buffer.hpp"

namespace QUORVEL_NATIVE_NS::preprocess {

namespace numeric = quorvel::numeric;
using sampling::Error;

bool valid_block(std::uint64_t block) {
  return block % 2 == 1 && block >= min_block && block <= max_block;
}

std::uint8_t gray_of(const std::uint8_t* pixel) {
  const double v = (0.299 * pixel[0] + 0.587 * pixel[1]) + 0.114 * pixel[2];
  return numeric::saturate<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

double gaussian_sigma(std::uint64_t block) {
  return ((static_cast<double>(block) - 1.0) * 0.5 - 1.0) * 0.3 + 0.8;
}

std::uint64_t gaussian_radius(std::uint64_t block) {
  return std::max<std::uint64_t>(
      1, numeric::saturate<std::uint64_t>(std::ceil(3.0 * gaussian_sigma(block))));
}

bool gaussian_weights(std::uint64_t block, std::vector<double>& weights) {
  const double sigma = gaussian_sigma(block);
  const auto r = static_cast<std::int64_t>(gaussian_radius(block));
  if (!buffer::resize(weights, static_cast<std::size_t>(2 * r + 1))) return false;
  double sum = 0.0;
  for (std::int64_t d = -r; d <= r; ++d) {
    const double w = std::exp(static_cast<double>(-(d * d)) / ((2.0 * sigma) * sigma));
    weights[static_cast<std::size_t>(d + r)] = w;
    sum += w;
  }
  for (double& w : weights) w /= sum;
  return true;
}

void gaussian_threshold(const std::uint8_t* gray, std::uint64_t width, std::uint64_t height,
                        std::span<const double> weights, double offset, double* scratch,
                        double* line, std::uint8_t* out) {
  const std::uint64_t taps = weights.size(), r = taps / 2;
  double* pad = line;                  // width + 2 r: one row with replicated edges
  double* acc = line + width + 2 * r;  // width: the vertical sums of one row
  // Horizontal pass. Every output accumulates its taps from 0 in ascending order.
  for (std::uint64_t y = 0; y < height; ++y) {
    const std::uint8_t* p = gray + y * width;
    for (std::uint64_t k = 0; k < width + 2 * r; ++k) {
      const std::uint64_t x = k < r ? 0 : std::min(k - r, width - 1);
      pad[k] = p[x];
    }
    double* h = scratch + y * width;
    std::fill(h, h + width, 0.0);
    for (std::uint64_t j = 0; j < taps; ++j) {
      const double wj = weights[j];
      const double* src = pad + j;
      for (std::uint64_t x = 0; x < width; ++x) h[x] += src[x] * wj;
    }
  }
  // Vertical pass and comparison.
  for (std::uint64_t y = 0; y < height; ++y) {
    std::fill(acc, acc + width, 0.0);
    for (std::uint64_t j = 0; j < taps; ++j) {
      const std::uint64_t k = y + j;  // row y - r + j, clamped
      const std::uint64_t row = k < r ? 0 : std::min(k - r, height - 1);
      const double wj = weights[j];
      const double* src = scratch + row * width;
      for (std::uint64_t x = 0; x < width; ++x) acc[x] += src[x] * wj;
    }
    const std::uint8_t* p = gray + y * width;
    std::uint8_t* o = out + y * width;
    for (std::uint64_t x = 0; x < width; ++x) {
      const double m = std::trunc(std::min(255.0, std::max(0.0, acc[x])));
      o[x] = static_cast<double>(p[x]) > m - offset ? 255 : 0;
    }
  }
}

std::expected<std::span<const std::uint8_t>, Error> AdaptiveThreshold::process(
    const sampling::ImageView& image, std::uint64_t block, double offset) {
  if (!valid_block(block) || !std::isfinite(offset)) return std::unexpected(Error::Parameters);
  const std::uint64_t w = image.width, h = image.height;
  std::uint64_t pixels = 0;
  if (__builtin_mul_overflow(w, h, &pixels) || pixels > max_pixels)
    return std::unexpected(Error::OutputShape);
  const std::uint64_t r = gaussian_radius(block);
  if (!buffer::resize(gray_, pixels) || !buffer::resize(scratch_, pixels) ||
      !buffer::resize(output_, pixels) || !buffer::resize(line_, gaussian_line_length(w, r)))
    return std::unexpected(Error::Allocation);
  if (weights_block_ != block) {
    weights_block_.reset();
    if (!gaussian_weights(block, weights_)) return std::unexpected(Error::Allocation);
    weights_block_ = block;
  }

  for (std::uint64_t y = 0; y < h; ++y) {
    const std::uint8_t* row = image.data + y * image.stride;
    std::uint8_t* g = gray_.data() + y * w;
    if (image.channels == 1) {
      std::memcpy(g, row, w);
      continue;
    }
    for (std::uint64_t x = 0; x < w; ++x, row += image.channels) g[x] = gray_of(row);
  }
  gaussian_threshold(gray_.data(), w, h, weights_, offset, scratch_.data(), line_.data(),
                     output_.data());
  return std::span<const std::uint8_t>(output_);
}

}  // namespace QUORVEL_NATIVE_NS::preprocess
