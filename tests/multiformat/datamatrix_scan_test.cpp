// Data Matrix symbols rendered by zint, read through the detector and through the C interface.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "multiformat/binarization.hpp"
#include "multiformat/datamatrix/decode.hpp"
#include "multiformat/dm_detect/detect.hpp"
#include "multiformat/regions.hpp"
#include "tests/support/distort.hpp"
#include "tests/support/render.hpp"
#include "tests/support/scan.hpp"

namespace {

namespace bm = barcode_multiformat;
namespace tk = quorvel::testkit;

constexpr std::uint32_t dm_format = 0x400;

std::vector<std::uint8_t> gray_of(const tk::Image& img) {
  std::vector<std::uint8_t> g(img.width * img.height);
  for (std::size_t y = 0; y < img.height; ++y)
    for (std::size_t x = 0; x < img.width; ++x) g[y * img.width + x] = img.at(x, y);
  return g;
}

struct Outcome {
  bm::DetectorOutput out;
  bm::regions::Regions regions;
};

Outcome detect(const tk::Image& img) {
  const auto gray = gray_of(img);
  bm::binarization::Images images(gray, img.width, img.height);
  Outcome o;
  o.out = bm::dm_detect::detect(img.width, img.height, o.regions, images);
  return o;
}

std::array<tk::PointD, 4> to_points(const bm::Polygon& p) {
  std::array<tk::PointD, 4> q{};
  for (int i = 0; i < 4; ++i) q[i] = {p[i].x, p[i].y};
  return q;
}

// zint size option of a grid: 1-24 square, 25-30 rectangular, 31-48 rectangular extension.
struct ZintSize {
  int option;
  std::size_t rows, cols;
};

std::vector<ZintSize> zint_sizes() {
  const std::size_t square[24] = {10, 12, 14, 16, 18, 20, 22, 24, 26, 32, 36, 40,
                                  44, 48, 52, 64, 72, 80, 88, 96, 104, 120, 132, 144};
  std::vector<ZintSize> out;
  for (int i = 0; i < 24; ++i) out.push_back({i + 1, square[i], square[i]});
  const std::size_t rect[6][2] = {{8, 18}, {8, 32}, {12, 26}, {12, 36}, {16, 36}, {16, 48}};
  for (int i = 0; i < 6; ++i) out.push_back({25 + i, rect[i][0], rect[i][1]});
  const std::size_t dmre[18][2] = {{8, 48},  {8, 64},  {8, 80},  {8, 96},  {8, 120}, {8, 144},
                                   {12, 64}, {12, 88}, {16, 64}, {20, 36}, {20, 44}, {20, 64},
                                   {22, 48}, {24, 48}, {24, 64}, {26, 40}, {26, 48}, {26, 64}};
  for (int i = 0; i < 18; ++i) out.push_back({31 + i, dmre[i][0], dmre[i][1]});
  return out;
}

// Printable text that fits the size in ASCII encodation, varied by seed.
std::string text_for(std::size_t data_codewords, unsigned seed) {
  static const std::string alphabet = "ABCdef0123456789 -./:+XYZ*klm";
  const std::size_t n = std::min<std::size_t>(data_codewords - 1, 40);
  std::string s;
  for (std::size_t i = 0; i < std::max<std::size_t>(n, 1); ++i) s += alphabet[(seed * 7 + i * 13) % alphabet.size()];
  return s;
}

tk::Image render_dm(const std::string& data, int size_option, int scale, int input_mode = DATA_MODE) {
  tk::RenderOptions o;
  o.symbology = BARCODE_DATAMATRIX;
  o.data = data;
  o.input_mode = input_mode;
  o.option_2 = size_option;
  o.scale = scale;
  o.quiet_zone = 3;
  std::string error;
  auto img = tk::render(o, &error);
  EXPECT_TRUE(img.has_value()) << error;
  return img ? *img : tk::Image::blank(10, 10);
}

TEST(DataMatrixScan, EverySizeReadsThroughTheDetector) {
  for (const ZintSize& z : zint_sizes()) {
    const bm::datamatrix::SymbolSize* size = bm::datamatrix::find_size(z.cols, z.rows);
    ASSERT_NE(size, nullptr);
    const std::string text = text_for(size->data_codewords, static_cast<unsigned>(z.option));
    const int scale = 3 + z.option % 4;
    const tk::Image img = render_dm(text, z.option, scale);
    const Outcome o = detect(img);
    ASSERT_EQ(o.out.detections.size(), 1u) << z.rows << "x" << z.cols << " scale " << scale;
    EXPECT_EQ(o.out.detections[0].text, text) << z.rows << "x" << z.cols;
    EXPECT_LT(tk::max_corner_distance(to_points(o.out.detections[0].polygon), img.quad), 1.5 * scale)
        << z.rows << "x" << z.cols;
  }
}

}  // namespace
