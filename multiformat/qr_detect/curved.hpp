#pragma once
// Reading a bent QR symbol: the drift of a finder-triple transform between the finders is
// modelled as a bend of one module axis, found through the timing patterns.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "multiformat/qr/payload.hpp"
#include "multiformat/qr_detect/transform.hpp"

namespace barcode_multiformat::qr_detect::curved {

std::optional<qr::Payload> recover(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                                   std::size_t side, const Homography& transform);

}  // namespace barcode_multiformat::qr_detect::curved
