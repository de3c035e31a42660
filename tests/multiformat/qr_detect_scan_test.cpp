// QR symbols end to end through the C interface (barcode_scan_formats with the QR bit) and
// the multi_ session interface, on larger cluttered canvases.
#include <gtest/gtest.h>
#include <zint.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvel_multi.h"
#include "testkit/distort.hpp"
#include "testkit/render.hpp"
#include "testkit/scan.hpp"
#include "tests/multiformat/multi_scan_helper.hpp"

namespace qr_detect_scan_test {

namespace {

namespace tk = quorvel::testkit;

constexpr std::uint32_t qr_format = 0x200;

nlohmann::json multi_scan_json(const tk::Image& img, std::size_t effort) {
  return multi_scan_helper::scan(img, qr_format, effort);
}

tk::Image render_qr(const std::string& text, int version) {
  tk::RenderOptions o;
  o.symbology = BARCODE_QRCODE;
  o.data = text;
  o.option_2 = version;
  o.scale = 4;
  o.quiet_zone = 4;
  std::string error;
  auto img = tk::render(o, &error);
  EXPECT_TRUE(img.has_value()) << error;
  return img ? *img : tk::Image::blank(10, 10);
}

struct Case {
  int version;
  double degrees;
  bool perspective;
};

// The symbol rotated or tilted and placed on a cluttered canvas twice its size.
tk::Image scene(const tk::Image& symbol, const Case& c) {
  tk::Image img = symbol;
  if (c.perspective) {
    const double w = static_cast<double>(img.width), h = static_cast<double>(img.height);
    img = tk::perspective(img, {{{0.05 * w, 0.03 * h}, {0.96 * w, 0.07 * h}, {0.93 * w, 0.96 * h}, {0.03 * w, 0.9 * h}}},
                          img.width, img.height);
  }
  if (c.degrees != 0.0) img = tk::rotate(img, c.degrees);
  return tk::clutter(tk::place(img, 2 * img.width + 60, img.height * 3 / 2 + 40, static_cast<long>(img.width / 2),
                               static_cast<long>(img.height / 4)),
                     static_cast<std::uint64_t>(c.version * 100 + static_cast<int>(c.degrees)));
}

std::array<tk::PointD, 4> polygon_of(const nlohmann::json& p) {
  std::array<tk::PointD, 4> out{};
  for (int i = 0; i < 4; ++i) out[i] = {p[i][0].get<double>(), p[i][1].get<double>()};
  return out;
}

std::vector<Case> cases() {
  std::vector<Case> out;
  for (const int v : {1, 2, 7, 10, 25})
    for (const double d : {0.0, 30.0, 45.0}) out.push_back({v, d, false});
  for (const int v : {2, 7}) out.push_back({v, 0.0, true});
  return out;
}

// From version 7 on the single-finder recovery, which runs before the triples, reads the
// symbol from one finder's affine frame: its polygon is within about 3 modules.
double tolerance(const Case& c) { return c.version >= 7 ? 12.0 : 4.0; }

std::string label(const Case& c) {
  return "version " + std::to_string(c.version) + " at " + std::to_string(static_cast<int>(c.degrees)) +
         (c.perspective ? " with perspective" : "");
}

}  // namespace

TEST(QrScan, ThroughBarcodeScanFormats) {
  for (const Case& c : cases()) {
    const std::string text = "QR v" + std::to_string(c.version);
    const tk::Image img = scene(render_qr(text, c.version), c);
    const tk::ScanOutcome out = tk::scan(img, qr_format);
    ASSERT_EQ(out.status, 0) << label(c);
    ASSERT_EQ(out.barcodes.size(), 1u) << label(c) << "\n" << out.json;
    EXPECT_EQ(out.barcodes[0].format, "QRCode") << label(c);
    EXPECT_EQ(out.barcodes[0].text, text) << label(c);
    EXPECT_LT(tk::max_corner_distance(out.barcodes[0].polygon, img.quad), tolerance(c)) << label(c);
    EXPECT_GE(out.barcodes[0].support, 2u) << label(c);
    const auto report = nlohmann::json::parse(out.json);
    const auto& barcode = report["scan"]["barcodes"][0];
    EXPECT_EQ(barcode["format"], "QRCode") << label(c);
    EXPECT_TRUE(barcode["error"].is_number()) << label(c);
  }
}

TEST(QrScan, ThroughMultiScan) {
  for (const Case& c : cases()) {
    const std::string text = "multi " + std::to_string(c.version);
    const tk::Image img = scene(render_qr(text, c.version), c);
    const nlohmann::json out = multi_scan_json(img, 1);
    ASSERT_EQ(out["barcodes"].size(), 1u) << label(c) << "\n" << out.dump();
    const auto& b = out["barcodes"][0];
    EXPECT_EQ(b["format"], "QRCode") << label(c);
    EXPECT_EQ(b["text"], text) << label(c);
    ASSERT_TRUE(b.contains("bytes")) << label(c);
    EXPECT_EQ(b["bytes"].size(), text.size()) << label(c);
    // The corrected-codeword count: none for an upright symbol drawn on whole pixels.
    if (c.degrees == 0.0 && !c.perspective) {
      EXPECT_EQ(b["error"], 0) << label(c);
    }
    EXPECT_GE(b["support"].get<int>(), 2) << label(c);
    EXPECT_LT(tk::max_corner_distance(polygon_of(b["polygon"]), img.quad), tolerance(c)) << label(c);
    EXPECT_EQ(out["lines"], 0) << label(c);
  }
}

TEST(QrScan, SharpenedPassReportsEachSymbolOnceAndFarCopiesTwice) {
  // Effort 2 runs the detector again on a sharpened copy: the symbol it finds again at the
  // same place is dropped, while the same text elsewhere in the image stays.
  const std::string text = "seen twice";
  const tk::Image one = render_qr(text, 2);
  tk::Image img = tk::place(one, 3 * one.width, one.height + 20, 0, 10);
  for (std::size_t y = 0; y < one.height; ++y)
    for (std::size_t x = 0; x < one.width; ++x) img.pixels[(y + 10) * img.stride + 2 * one.width + x] = one.at(x, y);
  for (const std::size_t effort : {1u, 2u}) {
    const nlohmann::json out = multi_scan_json(img, effort);
    ASSERT_EQ(out["barcodes"].size(), 2u) << effort << "\n" << out.dump();
    EXPECT_EQ(out["barcodes"][0]["text"], text);
    EXPECT_EQ(out["barcodes"][1]["text"], text);
  }
  const nlohmann::json single = multi_scan_json(one, 2);
  EXPECT_EQ(single["barcodes"].size(), 1u) << single.dump();
}

}  // namespace qr_detect_scan_test
