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

namespace {

// out[i] = the sum over the taps j of pad[i + j stride] weights[j], accumulated from 0 in
// ascending j: the one order every output of the Gaussian is summed in, so that the way the
// image is cut into lines and blocks never changes a result.
void convolve(const double* pad, std::uint64_t n, std::span<const double> weights, std::uint64_t stride,
              double* out) {
  std::fill(out, out + n, 0.0);
  for (std::uint64_t j = 0; j < weights.size(); ++j) {
    const double wj = weights[j];
    const double* src = pad + j * stride;
    for (std::uint64_t i = 0; i < n; ++i) out[i] += src[i] * wj;
  }
}

std::uint64_t clamped(std::uint64_t k, std::uint64_t r, std::uint64_t size) {
  return k < r ? 0 : std::min(k - r, size - 1);
}

// Where a narrow image's sums start in the line, past the padded samples before them: half a
// 2 KiB stride off it. Right after the samples, a group's sums could lie a multiple of 4 KiB
// from the taps read while they are stored, so that every other tap's loads would wait on
// stores they only look like.
std::uint64_t narrow_sums_at(std::uint64_t padded) { return (padded + 255) / 256 * 256 + 128; }

}  // namespace

std::uint64_t gaussian_line_length(std::uint64_t width, std::uint64_t radius) {
  // Wide images: a padded block of a row and its outputs. Narrow ones: a group of rows'
  // columns and their outputs; a padded group of rows of the first pass and the sums of the
  // second.
  const std::uint64_t wide = 2 * gaussian_block + 2 * radius;
  if (width >= gaussian_narrow) return wide;
  return std::max({wide, narrow_sums_at(width * gaussian_group) + width * gaussian_group,
                   narrow_sums_at((gaussian_group + 2 * radius) * width) + gaussian_group * width});
}

std::uint64_t gaussian_row_table_length(std::uint64_t width) {
  return width == 1 ? 256 : width == 2 ? 2 * 256 * 256 : 0;
}

void gaussian_threshold(const std::uint8_t* gray, std::uint64_t width, std::uint64_t height,
                        std::span<const double> weights, double offset, double* scratch,
                        double* line, std::uint8_t* out, double* row_table) {
  const std::uint64_t taps = weights.size(), r = taps / 2;
  const auto compare = [&](const double* acc, std::uint64_t at, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) {
      const double m = std::trunc(std::min(255.0, std::max(0.0, acc[i])));
      out[at + i] = static_cast<double>(gray[at + i]) > m - offset ? 255 : 0;
    }
  };
  if (width >= gaussian_narrow) {
    // Horizontal pass, a block of a row at a time with its replicated edges.
    double* pad = line;                        // block + 2 r
    double* acc = line + gaussian_block + 2 * r;  // block
    for (std::uint64_t y = 0; y < height; ++y) {
      const std::uint8_t* p = gray + y * width;
      for (std::uint64_t x0 = 0; x0 < width; x0 += gaussian_block) {
        const std::uint64_t n = std::min(gaussian_block, width - x0);
        for (std::uint64_t k = 0; k < n + 2 * r; ++k) pad[k] = p[clamped(x0 + k, r, width)];
        convolve(pad, n, weights, 1, scratch + y * width + x0);
      }
    }
    // Vertical pass and comparison, a block of columns at a time.
    for (std::uint64_t y = 0; y < height; ++y)
      for (std::uint64_t x0 = 0; x0 < width; x0 += gaussian_block) {
        const std::uint64_t n = std::min(gaussian_block, width - x0);
        std::fill(acc, acc + n, 0.0);
        for (std::uint64_t j = 0; j < taps; ++j) {
          const double wj = weights[j];
          const double* src = scratch + clamped(y + j, r, height) * width + x0;
          for (std::uint64_t i = 0; i < n; ++i) acc[i] += src[i] * wj;
        }
        compare(acc, y * width + x0, n);
      }
    return;
  }
  // A narrow image: its rows are too short to carry the taps, so the passes run across
  // groups of rows instead. Horizontal: a group's columns stored one after the other, each
  // tap of an output reading the column its clamped position falls on. The replicated edge
  // samples are never copied out: on a row of a few pixels they would be most of the taps.
  double* columns = line;
  double* acc = line + narrow_sums_at(width * gaussian_group);
  if (row_table != nullptr && gaussian_row_table_length(width) != 0) {
    // One or two pixels across, a row's horizontal sums depend on its one or two grays
    // alone: they are summed once for every gray or pair of grays, over the taps in their
    // order (the leading taps on the first pixel, the rest on the last), and looked up.
    const std::uint64_t seconds = width == 1 ? 1 : 256;
    for (std::uint64_t x = 0; x < width; ++x) {
      std::uint64_t on_first = 0;
      while (on_first < taps && clamped(x + on_first, r, width) == 0) ++on_first;
      for (std::uint64_t v0 = 0; v0 < 256; ++v0) {
        double head = 0.0;
        for (std::uint64_t j = 0; j < on_first; ++j) head += static_cast<double>(v0) * weights[j];
        double* sums = row_table + (x * 256 + v0) * seconds;
        std::fill(sums, sums + seconds, head);
        for (std::uint64_t j = on_first; j < taps; ++j)
          for (std::uint64_t v1 = 0; v1 < seconds; ++v1) sums[v1] += static_cast<double>(v1) * weights[j];
      }
    }
    if (width == 1)
      for (std::uint64_t y = 0; y < height; ++y) scratch[y] = row_table[gray[y]];
    else
      for (std::uint64_t y = 0; y < height; ++y) {
        const std::uint64_t pair = std::uint64_t{gray[2 * y]} * 256 + gray[2 * y + 1];
        scratch[2 * y] = row_table[pair];
        scratch[2 * y + 1] = row_table[256 * 256 + pair];
      }
  } else {
    for (std::uint64_t y0 = 0; y0 < height; y0 += gaussian_group) {
      const std::uint64_t g = std::min(gaussian_group, height - y0);
      for (std::uint64_t x = 0; x < width; ++x)
        for (std::uint64_t i = 0; i < g; ++i) columns[x * g + i] = gray[(y0 + i) * width + x];
      std::fill(acc, acc + width * g, 0.0);
      for (std::uint64_t j = 0; j < taps; ++j) {
        const double wj = weights[j];
        for (std::uint64_t x = 0; x < width; ++x) {
          const double* src = columns + clamped(x + j, r, width) * g;
          double* sums = acc + x * g;
          for (std::uint64_t i = 0; i < g; ++i) sums[i] += src[i] * wj;
        }
      }
      for (std::uint64_t i = 0; i < g; ++i)
        for (std::uint64_t x = 0; x < width; ++x) scratch[(y0 + i) * width + x] = acc[x * g + i];
    }
  }
  double* pad = line;
  // Vertical: a group of rows of the first pass with the rows around it, in order; every tap
  // one row further down.
  acc = line + narrow_sums_at((gaussian_group + 2 * r) * width);
  for (std::uint64_t y0 = 0; y0 < height; y0 += gaussian_group) {
    const std::uint64_t g = std::min(gaussian_group, height - y0);
    for (std::uint64_t k = 0; k < g + 2 * r; ++k)
      std::copy_n(scratch + clamped(y0 + k, r, height) * width, width, pad + k * width);
    convolve(pad, g * width, weights, width, acc);
    compare(acc, y0 * width, g * width);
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
