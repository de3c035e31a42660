#pragma once
// The two base binarisations of the 2D readers (1 dark, 0 light).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace barcode_multiformat::qr_detect {

// local false: one Otsu threshold over every pixel of the image.
// local true: a pixel is dark when it lies more than 5 below the mean of the 33 x 33
// window around it, clipped at the image borders.
// gray holds at least width * height bytes; a width or height of 0 gives an empty image.
std::vector<std::uint8_t> binarize(std::span<const std::uint8_t> gray, std::size_t width,
                                   std::size_t height, bool local);
// The same into out (its contents replaced, its room reused).
void binarize_into(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height, bool local,
                   std::vector<std::uint8_t>& out);

}  // namespace barcode_multiformat::qr_detect
