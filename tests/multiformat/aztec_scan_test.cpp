// Aztec symbols end to end through the C interface (barcode_scan_formats with the Aztec bit):
// compact and full-range symbols and runes rendered by zint, rotated, tilted, mirrored,
// inverted and at several module sizes on a larger cluttered canvas.
#include <gtest/gtest.h>
#include <zint.h>

#include <string>
#include <nlohmann/json.hpp>
#include <vector>

#include "testkit/distort.hpp"
#include "testkit/render.hpp"
#include "testkit/scan.hpp"

namespace aztec_scan_test {

namespace {

namespace tk = quorvel::testkit;

constexpr std::uint32_t aztec_format = 0x1000;

// Flips the image left to right and moves its corner points along with it. Each corner keeps its
// index, so quad[0] still marks the same corner of the symbol, but the four now run round it in
// the opposite direction.
tk::Image mirrored(const tk::Image& img) {
  tk::Image out = tk::Image::blank(img.width, img.height);
  for (std::size_t y = 0; y < img.height; ++y)
    for (std::size_t x = 0; x < img.width; ++x) out.pixels[y * out.stride + (img.width - 1 - x)] = img.at(x, y);
  // Corners are edge positions rather than pixel indices, so they reflect about w, not w - 1: in
  // an image 10 wide, pixel 0 moves to 9 but the edge at 0 moves to 10.
  const double w = static_cast<double>(img.width);
  for (std::size_t i = 0; i < 4; ++i) out.quad[i] = {w - img.quad[i].x, img.quad[i].y};
  return out;
}

struct Case {
  const char* name;
  int symbology;  // BARCODE_AZTEC or BARCODE_AZRUNE
  // Goes to zint as option_2: 1 to 4 are compact layers and larger values are full-range layers
  // plus 4, so 13 gives nine layers. It also selects the tilt in scene() and feeds the clutter
  // number.
  int size_option;
  std::string data;
  int scale;
  double degrees;
  bool perspective = false;
  bool mirror = false;
  bool invert = false;
};

// Distorts the symbol first, then puts it on the canvas, so clutter and inversion cover the
// background too. When rendering fails it returns a blank 10 x 10 image, so the caller must check
// error before scanning.
tk::Image scene(const Case& c, std::string& error) {
  tk::RenderOptions o;
  o.symbology = c.symbology;
  o.data = c.data;
  o.option_2 = c.size_option;
  o.scale = c.scale;
  o.quiet_zone = 3;
  auto rendered = tk::render(o, &error);
  if (!rendered) return tk::Image::blank(10, 10);
  tk::Image img = *rendered;
  if (c.mirror) img = mirrored(img);
  if (c.perspective) {
    const double w = static_cast<double>(img.width), h = static_cast<double>(img.height);
    // Size option 12 gets its own tilt, pulling corners in by 8 percent: a 200 x 200 image gets
    // corners (16, 0), (184, 16), (200, 200) and (0, 184). Every other size uses the fixed uneven
    // quadrilateral below.
    const double k = c.size_option == 12 ? 0.08 : 0.0;
    img = k > 0.0 ? tk::perspective(img, {{{k * w, 0.0}, {w - k * w, k * h}, {w, h}, {0.0, h - k * h}}}, img.width,
                                    img.height)
                  : tk::perspective(img,
                                    {{{0.06 * w, 0.02 * h}, {0.95 * w, 0.08 * h}, {0.92 * w, 0.97 * h},
                                      {0.02 * w, 0.9 * h}}},
                                    img.width, img.height);
  }
  if (c.degrees != 0.0) img = tk::rotate(img, c.degrees);
  // Sized from the image as it is after tilting and turning. A 100 x 100 image goes at (25, 20) on
  // a 190 x 180 canvas, so the symbol is off centre.
  img = tk::place(img, img.width * 3 / 2 + 40, img.height * 3 / 2 + 30, static_cast<long>(img.width / 4),
                  static_cast<long>(img.height / 5));
  // Depends only on the case, so each run gets the same number: size option 3 at 33 degrees gives
  // 3033.
  img = tk::clutter(img, static_cast<std::uint64_t>(c.size_option * 1000 + static_cast<int>(c.degrees)));
  // Maps 0 to 255 and 255 to 0.
  if (c.invert) img = tk::contrast(img, -1.0, 255.0);
  return img;
}

// Rows fill Case by position, so the trailing flags read perspective, mirror, invert. A field
// inserted ahead of them would shift their meaning.
std::vector<Case> cases() {
  const std::string text = "Aztec 0123 abc";
  return {
      {"compact1", BARCODE_AZTEC, 1, "AZ-1", 4, 0.0},
      {"compact2", BARCODE_AZTEC, 2, text, 3, 0.0},
      {"compact3", BARCODE_AZTEC, 3, text + " three", 5, 33.0},
      {"compact4", BARCODE_AZTEC, 4, text + " four layers", 4, 118.0},
      {"full1", BARCODE_AZTEC, 5, "F1", 6, 0.0},
      {"full4", BARCODE_AZTEC, 8, text, 4, 72.0},
      {"full6", BARCODE_AZTEC, 10, text + " six layers of data", 3, 0.0},
      {"full9", BARCODE_AZTEC, 13, text + " nine layers", 3, 20.0},
      // Tilted enough that the grid seen from the bull's-eye misses the outer layers: read
      // after the corners are refitted to the reference grid.
      {"full8_refit", BARCODE_AZTEC, 12, std::string(96, 'x'), 3, 0.0, true},
      {"full6_tilted", BARCODE_AZTEC, 10, text + " tilted", 4, 0.0, true},
      {"compact3_tilted", BARCODE_AZTEC, 3, text, 4, 200.0, true},
      {"compact2_mirrored", BARCODE_AZTEC, 2, text, 4, 0.0, false, true},
      {"full5_mirrored", BARCODE_AZTEC, 9, text + " mirrored", 3, 250.0, false, true},
      {"compact3_inverted", BARCODE_AZTEC, 3, text + " inverted", 4, 15.0, false, false, true},
      {"full4_inverted", BARCODE_AZTEC, 8, text, 5, 0.0, false, false, true},
      {"rune7", BARCODE_AZRUNE, 0, "7", 4, 0.0},
      {"rune200", BARCODE_AZRUNE, 0, "200", 5, 45.0},
      {"rune31_mirrored", BARCODE_AZRUNE, 0, "31", 6, 300.0, false, true},
  };
}

TEST(AztecScan, ReadsZintSymbolsThroughTheCInterface) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::string error;
    const tk::Image img = scene(c, error);
    // Stops here on a rendering error, which would otherwise show up as a missing barcode in the
    // blank image.
    ASSERT_TRUE(error.empty()) << error;
    const tk::ScanOutcome out = tk::scan(img, aztec_format);
    ASSERT_EQ(out.status, 0);
    // Runes are reported as three digits, so "7" is expected as "007". Rune data must not exceed
    // three characters, or the unsigned subtraction wraps.
    const std::string expected = c.symbology == BARCODE_AZRUNE ? std::string(3 - c.data.size(), '0') + c.data : c.data;
    ASSERT_EQ(out.barcodes.size(), 1u) << out.json;
    EXPECT_EQ(out.barcodes[0].text, expected);
    EXPECT_EQ(out.barcodes[0].format, "Aztec");
    if (c.symbology == BARCODE_AZTEC) {
      // The allowed corner error grows with the scale: 8 pixels at scale 4. Runes are checked by
      // text and format only.
      EXPECT_LT(tk::max_corner_distance(out.barcodes[0].polygon, img.quad), 2.0 * c.scale);
    }
  }
}

// The one Aztec barcode of a scan's JSON report.
nlohmann::json only_barcode(const tk::Image& img) {
  const tk::ScanOutcome out = tk::scan(img, aztec_format);
  EXPECT_EQ(out.status, 0);
  const nlohmann::json report = nlohmann::json::parse(out.json);
  const nlohmann::json& list = report["scan"]["barcodes"];
  EXPECT_EQ(list.size(), 1u) << out.json;
  // An empty object lets the callers' value() lookups fall back to defaults and fail as ordinary
  // expectations.
  return list.empty() ? nlohmann::json::object() : list[0];
}

// Overrides symbology, scale and quiet zone, so callers set only the data and flags under test.
// Unlike scene(), it places the symbol with a 20-pixel margin first and turns the whole canvas
// afterwards.
tk::Image rendered(tk::RenderOptions o, double degrees) {
  o.symbology = BARCODE_AZTEC;
  o.scale = 4;
  o.quiet_zone = 4;
  std::string error;
  auto img = tk::render(o, &error);
  EXPECT_TRUE(img) << error;
  if (!img) return tk::Image::blank(10, 10);
  return tk::rotate(tk::place(*img, img->width + 40, img->height + 40, 20, 20), degrees);
}

TEST(AztecScan, PayloadFlagsThroughTheCInterface) {
  {
    tk::RenderOptions o;
    o.data = "Gr\u00FC\u00DFe \u20AC";
    o.input_mode = UNICODE_MODE | ESCAPE_MODE;
    // ECI 26 declares UTF-8, needed because the euro sign is not in Latin-1.
    o.eci = 26;
    const nlohmann::json b = only_barcode(rendered(o, 10.0));
    EXPECT_EQ(b.value("text", ""), "Gr\u00FC\u00DFe \u20AC");
  }
  {
    tk::RenderOptions o;
    o.data = "[01]09501101530003[10]AB12[17]140704";
    o.input_mode = GS1_MODE;
    const nlohmann::json b = only_barcode(rendered(o, 200.0));
    // Only the variable-length batch field (10) needs a closing group separator, as 01 has a fixed
    // length. The literal is split after \x1D because the hex escape would otherwise swallow the
    // digits that follow.
    EXPECT_EQ(b.value("text", ""), "0109501101530003" "10AB12\x1D" "17140704");
    EXPECT_TRUE(b.value("gs1", false));
  }
  {
    tk::RenderOptions o;
    o.data = "part two";
    o.structapp_index = 2;
    o.structapp_count = 4;
    o.structapp_id = "ABC";
    const nlohmann::json b = only_barcode(rendered(o, 0.0));
    EXPECT_EQ(b.value("text", ""), "part two");
    // Must stop the test when the key is absent, since operator[] on a const JSON object requires
    // the key to exist.
    ASSERT_TRUE(b.contains("structuredAppend")) << b.dump();
    EXPECT_EQ(b["structuredAppend"].value("index", 0), 2);
    EXPECT_EQ(b["structuredAppend"].value("count", 0), 4);
    EXPECT_EQ(b["structuredAppend"].value("id", ""), "ABC");
  }
  {
    tk::RenderOptions o;
    o.data = "init";
    o.output_options = READER_INIT;
    const nlohmann::json b = only_barcode(rendered(o, 95.0));
    EXPECT_EQ(b.value("text", ""), "init");
    EXPECT_TRUE(b.value("readerInitialization", false)) << b.dump();
  }
}

}  // namespace

}  // namespace aztec_scan_test
