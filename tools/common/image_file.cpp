#include "tools/common/image_file.hpp"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace quorvel::tools {

namespace {

// libpng's errors come to png_fail, which must not return: it keeps the message, after the
// stage it came in, and jumps back to the set-up point of decode_png or encode_png. Its
// warnings (a damaged ancillary chunk, a benign error taken as one) are dropped: the image
// is still read.
struct PngErrors {
  const char* stage;
  char message[200];
};

[[noreturn]] void png_fail(png_structp png, png_const_charp message) {
  auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
  std::snprintf(errors->message, sizeof errors->message, "%s%s", errors->stage, message);
  png_longjmp(png, 1);
}

void png_ignore(png_structp, png_const_charp) {}

// libpng refuses a side over 1,000,000 pixels unless the reader or writer lifts its limit, yet
// the library scans a strip of 11,184,810 x 3. The tools' size limit is the header check of
// every format (size_refused), made before anything is allocated for the image, so libpng's
// own is lifted to the PNG format's (2^31 - 1 a side): every image too large is refused by
// that check, with the same message as in the other formats. Its limits on ancillary chunks
// (1,000 kept, 8,000,000 bytes each) stay: the image data is not held to them.
constexpr png_uint_32 png_side_limit = PNG_UINT_31_MAX;

// The decoding, between the jump target and the end; no object with a destructor lives in
// this frame, so a jump back from libpng skips nothing. The transformations are those of
// libpng's simplified reading into 8-bit gray, RGB or RGBA, which cannot lift the side limit:
// the same pixels, but for an interlaced file of 16-bit gray and alpha, whose pixels that
// reading puts out of place. Returns false with the message in errors.message.
bool decode_png(png_structp png, png_infop info, std::FILE* file, std::size_t max_pixels,
                testkit::Image& out, PngErrors& errors) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_user_limits(png, png_side_limit, png_side_limit);
  png_set_benign_errors(png, 1);
  png_read_info(png, info);
  errors.stage = "PNG decoding failed: ";
  const png_uint_32 width = png_get_image_width(png, info),
                    height = png_get_image_height(png, info);
  const png_byte type = png_get_color_type(png, info);
  const bool colour = (type & PNG_COLOR_MASK_COLOR) != 0;
  const bool alpha =
      (type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  // Gray with alpha is composed onto white; colour keeps its alpha as a fourth channel.
  const std::uint32_t channels = !colour ? 1 : alpha ? 4 : 3;
  if (size_refused("PNG", width, height, channels, max_pixels, errors.message,
                   sizeof errors.message))
    return false;
  png_set_expand(png);  // palette to RGB, gray under 8 bits to 8, tRNS to alpha
  // Where the file gives no gamma, 16-bit samples are taken as linear, 8-bit ones as sRGB;
  // the output is 8-bit sRGB.
  const bool sixteen = png_get_bit_depth(png, info) == 16;
  png_set_alpha_mode_fixed(png, PNG_ALPHA_PNG, sixteen ? PNG_GAMMA_LINEAR : PNG_DEFAULT_sRGB);
  if (sixteen) png_set_scale_16(png);
  if (alpha && !colour) {
    const png_color_16 white{0, 255, 255, 255, 255};
    png_set_background_fixed(png, &white, PNG_BACKGROUND_GAMMA_SCREEN, 0, 0);
  }
  png_set_alpha_mode_fixed(png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_bit_depth(png, info) != 8 || png_get_channels(png, info) != channels)
    png_error(png, "unexpected samples after the transformations");
  out = testkit::Image{};
  out.width = width;
  out.height = height;
  out.channels = channels;
  out.stride = std::size_t{width} * channels;
  out.pixels.resize(out.stride * out.height);
  // An interlaced file's passes each fill in their pixels of the same rows.
  for (int pass = 0; pass < passes; ++pass)
    for (std::size_t y = 0; y < out.height; ++y)
      png_read_row(png, out.pixels.data() + y * out.stride, nullptr);
  return true;
}

bool read_png(const std::string& path, testkit::Image& out, std::string& error,
              std::size_t max_pixels) {
  PngErrors errors{"not a readable PNG: ", {}};
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = std::string(errors.stage) + std::strerror(errno);
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, png_fail, png_ignore);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  const bool ok = info != nullptr && decode_png(png, info, file, max_pixels, out, errors);
  if (info == nullptr)
    std::snprintf(errors.message, sizeof errors.message, "%sout of memory", errors.stage);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  if (!ok) {
    error = errors.message;
    return false;
  }
  out.quad = {testkit::PointD{0, 0}, {double(out.width), 0}, {double(out.width), double(out.height)},
              {0, double(out.height)}};
  return true;
}

// The encoding, as decode_png between the jump target and the end: an 8-bit file marked
// sRGB, not interlaced, as libpng's simplified writing wrote it.
bool encode_png(png_structp png, png_infop info, std::FILE* file, const testkit::Image& img) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_user_limits(png, png_side_limit, png_side_limit);
  const int type = img.channels == 1   ? PNG_COLOR_TYPE_GRAY
                   : img.channels == 3 ? PNG_COLOR_TYPE_RGB
                                       : PNG_COLOR_TYPE_RGB_ALPHA;
  png_set_IHDR(png, info, static_cast<png_uint_32>(img.width), static_cast<png_uint_32>(img.height),
               8, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_write_info(png, info);
  for (std::size_t y = 0; y < img.height; ++y)
    png_write_row(png, img.pixels.data() + y * img.stride);
  png_write_end(png, info);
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
  if (img.width == 0 || img.height == 0 || img.width > png_side_limit ||
      img.height > png_side_limit ||
      (img.channels != 1 && img.channels != 3 && img.channels != 4) ||
      img.stride < img.width * img.channels || img.pixels.size() < img.stride * img.height) {
    error = "invalid image";
    return false;
  }
  PngErrors errors{"PNG writing failed: ", {}};
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    error = std::string(errors.stage) + std::strerror(errno);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, png_fail, png_ignore);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  const bool encoded = info != nullptr && encode_png(png, info, file, img);
  if (info == nullptr)
    std::snprintf(errors.message, sizeof errors.message, "%sout of memory", errors.stage);
  png_destroy_write_struct(&png, &info);
  const bool written = encoded && std::fflush(file) == 0 && std::ferror(file) == 0;
  if (std::fclose(file) != 0 || !written) {
    std::remove(path.c_str());  // no half-written file left behind
    error = encoded ? std::string(errors.stage) + "write error" : std::string(errors.message);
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
