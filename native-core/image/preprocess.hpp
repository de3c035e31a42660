#pragma once
// Gaussian adaptive threshold: a pixel is light (255) when it is brighter than its
// Gaussian-weighted neighbourhood mean less an offset, else dark (0).
#include "native-core/native.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "native-core/image/sampling.hpp"

namespace QUORVEL_NATIVE_NS::preprocess {

// Window sizes accepted by the adaptive thresholds: odd, 3 ... 101.
inline constexpr std::uint64_t min_block = 3;
inline constexpr std::uint64_t max_block = 101;
// Largest image the adaptive thresholds work on.
inline constexpr std::uint64_t max_pixels = 8'000'000;

bool valid_block(std::uint64_t block);

// Gray value of a colour pixel for the crop threshold:
// trunc(clamp((0.299 b0 + 0.587 b1) + 0.114 b2, 0, 255)) from its first three bytes.
std::uint8_t gray_of(const std::uint8_t* pixel);

// Radius of the Gaussian window of a block size: max(1, ceil(3 sigma)) with
// sigma = ((block - 1) / 2 - 1) * 0.3 + 0.8; the window has 2 r + 1 taps, in general wider
// than the block.
std::uint64_t gaussian_radius(std::uint64_t block);
double gaussian_sigma(std::uint64_t block);

// The 2 r + 1 normalised weights of the block's window, into weights (resized; false when
// it cannot grow).
bool gaussian_weights(std::uint64_t block, std::vector<double>& weights);

// The Gaussian threshold works in blocks whose size does not grow with the image: blocks of
// gaussian_block samples of a row, or on images narrower than gaussian_narrow, groups of
// gaussian_group rows.
inline constexpr std::uint64_t gaussian_block = 1024;
inline constexpr std::uint64_t gaussian_narrow = 32;
inline constexpr std::uint64_t gaussian_group = 256;

// Doubles of line space gaussian_threshold needs for an image of this width.
std::uint64_t gaussian_line_length(std::uint64_t width, std::uint64_t radius);

// Doubles of the table of a row's horizontal sums by its grays that gaussian_threshold can
// look them up in on an image one or two pixels wide (256 or 2 x 256 x 256), 0 if wider.
std::uint64_t gaussian_row_table_length(std::uint64_t width);

// Thresholds width x height gray bytes against their separable Gaussian blur (edge pixels
// replicated, blurred value clamped to 0 ... 255 and truncated): out = 255 where
// p > m - offset, else 0. scratch holds width x height doubles, line
// gaussian_line_length(width, radius) doubles. Every blurred value is summed over its taps in
// one order whatever the image's shape, at a cost that grows with the pixels alone.
// row_table, when given, holds gaussian_row_table_length(width) doubles.
void gaussian_threshold(const std::uint8_t* gray, std::uint64_t width, std::uint64_t height,
                        std::span<const double> weights, double offset, double* scratch,
                        double* line, std::uint8_t* out, double* row_table = nullptr);

// The crop stage's threshold: converts the view to gray (BT.601 products for colour) and
// thresholds it; keeps the window of the last block size.
class AdaptiveThreshold {
 public:
  // width x height bytes of 255 or 0, valid until the next call. Parameters for an even
  // block, one outside 3 ... 101 or an offset that is not finite; OutputShape above
  // max_pixels; Allocation when a buffer cannot grow.
  std::expected<std::span<const std::uint8_t>, sampling::Error> process(
      const sampling::ImageView& image, std::uint64_t block, double offset);

  std::span<const std::uint8_t> output() const { return output_; }

 private:
  std::vector<std::uint8_t> gray_;
  std::vector<double> scratch_;
  std::vector<double> line_;
  std::vector<std::uint8_t> output_;
  std::vector<double> weights_;
  std::optional<std::uint64_t> weights_block_;
};

}  // namespace QUORVEL_NATIVE_NS::preprocess
