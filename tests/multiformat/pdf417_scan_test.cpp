// End-to-end PDF417 reads: zint symbols, distorted, scanned through the C interface.
#include <zint.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "multiformat/binarization.hpp"
#include "multiformat/pdf417/detect.hpp"
#include "multiformat/scan.hpp"
#include "testkit/distort.hpp"
#include "testkit/random.hpp"
#include "testkit/render.hpp"
#include "testkit/scan.hpp"

namespace pdf417_scan_test {

namespace {

using namespace quorvel::testkit;
namespace mf = barcode_multiformat;

constexpr std::uint32_t pdf417_bit = 0x800;

struct Symbol {
  std::string data;
  int columns = 4;
  int level = 2;
  int symbology = BARCODE_PDF417;
  int input_mode = DATA_MODE;
  int eci = 0;
  int scale = 3;
  int rows = 0;
};

Image render_symbol(const Symbol& s) {
  RenderOptions o;
  o.symbology = s.symbology;
  o.data = s.data;
  o.option_1 = s.level;
  o.option_2 = s.columns;
  o.option_3 = s.rows;
  o.scale = s.scale;
  o.quiet_zone = 4;
  o.input_mode = s.input_mode;
  o.eci = s.eci;
  std::string error;
  auto img = render(o, &error);
  EXPECT_TRUE(img.has_value()) << error;
  return img ? *img : Image::blank(10, 10);
}

// Exactly one barcode, of this text, and nothing else: a wrong text fails the test too.
void expect_read(const Image& img, const std::string& text, const std::string& label) {
  const auto outcome = scan(img, pdf417_bit);
  ASSERT_EQ(outcome.status, 0) << label;
  ASSERT_EQ(outcome.barcodes.size(), 1u) << label << "\n" << outcome.json;
  EXPECT_EQ(outcome.barcodes[0].text, text) << label;
  EXPECT_EQ(outcome.barcodes[0].format, "PDF417") << label;
}

TEST(Pdf417Scan, UprightColumnsAndLevels) {
  const std::string text = "PDF417 reads 0123456789 at every size.";
  int index = 0;
  for (const int columns : {1, 2, 5, 11, 30})
    for (const int level : {0, 3, 8}) {
      if (columns == 1 && level == 8) continue;  // more than 90 rows
      const Image img = render_symbol({text, columns, level});
      const std::string label = "columns " + std::to_string(columns) + " level " + std::to_string(level);
      if (++index % 3 != 0) {
        expect_read(img, text, label);
        continue;
      }
      // The upright read's polygon is its region's quad: it lies on the symbol.
      const auto outcome = scan(img, pdf417_bit);
      ASSERT_EQ(outcome.barcodes.size(), 1u) << label;
      EXPECT_EQ(outcome.barcodes[0].text, text);
      EXPECT_LT(max_corner_distance(outcome.barcodes[0].polygon, img.quad), 12.0) << label;
    }
}

// Scans of one image for different formats (the linear group, then PDF417) keep the rows'
// levels in one cache and read what separate scans read. A cache made for another image of
// the same size is not used: here its levels would leave every row of the faint copy light.
TEST(Pdf417Scan, LineLevelsSharedBetweenScansOfOneImage) {
  const std::string text = "Line levels kept across scans";
  const Image sharp = render_symbol({text, 4, 2});
  ASSERT_EQ(sharp.stride, sharp.width);
  Image faint = sharp;
  for (std::uint8_t& p : faint.pixels) p = p < 128 ? 190 : 250;
  const std::size_t w = sharp.width, h = sharp.height;
  const auto expect_same = [](const mf::Scan& a, const mf::Scan& b) {
    ASSERT_EQ(a.barcodes.size(), b.barcodes.size());
    for (std::size_t i = 0; i < a.barcodes.size(); ++i) {
      EXPECT_EQ(a.barcodes[i].text, b.barcodes[i].text);
      for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(a.barcodes[i].polygon[k].x, b.barcodes[i].polygon[k].x);
        EXPECT_EQ(a.barcodes[i].polygon[k].y, b.barcodes[i].polygon[k].y);
      }
    }
  };
  const std::span<const std::uint8_t> sharp_gray(sharp.pixels), faint_gray(faint.pixels);
  mf::binarization::LineCache lines(sharp_gray, w, h);
  const mf::Scan linear = mf::scan_observed(sharp_gray, w, h, mf::format::linear_group, 1, lines);
  EXPECT_TRUE(linear.barcodes.empty());
  const mf::Scan shared = mf::scan_observed(sharp_gray, w, h, pdf417_bit, 1, lines);
  ASSERT_EQ(shared.barcodes.size(), 1u);
  EXPECT_EQ(shared.barcodes[0].text, text);
  expect_same(shared, mf::scan(sharp_gray, w, h, pdf417_bit, 1));

  const mf::Scan fresh = mf::scan(faint_gray, w, h, pdf417_bit, 1);
  ASSERT_EQ(fresh.barcodes.size(), 1u);
  EXPECT_EQ(fresh.barcodes[0].text, text);
  expect_same(mf::scan_observed(faint_gray, w, h, pdf417_bit, 1, lines), fresh);
}

TEST(Pdf417Scan, PayloadKinds) {
  const std::string binary("\x01\x80\xff\x00 bytes\xe9", 11);
  const auto latin = [](const std::string& bytes) {  // the bytes as ISO 8859-1 text
    std::string out;
    for (const unsigned char c : bytes) {
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return out;
  };
  const std::string long_binary = std::string(binary + binary + binary).substr(0, 30);
  std::vector<std::pair<Symbol, std::string>> cases;
  const auto add = [&](const std::string& data, int columns, int input_mode, int eci, const std::string& text) {
    Symbol s;
    s.data = data;
    s.columns = columns;
    s.input_mode = input_mode;
    s.eci = eci;
    cases.emplace_back(s, text);
  };
  const std::string mixed = "Mixed: Text; with Punct!? {braces} ~tilde 12 ab";
  const std::string digits = "123456789012345678901234567890123456789012345678901234567890";
  const std::string cyrillic = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";
  add(mixed, 4, DATA_MODE, 0, mixed);
  add(digits, 6, DATA_MODE, 0, digits);
  add(binary, 4, DATA_MODE, 0, latin(binary));
  add(long_binary, 4, DATA_MODE, 0, latin(long_binary));
  add(cyrillic, 4, UNICODE_MODE, 26, cyrillic);
  for (std::size_t i = 0; i < cases.size(); ++i) expect_read(render_symbol(cases[i].first), cases[i].second, std::to_string(i));
}

TEST(Pdf417Scan, TurnedSymbols) {
  const std::string text = "Turned PDF417 symbol, read by its other passes";
  const Image upright = render_symbol({text, 4, 3});
  for (const double angle : {180.0, 90.0, 270.0, 30.0, -45.0})
    expect_read(rotate(upright, angle), text, "angle " + std::to_string(angle));
  // Blurred and perspective-tilted.
  expect_read(blur(rotate(upright, 12.0), 0.8), text, "blurred");
}

TEST(Pdf417Scan, CompactSymbols) {
  const std::string text = "Compact PDF417";
  const Image img = render_symbol({text, 3, 2, BARCODE_PDF417COMP});
  expect_read(img, text, "upright");
  expect_read(rotate(img, 180.0), text, "180");
  expect_read(rotate(img, 45.0), text, "45");
}

TEST(Pdf417Scan, DamagedSymbolReadsThroughErasures) {
  const std::string text = "Damaged but readable: the check codewords restore it.";
  Image img = render_symbol({text, 6, 5});
  // Wipe a block of data characters in the middle rows.
  const auto [x0, y0] = img.quad[0];
  const auto [x1, y1] = img.quad[2];
  for (std::size_t y = static_cast<std::size_t>(y0 + (y1 - y0) * 0.3); y < static_cast<std::size_t>(y0 + (y1 - y0) * 0.6); ++y)
    for (std::size_t x = static_cast<std::size_t>(x0 + (x1 - x0) * 0.35); x < static_cast<std::size_t>(x0 + (x1 - x0) * 0.65); ++x)
      img.pixels[y * img.stride + x] = 255;
  expect_read(img, text, "damaged");
}

// Rows whitened across the whole symbol: their cells have no votes and become erasures.
Image whiten_rows(Image img, int rows, std::initializer_list<int> whitened) {
  const double top = img.quad[0].y, height = (img.quad[3].y - top) / rows;
  for (const int r : whitened)
    for (auto y = static_cast<std::size_t>(top + r * height); y < static_cast<std::size_t>(top + (r + 1) * height); ++y)
      for (std::size_t x = 0; x < img.width; ++x) img.pixels[y * img.stride + x] = 255;
  return img;
}

// A level-1 symbol of 12 rows of 2 columns has 4 check codewords: two unreadable rows spend
// all of them on erasures, with no cell misread, and the symbol still reads. At level 0 the
// two check codewords spent on one unreadable row check nothing: no read.
TEST(Pdf417Scan, UnreadableRowsSpendTheChecksOnErasures) {
  const std::string text = "Rows whitened";
  const Image level1 = render_symbol({text, 2, 1, BARCODE_PDF417, DATA_MODE, 0, 3, 12});
  expect_read(level1, text, "no row whitened");
  expect_read(whiten_rows(level1, 12, {4}), text, "one row whitened");
  expect_read(whiten_rows(level1, 12, {4, 7}), text, "two rows whitened");
  const Image level0 = render_symbol({text, 2, 0, BARCODE_PDF417, DATA_MODE, 0, 3, 12});
  expect_read(level0, text, "level 0");
  EXPECT_TRUE(scan(whiten_rows(level0, 12, {4}), pdf417_bit).barcodes.empty());
}

// A Macro PDF417 segment reads with its data; its place in the file is reported as the
// other 2D readers report structured append.
TEST(Pdf417Scan, MacroSegmentReadsWithItsData) {
  RenderOptions o;
  o.symbology = BARCODE_PDF417;
  o.data = "Macro segment data";
  o.option_1 = 1;
  o.option_2 = 2;
  o.scale = 3;
  o.quiet_zone = 4;
  o.structapp_index = 2;
  o.structapp_count = 3;
  o.structapp_id = "123456";
  const auto img = render(o);
  ASSERT_TRUE(img);
  const auto outcome = scan(*img, pdf417_bit);
  ASSERT_EQ(outcome.barcodes.size(), 1u) << outcome.json;
  EXPECT_EQ(outcome.barcodes[0].text, o.data);
  const auto report = nlohmann::json::parse(outcome.json);
  EXPECT_EQ(report["scan"]["barcodes"][0]["structuredAppend"],
            nlohmann::json::parse(R"({"count":3,"id":"123456","index":2})"));
  // The last segment of the file.
  o.structapp_index = 3;
  const auto last = render(o);
  ASSERT_TRUE(last);
  const auto read_last = scan(*last, pdf417_bit);
  ASSERT_EQ(read_last.barcodes.size(), 1u) << read_last.json;
  EXPECT_EQ(read_last.barcodes[0].text, o.data);
  EXPECT_EQ(nlohmann::json::parse(read_last.json)["scan"]["barcodes"][0]["structuredAppend"]["index"], 3);
}

TEST(Pdf417Scan, NothingFromOtherImages) {
  // A uniform image and a QR code give no PDF417 read.
  EXPECT_TRUE(scan(Image::blank(300, 200), pdf417_bit).barcodes.empty());
  RenderOptions o;
  o.symbology = BARCODE_QRCODE;
  o.data = "not a PDF417";
  o.scale = 4;
  const auto qr = render(o);
  ASSERT_TRUE(qr);
  EXPECT_TRUE(scan(*qr, pdf417_bit).barcodes.empty());
  // Noise and random bars: nothing read, nothing out of bounds.
  Image bars = Image::blank(331, 97);
  std::uint64_t state = 12345;
  for (std::size_t x = 0; x < bars.width;) {
    state = quorvel::testkit::lcg_next(state);
    const std::size_t run = 1 + (state >> 60);
    const std::uint8_t v = (state >> 40) & 1 ? 20 : 235;
    for (std::size_t i = x; i < std::min(bars.width, x + run); ++i)
      for (std::size_t y = 0; y < bars.height; ++y) bars.pixels[y * bars.stride + i] = v;
    x += run;
  }
  EXPECT_TRUE(scan(noise(bars, 40.0, 7), pdf417_bit).barcodes.empty());
  EXPECT_TRUE(scan(rotate(bars, 33.0), pdf417_bit).barcodes.empty());
}

}  // namespace

namespace {

// The localiser's turned lines run far past a wide or tall image and sample only its part:
// a turned symbol at either end and in the middle of long strips, both ways round, and on a
// square canvas, reads as before.
TEST(Pdf417Scan, TurnedSymbolsOnLongStrips) {
  const std::string text = "PDF417 on a long strip";
  const Image turned = rotate(render_symbol({text, 3, 2}), 45.0);
  const std::size_t long_side = 6 * turned.width + 4000;
  for (const bool wide : {true, false})
    for (const std::size_t at : {std::size_t{0}, (long_side - turned.width) / 2, long_side - turned.width}) {
      const std::size_t w = wide ? long_side : turned.width + 8, h = wide ? turned.height + 8 : long_side;
      const long x = wide ? static_cast<long>(at) : 4, y = wide ? 4 : static_cast<long>(at);
      expect_read(place(turned, w, h, x, y), text,
                  std::string(wide ? "wide" : "tall") + " strip at " + std::to_string(at));
    }
  expect_read(place(turned, 3 * turned.width, 3 * turned.width, 0, 0), text, "square");
}

}  // namespace

}  // namespace pdf417_scan_test
