// The host tools' JPEG input: rendered symbols written as JPEG files (gray, colour,
// progressive) read back and scanned through the C interface; damaged and CMYK files refused
// with a message; the EXIF orientation applied; and, for every file format, images over the
// scan calls' pixel limit refused from the header.
#include <gtest/gtest.h>

#include <zint.h>

#include <cstdio>  // before jpeglib.h
#include <jpeglib.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testkit/distort.hpp"
#include "testkit/render.hpp"
#include "testkit/scan.hpp"
#include "quorvel.h"
#include "tools/common/image_file.hpp"

namespace jpeg_test {

namespace {

using namespace quorvel::testkit;
namespace fs = std::filesystem;

class JpegFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quorvel-jpeg-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

Image symbol(int symbology, const std::string& data, int scale) {
  RenderOptions o;
  o.symbology = symbology;
  o.data = data;
  o.scale = scale;
  std::string error;
  auto img = render(o, &error);
  EXPECT_TRUE(img) << error;
  return img ? *img : Image::blank(8, 8);
}

std::vector<unsigned char> bytes_of(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST_F(JpegFiles, GrayColourAndProgressiveFilesScan) {
  struct Case {
    const char* name;
    int symbology;
    const char* data;
    const char* format;
    std::uint32_t channels;
    bool progressive;
    int quality;
  };
  const Case cases[] = {
      {"ean13-gray.jpg", BARCODE_EANX, "5901234123457", "EAN13", 1, false, 85},
      {"ean13-colour.jpg", BARCODE_EANX, "4006381333931", "EAN13", 3, false, 75},
      {"qr-progressive.jpg", BARCODE_QRCODE, "https://example.com/jpeg", "QRCode", 3, true, 80},
      {"code128-gray-progressive.jpg", BARCODE_CODE128, "JPEG-128", "Code128", 1, true, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Image drawn = rotate(symbol(c.symbology, c.data, 3), 7.0);
    const Image written = c.channels == 3 ? to_channels(drawn, 3) : drawn;
    std::string error;
    quorvel::tools::JpegWriteOptions options;
    options.quality = c.quality;
    options.progressive = c.progressive;
    ASSERT_TRUE(quorvel::tools::write_jpeg(path(c.name), written, options, error)) << error;
    Image read;
    ASSERT_TRUE(quorvel::tools::read_image(path(c.name), read, error)) << error;
    EXPECT_EQ(read.width, written.width);
    EXPECT_EQ(read.height, written.height);
    EXPECT_EQ(read.channels, c.channels);
    const ScanOutcome out = scan(read, 0x27fff);
    ASSERT_EQ(out.status, 0);
    ASSERT_EQ(out.barcodes.size(), 1u) << out.json;
    EXPECT_EQ(out.barcodes[0].format, c.format);
    EXPECT_EQ(out.barcodes[0].text, c.data);
  }
}

TEST_F(JpegFiles, DamagedFilesAreRefusedWithAMessage) {
  const Image img = symbol(BARCODE_EANX, "590123412345", 3);
  std::string error;
  ASSERT_TRUE(quorvel::tools::write_jpeg(path("whole.jpg"), img, {}, error)) << error;
  const std::vector<unsigned char> whole = bytes_of(path("whole.jpg"));
  ASSERT_GT(whole.size(), 1000u);
  // Cut in the entropy data, in the headers, after the first marker; the end marker lost.
  for (const std::size_t keep : {whole.size() / 2, std::size_t{300}, std::size_t{4}, whole.size() - 2}) {
    SCOPED_TRACE(keep);
    const std::vector<unsigned char> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep));
    Image out;
    error.clear();
    EXPECT_FALSE(quorvel::tools::read_jpeg(cut, out, error));
    EXPECT_NE(error.find("JPEG decoding failed: "), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  // The whole file still reads, and a garbled stretch of entropy data is refused.
  Image out;
  EXPECT_TRUE(quorvel::tools::read_jpeg(whole, out, error)) << error;
  std::vector<unsigned char> garbled = whole;
  for (std::size_t i = whole.size() / 2; i < whole.size() / 2 + 64; ++i) garbled[i] = 0xFF;
  garbled[whole.size() / 2 + 64] = 0xD9;  // an end marker in the middle of the data
  EXPECT_FALSE(quorvel::tools::read_jpeg(garbled, out, error));
  EXPECT_NE(error.find("Corrupt JPEG data"), std::string::npos) << error;
}

TEST_F(JpegFiles, CmykFilesAreRefused) {
  const std::string file = path("cmyk.jpg");
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = 16;
    cinfo.image_height = 8;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(16 * 4, 128);
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW r = row.data();
      jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(f);
  }
  Image out;
  std::string error;
  EXPECT_FALSE(quorvel::tools::read_image(file, out, error));
  EXPECT_NE(error.find("CMYK JPEG files are not supported"), std::string::npos) << error;
}

// A stored image 64 x 32 with a dark block in its top-left corner, tagged with each EXIF
// orientation: the image read is turned as the tag says (5 to 8 swap the sides), which moves
// the block to a known corner.
TEST_F(JpegFiles, ExifOrientationIsApplied) {
  Image stored = Image::blank(64, 32, 255);
  for (std::size_t y = 0; y < 12; ++y)
    for (std::size_t x = 0; x < 12; ++x) stored.pixels[y * stored.stride + x] = 0;
  enum Corner { top_left, top_right, bottom_right, bottom_left };
  const Corner expected[9] = {top_left, top_left, top_right, bottom_right, bottom_left,
                              top_left, top_right, bottom_right, bottom_left};
  for (int orientation = 0; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    quorvel::tools::JpegWriteOptions options;
    options.exif_orientation = orientation;
    options.quality = 95;
    const std::string file = path("o" + std::to_string(orientation) + ".jpg");
    std::string error;
    ASSERT_TRUE(quorvel::tools::write_jpeg(file, stored, options, error)) << error;
    Image read;
    ASSERT_TRUE(quorvel::tools::read_image(file, read, error)) << error;
    const bool swapped = orientation >= 5;
    ASSERT_EQ(read.width, swapped ? 32u : 64u);
    ASSERT_EQ(read.height, swapped ? 64u : 32u);
    const std::size_t right = read.width - 6, bottom = read.height - 6;
    const std::pair<std::size_t, std::size_t> corners[4] = {{5, 5}, {right, 5}, {right, bottom}, {5, bottom}};
    for (int k = 0; k < 4; ++k) {
      const auto [x, y] = corners[k];
      if (k == expected[orientation]) EXPECT_LT(read.at(x, y), 64) << "corner " << k;
      else EXPECT_GT(read.at(x, y), 192) << "corner " << k;
    }
  }
}

// The CRC of a PNG chunk (type and data), which a reader checks on the header.
std::uint32_t png_crc(const unsigned char* bytes, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put_be(std::vector<unsigned char>& d, std::size_t at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) d[at + i] = static_cast<unsigned char>(value >> (8 * (bytes - 1 - i)));
}

// A small file of each format whose header claims width x height: only the header is true,
// so a reader that got past it would fail on the samples, never on the size.
std::vector<unsigned char> claimed(const std::string& kind, const std::string& file, std::uint32_t width,
                                   std::uint32_t height) {
  const Image small = Image::blank(16, 8, 200);
  std::string error;
  if (kind == "PGM/PPM") {
    const std::string header = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<unsigned char> d(header.begin(), header.end());
    d.resize(d.size() + 128, 7);
    return d;
  }
  if (kind == "PNG") {
    EXPECT_TRUE(quorvel::tools::write_png(file, small, error)) << error;
    std::vector<unsigned char> d = bytes_of(file);
    put_be(d, 16, width, 4);  // IHDR: length 8..11, type 12..15, width, height, ..., CRC 29..32
    put_be(d, 20, height, 4);
    put_be(d, 29, png_crc(d.data() + 12, 17), 4);
    return d;
  }
  EXPECT_TRUE(quorvel::tools::write_jpeg(file, small, {}, error)) << error;
  std::vector<unsigned char> d = bytes_of(file);
  for (std::size_t i = 2; i + 8 < d.size(); ++i)
    if (d[i] == 0xFF && d[i + 1] == 0xC0) {  // SOF0: length, precision, height, width
      put_be(d, i + 5, height, 2);
      put_be(d, i + 7, width, 2);
      break;
    }
  return d;
}

TEST_F(JpegFiles, ImagesOverThePixelLimitAreRefusedFromTheHeader) {
  constexpr std::size_t limit = QUORVEL_MAX_PIXELS;
  static_assert(limit % 4096 == 0 && limit / 4096 < 65'535);
  const std::string over_message = "is over the limit of " + std::to_string(limit) + " pixels";
  struct Case {
    std::uint32_t width, height;
    bool over;
  };
  // Sides over 65,535, which a JPEG header cannot give, among them strips 3 pixels across:
  // PNG and PGM headers give them (and libpng's default limit of 1,000,000 a side is lifted).
  const Case sizes[] = {{limit / 4096 + 1, 4096, true}, {4096, limit / 4096 + 1, true},
                        {limit / 4096, 4096, false}, {65'000, 517, true}, {64'000, 524, false},
                        {limit / 3 + 1, 3, true}, {3, limit / 3 + 1, true}, {limit / 3, 3, false},
                        {3, 1'000'001, false}};
  for (const std::string kind : {"PGM/PPM", "PNG", "JPEG"})
    for (const Case& c : sizes) {
      if (kind == "JPEG" && std::max(c.width, c.height) > 65'535) continue;
      SCOPED_TRACE(testing::Message() << kind << " " << c.width << " x " << c.height);
      ASSERT_EQ(std::size_t{c.width} * c.height > limit, c.over);
      const std::string file = path("claimed");
      const std::vector<unsigned char> bytes = claimed(kind, file, c.width, c.height);
      std::ofstream(file, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      for (const std::size_t max_pixels : {limit, quorvel::tools::any_pixels}) {
        Image out;
        std::string error;
        // Every one of these files is refused: over the limit from its header alone, the
        // others (and all of them without a limit) once the samples turn out missing.
        EXPECT_FALSE(quorvel::tools::read_image(file, out, error, max_pixels));
        const bool refused_for_size = error.find(over_message) != std::string::npos;
        EXPECT_EQ(refused_for_size, c.over && max_pixels == limit) << error;
        if (refused_for_size) {
          EXPECT_NE(error.find(kind + " image of "), std::string::npos) << error;
        } else {
          // Past the header: refused for the samples it lacks.
          const std::string lacking =
              kind == "PGM/PPM" ? "PGM/PPM file is truncated" : kind + " decoding failed: ";
          EXPECT_EQ(error.rfind(lacking, 0), 0u) << error;
        }
      }
    }
}

}  // namespace

}  // namespace jpeg_test
