// The host tools' PNG files: strips longer than 1,000,000 pixels (libpng's default limit of a
// side) written, read back and scanned by quorvel-scan; a header claiming more pixels than
// the scan calls take refused by the tool from the header, the next file still scanned; and,
// for every kind of PNG, the pixels read those of libpng's simplified reading.
#include <gtest/gtest.h>

#include <png.h>
#include <zint.h>
#include <zlib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "quorvel.h"
#include "testkit/render.hpp"
#include "tools/common/image_file.hpp"

namespace png_test {

namespace {

using namespace quorvel::testkit;
namespace fs = std::filesystem;

class PngFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("quorvel-png-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs this build's quorvel-scan with the arguments; its output and errors are kept.
  int scan_tool(const std::string& arguments) {
    const std::string command =
        std::string(QUORVEL_SCAN_TOOL) + " " + arguments + " >" + path("out") + " 2>" + path("err");
    const int status = std::system(command.c_str());
    std::ifstream out(path("out")), err(path("err"));
    out_.assign(std::istreambuf_iterator<char>(out), {});
    err_.assign(std::istreambuf_iterator<char>(err), {});
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  fs::path dir_;
  std::string out_, err_;
};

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
  std::string arguments = "--formats 0x27fff --format text";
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
    arguments += " " + file;
  }
  ASSERT_EQ(scan_tool(arguments), 0) << err_;
  EXPECT_EQ(err_, "");
  for (const char* name : {"across.png", "down.png"})
    EXPECT_NE(out_.find(path(name) + ": Code128 \"" + strip_text + "\" ("), std::string::npos)
        << out_;
}

// A tiny file whose header alone claims 11,184,811 x 3 pixels, one over the scan calls' limit
// (its image data, of 16 x 8 pixels, would fail to decode): the tool refuses it from the
// header with one line naming it and the limit, and scans the file after it.
TEST_F(PngFiles, TheToolRefusesAHeaderOverThePixelLimit) {
  constexpr std::uint32_t width = QUORVEL_MAX_PIXELS / 3 + 1, height = 3;
  static_assert(std::uint64_t{width} * height == QUORVEL_MAX_PIXELS + 1);
  std::string error;
  const std::string claimed = path("claimed.png"), next = path("next.png");
  ASSERT_TRUE(quorvel::tools::write_png(claimed, Image::blank(16, 8, 200), error)) << error;
  std::vector<unsigned char> d;
  {
    std::ifstream f(claimed, std::ios::binary);
    d.assign(std::istreambuf_iterator<char>(f), {});
  }
  ASSERT_GT(d.size(), 33u);
  // IHDR: length at 8, type at 12, width at 16, height at 20, ..., its CRC at 29.
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
  };
  put(16, width);
  put(20, height);
  put(29, static_cast<std::uint32_t>(crc32(0, d.data() + 12, 17)));
  std::ofstream(claimed, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
  ASSERT_TRUE(quorvel::tools::write_png(next, strip(400, false), error)) << error;

  EXPECT_EQ(scan_tool("--formats 0x27fff --format text " + claimed + " " + next), 1);
  EXPECT_EQ(err_, "quorvel-scan: " + claimed +
                      ": PNG image of 11184811 x 3 pixels is over the limit of 33554432 pixels\n");
  EXPECT_NE(out_.find(next + ": Code128 \"" + strip_text + "\" ("), std::string::npos) << out_;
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
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  bool ok = false;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, kind.depth, kind.type,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color_16 transparent{0, 0, 0, 0, 1};
    if (kind.transparent_gray) png_set_tRNS(png, info, nullptr, 0, &transparent);
    if (kind.gamma) png_set_gAMA_fixed(png, info, 45455);
    png_write_info(png, info);
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
      for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, rows.data() + y * row_bytes);
    png_write_end(png, info);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0 && ok;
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
    const bool colour = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
    const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = !colour ? PNG_FORMAT_GRAY : alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    std::vector<unsigned char> expected(PNG_IMAGE_SIZE(image));
    const png_color white{255, 255, 255};
    ASSERT_TRUE(png_image_finish_read(&image, &white, expected.data(), 0, nullptr))
        << image.message;
    Image read;
    std::string error;
    ASSERT_TRUE(quorvel::tools::read_image(file, read, error)) << error;
    EXPECT_EQ(read.width, w);
    EXPECT_EQ(read.height, h);
    EXPECT_EQ(read.channels, !colour ? 1u : alpha ? 4u : 3u);
    EXPECT_TRUE(read.pixels == expected);
  }
}

}  // namespace

}  // namespace png_test
