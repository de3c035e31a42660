/*
 * Reads a symbol whose transform fits at the finders but drifts between them, by adding a
 * tent-shaped shift to one module coordinate before projecting it. Trial bends are scored on the
 * timing row or column and sorted by agreement. The recovery then takes the best few, tests the
 * header through the bent sampler, fills the grid and decodes it as read and transposed, returning
 * the first payload obtained.
 */
#include "multiformat/qr_detect/curved.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/numeric.hpp"
#include "multiformat/qr/matrix.hpp"
#include "multiformat/qr_detect/detect.hpp"

namespace barcode_multiformat::qr_detect::curved {

namespace {

// The pixel under the module point (u, v), floored; outside when not finite or off the image.
qr::Module read(std::span<const std::uint8_t> image, std::size_t width, std::size_t height, const Homography& t,
                float u, float v) {
  return module_at(image, width, height, project(t, u, v));
}

// The bent module point of (u, v).
PointF bend_point(const Bend& bend, std::size_t n, float u, float v) {
  // Scaled so that 0 and 1 fall on the finder centres at 3.5 and n - 3.5, where the tent is zero
  // and the transform stays as it was. For n = 25, u = 12.5, peak 0.5 and amplitude 2, the tent is
  // taken at 9 / 18 = 0.5 and v moves by 2 modules.
  const float span = static_cast<float>(n) - 7.0f;
  if (bend.axis == 0) return {u, v + bend.amplitude * tent((u - 3.5f) / span, bend.peak)};
  return {u + bend.amplitude * tent((v - 3.5f) / span, bend.peak), v};
}

// Timing modules 8 .. n - 9 of row 6 (axis 0) or column 6 (axis 1) that read as the
// alternating pattern, along the line bent by amplitude.
std::size_t timing_agreement(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                             std::size_t n, const Homography& t, int axis, float amplitude, float peak) {
  std::size_t agree = 0;
  const float span = static_cast<float>(n) - 7.0f;
  // m + 9 <= n avoids the unsigned wrap that n - 9 would have for a small n.
  for (std::size_t m = 8; m + 9 <= n; ++m) {
    const float along = static_cast<float>(m) + 0.5f;
    const float shift = amplitude == 0.0f ? 0.0f : amplitude * tent((along - 3.5f) / span, peak);
    const qr::Module module =
        axis == 0 ? read(image, width, height, t, along, 6.5f + shift) : read(image, width, height, t, 6.5f + shift, along);
    // A module off the image adds no agreement, whichever colour was due.
    if (module == qr::Module::outside) continue;
    if ((module == qr::Module::dark) == (m % 2 == 0)) ++agree;
  }
  return agree;
}

}  // namespace

// Peak must lie strictly between 0 and 1, or a division by zero follows. Beyond the ends the value
// is negative, so the outer modules shift the opposite way: tent(-0.1, 0.5) is -0.2.
float tent(float t, float peak) { return t < peak ? t / peak : (1.0f - t) / (1.0f - peak); }

qr::Module bent_point(std::span<const std::uint8_t> image, std::size_t width, std::size_t height, std::size_t n,
                      const Homography& transform, const Bend& bend, std::size_t column, std::size_t row) {
  const PointF p = bend_point(bend, n, static_cast<float>(column) + 0.5f, static_cast<float>(row) + 0.5f);
  return read(image, width, height, transform, p.x, p.y);
}

std::vector<Bend> hypotheses(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                             std::size_t n, const Homography& transform) {
  std::vector<Bend> kept;
  if (n <= 24 || !image_fits(image, width, height)) return kept;
  const std::size_t timing = n - 16;
  constexpr float peaks[3] = {0.35f, 0.5f, 0.65f};
  // Amplitudes run in half-module steps: n = 25 gives reach 8, so -4 to 4 modules.
  const long reach = static_cast<long>(n / 3);
  for (int axis = 0; axis < 2; ++axis) {
    const std::size_t straight = timing_agreement(image, width, height, n, transform, axis, 0.0f, 0.5f);
    // An axis whose straight line already agrees at 90 percent is not bent. For n = 25 there are 9
    // timing modules, so only a full 9 skips it.
    if (10 * straight >= 9 * timing) continue;
    for (const float peak : peaks) {
      for (long r = -reach; r <= reach; ++r) {
        if (r == 0) continue;
        const float amplitude = static_cast<float>(r) * 0.5f;
        const std::size_t s = timing_agreement(image, width, height, n, transform, axis, amplitude, peak);
        // The bend must beat the straight line by two modules and reach 85 percent; with 9 modules
        // that means at least 8.
        if (s >= straight + 2 && 100 * s >= 85 * timing) kept.push_back({s, axis, amplitude, peak});
      }
    }
  }
  // Equal agreement prefers the gentler bend; remaining ties keep the search order, axis 0 first.
  std::stable_sort(kept.begin(), kept.end(), [](const Bend& a, const Bend& b) {
    if (a.agreement != b.agreement) return a.agreement > b.agreement;
    return std::fabs(a.amplitude) < std::fabs(b.amplitude);
  });
  return kept;
}

std::optional<qr::Payload> recover(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                                   std::size_t side, const Homography& transform) {
  // Larger than any QR symbol (177 modules) cannot be one; also keeps n x n in range.
  if (side <= 24 || side > 177 || !image_fits(image, width, height)) return std::nullopt;
  const std::size_t n = side;
  const std::vector<Bend> bends = hypotheses(image, width, height, n, transform);
  std::vector<std::uint8_t> grid(n * n);
  // A bend that fails the header test still uses up one of the max_hypotheses places.
  for (std::size_t i = 0; i < bends.size() && i < max_hypotheses; ++i) {
    const Bend& bend = bends[i];
    auto sampler = [&](std::size_t x, std::size_t y) {
      return bent_point(image, width, height, n, transform, bend, x, y);
    };
    if (!qr::plausible_image_header(n, sampler)) continue;
    for (std::size_t r = 0; r < n; ++r)
      for (std::size_t c = 0; c < n; ++c) {
        const qr::Module module = bent_point(image, width, height, n, transform, bend, c, r);
        // A single cell off the image ends the whole call, without trying the remaining bends.
        if (module == qr::Module::outside) return std::nullopt;
        grid[r * n + c] = module == qr::Module::dark ? 1 : 0;
      }
    if (auto payload = qr::decode_matrix(grid, n)) return payload;
    // A mirrored symbol has its rows and columns swapped, so the transposed grid gets a second
    // attempt.
    if (auto payload = qr::decode_matrix(transposed(grid, n), n)) return payload;
  }
  return std::nullopt;
}

}  // namespace barcode_multiformat::qr_detect::curved
