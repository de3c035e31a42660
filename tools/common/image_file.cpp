#include "tools/common/image_file.hpp"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <vector>

namespace quorvel::tools {

namespace {

// libpng's errors come to png_fail, which must not return: it keeps the message, after the
// stage it came in, and jumps back to the set-up point of decode_png or encode_png. Its
// warnings (a damaged ancillary chunk, a benign error taken as one) are dropped: the image
// is still read. Its allocations come to png_allocate, which notes a failed one: that error
// is "out of memory", whatever libpng makes of it.
struct PngErrors {
  const char* stage;
  char message[200];
  bool out_of_memory;
};

[[noreturn]] void png_fail(png_structp png, png_const_charp message) {
  auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
  std::snprintf(errors->message, sizeof errors->message, "%s%s", errors->stage, message);
  png_longjmp(png, 1);
}

void png_ignore(png_structp, png_const_charp) {}

png_voidp png_allocate(png_structp png, png_alloc_size_t size) {
  void* p = std::malloc(size);
  if (p == nullptr) static_cast<PngErrors*>(png_get_mem_ptr(png))->out_of_memory = true;
  return p;
}

void png_release(png_structp, png_voidp p) { std::free(p); }

// libpng refuses a side over 1,000,000 pixels unless the reader or writer lifts its limit, yet
// the library scans a strip of 11,184,810 x 3. The tools' size limit is the header check of
// every format (size_refused), made before anything is allocated for the image, so libpng's
// own is lifted to the PNG format's (2^31 - 1 a side): every image too large is refused by
// that check, with the same message as in the other formats.
constexpr png_uint_32 png_side_limit = PNG_UINT_31_MAX;

// The ancillary chunks the reading uses: gAMA and sRGB, from which libpng takes the file's
// gamma. Every other one (text, compressed or not, suggested palettes, EXIF, private chunks)
// is skipped unread, so that no file takes more memory or time than its image: by default
// libpng keeps up to 1,000 of them, inflating each to 8 MB. An ICC profile is skipped too:
// libpng takes nothing from one but the recognition of a few sRGB profiles, and each copy
// inflates to megabytes before it is judged, which a file may repeat thousands of times.
constexpr png_byte png_colour_chunks[] = {'g', 'A', 'M', 'A', '\0', 's', 'R', 'G', 'B', '\0'};
// Should a libpng still read an ancillary chunk into memory (one it knows that the list of
// skipped ones lacks), it is dropped past this size: the kept ones take a few bytes.
constexpr png_alloc_size_t png_chunk_limit = png_alloc_size_t{1} << 16;

// The decoding, between the jump target and the end; no object with a destructor lives in
// this frame, so a jump back from libpng skips nothing (a failed allocation of the image
// throws out of it, past no libpng frame). The transformations are those of libpng's
// simplified reading into 8-bit gray or RGB on white, which cannot lift the side limit: the
// same pixels, but for an interlaced file of 16-bit gray and alpha, whose pixels that
// reading puts out of place. Returns false with the message in errors.message.
bool decode_png(png_structp png, png_infop info, std::FILE* file, const ImageLimits& limits,
                testkit::Image& out, PngErrors& errors) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_sig_bytes(png, 8);  // read_image has read the signature
  png_set_user_limits(png, png_side_limit, png_side_limit);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, png_colour_chunks,
                              sizeof png_colour_chunks / 5);
  png_set_chunk_malloc_max(png, png_chunk_limit);
  png_set_benign_errors(png, 1);
  png_read_info(png, info);
  errors.stage = "PNG decoding failed: ";
  const png_uint_32 width = png_get_image_width(png, info),
                    height = png_get_image_height(png, info);
  const png_byte type = png_get_color_type(png, info);
  const bool colour = (type & PNG_COLOR_MASK_COLOR) != 0;
  const bool alpha =
      (type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  const std::uint32_t channels = colour ? 3 : 1;
  if (size_refused("PNG", width, height, channels, limits, errors.message, sizeof errors.message))
    return false;
  png_set_expand(png);  // palette to RGB, gray under 8 bits to 8, tRNS to alpha
  // Where the file gives no gamma, 16-bit samples are taken as linear, 8-bit ones as sRGB;
  // the output is 8-bit sRGB.
  const bool sixteen = png_get_bit_depth(png, info) == 16;
  png_set_alpha_mode_fixed(png, PNG_ALPHA_PNG, sixteen ? PNG_GAMMA_LINEAR : PNG_DEFAULT_sRGB);
  if (sixteen) png_set_scale_16(png);
  // Transparent pixels are put on white, as a viewer shows them on a page: whatever colour
  // they hold (often black), the library would otherwise see it.
  if (alpha) {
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

// Reads the PNG whose signature read_image has read from file.
bool read_png(std::FILE* file, testkit::Image& out, std::string& error, const ImageLimits& limits) {
  PngErrors errors{"not a readable PNG: ", {}, false};
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &errors, png_fail, png_ignore,
                                             &errors, png_allocate, png_release);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  if (info == nullptr) errors.out_of_memory = true;
  try {
    ok = info != nullptr && decode_png(png, info, file, limits, out, errors);
  } catch (const std::bad_alloc&) {
    errors.out_of_memory = true;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) {
    error = errors.out_of_memory ? "out of memory" : errors.message;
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
              const ImageLimits& limits) {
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
  if (char refusal[160]; size_refused("PGM/PPM", w, h, channels, limits, refusal, sizeof refusal)) {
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
                  const ImageLimits& limits, char* message, std::size_t capacity) {
  // Each side is checked alone first, so that the products below cannot overflow.
  if (width == 0 || height == 0 || channels == 0 || width > max_image_bytes || height > max_image_bytes ||
      width * height > max_image_bytes / channels) {
    std::snprintf(message, capacity, "%s image is empty or too large", kind);
    return true;
  }
  if (width < limits.min_side || height < limits.min_side) {
    std::snprintf(message, capacity, "%s image of %zu x %zu pixels is under the limit of %zu pixels a side", kind,
                  width, height, limits.min_side);
    return true;
  }
  if (width * height > limits.max_pixels) {
    std::snprintf(message, capacity, "%s image of %zu x %zu pixels is over the limit of %zu pixels", kind, width,
                  height, limits.max_pixels);
    return true;
  }
  return false;
}

bool size_refused(const char* kind, std::size_t width, std::size_t height, std::size_t channels,
                  std::size_t max_pixels, char* message, std::size_t capacity) {
  return size_refused(kind, width, height, channels, ImageLimits{max_pixels, 1}, message, capacity);
}

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// read_image but for running out of memory, which may throw from any allocation.
bool read_file(const std::string& path, testkit::Image& out, std::string& error, const ImageLimits& limits) {
  // A file that cannot be opened or read is named with the system's reason, as cat names it:
  // a directory opens but cannot be read.
  errno = 0;
  const File f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) {
    error = std::strerror(errno);
    return false;
  }
  unsigned char magic[8] = {};
  const std::size_t got = std::fread(magic, 1, sizeof magic, f.get());
  if (std::ferror(f.get())) {
    error = std::strerror(errno);
    return false;
  }
  if (got == sizeof magic && png_sig_cmp(magic, 0, sizeof magic) == 0) return read_png(f.get(), out, error, limits);
  const bool pnm = got >= 2 && magic[0] == 'P' && (magic[1] == '5' || magic[1] == '6');
  const bool jpeg = got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF;
  if (!pnm && !jpeg) {
    error = "unsupported file type (expected PNG, JPEG, binary PGM or binary PPM)";
    return false;
  }
  // Both are decoded from memory: the whole file, within what a decoded image may take.
  if (std::fseek(f.get(), 0, SEEK_END) != 0) {
    error = std::strerror(errno);
    return false;
  }
  const long size = std::ftell(f.get());
  if (size < 0 || static_cast<std::uint64_t>(size) > 2 * max_image_bytes + 4096) {
    error = "file too large";
    return false;
  }
  std::rewind(f.get());
  std::vector<unsigned char> data(static_cast<std::size_t>(size));
  if (std::fread(data.data(), 1, data.size(), f.get()) != data.size()) {
    error = std::ferror(f.get()) ? std::strerror(errno) : "read error";
    return false;
  }
  return pnm ? read_pnm(data, out, error, limits) : read_jpeg(data, out, error, limits);
}

}  // namespace

bool read_image(const std::string& path, testkit::Image& out, std::string& error, const ImageLimits& limits) {
  try {
    return read_file(path, out, error, limits);
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return false;
  }
}

bool read_image(const std::string& path, testkit::Image& out, std::string& error, std::size_t max_pixels) {
  return read_image(path, out, error, ImageLimits{max_pixels, 1});
}

bool write_png(const std::string& path, const testkit::Image& img, std::string& error) {
  if (img.width == 0 || img.height == 0 || img.width > png_side_limit ||
      img.height > png_side_limit ||
      (img.channels != 1 && img.channels != 3 && img.channels != 4) ||
      img.stride < img.width * img.channels || img.pixels.size() < img.stride * img.height) {
    error = "invalid image";
    return false;
  }
  PngErrors errors{"PNG writing failed: ", {}, false};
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
