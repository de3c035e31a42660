#pragma once
// Reading and writing image files for the host tools: PNG (libpng), JPEG (libjpeg) and
// binary PGM/PPM (P5/P6).
#include <string>
#include <vector>

#include "testkit/image.hpp"

namespace quorvel::tools {

// Largest decoded image the tools accept, in bytes (width x height x channels).
inline constexpr std::size_t max_image_bytes = std::size_t{1} << 28;

// No limit on the pixels beyond max_image_bytes.
inline constexpr std::size_t any_pixels = max_image_bytes;

// The images a caller takes, checked from a file's header before anything is decoded or
// allocated for the image: at most max_pixels pixels (width x height), and no side under
// min_side pixels (the scan calls take 3 x 3 and more).
struct ImageLimits {
  std::size_t max_pixels = any_pixels;
  std::size_t min_side = 1;
};

// Reads a PNG, JPEG, PGM (P5) or PPM (P6) file, chosen by its signature. Gray files give 1
// channel, colour files 3; the transparent pixels of a PNG are put on white, in every colour
// type. A PNG's chunks other than the image data, its palette, transparency and colour space
// are skipped unread (its text, however much it inflates to, takes no memory). On failure
// returns false with a one-line message in error: the system's reason when the file cannot
// be opened or read ("No such file or directory"), "out of memory" when the image cannot be
// allocated, the limit for an image outside the limits (refused from its header).
bool read_image(const std::string& path, testkit::Image& out, std::string& error,
                const ImageLimits& limits);
// The same, with no limit but max_pixels.
bool read_image(const std::string& path, testkit::Image& out, std::string& error,
                std::size_t max_pixels = any_pixels);

// Decodes a JPEG file's bytes: baseline or progressive, gray (1 channel) or colour (3), turned
// as its EXIF orientation says. CMYK files, and files with damaged or missing entropy data
// (a truncated file), are refused with a message; so is, from its header, an image outside
// the limits (with only max_pixels, of more than that many pixels).
bool read_jpeg(const std::vector<unsigned char>& data, testkit::Image& out, std::string& error,
               const ImageLimits& limits);
bool read_jpeg(const std::vector<unsigned char>& data, testkit::Image& out, std::string& error,
               std::size_t max_pixels = any_pixels);

// The header check of every format: false when a width x height image of that many channels
// fits, else true with the reason ("<kind> image is empty or too large", a side under
// min_side, or over max_pixels) in message, NUL-terminated within capacity. It writes only
// into the caller's buffer, so the JPEG decoder's frame, which libjpeg may jump out of, holds
// nothing to destroy.
bool size_refused(const char* kind, std::size_t width, std::size_t height, std::size_t channels,
                  const ImageLimits& limits, char* message, std::size_t capacity);
bool size_refused(const char* kind, std::size_t width, std::size_t height, std::size_t channels,
                  std::size_t max_pixels, char* message, std::size_t capacity);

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
