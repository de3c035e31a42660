// End-to-end PDF417 reads: zint symbols, distorted, scanned through the C interface and
// through the detector itself.
#include <zint.h>

#include <gtest/gtest.h>

#include <string>

#include "multiformat/pdf417/detect.hpp"
#include "tests/support/distort.hpp"
#include "tests/support/render.hpp"
#include "tests/support/scan.hpp"

namespace {

using namespace quorvel::testkit;
namespace mf = barcode_multiformat;

constexpr std::uint32_t pdf417_bit = 0x800;

Image symbol(const std::string& data, int columns, int level, int scale = 3, int symbology = BARCODE_PDF417) {
  RenderOptions o;
  o.symbology = symbology;
  o.data = data;
  o.option_1 = level;
  o.option_2 = columns;
  o.scale = scale;
  o.quiet_zone = 4;
  std::string error;
  auto img = render(o, &error);
  EXPECT_TRUE(img.has_value()) << error;
  return img ? *img : Image::blank(10, 10);
}

mf::DetectorOutput detect(const Image& img, mf::regions::Regions& regions) {
  std::vector<std::uint8_t> gray(img.width * img.height);
  for (std::size_t y = 0; y < img.height; ++y)
    for (std::size_t x = 0; x < img.width; ++x) gray[y * img.width + x] = img.at(x, y);
  return mf::pdf417::detect(gray, img.width, img.height, regions);
}

TEST(Pdf417Scan, UprightSymbolReadsThroughTheInterface) {
  const Image img = symbol("Hello, PDF417 world 12345", 4, 2);
  const auto outcome = scan(img, pdf417_bit);
  ASSERT_EQ(outcome.status, 0);
  ASSERT_EQ(outcome.barcodes.size(), 1u) << outcome.json;
  EXPECT_EQ(outcome.barcodes[0].text, "Hello, PDF417 world 12345");
  EXPECT_EQ(outcome.barcodes[0].format, "PDF417");
}

}  // namespace
