#pragma once
// Reading and writing image files for the host tools: PNG (libpng), JPEG (libjpeg) and
// binary PGM/PPM (P5/P6).
#include <string>
#include <vector>

#include "testkit/image.hpp"

namespace quorvel::tools {

// Largest decoded image the tools accept, in bytes (width x height x channels).
inline constexpr std::size_t max_image_bytes = std::size_t{1} << 28;

// Reads a PNG, JPEG, PGM (P5) or PPM (P6) file, chosen by its signature. Gray files give 1
// channel, colour files 3 (PNG with alpha: 4). On failure returns false with a one-line
// message in error.
bool read_image(const std::string& path, testkit::Image& out, std::string& error);

// Decodes a JPEG file's bytes: baseline or progressive, gray (1 channel) or colour (3), turned
// as its EXIF orientation says. CMYK files, and files with damaged or missing entropy data
// (a truncated file), are refused with a message.
bool read_jpeg(const std::vector<unsigned char>& data, testkit::Image& out, std::string& error);

// Writes a 1-, 3- or 4-channel image as an 8-bit PNG.
bool write_png(const std::string& path, const testkit::Image& img, std::string& error);

// Writes a 1-channel image as a binary PGM (P5, 8-bit).
bool write_pgm(const std::string& path, const testkit::Image& img, std::string& error);

struct JpegWriteOptions {
  int quality = 90;           // 1..100
  bool progressive = false;
  int exif_orientation = 0;   // 1..8 writes an EXIF block with that orientation; 0 none
};

// Writes a 1- or 3-channel image as a JPEG file.
bool write_jpeg(const std::string& path, const testkit::Image& img, const JpegWriteOptions& options,
                std::string& error);

}  // namespace quorvel::tools
