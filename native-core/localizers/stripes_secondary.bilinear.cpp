#include "native-core/native.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "common/gray.hpp"
#include "common/numeric.hpp"
#include "native-core/localizers/stripes.hpp"
#include "native-core/localizers/stripes_steps.hpp"

// The secondary stripe detection: the detector's steps once more, on a bilinear gray plane of
// at most 640 pixels on the longer side. On a large image the nearest-pixel plane of the
// primary detection skips most source pixels; this plane averages them, so bars that alias
// there show here, at a coarser scale.
namespace QUORVEL_NATIVE_NS::stripes {

namespace {

namespace numeric = quorvel::numeric;

// Luminance of the pixel at byte offset `at` of a row: the byte, or (77 R + 150 G + 29 B) /
// 256 of the first three bytes (a fourth is ignored).
template <bool Gray>
inline double luma(const std::uint8_t* row, std::uint64_t at) {
  const std::uint8_t* p = row + at;
  if constexpr (Gray)
    return static_cast<double>(p[0]);
  else
    return quorvel::gray::to_real(p[0], p[1], p[2]);
}

inline double lerp(double a, double b, double t) { return a + t * (b - a); }

// One row of the plane between source rows top and bottom at vertical weight t, each value
// counted in the bank of its column. A loop per pixel kind, so none asks per sample.
template <bool Gray>
void fill_row(const std::uint8_t* top, const std::uint8_t* bottom, double t,
              std::span<const ColumnTap> taps, float* out,
              std::array<std::array<std::uint64_t, 256>, 4>& banks) {
  for (std::size_t j = 0; j < taps.size(); ++j) {
    const ColumnTap& tap = taps[j];
    const double upper = lerp(luma<Gray>(top, tap.left), luma<Gray>(top, tap.right), tap.weight);
    const double lower =
        lerp(luma<Gray>(bottom, tap.left), luma<Gray>(bottom, tap.right), tap.weight);
    const float value = static_cast<float>(lerp(upper, lower, t));
    out[j] = value;
    // A blend of values in 0..255 stays in 0..255, so truncation is the floor.
    ++banks[j % 4][std::min<std::size_t>(numeric::truncate_checked<std::size_t>(value), 255)];
  }
}

}  // namespace

std::vector<ColumnTap> secondary_axis_map(std::uint64_t width, std::uint64_t channels,
                                          std::uint64_t grid_width) {
  std::vector<ColumnTap> taps(grid_width);
  if (width == 0) return taps;
  const double w = static_cast<double>(width), gw = static_cast<double>(grid_width);
  for (std::uint64_t i = 0; i < grid_width; ++i) {
    const double x = std::clamp((w * (static_cast<double>(i) + 0.5)) / gw - 0.5, 0.0, w - 1.0);
    const std::uint64_t c = numeric::floor_saturate<std::uint64_t>(x);
    taps[i] = {c * channels, std::min(c + 1, width - 1) * channels, x - static_cast<double>(c)};
  }
  return taps;
}

void secondary_gray(const sampling::ImageView& image, std::uint64_t grid_width,
                    std::uint64_t grid_height, std::span<float> plane,
                    std::array<std::array<std::uint64_t, 256>, 4>& banks) {
  if (grid_width == 0 || grid_height == 0 || plane.size() / grid_width != grid_height ||
      plane.size() % grid_width != 0)
    return;
  const std::vector<ColumnTap> taps = secondary_axis_map(image.width, image.channels, grid_width);
  const double h = static_cast<double>(image.height), gh = static_cast<double>(grid_height);
  for (std::uint64_t i = 0; i < grid_height; ++i) {
    const double y = std::clamp(((static_cast<double>(i) + 0.5) * h) / gh - 0.5, 0.0, h - 1.0);
    const std::uint64_t r0 = numeric::floor_saturate<std::uint64_t>(y);
    const std::uint64_t r1 = std::min(r0 + 1, image.height - 1);
    const double t = y - static_cast<double>(r0);
    // Within the view's footprint for every row and tap (the view's own rule).
    const std::uint8_t* top = image.data + r0 * image.stride;
    const std::uint8_t* bottom = image.data + r1 * image.stride;
    float* out = plane.data() + i * grid_width;
    if (image.channels == 1)
      fill_row<true>(top, bottom, t, taps, out, banks);
    else
      fill_row<false>(top, bottom, t, taps, out, banks);
  }
}

std::expected<Result, sampling::Error> detect_secondary(const sampling::ImageView& image) {
  if (image.width < 3 || image.height < 3) return std::unexpected(sampling::Error::Dimensions);
  steps::Reduced reduced = steps::reduced_size(image, secondary_side);
  secondary_gray(image, reduced.dw, reduced.dh,
                 std::span<float>(reduced.values.data(), reduced.values.size), reduced.banks);
  return steps::detect_reduced(image, reduced, steps::Gradient::always_double);
}

}  // namespace QUORVEL_NATIVE_NS::stripes
