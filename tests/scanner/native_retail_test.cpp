// EAN-13, UPC-A, EAN-8 and UPC-E end to end through the C interface, the way a host calls it: plain
// barcode_scan and barcode_scan_formats with the retail formats, on distorted symbols on
// cluttered canvases. The native retail pass must read them with the right format, text and
// place, and the detailed report must carry its frame.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testkit/distort.hpp"
#include "testkit/render.hpp"
#include "testkit/scan.hpp"

#include "tests/linked_tier.hpp"

namespace native_retail_test {

namespace {

namespace tk = quorvel::testkit;
using nlohmann::json;

// Both bits are set together, so a scan with this mask has to tell the two formats apart: the
// UPC-A symbol must come back as "UPCA" with 12 digits, not as an EAN-13 text with a leading 0.
constexpr std::uint32_t ean13_upca = 0x3;

// "data" is what zint encodes and leaves out the check digit; "text" is the read expected back,
// with it: 400638133393 is encoded and 4006381333931 read. EAN-13 and EAN-8 share BARCODE_EANX,
// where the length of the data, 12 or 7 digits, picks the symbol.
struct Symbol {
  const char* format;
  int symbology;
  const char* data;
  const char* text;
  std::uint32_t formats;  // the retail formats mask that asks for it alone
};
constexpr Symbol ean13{"EAN13", BARCODE_EANX, "400638133393", "4006381333931", ean13_upca};
constexpr Symbol upca{"UPCA", BARCODE_UPCA, "03600029145", "036000291452", ean13_upca};
constexpr Symbol ean8{"EAN8", BARCODE_EANX, "9638507", "96385074", 0x4};
constexpr Symbol upce{"UPCE", BARCODE_UPCE, "0123456", "01234565", 0x8};

// The order must match the array of names in name(), which is indexed by the enumerator's value.
enum class Distortion { plain, rotated, perspective, blurred, noisy };

struct Case {
  Symbol symbol;
  int scale;
  Distortion distortion;
  // Feeds the clutter and the noise, and its parity picks the angle of a rotated case: 17 degrees
  // for odd, -28 for even.
  std::uint64_t seed;
};

std::string name(const Case& c) {
  const char* d[] = {"plain", "rotated", "perspective", "blurred", "noisy"};
  return std::string(c.symbol.format) + "/" + std::to_string(c.scale) + "px/" + d[static_cast<int>(c.distortion)];
}

tk::Image scene(const Case& c) {
  tk::RenderOptions o;
  o.symbology = c.symbol.symbology;
  o.data = c.symbol.data;
  o.scale = c.scale;
  const auto symbol = tk::render(o);
  EXPECT_TRUE(symbol);
  // EXPECT_TRUE records the failure but does not return, so this keeps the code below from
  // dereferencing an empty result.
  if (!symbol) return tk::Image::blank(64, 64);
  const std::size_t w = symbol->width + 160, h = symbol->height + 120;
  // The clutter goes on before the distortion, so it is turned, bent or blurred together with the
  // symbol.
  tk::Image img = tk::clutter(tk::place(*symbol, w, h, 70, 50), c.seed);
  switch (c.distortion) {
    case Distortion::plain: break;
    case Distortion::rotated: img = tk::rotate(img, c.seed % 2 ? 17.0 : -28.0, 235); break;
    case Distortion::perspective: {
      const double W = static_cast<double>(w), H = static_cast<double>(h);
      // The quad's left side is H long and its right side spans only 0.87 H in height, so this is
      // a true perspective change and not just a shear.
      img = tk::perspective(img, {tk::PointD{0.04 * W, 0.0}, {0.97 * W, 0.06 * H}, {W, 0.93 * H}, {0.0, H}}, w, h, 235);
      break;
    }
    // The blur grows with the scale, 1.35 at scale 3 and 1.8 at scale 4, so larger symbols are not
    // easier to read.
    case Distortion::blurred: img = tk::blur(img, 0.45 * c.scale); break;
    case Distortion::noisy: img = tk::noise(img, 28.0, c.seed); break;
  }
  return img;
}

double length(const tk::PointD& a, const tk::PointD& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The read lies on the symbol: its polygon's centre inside the symbol's quad, its edges along
// the bars spanning the symbol's width within a few modules.
void expect_on_symbol(const tk::Barcode& b, const tk::Image& img, int scale, const std::string& what) {
  double cx = 0, cy = 0;
  for (const auto& p : b.polygon) cx += p.x / 4, cy += p.y / 4;
  const auto& q = img.quad;
  // The centre is inside a convex quad when the cross products with its four edges share a sign.
  // Either sign is accepted because the winding is not fixed, and zero, a point on an edge, passes
  // too. For corners (0,0), (10,0), (10,4), (0,4) and centre (5,2), each edge gives 20, so
  // "inside" stays true.
  bool inside = true, outside = true;
  for (int i = 0; i < 4; ++i) {
    const tk::PointD& a = q[i];
    const tk::PointD& e = q[(i + 1) % 4];
    const double cross = (e.x - a.x) * (cy - a.y) - (e.y - a.y) * (cx - a.x);
    inside = inside && cross >= 0;
    outside = outside && cross <= 0;
  }
  EXPECT_TRUE(inside || outside) << what << ": polygon centre (" << cx << ", " << cy << ") off the symbol";
  // Perspective makes the two opposite sides differ, so their mean stands for the width.
  const double symbol_width = (length(q[0], q[1]) + length(q[3], q[2])) / 2;
  // The longer pair of opposite sides counts as the width, so the result does not depend on the
  // corner at which the polygon starts.
  const double read_width = std::max((length(b.polygon[0], b.polygon[1]) + length(b.polygon[3], b.polygon[2])) / 2,
                                     (length(b.polygon[1], b.polygon[2]) + length(b.polygon[0], b.polygon[3])) / 2);
  // The tolerance is in pixels and follows the scale: 24 either way at scale 3.
  EXPECT_NEAR(read_width, symbol_width, 8.0 * scale) << what;
}

const Case cases[] = {
    {ean13, 2, Distortion::plain, 1},       {ean13, 3, Distortion::rotated, 2},
    {ean13, 4, Distortion::perspective, 3}, {ean13, 3, Distortion::blurred, 4},
    {ean13, 2, Distortion::noisy, 5},       {ean13, 3, Distortion::rotated, 7},
    {upca, 3, Distortion::plain, 6},        {upca, 2, Distortion::rotated, 9},
    {upca, 4, Distortion::blurred, 8},      {upca, 3, Distortion::perspective, 10},
    {ean8, 3, Distortion::plain, 12},       {ean8, 3, Distortion::rotated, 13},
    {ean8, 4, Distortion::blurred, 14},     {upce, 3, Distortion::plain, 15},
    {upce, 3, Distortion::rotated, 16},     {upce, 4, Distortion::blurred, 17},
};

// The short symbols are the multi-format reader's in the tiers without the native retail
// pass; low scans them only along rows and columns (effort 0), which misses a turned symbol.
bool reads_turned_short_symbols() {
  const quorvel::test::LinkedTier& tier = quorvel::test::linked_tier();
  return tier.native_retail_pass || tier.linear_effort > 0;
}

TEST(NativeRetail, PlainScanAndRetailFormatsRead) {
  for (const Case& c : cases) {
    const bool short_symbol = c.symbol.formats != ean13_upca;
    // Skips the case for both entry points, since neither can be expected to read it in such a
    // tier.
    if (short_symbol && c.distortion == Distortion::rotated && !reads_turned_short_symbols()) continue;
    const tk::Image img = scene(c);
    for (const std::uint32_t formats : {tk::plain_scan, c.symbol.formats}) {
      const std::string what = name(c) + (formats == tk::plain_scan ? " barcode_scan" : " retail formats");
      const tk::ScanOutcome out = tk::scan(img, formats, 0);
      ASSERT_EQ(out.status, 0) << what;
      // Exactly one read also means that the clutter yields no extra barcode and that the symbol
      // is not reported under two formats.
      ASSERT_EQ(out.barcodes.size(), 1u) << what;
      EXPECT_EQ(out.barcodes[0].format, c.symbol.format) << what;
      EXPECT_EQ(out.barcodes[0].text, c.symbol.text) << what;
      expect_on_symbol(out.barcodes[0], img, c.scale, what);
    }
  }
}

TEST(NativeRetail, OptionsBelowFourAndTheDetailedReport) {
  const Case c{ean13, 3, Distortion::rotated, 11};
  const tk::Image img = scene(c);
  for (const std::uint32_t options : {0u, 1u, 2u, 3u}) {
    const tk::ScanOutcome out = tk::scan(img, ean13_upca, options);
    ASSERT_EQ(out.status, 0) << options;
    ASSERT_EQ(out.barcodes.size(), 1u) << options;
    EXPECT_EQ(out.barcodes[0].text, "4006381333931") << options;
    // Parsed for each option, not just the detailed ones: json::parse throws on malformed text,
    // which fails the test.
    const json root = json::parse(out.json);
    if (options & 2u) {
      // The native frame is in the report and its barcode is the one returned.
      ASSERT_TRUE(root.contains("scan")) << out.json.substr(0, 400);
      // Searching the serialised scan keeps the check independent of how deeply the frame nests
      // these values.
      const std::string dump = root["scan"].dump();
      EXPECT_NE(dump.find("4006381333931"), std::string::npos) << options;
      EXPECT_NE(dump.find("candidates"), std::string::npos) << options;
    }
  }
}

TEST(NativeRetail, Ean13AndEan8SideBySideBothRead) {
  tk::RenderOptions o13;
  o13.symbology = BARCODE_EANX;
  o13.data = ean13.data;
  o13.scale = 3;
  // The copy keeps the symbology and the scale; the seven digits set next are what turn it into an
  // EAN-8.
  tk::RenderOptions o8 = o13;
  o8.data = ean8.data;
  const auto s13 = tk::render(o13);
  const auto s8 = tk::render(o8);
  ASSERT_TRUE(s13 && s8);
  // The extra 200 columns are a left margin of 50, a gap of 100 and a right margin of 50; the
  // extra 120 rows leave at least 60 above and below each symbol. Changing the offsets below means
  // changing these sums, or the copy may run past the canvas.
  const std::size_t w = s13->width + s8->width + 200, h = std::max(s13->height, s8->height) + 120;
  tk::Image img = tk::place(*s13, w, h, 50, 60);
  const std::size_t x8 = 50 + s13->width + 100, y8 = 60;
  for (std::size_t y = 0; y < s8->height; ++y)
    for (std::size_t x = 0; x < s8->width; ++x)
      img.pixels[(y8 + y) * img.stride + x8 + x] = s8->pixels[y * s8->stride + x];
  const tk::ScanOutcome out = tk::scan(tk::noise(img, 12.0, 31), tk::plain_scan, 0);
  ASSERT_EQ(out.status, 0);
  std::vector<std::string> read;
  for (const tk::Barcode& b : out.barcodes) read.push_back(b.format + " " + b.text);
  // Sorted so that the comparison does not depend on the order of the reads in the report; "EAN13"
  // sorts before "EAN8" because '1' is less than '8'.
  std::sort(read.begin(), read.end());
  EXPECT_EQ(read, (std::vector<std::string>{"EAN13 4006381333931", "EAN8 96385074"}));
}

TEST(NativeRetail, NothingOnCleanClutter) {
  const tk::Image img = tk::clutter(tk::Image::blank(480, 320, 250), 21);
  for (const std::uint32_t formats : {tk::plain_scan, ean13_upca}) {
    const tk::ScanOutcome out = tk::scan(img, formats, 0);
    // Finding nothing is a successful scan with an empty list, not an error status.
    ASSERT_EQ(out.status, 0);
    EXPECT_TRUE(out.barcodes.empty());
  }
}

}  // namespace

}  // namespace native_retail_test
