#pragma once
// Applies the eight projective coefficients to a module point, in single precision.
#include "multiformat/qr_detect/transform.hpp"
#include "multiformat/records.hpp"

namespace barcode_multiformat::qr_detect {

inline PointF project(const Homography& h, float u, float v) {
  const float w = h[6] * u + h[7] * v + 1.0f;
  return {(h[0] * u + h[1] * v + h[2]) / w, (h[3] * u + h[4] * v + h[5]) / w};
}

}  // namespace barcode_multiformat::qr_detect
