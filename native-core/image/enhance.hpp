#pragma once
// Doubling an image in both directions with bilinear interpolation, then sharpening it with
// an unsharp mask.
#include "native-core/native.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "native-core/image/sampling.hpp"

namespace QUORVEL_NATIVE_NS::enhance {

class UpscaleSharpen {
 public:
  // (2 width) x (2 height) pixels of the view's channel count, interleaved, rows back to
  // back; valid until the next call. OutputShape above max_pixels output pixels,
  // Allocation when a buffer cannot grow.
  std::expected<std::span<const std::uint8_t>, sampling::Error> process(
      const sampling::ImageView& image);

  static constexpr std::uint64_t max_pixels = 2'000'000;

  std::span<const std::uint8_t> output() const { return output_; }

  // The unsharp mask's blur: 19 taps of a Gaussian with sigma 3, normalised.
  static const std::array<double, 19>& blur_weights();

 private:
  // A column's source byte offsets and weight of the second.
  struct Column {
    std::uint64_t a, b;
    double f;
  };
  std::vector<std::uint8_t> upscaled_;
  std::vector<Column> columns_;
  std::vector<double> scratch_;
  std::vector<std::uint8_t> output_;
  std::vector<double> line_;
};

}  // namespace QUORVEL_NATIVE_NS::enhance
