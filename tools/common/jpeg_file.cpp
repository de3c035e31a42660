// JPEG files for the host tools, through libjpeg (libjpeg-turbo): baseline and progressive,
// gray and colour, with the EXIF orientation applied. Only the tools link it; the tier
// libraries read no files.
#include <cstdio>  // before jpeglib.h, which uses FILE

#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>

#include "tools/common/image_file.hpp"

namespace quorvel::tools {

namespace {

// libjpeg reports a fatal error through error_exit, which must not return: it jumps back to
// the decoder's set-up point with the message kept (running out of memory noted apart, to be
// told as in every format).
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool out_of_memory;
};

[[noreturn]] void fail_jump(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  errors->out_of_memory = cinfo->err->msg_code == JERR_OUT_OF_MEMORY;
  std::longjmp(errors->jump, 1);
}

// Warnings about damaged entropy data (a truncated file, a bad Huffman code) would leave
// gray or garbled blocks in the image, which is never what a user wants scanned: they end
// the decoding as errors. Harmless warnings (an unknown JFIF revision, stray bytes before a
// marker) are ignored, as every viewer ignores them.
void on_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_NOT_SEQUENTIAL:
      fail_jump(cinfo);
    default:
      break;
  }
}

// The EXIF orientation (1..8) of the first APP1 "Exif" marker, or 1 when there is none or
// it cannot be read: a TIFF header, then IFD0's entries of 12 bytes; tag 0x0112, type SHORT.
int exif_orientation(const jpeg_decompress_struct& cinfo) {
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
    if (m->marker != JPEG_APP0 + 1 || m->data_length < 6 + 8 || std::memcmp(m->data, "Exif\0\0", 6) != 0) continue;
    const JOCTET* tiff = m->data + 6;
    const std::size_t n = m->data_length - 6;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
    auto u16 = [&](std::size_t at) -> std::uint32_t {
      return little ? tiff[at] | tiff[at + 1] << 8 : tiff[at] << 8 | tiff[at + 1];
    };
    auto u32 = [&](std::size_t at) -> std::uint32_t {
      return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    if (u16(2) != 42) return 1;
    const std::size_t ifd = u32(4);
    if (ifd > n - 2) return 1;
    const std::size_t entries = u16(ifd);
    for (std::size_t i = 0; i < entries; ++i) {
      const std::size_t e = ifd + 2 + 12 * i;
      if (e > n - 12) break;
      if (u16(e) == 0x0112 && u16(e + 2) == 3) {
        const std::uint32_t v = u16(e + 8);
        return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
      }
    }
    return 1;
  }
  return 1;
}

// The image as it is meant to be shown: the stored samples turned or mirrored by the EXIF
// orientation. 2 mirrors, 3 turns half round, 4 flips, 5 transposes, 6 turns a quarter
// clockwise, 7 transposes across the other diagonal, 8 turns a quarter anticlockwise.
testkit::Image oriented(const testkit::Image& in, int orientation) {
  if (orientation == 1) return in;
  const std::size_t w = in.width, h = in.height, c = in.channels;
  const bool swap = orientation >= 5;
  testkit::Image out;
  out.width = swap ? h : w;
  out.height = swap ? w : h;
  out.channels = in.channels;
  out.stride = out.width * c;
  out.pixels.resize(out.stride * out.height);
  for (std::size_t y = 0; y < out.height; ++y)
    for (std::size_t x = 0; x < out.width; ++x) {
      std::size_t sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x, sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y, sy = x; break;
        case 6: sx = y, sy = h - 1 - x; break;
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;
        case 8: sx = w - 1 - y, sy = x; break;
        default: break;
      }
      std::memcpy(&out.pixels[y * out.stride + x * c], &in.pixels[sy * in.stride + sx * c], c);
    }
  return out;
}

// The decoding itself, between the jump target and the end; no object with a destructor
// lives in this frame, so the jump back from libjpeg skips nothing (a failed allocation of
// the image throws out of it, past no libjpeg frame). Returns false with the message in
// errors.message.
bool decode(jpeg_decompress_struct& cinfo, ErrorManager& errors, const std::vector<unsigned char>& data,
            const ImageLimits& limits, testkit::Image& out, int& orientation) {
  if (setjmp(errors.jump)) return false;
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
      cinfo.out_color_space = JCS_GRAYSCALE;
      break;
    case JCS_YCbCr:
    case JCS_RGB:
      cinfo.out_color_space = JCS_RGB;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      std::snprintf(errors.message, sizeof errors.message, "CMYK JPEG files are not supported (convert to RGB)");
      return false;
    default:
      std::snprintf(errors.message, sizeof errors.message, "unsupported JPEG colour space (%d components)",
                    cinfo.num_components);
      return false;
  }
  jpeg_calc_output_dimensions(&cinfo);
  const std::size_t w = cinfo.output_width, h = cinfo.output_height, c = cinfo.output_components;
  if (size_refused("JPEG", w, h, c, limits, errors.message, sizeof errors.message)) return false;
  orientation = exif_orientation(cinfo);
  out = testkit::Image{};
  out.width = w;
  out.height = h;
  out.channels = static_cast<std::uint32_t>(c);
  out.stride = w * c;
  out.pixels.resize(out.stride * h);
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.pixels.data() + std::size_t{cinfo.output_scanline} * out.stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

}  // namespace

bool read_jpeg(const std::vector<unsigned char>& data, testkit::Image& out, std::string& error,
               const ImageLimits& limits) {
  jpeg_decompress_struct cinfo{};
  ErrorManager errors{};
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = fail_jump;
  errors.base.emit_message = on_message;
  int orientation = 1;
  bool ok = false;
  try {
    ok = decode(cinfo, errors, data, limits, out, orientation);
  } catch (const std::bad_alloc&) {
    errors.out_of_memory = true;
  }
  jpeg_destroy_decompress(&cinfo);
  if (!ok) {
    error = errors.out_of_memory ? std::string("out of memory")
                                 : std::string("JPEG decoding failed: ") + errors.message;
    return false;
  }
  try {
    if (orientation != 1) out = oriented(out, orientation);
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return false;
  }
  out.quad = {testkit::PointD{0, 0}, {double(out.width), 0}, {double(out.width), double(out.height)},
              {0, double(out.height)}};
  return true;
}

bool read_jpeg(const std::vector<unsigned char>& data, testkit::Image& out, std::string& error,
               std::size_t max_pixels) {
  return read_jpeg(data, out, error, ImageLimits{max_pixels, 1});
}

namespace {

bool encode(jpeg_compress_struct& cinfo, ErrorManager& errors, std::FILE* file, const testkit::Image& img,
            const JpegWriteOptions& options) {
  if (setjmp(errors.jump)) return false;
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = static_cast<JDIMENSION>(img.width);
  cinfo.image_height = static_cast<JDIMENSION>(img.height);
  cinfo.input_components = img.channels == 1 ? 1 : 3;
  cinfo.in_color_space = img.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, options.quality, TRUE);
  if (options.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  if (options.exif_orientation != 0) {
    // A minimal big-endian EXIF block: the TIFF header and an IFD0 of one entry.
    const JOCTET exif[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
                           0, static_cast<JOCTET>(options.exif_orientation), 0, 0, 0, 0, 0, 0};
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif, sizeof exif);
  }
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg takes non-const rows but only reads them.
    auto* row = const_cast<JSAMPLE*>(img.pixels.data() + std::size_t{cinfo.next_scanline} * img.stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  return true;
}

}  // namespace

bool write_jpeg(const std::string& path, const testkit::Image& img, const JpegWriteOptions& options,
                std::string& error) {
  if (img.width == 0 || img.height == 0 || (img.channels != 1 && img.channels != 3) ||
      img.stride < img.width * img.channels || img.pixels.size() < img.stride * img.height ||
      img.width > JPEG_MAX_DIMENSION || img.height > JPEG_MAX_DIMENSION || options.quality < 1 ||
      options.quality > 100 || options.exif_orientation < 0 || options.exif_orientation > 8) {
    error = "invalid image or options for JPEG";
    return false;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) {
    error = "cannot create file";
    return false;
  }
  jpeg_compress_struct cinfo{};
  ErrorManager errors{};
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = fail_jump;
  const bool ok = encode(cinfo, errors, file.get(), img, options);
  jpeg_destroy_compress(&cinfo);
  if (!ok) {
    error = std::string("JPEG encoding failed: ") + errors.message;
    return false;
  }
  if (std::fclose(file.release()) != 0) {
    error = "write error";
    return false;
  }
  return true;
}

}  // namespace quorvel::tools
