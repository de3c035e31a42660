// Scans that mix a two-dimensional and a linear symbol, end to end through the C interface:
// which reads come back for each option, their order, "rank", "multiple" and "regions".
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testkit/distort.hpp"
#include "testkit/render.hpp"
#include "testkit/scan.hpp"

#include "tests/linked_tier.hpp"

namespace mixed_formats_test {

namespace {

namespace tk = quorvel::testkit;
using nlohmann::json;

constexpr std::uint32_t qr_and_code128 = 0x210;

struct Scene {
  tk::Image image;
  std::array<tk::PointD, 4> qr_quad{}, code128_quad{};
};

std::array<tk::PointD, 4> moved(const std::array<tk::PointD, 4>& q, double dx, double dy) {
  std::array<tk::PointD, 4> out = q;
  for (tk::PointD& p : out) p = {p.x + dx, p.y + dy};
  return out;
}

// A QR code on the left and a Code 128 on the right of one white canvas.
Scene scene() {
  tk::RenderOptions q;
  q.symbology = BARCODE_QRCODE;
  q.data = "mixed formats";
  q.scale = 4;
  q.quiet_zone = 4;
  tk::RenderOptions c;
  c.symbology = BARCODE_CODE128;
  c.data = "CODE128-42";
  c.scale = 2;
  c.height = 40;
  const auto qr = tk::render(q);
  const auto code = tk::render(c);
  EXPECT_TRUE(qr && code);
  if (!qr || !code) return {tk::Image::blank(640, 320)};
  Scene s;
  s.image = tk::place(*qr, 640, 320, 20, 40);
  const tk::Image right = tk::place(*code, 640, 320, 280, 120);
  for (std::size_t i = 0; i < s.image.pixels.size(); ++i)
    s.image.pixels[i] = std::min(s.image.pixels[i], right.pixels[i]);
  s.qr_quad = moved(qr->quad, 20, 40);
  s.code128_quad = moved(code->quad, 280, 120);
  return s;
}

// The report without its clock readings.
json timeless(const std::string& text) {
  json root = json::parse(text);
  root.erase("elapsedMs");
  if (root.contains("recovery")) root["recovery"].erase("extraMs");
  return root;
}

const tk::Barcode* find(const tk::ScanOutcome& out, const std::string& format) {
  for (const tk::Barcode& b : out.barcodes)
    if (b.format == format) return &b;
  return nullptr;
}

TEST(MixedFormats, QrCodeAndCode128) {
  const Scene s = scene();

  // Every read, best supported first, numbered in that order.
  const tk::ScanOutcome all = tk::scan(s.image, qr_and_code128, 0);
  ASSERT_EQ(all.status, 0);
  ASSERT_EQ(all.barcodes.size(), 2u);
  const tk::Barcode* qr = find(all, "QRCode");
  const tk::Barcode* code = find(all, "Code128");
  ASSERT_TRUE(qr && code);
  EXPECT_EQ(qr->text, "mixed formats");
  EXPECT_EQ(code->text, "CODE128-42");
  EXPECT_LT(tk::max_corner_distance(qr->polygon, s.qr_quad), 3.0);
  EXPECT_LT(tk::max_corner_distance(code->polygon, s.code128_quad), 3.0);
  EXPECT_GE(all.barcodes[0].support, all.barcodes[1].support);
  const json root = json::parse(all.json);
  EXPECT_EQ(root["multiple"], true);
  EXPECT_EQ(root["scan"]["unfinished"], false);  // no retail pass ran
  EXPECT_FALSE(root["scan"].contains("regions"));
  const json& barcodes = root["scan"]["barcodes"];
  ASSERT_EQ(barcodes.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(barcodes[i]["rank"], i + 1);
    EXPECT_EQ(barcodes[i]["format"], all.barcodes[i].format);
  }

  // Single result: the first of them.
  const tk::ScanOutcome single = tk::scan(s.image, qr_and_code128, 1);
  ASSERT_EQ(single.status, 0);
  ASSERT_EQ(single.barcodes.size(), 1u);
  EXPECT_EQ(single.barcodes[0].format, all.barcodes[0].format);
  EXPECT_EQ(json::parse(single.json)["multiple"], false);
  EXPECT_EQ(json::parse(single.json)["scan"]["barcodes"][0]["rank"], 1);

  // Detailed: "regions" starts with every read, ranks included, even in single-result mode.
  for (std::uint32_t options : {2u, 3u}) {
    SCOPED_TRACE(options);
    const tk::ScanOutcome detailed = tk::scan(s.image, qr_and_code128, options);
    ASSERT_EQ(detailed.status, 0);
    EXPECT_EQ(detailed.barcodes.size(), options == 2 ? 2u : 1u);
    const json d = json::parse(detailed.json);
    const json& regions = d["scan"]["regions"];
    ASSERT_GE(regions.size(), 2u);
    EXPECT_EQ(regions[0], barcodes[0]);
    EXPECT_EQ(regions[1], barcodes[1]);
    EXPECT_EQ(d["multiple"], options == 2);
  }
}

TEST(MixedFormats, ColourInputWithTheRetailPassIsReadTheSameEveryTime) {
  // Four channels with padded rows, in a buffer that ends right after the last pixel. With
  // the retail formats and QR Code, the native pass, its packed copy and the recovery
  // stage's crops all run; the Code 128, not asked for, is left to the recovery stage.
  const Scene s = scene();
  tk::Image rgba = tk::to_channels(s.image, 4, 12, -1);
  const std::size_t needed = rgba.stride * (rgba.height - 1) + rgba.width * 4;
  rgba.pixels = std::vector<std::uint8_t>(rgba.pixels.begin(), rgba.pixels.begin() + needed);

  const tk::ScanOutcome first = tk::scan(rgba, 0x20F, 2);
  ASSERT_EQ(first.status, 0);
  ASSERT_EQ(first.barcodes.size(), 1u);
  const json root = json::parse(first.json);
  EXPECT_EQ(first.barcodes[0].format, "QRCode");
  if (quorvel::test::linked_tier().has_recovery_stage) {
    EXPECT_EQ(root["scan"]["unfinished"], true);  // a pass with a recovery stage never finishes
    ASSERT_TRUE(root.contains("recovery"));
    ASSERT_FALSE(root["recovery"]["attempts"].empty());
  } else {
    EXPECT_FALSE(root.contains("recovery"));
  }
  const json& regions = root["scan"]["regions"];
  EXPECT_EQ(regions[0]["format"], "QRCode");
  EXPECT_TRUE(std::any_of(regions.begin(), regions.end(),
                          [](const json& r) { return r["format"] == "Unknown"; }));

  const tk::ScanOutcome again = tk::scan(rgba, 0x20F, 2);
  ASSERT_EQ(again.status, 0);
  EXPECT_EQ(timeless(again.json), timeless(first.json));
}

}  // namespace

}  // namespace mixed_formats_test
