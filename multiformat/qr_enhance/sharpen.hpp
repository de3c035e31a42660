#pragma once
// A sharpened copy of a gray image for the second QR pass.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace barcode_multiformat::qr_enhance {

// 3 x gray - 2 x blur, clamped to 0..255, with the separable (1, 4, 6, 4, 1) blur and
// replicated edges. gray holds at least width * height bytes; a width or height of 0
// gives an empty image.
std::vector<std::uint8_t> sharpen(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height);

}  // namespace barcode_multiformat::qr_enhance
