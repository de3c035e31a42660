#include "multiformat/qr_detect/transform.hpp"

#include <cmath>
#include <limits>

#include "common/numeric.hpp"
#include "common/pixel.hpp"

namespace barcode_multiformat::qr_detect {

std::optional<Homography> homography(const std::array<PointF, 4>& from, const std::array<PointF, 4>& to) {
  float a[8][9];
  for (std::size_t i = 0; i < 4; ++i) {
    const float u = from[i].x, v = from[i].y, x = to[i].x, y = to[i].y;
    float* r0 = a[2 * i];
    float* r1 = a[2 * i + 1];
    r0[0] = u, r0[1] = v, r0[2] = 1.0f, r0[3] = 0.0f, r0[4] = 0.0f, r0[5] = 0.0f;
    r0[6] = -x * u, r0[7] = -x * v, r0[8] = x;
    r1[0] = 0.0f, r1[1] = 0.0f, r1[2] = 0.0f, r1[3] = u, r1[4] = v, r1[5] = 1.0f;
    r1[6] = -y * u, r1[7] = -y * v, r1[8] = y;
  }
  for (std::size_t k = 0; k < 8; ++k) {
    // Partial pivoting; among equal magnitudes the last row wins.
    std::size_t pivot_row = k;
    float best = std::fabs(a[k][k]);
    for (std::size_t r = k + 1; r < 8; ++r) {
      const float value = std::fabs(a[r][k]);
      if (value >= best) {
        best = value;
        pivot_row = r;
      }
    }
    // Also rejects NaN pivots, which would otherwise spread through every coefficient.
    if (!(best >= 1e-7f)) return std::nullopt;
    if (pivot_row != k) {
      for (std::size_t j = 0; j < 9; ++j) std::swap(a[k][j], a[pivot_row][j]);
    }
    const float pivot = a[k][k];
    for (std::size_t j = k; j < 9; ++j) a[k][j] /= pivot;
    for (std::size_t r = 0; r < 8; ++r) {
      if (r == k) continue;
      const float f = a[r][k];
      for (std::size_t j = k; j < 9; ++j) a[r][j] -= f * a[k][j];
    }
  }
  Homography h;
  for (std::size_t i = 0; i < 8; ++i) h[i] = a[i][8];
  return h;
}

std::optional<std::vector<std::uint8_t>> sample(std::span<const std::uint8_t> image, std::size_t width,
                                                std::size_t height, std::size_t n, float offset,
                                                const Homography& coefficients) {
  constexpr std::size_t max = std::numeric_limits<std::size_t>::max();
  if (width != 0 && height > max / width) return std::nullopt;
  if (image.size() < width * height) return std::nullopt;
  if (n != 0 && n > max / n) return std::nullopt;
  std::vector<std::uint8_t> grid;
  grid.reserve(n * n);
  // 64-bit counters: n comes from the caller and is not bounded by 32 bits.
  for (std::size_t r = 0; r < n; ++r) {
    const float v = static_cast<float>(r) + 0.5f + offset;
    for (std::size_t c = 0; c < n; ++c) {
      const float u = static_cast<float>(c) + 0.5f + offset;
      const PointF p = project(coefficients, u, v);
      const std::int64_t x = quorvel::numeric::floor_saturate<std::int64_t>(p.x);
      const std::int64_t y = quorvel::numeric::floor_saturate<std::int64_t>(p.y);
      if (x < 0 || y < 0 || static_cast<std::uint64_t>(x) >= width || static_cast<std::uint64_t>(y) >= height) {
        return std::nullopt;
      }
      grid.push_back(image[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)]);
    }
  }
  return grid;
}

bool image_fits(std::span<const std::uint8_t> image, std::size_t width, std::size_t height) {
  return width != 0 && height != 0 && height <= std::numeric_limits<std::size_t>::max() / width &&
         image.size() >= width * height;
}

qr::Module module_at(std::span<const std::uint8_t> image, std::size_t width, std::size_t height, PointF p) {
  const auto at = quorvel::pixel::pixel_index(p.x, p.y, width, height);
  if (!at) return qr::Module::outside;
  return image[*at] != 0 ? qr::Module::dark : qr::Module::light;
}

}  // namespace barcode_multiformat::qr_detect
