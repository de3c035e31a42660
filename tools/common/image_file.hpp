#pragma once
// Reading and writing image files for the host tools: PNG (libpng) and binary PGM/PPM (P5/P6).
#include <string>

#include "testkit/image.hpp"

namespace quorvel::tools {

// Largest decoded image the tools accept, in bytes (width x height x channels).
inline constexpr std::size_t max_image_bytes = std::size_t{1} << 28;

// Reads a PNG, PGM (P5) or PPM (P6) file, chosen by its signature. Gray files give 1 channel,
// colour files 3 (PNG with alpha: 4). On failure returns false with a message in error.
bool read_image(const std::string& path, testkit::Image& out, std::string& error);

// Writes a 1-, 3- or 4-channel image as an 8-bit PNG.
bool write_png(const std::string& path, const testkit::Image& img, std::string& error);

}  // namespace quorvel::tools
