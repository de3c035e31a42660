// EAN/UPC end to end through the multi_ session interface: zint renders on a larger
// canvas, upright and rotated, and the blurred EAN-8 that only the gray templates read.
#include <gtest/gtest.h>
#include <zint.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "multiformat/binarization.hpp"
#include "multiformat/linear/decode.hpp"
#include "multiformat/linear/retail_gray.hpp"
#include "multiformat/regions.hpp"
#include "testkit/retail_symbols.hpp"
#include "tests/multiformat/multi_scan_helper.hpp"

namespace ean_multi_scan_test {

namespace {

namespace tk = quorvel::testkit;
namespace bm = barcode_multiformat;
using multi_scan_helper::polygon_of;

nlohmann::json multi_scan_json(const tk::Image& img, std::uint32_t formats, std::size_t effort) {
  return multi_scan_helper::scan(img, formats, effort);
}

tk::Image retail_image(int symbology, const std::string& data, int scale, double degrees, double blur = 0.0) {
  tk::RenderOptions o;
  o.symbology = symbology;
  o.data = data;
  o.scale = scale;
  return multi_scan_helper::symbol_image(o, degrees, blur);
}

TEST(EanMultiScan, RetailSymbolsAtEffortOne) {
  for (const auto& c : tk::retail_symbols) {
    for (const int scale : {2, 3}) {
      for (const double degrees : {0.0, 22.5, 45.0}) {
        SCOPED_TRACE(std::string(c.format) + " scale " + std::to_string(scale) + " at " + std::to_string(degrees));
        const auto img = retail_image(c.symbology, c.data, scale, degrees);
        const auto out = multi_scan_json(img, 0xF, 1);
        ASSERT_EQ(out["barcodes"].size(), 1u) << out.dump();
        const auto& b = out["barcodes"][0];
        EXPECT_EQ(b["format"], c.format);
        EXPECT_EQ(b["text"], c.text);
        EXPECT_GE(b["support"].get<int>(), 2);
        EXPECT_FALSE(b.contains("eanAddOn"));
        EXPECT_FALSE(b["gs1"].get<bool>());
        const auto polygon = polygon_of(b["polygon"]);
        const auto quad = polygon_of(img.quad);
        EXPECT_GT(bm::regions::overlap(polygon, quad), 0.8f);
        EXPECT_GT(bm::regions::region_coverage(quad, polygon), 0.8f);
        EXPECT_FALSE(out["unfinished"].get<bool>());
        EXPECT_GT(out["lines"].get<int>(), 0);
      }
    }
  }
}

TEST(EanMultiScan, AddonsAndFormatChoice) {
  // Add-ons with the look-for bit; required add-ons drop the plain symbol.
  for (const char* data : {"400638133393+12", "400638133393+12345", "9638507+12", "9638507+12345"}) {
    const auto img = retail_image(BARCODE_EANX, data, 3, 0.0);
    auto out = multi_scan_json(img, 0xF | 0x8000, 1);
    ASSERT_EQ(out["barcodes"].size(), 1u) << data << out.dump();
    const std::string s = data;
    EXPECT_EQ(out["barcodes"][0]["eanAddOn"], s.substr(s.find('+') + 1));
    out = multi_scan_json(img, 0xF | 0x18000, 1);
    ASSERT_EQ(out["barcodes"].size(), 1u) << data;
  }
  const auto plain = retail_image(BARCODE_EANX, "400638133393", 3, 0.0);
  auto out = multi_scan_json(plain, 0xF | 0x18000, 1);
  EXPECT_TRUE(out["barcodes"].empty()) << out.dump();
  // An EAN-13 with first digit 0: UPC-A when that bit is asked for, EAN-13 otherwise.
  const auto zero = retail_image(BARCODE_EANX, "001234567890", 3, 0.0);
  out = multi_scan_json(zero, 0x2 | 0x8000, 1);
  ASSERT_EQ(out["barcodes"].size(), 1u);
  EXPECT_EQ(out["barcodes"][0]["format"], "UPCA");
  EXPECT_EQ(out["barcodes"][0]["text"], "012345678905");
  out = multi_scan_json(zero, 0x1, 1);
  ASSERT_EQ(out["barcodes"].size(), 1u);
  EXPECT_EQ(out["barcodes"][0]["format"], "EAN13");
  EXPECT_EQ(out["barcodes"][0]["text"], "0012345678905");
}

// The left half of this EAN-13 reads as a UPC-E with a correct check digit, but a space of
// four modules follows it where a UPC-E needs its quiet zone: the EAN-13 alone is read.
// (The slanted lines of effort 2 that graze the bars' lower or upper edge see white right
// after the left half; what they read is left to the front end's consistency rule.)
TEST(EanMultiScan, Ean13LeftHalfIsNoUpce) {
  for (const std::size_t effort : {0u, 1u}) {
    const auto img = retail_image(BARCODE_EANX, "629073630051", 2, 0.0);
    auto out = multi_scan_json(img, 0x27FFF | 0x8000, effort);
    ASSERT_EQ(out["barcodes"].size(), 1u) << effort << out.dump();
    EXPECT_EQ(out["barcodes"][0]["format"], "EAN13");
    EXPECT_EQ(out["barcodes"][0]["text"], "6290736300510");
    out = multi_scan_json(img, 0xC | 0x8000, effort);
    EXPECT_TRUE(out["barcodes"].empty()) << effort << out.dump();
  }
}

TEST(EanMultiScan, UniformImageLines) {
  const auto flat = tk::Image::blank(100, 100, 200);
  const auto out = multi_scan_json(flat, 0xF, 0);
  EXPECT_EQ(out["lines"], 100);
  EXPECT_TRUE(out["barcodes"].empty());
}

TEST(EanMultiScan, BlurredEan8ThroughGrayTemplates) {
  // At 3 px per module and a blur of 2 px neither row threshold reads the line; the run
  // decoder leaves an incomplete EAN-8 on the gray-level runs, and the digit templates
  // complete it.
  const auto img = retail_image(BARCODE_EANX, "9638507", 3, 0.0, 2.0);
  const std::size_t y = img.height / 2;
  std::vector<std::uint8_t> row(img.width);
  for (std::size_t x = 0; x < img.width; ++x) row[x] = img.at(x, y);
  bool cap = false;
  for (const std::size_t mode : {0u, 1u}) {
    std::vector<std::uint8_t> bits;
    std::vector<std::size_t> offsets;
    std::vector<float> widths;
    bm::threshold_into(row, mode, bits);
    bm::transition_offsets_into(bits, offsets);
    bm::refine_run_offsets_into(offsets, row, false, widths);
    for (const auto& read : bm::linear::decode_impl(widths, bits[0] == 1, 0x4, true, cap))
      EXPECT_FALSE(read.complete) << mode;
  }
  const auto runs = bm::retail_profile::runs(row);
  const auto reads = bm::linear::decode_impl(runs.widths, runs.bits[0] == 1, 0x4, true, cap);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_FALSE(reads[0].complete);
  const auto gray = bm::retail_gray::decode(row, runs.widths, reads[0].start, false);
  ASSERT_TRUE(gray);
  EXPECT_EQ(gray->text, "96385074");

  const auto out = multi_scan_json(img, 0x4, 1);
  ASSERT_EQ(out["barcodes"].size(), 1u) << out.dump();
  EXPECT_EQ(out["barcodes"][0]["format"], "EAN8");
  EXPECT_EQ(out["barcodes"][0]["text"], "96385074");
}

}  // namespace

}  // namespace ean_multi_scan_test
