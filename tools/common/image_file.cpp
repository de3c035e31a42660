#include "tools/common/image_file.hpp"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace quorvel::tools {

namespace {

bool read_png(const std::string& path, testkit::Image& out, std::string& error, std::size_t max_pixels) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    error = std::string("not a readable PNG: ") + image.message;
    return false;
  }
  std::uint32_t channels = 1;
  if (image.format & PNG_FORMAT_FLAG_COLOR) {
    channels = (image.format & PNG_FORMAT_FLAG_ALPHA) ? 4 : 3;
    image.format = channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  } else {
    image.format = PNG_FORMAT_GRAY;  // gray with alpha is composed onto white below
  }
  if (char refusal[160];
      size_refused("PNG", image.width, image.height, channels, max_pixels, refusal, sizeof refusal)) {
    png_image_free(&image);
    error = refusal;
    return false;
  }
  out = testkit::Image{};
  out.width = image.width;
  out.height = image.height;
  out.channels = channels;
  out.stride = std::size_t{image.width} * channels;
  out.pixels.resize(out.stride * out.height);
  const png_color white{255, 255, 255};
  if (!png_image_finish_read(&image, &white, out.pixels.data(), static_cast<png_int_32>(out.stride),
                             nullptr)) {
    error = std::string("PNG decoding failed: ") + image.message;
    png_image_free(&image);
    return false;
  }
  out.quad = {testkit::PointD{0, 0}, {double(out.width), 0}, {double(out.width), double(out.height)},
              {0, double(out.height)}};
  return true;
}

// Skips whitespace and '#' comments of a PNM header; reads one unsigned decimal number.
bool pnm_number(const std::vector<unsigned char>& d, std::size_t& pos, std::size_t& value) {
  for (;;) {
    while (pos < d.size() && std::strchr(" \t\r\n\v\f", d[pos]) && d[pos] != 0) ++pos;
    if (pos < d.size() && d[pos] == '#') {
      while (pos < d.size() && d[pos] != '\n' && d[pos] != '\r') ++pos;
      continue;
    }
    break;
  }
  if (pos >= d.size() || d[pos] < '0' || d[pos] > '9') return false;
  value = 0;
  while (pos < d.size() && d[pos] >= '0' && d[pos] <= '9') {
    value = value * 10 + (d[pos] - '0');
    if (value > 1000000000) return false;
    ++pos;
  }
  return true;
}

bool read_pnm(const std::vector<unsigned char>& d, testkit::Image& out, std::string& error,
              std::size_t max_pixels) {
  const std::uint32_t channels = d[1] == '5' ? 1 : 3;
  std::size_t pos = 2, w = 0, h = 0, maxval = 0;
  if (!pnm_number(d, pos, w) || !pnm_number(d, pos, h) || !pnm_number(d, pos, maxval)) {
    error = "malformed PGM/PPM header";
    return false;
  }
  // Exactly one whitespace byte separates the header from the samples.
  if (pos >= d.size() || !std::strchr(" \t\r\n\v\f", d[pos]) || d[pos] == 0) {
    error = "malformed PGM/PPM header";
    return false;
  }
  ++pos;
  if (char refusal[160]; size_refused("PGM/PPM", w, h, channels, max_pixels, refusal, sizeof refusal)) {
    error = refusal;
    return false;
  }
  if (maxval == 0 || maxval > 65535) {
    error = "PGM/PPM maximum value must be 1..65535";
    return false;
  }
  const std::size_t bytes_per_sample = maxval > 255 ? 2 : 1;
  const std::size_t samples = w * h * channels;
  if (d.size() - pos < samples * bytes_per_sample) {
    error = "PGM/PPM file is truncated";
    return false;
  }
  out = testkit::Image{};
  out.width = w;
  out.height = h;
  out.channels = channels;
  out.stride = w * channels;
  out.pixels.resize(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    std::size_t v = bytes_per_sample == 2 ? (std::size_t{d[pos + 2 * i]} << 8 | d[pos + 2 * i + 1]) : d[pos + i];
    if (v > maxval) v = maxval;
    out.pixels[i] = static_cast<std::uint8_t>((v * 255 + maxval / 2) / maxval);
  }
  out.quad = {testkit::PointD{0, 0}, {double(w), 0}, {double(w), double(h)}, {0, double(h)}};
  return true;
}

}  // namespace

bool size_refused(const char* kind, std::size_t width, std::size_t height, std::size_t channels,
                  std::size_t max_pixels, char* message, std::size_t capacity) {
  // Each side is checked alone first, so that the products below cannot overflow.
  if (width == 0 || height == 0 || channels == 0 || width > max_image_bytes || height > max_image_bytes ||
      width * height > max_image_bytes / channels) {
    std::snprintf(message, capacity, "%s image is empty or too large", kind);
    return true;
  }
  if (width * height > max_pixels) {
    std::snprintf(message, capacity, "%s image of %zu x %zu pixels is over the limit of %zu pixels", kind, width,
                  height, max_pixels);
    return true;
  }
  return false;
}

bool read_image(const std::string& path, testkit::Image& out, std::string& error, std::size_t max_pixels) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    error = "cannot open file";
    return false;
  }
  unsigned char magic[8] = {};
  f.read(reinterpret_cast<char*>(magic), sizeof magic);
  const std::streamsize got = f.gcount();
  if (got >= 8 && png_sig_cmp(magic, 0, 8) == 0) {
    f.close();
    return read_png(path, out, error, max_pixels);
  }
  const bool pnm = got >= 2 && magic[0] == 'P' && (magic[1] == '5' || magic[1] == '6');
  const bool jpeg = got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF;
  if (!pnm && !jpeg) {
    error = "unsupported file type (expected PNG, JPEG, binary PGM or binary PPM)";
    return false;
  }
  // Both are decoded from memory: the whole file, within what a decoded image may take.
  f.clear();
  f.seekg(0, std::ios::end);
  const std::streamoff size = f.tellg();
  if (size < 0 || static_cast<std::uint64_t>(size) > 2 * max_image_bytes + 4096) {
    error = "file too large";
    return false;
  }
  f.seekg(0);
  std::vector<unsigned char> data(static_cast<std::size_t>(size));
  f.read(reinterpret_cast<char*>(data.data()), size);
  if (f.gcount() != size) {
    error = "read error";
    return false;
  }
  return pnm ? read_pnm(data, out, error, max_pixels) : read_jpeg(data, out, error, max_pixels);
}

bool write_png(const std::string& path, const testkit::Image& img, std::string& error) {
  if (img.width == 0 || img.height == 0 || (img.channels != 1 && img.channels != 3 && img.channels != 4) ||
      img.stride < img.width * img.channels || img.pixels.size() < img.stride * img.height) {
    error = "invalid image";
    return false;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(img.width);
  image.height = static_cast<png_uint_32>(img.height);
  image.format = img.channels == 1 ? PNG_FORMAT_GRAY : img.channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, path.c_str(), 0, img.pixels.data(),
                               static_cast<png_int_32>(img.stride), nullptr)) {
    error = std::string("PNG writing failed: ") + image.message;
    png_image_free(&image);
    return false;
  }
  return true;
}

bool write_pgm(const std::string& path, const testkit::Image& img, std::string& error) {
  if (img.width == 0 || img.height == 0 || img.channels != 1 || img.stride < img.width ||
      img.pixels.size() < img.stride * img.height) {
    error = "invalid image for PGM";
    return false;
  }
  std::ofstream f(path, std::ios::binary);
  f << "P5\n" << img.width << ' ' << img.height << "\n255\n";
  for (std::size_t y = 0; y < img.height; ++y)
    f.write(reinterpret_cast<const char*>(img.pixels.data() + y * img.stride), static_cast<std::streamsize>(img.width));
  f.close();
  if (!f) {
    error = "write error";
    return false;
  }
  return true;
}

}  // namespace quorvel::tools
