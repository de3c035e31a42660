#pragma once
// Reading a bent QR symbol: the drift of a finder-triple transform between the finders is
// modelled as a bend of one module axis, found through the timing patterns.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "multiformat/qr/format.hpp"
#include "multiformat/qr/payload.hpp"
#include "multiformat/qr_detect/transform.hpp"

namespace barcode_multiformat::qr_detect::curved {

// Bend hypotheses decoded per call at most.
inline constexpr std::size_t max_hypotheses = 6;

// One bend: axis 0 moves rows vertically by a tent of the column, axis 1 moves columns
// horizontally by a tent of the row; amplitude in modules, peak in (0, 1).
struct Bend {
  std::size_t agreement = 0;
  int axis = 0;
  float amplitude = 0.0f;
  float peak = 0.5f;
};

// The tent of peak p at t: 0 at 0 and 1, 1 at p, linear beyond.
float tent(float t, float peak);

// The module at (column + 0.5, row + 0.5) of an n x n symbol, bent and mapped through the
// transform; outside when the point is not finite or leaves the image.
qr::Module bent_point(std::span<const std::uint8_t> image, std::size_t width, std::size_t height, std::size_t n,
                      const Homography& transform, const Bend& bend, std::size_t column, std::size_t row);

// The kept bend hypotheses in the order they are tried (best timing agreement first).
std::vector<Bend> hypotheses(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                             std::size_t n, const Homography& transform);

std::optional<qr::Payload> recover(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                                   std::size_t side, const Homography& transform);

}  // namespace barcode_multiformat::qr_detect::curved
