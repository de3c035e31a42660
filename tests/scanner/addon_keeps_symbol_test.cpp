// Asking for add-ons must not read less: where the plain scan reads an EAN-8 or UPC-E with
// the native retail pass, a scan that looks for add-ons still reads it, and a real add-on
// still comes with it, also at the image's edge; an add-on whose last bar the image's edge
// cuts short is not reported, its symbol is. Scans through the C interface on libzint renders.
#include <gtest/gtest.h>
#include <zint.h>

#include <cmath>
#include <string>
#include <vector>

#include "testkit/distort.hpp"
#include "testkit/render.hpp"
#include "testkit/scan.hpp"

#include "tests/linked_tier.hpp"
#include "tests/scanner/report_reads.hpp"

namespace addon_keeps_symbol_test {

namespace {

namespace tk = quorvel::testkit;

constexpr std::uint32_t all_formats = 0x27FFF;
constexpr std::uint32_t look_for_addons = 4;

using quorvel::test::reads_of;

// Blurred short symbols at two pixels per module: the multi-format reader's sharpened passes
// at the medium effort do not read these UPC-E, the native retail pass does.
TEST(AddonKeepsSymbol, BlurredShortSymbolsReadWithAddOnsLookedFor) {
  if (!quorvel::test::linked_tier().native_retail_pass)
    GTEST_SKIP() << "no native retail pass in this tier";
  struct Case {
    int symbology;
    const char* data;
    double sigma;
    const char* read;
  };
  const Case cases[] = {{BARCODE_UPCE, "0041121", 1.3, "UPCE 00411217"},
                        {BARCODE_UPCE, "1041121", 1.3, "UPCE 10411214"},
                        {BARCODE_UPCE, "0123456", 1.3, "UPCE 01234565"},
                        {BARCODE_UPCE, "0654321", 1.3, "UPCE 06543217"}};
  for (const Case& c : cases) {
    tk::RenderOptions o;
    o.symbology = c.symbology;
    o.data = c.data;
    o.scale = 2;
    const auto rendered = tk::render(o);
    ASSERT_TRUE(rendered) << c.data;
    const tk::Image img = tk::blur(*rendered, c.sigma);
    SCOPED_TRACE(c.data);
    const tk::ScanOutcome plain = tk::scan(img, all_formats, 0);
    ASSERT_EQ(plain.status, 0);
    ASSERT_EQ(reads_of(plain), std::vector<std::string>{c.read}) << plain.json;
    const tk::ScanOutcome addons = tk::scan(img, all_formats, look_for_addons);
    ASSERT_EQ(addons.status, 0);
    EXPECT_EQ(reads_of(addons), std::vector<std::string>{c.read}) << addons.json;
  }
}

// A UPC-E with an EAN-2 add-on, sharp: one read, with its add-on, in every tier.
TEST(AddonKeepsSymbol, AddOnStillJoinsItsSymbol) {
  tk::RenderOptions o;
  o.symbology = BARCODE_UPCE;
  o.data = "0041121+12";
  o.scale = 2;
  const auto rendered = tk::render(o);
  ASSERT_TRUE(rendered);
  const tk::ScanOutcome out = tk::scan(*rendered, all_formats, look_for_addons);
  ASSERT_EQ(out.status, 0);
  EXPECT_EQ(reads_of(out), std::vector<std::string>{"UPCE 00411217 +12"}) << out.json;
}

// A UPC-E with an add-on at the image's right edge, the image cut `margin` modules past the
// add-on's last bar on the symbol's middle row (negative: through it), upright or turned. The
// second digit of "01" ends in a bar two modules wide; cut to about one, its widths spell "5"
// with the same parity, and the turned add-on cut 1.5 modules into that bar read "05". Where
// every line ends in the add-on's last bar cut short, the image does not show the add-on: the
// symbol is read without it. An add-on whose last bar the image shows whole keeps its text:
// touching the border, with paper after it, or on the lines of a turned add-on that pass the
// bar's end where the border cuts it half a module into the bar on the middle row.
TEST(AddonKeepsSymbol, AddOnAtTheImageEdge) {
  struct Case {
    const char* add_on;
    int scale;
    double degrees;
    double margin;
    const char* read;
  };
  const Case cases[] = {
      {"01", 2, 0.0, -1.0, "UPCE 04965802"},       {"01", 2, 0.0, 0.0, "UPCE 04965802 +01"},
      {"01", 2, 0.0, 1.0, "UPCE 04965802 +01"},    {"01", 2, 0.0, 10.0, "UPCE 04965802 +01"},
      {"01", 3, 0.0, -1.0, "UPCE 04965802"},       {"01", 3, 0.0, 0.0, "UPCE 04965802 +01"},
      {"01", 2, 2.0, -1.5, "UPCE 04965802"},       {"01", 2, 2.0, -0.5, "UPCE 04965802 +01"},
      {"01", 2, 2.0, 3.0, "UPCE 04965802 +01"},    {"01", 3, -2.0, -1.5, "UPCE 04965802"},
      {"01", 3, -2.0, -0.5, "UPCE 04965802 +01"},  {"01005", 2, 0.0, -1.0, "UPCE 04965802"},
      {"01005", 2, 0.0, 0.0, "UPCE 04965802 +01005"}};
  for (const Case& c : cases) {
    tk::RenderOptions o;
    o.symbology = BARCODE_UPCE;
    o.data = std::string("0496580+") + c.add_on;
    o.scale = c.scale;
    o.text = true;
    const auto rendered = tk::render(o);
    ASSERT_TRUE(rendered);
    const tk::Image turned = c.degrees == 0.0 ? *rendered : tk::rotate(*rendered, c.degrees);
    // The add-on's last bar is the middle row's last ink.
    const auto row = static_cast<std::size_t>((turned.quad[0].y + turned.quad[3].y) / 2.0);
    std::size_t bar_end = 0;
    for (std::size_t x = 0; x < turned.width; ++x)
      if (turned.at(x, row) < 128) bar_end = x + 1;
    ASSERT_GT(bar_end, 0u);
    const long width = static_cast<long>(bar_end) + std::lround(c.margin * c.scale);
    const tk::Image img = tk::place(turned, static_cast<std::size_t>(width), turned.height, 0, 0);
    SCOPED_TRACE(std::string(c.add_on) + ", scale " + std::to_string(c.scale) + ", turned " +
                 std::to_string(c.degrees) + ", margin " + std::to_string(c.margin));
    const tk::ScanOutcome plain = tk::scan(img, all_formats, 0);
    ASSERT_EQ(plain.status, 0);
    EXPECT_EQ(reads_of(plain), std::vector<std::string>{"UPCE 04965802"}) << plain.json;
    const tk::ScanOutcome out = tk::scan(img, all_formats, look_for_addons);
    ASSERT_EQ(out.status, 0);
    EXPECT_EQ(reads_of(out), std::vector<std::string>{c.read}) << out.json;
  }
}

}  // namespace

}  // namespace addon_keeps_symbol_test
