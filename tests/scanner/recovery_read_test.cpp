// The recovery stage end to end through the C interface: an EAN-13 printed small and faint
// (one pixel per module, a sixth of the contrast, a little blur) that the first pass cannot
// read is read on the recovery stage's magnified crop (every library with a recovery stage
// runs this program), and the detailed report shows where the read came from.
#include <gtest/gtest.h>
#include <zint.h>

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "testkit/distort.hpp"
#include "testkit/render.hpp"
#include "testkit/scan.hpp"
#include "native-core/native.hpp"

namespace recovery_read_test {

namespace {

namespace tk = quorvel::testkit;
using nlohmann::json;

constexpr std::uint32_t ean13_upca = 0x3;
constexpr std::uint32_t detailed = 2;

tk::Image faint_symbol() {
  tk::RenderOptions o;
  o.symbology = BARCODE_EANX;
  o.data = "400638133393";
  o.scale = 1;
  o.height = 120;
  o.quiet_zone = 12;
  const auto symbol = tk::render(o);
  EXPECT_TRUE(symbol);
  if (!symbol) return tk::Image::blank(64, 64);
  tk::Image img = tk::place(*symbol, 400, 300, 60, 50);
  img = tk::blur(img, 0.5);
  return tk::contrast(img, 0.15, 128.0 * 0.85);
}

// Whether p lies inside the quad (either turning sense).
bool inside(const std::array<tk::PointD, 4>& q, double x, double y) {
  int positive = 0, negative = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const tk::PointD& a = q[i];
    const tk::PointD& b = q[(i + 1) % 4];
    const double c = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
    positive += c > 0;
    negative += c < 0;
  }
  return positive == 0 || negative == 0;
}

TEST(RecoveryRead, FaintSmallEan13ReadOnTheMagnifiedCrop) {
  const tk::Image img = faint_symbol();
  const tk::ScanOutcome r = tk::scan(img, ean13_upca, detailed);
  ASSERT_EQ(r.status, 0);
  // One symbol, one result in every tier. Configurations whose first reads' claims cut the
  // discovery lines (very-high) read the symbol only between the first lines (0.2 ... 0.8 of
  // its region); the recovery stage then reads the bars above that band once more, and knows
  // that read for the band's symbol by its footprint.
  constexpr bool claimed_band = barcode_research_core::config::rescue_counters;
  ASSERT_EQ(r.barcodes.size(), 1u) << r.json;
  for (const tk::Barcode& b : r.barcodes) {
    EXPECT_EQ(b.text, "4006381333931");
    EXPECT_EQ(b.format, "EAN13");
    // On the symbol: the polygon's centre lies inside the symbol's quad, and it spans most of
    // its 95 modules.
    double cx = 0, cy = 0;
    for (const tk::PointD& p : b.polygon) cx += p.x / 4, cy += p.y / 4;
    EXPECT_TRUE(inside(img.quad, cx, cy)) << cx << " " << cy;
    EXPECT_GT(std::hypot(b.polygon[1].x - b.polygon[0].x, b.polygon[1].y - b.polygon[0].y), 80.0);
  }

  const json report = json::parse(r.json);
  const json& barcode = report["scan"]["barcodes"][0];
  // The native pass of the tiers with five first lines per axis and every candidate allowed
  // the path limit (high, very-high) reads the faint symbol itself.
  if constexpr (barcode_research_core::config::first_lines_per_axis == 5) {
    EXPECT_NE(barcode["candidate_indices"], json::array());
    if constexpr (claimed_band) {
      // The recovery stage read the bars above the band, and added nothing.
      bool read_again = false;
      for (const json& attempt : report["recovery"]["attempts"])
        for (const json& read : attempt["reads"])
          read_again = read_again || read["text"] == "4006381333931";
      EXPECT_TRUE(read_again) << report["recovery"].dump();
    }
    EXPECT_EQ(report["recovery"]["additions"], json::array());
    return;
  }
  // The recovery stage's read: no candidate of the first pass took part (medium's first pass
  // reads a band of the symbol with less support, which the linear duplicate merge folds into
  // it).
  EXPECT_EQ(barcode["candidate_indices"], json::array()) << r.json;
  // The recovery entry: an attempt whose frame reconciled the read and whose reads list it.
  bool listed = false;
  for (const json& attempt : report["recovery"]["attempts"]) {
    for (const json& read : attempt["reads"])
      listed = listed || read["text"] == "4006381333931";
    for (const json& c : attempt["frame"]["candidates"]) EXPECT_GT(c["work"]["discovery_paths"], 0);
  }
  EXPECT_TRUE(listed) << report["recovery"].dump();
}

}  // namespace

}  // namespace recovery_read_test
