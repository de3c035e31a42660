// The host tools' PNG files: strips longer than 1,000,000 pixels (libpng's default limit of a
// side) written, read back and scanned by quorvel-scan; a header claiming more pixels than
// the scan calls take, or a side under the 3 pixels they take, refused by the tool from the
// header, the next file still scanned; chunks the reader has no use for (compressed text that
// inflates to megabytes) skipped unread; transparent pixels on white in every colour type;
// and, for every kind of PNG, the pixels read those of libpng's simplified reading.
#include <gtest/gtest.h>

#include <png.h>
#include <zint.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "quorvel.h"
#include "testkit/render.hpp"
#include "tests/tools/tool_files.hpp"
#include "tools/common/image_file.hpp"

namespace png_test {

namespace {

using namespace quorvel::testkit;

using PngFiles = tool_files::ToolFiles;

constexpr const char* strip_text = "QV-1000001";

// A white strip 3 pixels across and `length` long, along its width or (down) its height,
// with a Code 128 across its middle: three lines through the middle of the rendered bars.
Image strip(std::size_t length, bool down) {
  RenderOptions o;
  o.symbology = BARCODE_CODE128;
  o.data = strip_text;
  std::string error;
  const auto symbol = render(o, &error);
  EXPECT_TRUE(symbol) << error;
  Image s = down ? Image::blank(3, length) : Image::blank(length, 3);
  if (!symbol) return s;
  const std::size_t start = (length - symbol->width) / 2;
  for (std::size_t k = 0; k < 3; ++k)
    for (std::size_t x = 0; x < symbol->width; ++x) {
      const std::uint8_t v = symbol->at(x, symbol->height / 2 - 1 + k);
      (down ? s.pixels[(start + x) * s.stride + k] : s.pixels[k * s.stride + start + x]) = v;
    }
  return s;
}

TEST_F(PngFiles, StripsLongerThanAMillionPixelsAreReadAndScanned) {
  std::vector<std::string> arguments{"--formats", "0x27fff", "--format", "text"};
  for (const bool down : {false, true}) {
    SCOPED_TRACE(down ? "3 x 1,000,001" : "1,000,001 x 3");
    const Image written = strip(1'000'001, down);
    const std::string file = path(down ? "down.png" : "across.png");
    std::string error;
    ASSERT_TRUE(quorvel::tools::write_png(file, written, error)) << error;
    Image read;
    ASSERT_TRUE(quorvel::tools::read_image(file, read, error, QUORVEL_MAX_PIXELS)) << error;
    EXPECT_EQ(read.width, written.width);
    EXPECT_EQ(read.height, written.height);
    EXPECT_EQ(read.channels, 1u);
    EXPECT_TRUE(read.pixels == written.pixels);
    arguments.push_back(file);
  }
  const tool_files::ToolRun run = scan_tool(arguments);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  for (const char* name : {"across.png", "down.png"})
    EXPECT_NE(run.out.find(path(name) + ": Code128 \"" + strip_text + "\" ("), std::string::npos)
        << run.out;
}

// Writes a tiny gray PNG (16 x 8 pixels of image data) whose header claims width x height:
// decoding it would fail for want of image data, so only a refusal from the header names
// its size.
bool write_claimed(const std::string& file, std::uint32_t width, std::uint32_t height) {
  std::string error;
  if (!quorvel::tools::write_png(file, Image::blank(16, 8, 200), error)) return false;
  std::vector<unsigned char> d;
  {
    std::ifstream f(file, std::ios::binary);
    d.assign(std::istreambuf_iterator<char>(f), {});
  }
  if (d.size() <= 33) return false;
  // IHDR: length at 8, type at 12, width at 16, height at 20, ..., its CRC at 29.
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
  };
  put(16, width);
  put(20, height);
  put(29, static_cast<std::uint32_t>(crc32(0, d.data() + 12, 17)));
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
  return static_cast<bool>(f);
}

// A tiny file whose header alone claims 11,184,811 x 3 pixels, one over the scan calls' limit:
// the tool refuses it from the header with one line naming it and the limit, and scans the
// file after it.
TEST_F(PngFiles, TheToolRefusesAHeaderOverThePixelLimit) {
  constexpr std::uint32_t width = QUORVEL_MAX_PIXELS / 3 + 1, height = 3;
  static_assert(std::uint64_t{width} * height == QUORVEL_MAX_PIXELS + 1);
  std::string error;
  const std::string claimed = path("claimed.png"), next = path("next.png");
  ASSERT_TRUE(write_claimed(claimed, width, height));
  ASSERT_TRUE(quorvel::tools::write_png(next, strip(400, false), error)) << error;

  const tool_files::ToolRun run = scan_tool({"--formats", "0x27fff", "--format", "text", claimed, next});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "quorvel-scan: " + claimed +
                         ": PNG image of 11184811 x 3 pixels is over the limit of 33554432 pixels\n");
  EXPECT_NE(run.out.find(next + ": Code128 \"" + strip_text + "\" ("), std::string::npos) << run.out;
}

// The scan calls take no side under 3 pixels; the tool refuses such a file from its header,
// whether its image is there (1 x 400 and 400 x 1 pixels) or only claimed (33,554,432 pixels
// long, which decoded would take hundreds of megabytes), and scans the file after it. The
// header check is that of every format: a PGM and a JPEG strip are refused alike.
TEST_F(PngFiles, TheToolRefusesASideUnderThreePixelsFromTheHeader) {
  enum class Kind { png, claimed_png, pgm, jpeg };
  struct Thin {
    const char* name;
    std::uint32_t width, height;
    Kind kind;
  };
  const Thin thin[] = {{"across.png", 400, 1, Kind::png},
                       {"down.png", 1, 400, Kind::png},
                       {"claimed-across.png", QUORVEL_MAX_PIXELS, 1, Kind::claimed_png},
                       {"claimed-down.png", 1, QUORVEL_MAX_PIXELS, Kind::claimed_png},
                       {"across.pgm", 400, 2, Kind::pgm},
                       {"down.jpg", 1, 400, Kind::jpeg}};
  std::vector<std::string> arguments{"--format", "text"};
  std::string expected_errors, error;
  for (const Thin& t : thin) {
    const std::string file = path(t.name);
    const Image img = t.kind != Kind::claimed_png ? Image::blank(t.width, t.height, 0) : Image{};
    switch (t.kind) {
      case Kind::png: ASSERT_TRUE(quorvel::tools::write_png(file, img, error)) << error; break;
      case Kind::claimed_png: ASSERT_TRUE(write_claimed(file, t.width, t.height)) << t.name; break;
      case Kind::pgm: ASSERT_TRUE(quorvel::tools::write_pgm(file, img, error)) << error; break;
      case Kind::jpeg: ASSERT_TRUE(quorvel::tools::write_jpeg(file, img, {}, error)) << error; break;
    }
    // The JPEG decoder's messages, this one among them, all say where they come from.
    const char* format = t.kind == Kind::pgm    ? "PGM/PPM"
                         : t.kind == Kind::jpeg ? "JPEG decoding failed: JPEG"
                                                : "PNG";
    arguments.push_back(file);
    expected_errors += "quorvel-scan: " + file + ": " + format + " image of " + std::to_string(t.width) +
                       " x " + std::to_string(t.height) + " pixels is under the limit of 3 pixels a side\n";
  }
  const std::string next = path("next.png");
  ASSERT_TRUE(quorvel::tools::write_png(next, strip(400, false), error)) << error;
  arguments.push_back(next);

  const tool_files::ToolRun run = scan_tool(arguments);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, expected_errors);
  EXPECT_NE(run.out.find(next + ": Code128 \"" + strip_text + "\" ("), std::string::npos) << run.out;
  // Nothing was allocated for the claimed strips' pixels.
  EXPECT_LT(run.peak_kb, 64 * 1024);
}

// libpng's full writing, for the kinds of file its simplified writing never makes: interlaced,
// gray under 8 bits with a transparent value, gray and alpha of 16 bits with a gamma. An
// interlaced file has the same image as its plain twin.
struct RawPng {
  const char* name;
  int type, depth;
  bool transparent_gray, gamma;
};

bool write_raw(const std::string& file, const RawPng& kind, bool interlaced, std::uint32_t width,
               std::uint32_t height, const std::vector<unsigned char>& rows,
               std::size_t row_bytes) {
  tool_files::PngExtras extras;
  extras.before_info = [&](png_structp png, png_infop info) {
    png_color_16 transparent{0, 0, 0, 0, 1};
    if (kind.transparent_gray) png_set_tRNS(png, info, nullptr, 0, &transparent);
    if (kind.gamma) png_set_gAMA_fixed(png, info, 45455);
  };
  return tool_files::write_png_file(file, width, height, kind.depth, kind.type,
                                    interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, rows,
                                    row_bytes, extras);
}

TEST_F(PngFiles, EveryKindOfFileReadsAsLibpngsSimplifiedReadingReadsIt) {
  constexpr std::uint32_t w = 37, h = 23;
  std::mt19937 rng(78);
  auto random_bytes = [&](std::size_t n) {
    std::vector<unsigned char> v(n);
    for (auto& b : v) b = static_cast<unsigned char>(rng());
    return v;
  };
  // Each file with the file of the same image that the simplified reading reads right.
  std::vector<std::pair<std::string, std::string>> files;
  // Written by the simplified writing: 8-bit files marked sRGB or (not sRGB) with a gamma,
  // 16-bit linear ones, and palettes of 2 to 256 colours, with and without alpha.
  struct Simple {
    const char* name;
    png_uint_32 format, flags, entries;
  };
  const Simple simple[] = {
      {"gray", PNG_FORMAT_GRAY, 0, 0},
      {"gray-alpha", PNG_FORMAT_GA, 0, 0},
      {"gray-alpha-gamma", PNG_FORMAT_GA, PNG_IMAGE_FLAG_COLORSPACE_NOT_sRGB, 0},
      {"rgb", PNG_FORMAT_RGB, 0, 0},
      {"rgba", PNG_FORMAT_RGBA, 0, 0},
      {"gray-16", PNG_FORMAT_LINEAR_Y, 0, 0},
      {"gray-alpha-16", PNG_FORMAT_LINEAR_Y_ALPHA, 0, 0},
      {"rgb-16", PNG_FORMAT_LINEAR_RGB, 0, 0},
      {"rgba-16", PNG_FORMAT_LINEAR_RGB_ALPHA, 0, 0},
      {"palette-2", PNG_FORMAT_RGB_COLORMAP, 0, 2},
      {"palette-16-alpha", PNG_FORMAT_RGBA_COLORMAP, 0, 16},
      {"palette-256", PNG_FORMAT_RGB_COLORMAP, 0, 256},
  };
  for (const Simple& s : simple) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = s.format;
    image.flags = s.flags;
    image.colormap_entries = s.entries;
    std::vector<unsigned char> pixels = random_bytes(PNG_IMAGE_SIZE(image));
    if (s.entries != 0)
      for (auto& index : pixels) index = static_cast<unsigned char>(index % s.entries);
    const std::vector<unsigned char> colormap = random_bytes(PNG_IMAGE_COLORMAP_SIZE(image));
    const std::string file = path(std::string(s.name) + ".png");
    ASSERT_TRUE(png_image_write_to_file(&image, file.c_str(), 0, pixels.data(), 0,
                                        s.entries != 0 ? colormap.data() : nullptr))
        << s.name << ": " << image.message;
    files.emplace_back(file, file);
  }
  // The simplified reading misreads an interlaced file of 16-bit gray and alpha (its pixels
  // come out of place), which the tools read as its plain twin.
  const RawPng raw[] = {
      {"rgb", PNG_COLOR_TYPE_RGB, 8, false, false},
      {"gray-2-transparent", PNG_COLOR_TYPE_GRAY, 2, true, false},
      {"gray-alpha-16-gamma", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, true},
  };
  for (const RawPng& r : raw) {
    const int channels = r.type == PNG_COLOR_TYPE_RGB          ? 3
                         : r.type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                               : 1;
    const std::size_t row_bytes = (std::size_t{w} * channels * r.depth + 7) / 8;
    const std::string file = path("interlaced-" + std::string(r.name) + ".png");
    const std::string plain = path("plain-" + std::string(r.name) + ".png");
    const std::vector<unsigned char> rows = random_bytes(row_bytes * h);
    ASSERT_TRUE(write_raw(file, r, true, w, h, rows, row_bytes)) << r.name;
    ASSERT_TRUE(write_raw(plain, r, false, w, h, rows, row_bytes)) << r.name;
    files.emplace_back(file, plain);
    files.emplace_back(plain, plain);
  }

  for (const auto& [file, reference] : files) {
    SCOPED_TRACE(file);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, reference.c_str())) << image.message;
    // Gray or colour, any alpha put on white.
    const bool colour = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
    image.format = colour ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    std::vector<unsigned char> expected(PNG_IMAGE_SIZE(image));
    const png_color white{255, 255, 255};
    ASSERT_TRUE(png_image_finish_read(&image, &white, expected.data(), 0, nullptr))
        << image.message;
    Image read;
    std::string error;
    ASSERT_TRUE(quorvel::tools::read_image(file, read, error)) << error;
    EXPECT_EQ(read.width, w);
    EXPECT_EQ(read.height, h);
    EXPECT_EQ(read.channels, colour ? 3u : 1u);
    EXPECT_TRUE(read.pixels == expected);
  }
}


// A 200 x 60 gray file with a Code 128, whose compressed text chunks (zTXt, and iTXt with its
// compression flag set) before the image data each inflate to 7,900,000 bytes: a file of a few
// hundred kilobytes that, kept as libpng keeps text by default, takes over 300 MB. The reader
// skips them unread: the tool reads the symbol within the memory of a plain file's scan.
TEST_F(PngFiles, TextChunksAreSkippedUnread) {
  RenderOptions o;
  o.symbology = BARCODE_CODE128;
  o.data = strip_text;
  o.scale = 1;
  o.height = 40;
  o.quiet_zone = 10;
  std::string error;
  const auto symbol = render(o, &error);
  ASSERT_TRUE(symbol) << error;
  ASSERT_LE(symbol->width, 200u);
  ASSERT_LE(symbol->height, 60u);
  Image img = Image::blank(200, 60);
  const std::size_t left = (200 - symbol->width) / 2, top = (60 - symbol->height) / 2;
  for (std::size_t y = 0; y < symbol->height; ++y)
    for (std::size_t x = 0; x < symbol->width; ++x)
      img.pixels[(top + y) * img.stride + left + x] = symbol->at(x, y);

  // One text deflated once, the chunks' bodies around it.
  const std::vector<unsigned char> text(7'900'000, 'a');
  uLongf packed_size = compressBound(text.size());
  std::vector<unsigned char> packed(packed_size);
  ASSERT_EQ(compress2(packed.data(), &packed_size, text.data(), text.size(), 9), Z_OK);
  packed.resize(packed_size);
  auto body = [&](const char* head, std::size_t head_size) {
    std::vector<unsigned char> b(head, head + head_size);
    b.insert(b.end(), packed.begin(), packed.end());
    return b;
  };
  // zTXt: keyword, NUL, method 0. iTXt: keyword, NUL, flag 1, method 0, language, NUL,
  // translated keyword, NUL.
  const std::vector<unsigned char> ztxt = body("Comment\0\0", 9),
                                   itxt = body("Comment\0\1\0en\0Comment\0", 21);
  tool_files::PngExtras extras;
  extras.after_info = [&](png_structp png) {
    for (int i = 0; i < 40; ++i) {
      const std::vector<unsigned char>& chunk = i % 4 == 3 ? itxt : ztxt;
      png_write_chunk(png, reinterpret_cast<png_const_bytep>(i % 4 == 3 ? "iTXt" : "zTXt"),
                      chunk.data(), chunk.size());
    }
  };
  const std::string file = path("text.png");
  ASSERT_TRUE(tool_files::write_png_file(file, 200, 60, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                                         img.pixels, img.stride, extras));
  ASSERT_LT(std::filesystem::file_size(file), 400'000u);

  Image read;
  ASSERT_TRUE(quorvel::tools::read_image(file, read, error)) << error;
  EXPECT_TRUE(read.pixels == img.pixels);
  const tool_files::ToolRun run = scan_tool({"--format", "text", file});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("Code128 \"" + std::string(strip_text) + "\" (", 0), 0u) << run.out;
  EXPECT_LT(run.peak_kb, 64 * 1024);
}

// Black bars on a transparent background whose pixels hold black, in every colour type that
// carries transparency, read as their gray and alpha twin: the transparent pixels on white.
TEST_F(PngFiles, TransparentPixelsAreOnWhiteInEveryColourType) {
  const Image bars = strip(400, false);  // 0 on 255
  const std::uint32_t w = static_cast<std::uint32_t>(bars.width),
                      h = static_cast<std::uint32_t>(bars.height);
  constexpr unsigned char dark = 16;  // the bars, apart from the transparent black
  struct Kind {
    const char* name;
    int type, channels;
  };
  const Kind kinds[] = {{"gray-alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 2},
                        {"gray-trns", PNG_COLOR_TYPE_GRAY, 1},
                        {"rgba", PNG_COLOR_TYPE_RGB_ALPHA, 4},
                        {"palette-trns", PNG_COLOR_TYPE_PALETTE, 1},
                        {"rgb-trns", PNG_COLOR_TYPE_RGB, 3}};
  std::vector<std::string> arguments{"--format", "text"};
  for (const Kind& k : kinds) {
    // A bar pixel is dark and opaque; a background pixel black and transparent, by its
    // alpha, its palette entry (1) or its colour (the tRNS value).
    std::vector<unsigned char> rows(std::size_t{w} * h * k.channels);
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
      const bool bar = bars.pixels[i] == 0;
      unsigned char* p = &rows[i * k.channels];
      switch (k.type) {
        case PNG_COLOR_TYPE_GRAY_ALPHA: p[0] = bar ? dark : 0, p[1] = bar ? 255 : 0; break;
        case PNG_COLOR_TYPE_RGB_ALPHA: p[0] = p[1] = p[2] = bar ? dark : 0, p[3] = bar ? 255 : 0; break;
        case PNG_COLOR_TYPE_PALETTE: p[0] = bar ? 0 : 1; break;
        default: std::fill(p, p + k.channels, bar ? dark : 0); break;
      }
    }
    const png_color palette[] = {{dark, dark, dark}, {0, 0, 0}};
    const png_byte palette_alpha[] = {255, 0};
    png_color_16 black{};
    tool_files::PngExtras extras;
    extras.before_info = [&](png_structp png, png_infop info) {
      if (k.type == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, palette, 2);
        png_set_tRNS(png, info, palette_alpha, 2, nullptr);
      } else if (k.type == PNG_COLOR_TYPE_GRAY || k.type == PNG_COLOR_TYPE_RGB) {
        png_set_tRNS(png, info, nullptr, 0, &black);
      }
    };
    const std::string file = path(std::string(k.name) + ".png");
    ASSERT_TRUE(tool_files::write_png_file(file, w, h, 8, k.type, PNG_INTERLACE_NONE, rows,
                                           std::size_t{w} * k.channels, extras))
        << k.name;

    SCOPED_TRACE(k.name);
    Image read;
    std::string error;
    ASSERT_TRUE(quorvel::tools::read_image(file, read, error)) << error;
    const bool colour = k.type != PNG_COLOR_TYPE_GRAY && k.type != PNG_COLOR_TYPE_GRAY_ALPHA;
    ASSERT_EQ(read.channels, colour ? 3u : 1u);
    ASSERT_EQ(read.pixels.size(), std::size_t{w} * h * read.channels);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < read.pixels.size(); ++i)
      wrong += read.pixels[i] != (bars.pixels[i / read.channels] == 0 ? dark : 255);
    EXPECT_EQ(wrong, 0u);
    arguments.push_back(file);
  }
  const tool_files::ToolRun run = scan_tool(arguments);
  ASSERT_EQ(run.status, 0) << run.err;
  // Every file's line as the twin's, after the file's name.
  const std::string twin = path("gray-alpha.png") + ": ";
  const std::size_t at = run.out.find(twin);
  ASSERT_NE(at, std::string::npos) << run.out;
  const std::string line = run.out.substr(at + twin.size(), run.out.find('\n', at) - at - twin.size());
  EXPECT_EQ(line.rfind("Code128 \"" + std::string(strip_text) + "\" (", 0), 0u) << line;
  for (const Kind& k : kinds)
    EXPECT_NE(run.out.find(path(std::string(k.name) + ".png") + ": " + line + "\n"), std::string::npos)
        << k.name << ":\n" << run.out;
}

}  // namespace

}  // namespace png_test
