// Strips of one tall linear symbol merge into one read; separate labels stay apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "scanner/formats.hpp"
#include "scanner/linear_duplicates.hpp"
#include "testkit/distort.hpp"
#include "testkit/glare.hpp"
#include "testkit/scan.hpp"
#include "tests/scanner/bars.hpp"

namespace linear_duplicates_test {

namespace {

using nlohmann::json;
using quorvel::test::draw_bars;
using quorvel::test::Image;
using quorvel::test::symbol_widths;
namespace ld = quorvel::linear_duplicates;

json poly(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

json read(const char* text, std::uint64_t support, json polygon, const char* format = "EAN13") {
  return {
      {"format", format}, {"text", text}, {"support", support}, {"polygon", std::move(polygon)}};
}

// Corners listed from the other end of the axis.
json reversed(const json& polygon) { return {polygon[2], polygon[3], polygon[0], polygon[1]}; }

// One printed symbol: bars from x 50 to 350, y 40 to 260.
Image tall_symbol() {
  Image image(400, 300);
  draw_bars(image, 50, 350, 40, 260, symbol_widths());
  return image;
}

TEST(LinearMerge, NothingSharedComesBackUnchanged) {
  const Image image = tall_symbol();
  const std::vector<json> values = {read("4006381333931", 1, poly(50, 60, 350, 70)),
                                    read("4006381333931", 9, poly(50, 100, 350, 110), "UPCA"),
                                    read("9780201379624", 5, poly(50, 140, 350, 150))};
  EXPECT_EQ(ld::merge(values, image.ref), values);
  // Shared text and format but an unsupported symbology: no merge either.
  const std::vector<json> qr = {read("hello", 1, poly(0, 0, 50, 50), "QRCode"),
                                read("hello", 2, poly(0, 0, 50, 50), "QRCode")};
  EXPECT_EQ(ld::merge(qr, image.ref), qr);
}

TEST(LinearMerge, OverlappingReadsKeepTheBetterOne) {
  const Image image(400, 300);  // blank: overlap alone decides
  const std::vector<json> values = {read("4006381333931", 2, poly(0, 0, 100, 50)),
                                    read("4006381333931", 6, poly(30, 0, 130, 50))};
  const std::vector<json> merged = ld::merge(values, image.ref);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0], values[1]);
}

TEST(LinearMerge, StripsOfOneTallSymbolMerge) {
  const Image image = tall_symbol();
  // 10-pixel strips with 30 pixels between them, 300-pixel axes.
  const json top = poly(50, 60, 350, 70);
  const json bottom = poly(50, 100, 350, 110);
  const json expected = poly(50, 60, 350, 110);
  for (bool reverse_low : {false, true}) {
    SCOPED_TRACE(reverse_low);
    const std::vector<json> values = {read("4006381333931", 3, reverse_low ? reversed(top) : top),
                                      read("4006381333931", 8, bottom)};
    const std::vector<json> merged = ld::merge(values, image.ref);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0]["support"], 8);
    EXPECT_EQ(merged[0]["polygon"], expected);
  }
  // The kept read reversed: the result keeps its own direction.
  const std::vector<json> values = {read("4006381333931", 3, top),
                                    read("4006381333931", 8, reversed(bottom))};
  const std::vector<json> merged = ld::merge(values, image.ref);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0]["polygon"], reversed(expected));
}

TEST(LinearMerge, StripsOfARenderedEan13Merge) {
  quorvel::testkit::PointD q[4];
  const Image image = quorvel::test::zint_ean13(q);
  ASSERT_GT(image.ref.width, 285u);
  const double x0 = q[0].x, x1 = q[1].x, y = q[0].y;
  const json top = poly(x0, y + 20, x1, y + 30);
  const json bottom = poly(x0, y + 60, x1, y + 70);
  const std::vector<json> merged =
      ld::merge({read("4006381333931", 2, bottom), read("4006381333931", 7, top)}, image.ref);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0]["support"], 7);
  EXPECT_EQ(merged[0]["polygon"], poly(x0, y + 20, x1, y + 70));
}

// Code 128 labels, which have no fixed height: only the bars between two strips join them.
// (Two EAN-13 labels this flat would stand on one footprint; see the end-to-end tests below.)
TEST(LinearMerge, ABlankGapKeepsTwoLabelsApart) {
  Image image(400, 300);
  draw_bars(image, 50, 350, 40, 90, symbol_widths());
  draw_bars(image, 50, 350, 110, 160, symbol_widths());
  const std::vector<json> values = {read("CODE-128", 3, poly(50, 60, 350, 70), "Code128"),
                                    read("CODE-128", 8, poly(50, 125, 350, 135), "Code128")};
  EXPECT_EQ(ld::merge(values, image.ref).size(), 2u);
  // Different bars between the strips (another symbol printed below) do not merge either.
  Image other(400, 300);
  draw_bars(other, 50, 350, 40, 90, symbol_widths());
  draw_bars(other, 50, 350, 90, 160, {5, 2, 2, 5, 7, 3, 1, 4});
  EXPECT_EQ(ld::merge(values, other.ref).size(), 2u);
}

// A strip of length `length` and height `height` centred at (cx, cy), turned by `degrees`.
json turned_strip(double cx, double cy, double length, double height, double degrees) {
  const double a = degrees * 3.14159265358979323846 / 180.0;
  const double ux = std::cos(a) * length / 2, uy = std::sin(a) * length / 2;
  const double vx = -std::sin(a) * height / 2, vy = std::cos(a) * height / 2;
  return {{cx - ux - vx, cy - uy - vy},
          {cx + ux - vx, cy + uy - vy},
          {cx + ux + vx, cy + uy + vy},
          {cx - ux + vx, cy - uy + vy}};
}

// Reads of one text and format whose smaller polygon lies at least half inside the larger's
// hull are one symbol, whatever their angle: on a blank image no walk along the bars can
// join them, so the place alone decides. The better supported read stays as it was.
TEST(LinearMerge, HalfInsideTheLargerIsOneSymbol) {
  const Image image(400, 300);
  const json larger = poly(100, 100, 300, 160);
  struct Case {
    const char* what;
    json smaller;
    bool one;
    bool on_footprint = false;  // merged as a strip beside the larger read: its polygon grows
  } cases[] = {
      {"55% inside, side by side", poly(245, 110, 345, 130), true},
      {"45% inside", poly(255, 110, 355, 130), false},
      {"turned 6.3 degrees, most of it inside", turned_strip(200, 150, 200, 16, 6.3), true},
      // A strip 16 pixels high gives the bars' direction only to about a module over its
      // height (7.5 degrees at 2.1 pixels per module); its ends stand on the larger read's.
      {"turned 6.3 degrees, a third inside, on the larger read's guards",
       turned_strip(200, 168, 200, 16, 6.3), true, true},
      {"turned 6.3 degrees, a third inside, its guards 4 modules off",
       turned_strip(209, 168, 200, 16, 6.3), false},
      // The merged polygon of crossing strips can fold over itself; its hull holds the strip.
      {"inside the hull of a folded polygon", poly(130, 101, 270, 109), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json big = read("036000291452", 9, larger, "UPCA");
    if (std::string(c.what).find("folded") != std::string::npos)
      big["polygon"] = json{{100, 100}, {300, 160}, {300, 100}, {100, 160}};
    const std::vector<json> values = {read("036000291452", 2, c.smaller, "UPCA"), big};
    const std::vector<json> merged = ld::merge(values, image.ref);
    ASSERT_EQ(merged.size(), c.one ? 1u : 2u);
    if (!c.on_footprint) {
      EXPECT_EQ(merged[0], big);
      continue;
    }
    EXPECT_EQ(merged[0]["support"], 9);
    EXPECT_EQ(merged[0]["polygon"][0], big["polygon"][0]);
    EXPECT_GT(merged[0]["polygon"][3][1].get<double>(), 160.0);
  }
  // Another text at the same place is another read.
  const std::vector<json> other = {read("036000291452", 9, larger, "UPCA"),
                                   read("036000291453", 2, poly(245, 110, 345, 130), "UPCA")};
  EXPECT_EQ(ld::merge(other, image.ref).size(), 2u);
}

// One EAN-13 on a label bent round a can, photographed turned: two reads of it stand 16
// degrees apart, beyond what the walk along the bars joins, and overlap. One symbol, one
// result.
TEST(LinearMerge, Ean13OnACylinderIsOneResult) {
  namespace tk = quorvel::testkit;
  tk::RenderOptions o;
  o.symbology = BARCODE_EANX;
  o.data = "400638133393";
  o.scale = 2;
  o.height = 60;
  const auto flat = tk::render(o);
  ASSERT_TRUE(flat);
  const tk::Image label = tk::rotate(tk::cylinder(*flat, 55.0, true), -12.0);
  for (const std::uint32_t formats : {tk::plain_scan, 0x27FFFu}) {
    SCOPED_TRACE(formats);
    const tk::ScanOutcome out = tk::scan(label, formats);
    ASSERT_EQ(out.status, 0);
    ASSERT_EQ(out.barcodes.size(), 1u) << out.json;
    EXPECT_EQ(out.barcodes[0].format, "EAN13");
    EXPECT_EQ(out.barcodes[0].text, "4006381333931");
  }
}

// Strips of one EAN/UPC footprint are one symbol when the image shows the gap between them
// lying inside it: here a glare band, no bars at paper brightness, with the bars above and
// below it. The guards, the module width and the axis decide which reads stand on one
// footprint. An EAN-13 of 2 pixels per module: 190 pixels wide.
TEST(LinearMerge, StripsOnOneFootprintAreOneSymbol) {
  const json top = poly(100, 100, 290, 120);
  struct Case {
    const char* what;
    json other;
    bool one;
    const char* format = "EAN13";
  } cases[] = {
      {"a gap of 60 pixels below", poly(100, 180, 290, 200), true},
      {"guards a module apart", poly(102, 180, 292, 200), true},
      {"guards three modules apart", poly(106, 180, 296, 200), true},
      // Three modules, and beyond the taller read's height a share of the distance (its
      // sides give the bars' direction only to about a module over its height, and a
      // keystone moves the guards steadily).
      {"guards five modules apart, just below", poly(110, 124, 300, 144), false},
      {"guards nine modules apart, 60 pixels below", poly(118, 180, 308, 200), false},
      {"module width 12% wider", poly(100, 180, 312.8, 200), false},
      {"together 160 pixels tall", poly(100, 240, 290, 260), true},
      {"turned 2 degrees", turned_strip(195, 190, 190, 20, 2.0), true},
      {"turned 9 degrees", turned_strip(195, 190, 190, 20, 9.0), false},
      {"Code 128 strips are joined only by their bars", poly(100, 180, 290, 200), false, "Code128"},
      {"a UPC-E of 51 modules", poly(100, 232, 290, 252), true, "UPCE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The upper bars where the upper read lies, the lower ones where the lower read does.
    const quorvel::geom::Quad lower = quorvel::formats::quad(json{{"polygon", c.other}});
    const auto x0 =
        static_cast<std::size_t>(std::lround((lower.corners[0].x + lower.corners[3].x) / 2));
    const auto x1 =
        static_cast<std::size_t>(std::lround((lower.corners[1].x + lower.corners[2].x) / 2));
    Image image(400, 400);
    draw_bars(image, 100, 290, 100, 135, symbol_widths());
    draw_bars(image, x0, x1, 165, 280, symbol_widths());
    // The same with a symbol's bottom below the upper bars: only the guards at its ends and
    // its centre reach on, then paper: what follows is another label.
    Image labels = image;
    draw_bars(labels, 100, 290, 135, 145, {1, 1}, 255, 255);
    for (const std::size_t x : {100u, 192u, 284u}) draw_bars(labels, x, x + 6, 135, 145, {2, 2});
    for (bool reverse : {false, true}) {
      const json other = reverse ? reversed(c.other) : c.other;
      const std::vector<json> values = {read("4006381333931", 3, other, c.format),
                                        read("4006381333931", 8, top, c.format)};
      std::vector<ld::Absorbed> absorbed;
      const std::vector<json> merged = ld::merge(values, image.ref, &absorbed);
      ASSERT_EQ(merged.size(), c.one ? 1u : 2u);
      EXPECT_EQ(merged[0]["support"], 8);
      // Below a symbol's bottom stands another label, however well the rest lines up.
      EXPECT_EQ(ld::merge(values, labels.ref).size(), 2u);
      // On a blank image nothing shows the gap inside one symbol.
      EXPECT_EQ(ld::merge(values, Image(400, 400).ref).size(), 2u);
      if (!c.one) {
        EXPECT_TRUE(absorbed.empty());
        continue;
      }
      // The merged read spans both strips, and the report lists the strip folded in.
      const quorvel::geom::Quad q = quorvel::formats::quad(merged[0]);
      const quorvel::geom::Quad o = quorvel::formats::quad(json{{"polygon", c.other}});
      EXPECT_EQ(q.corners[0].y, 100);
      EXPECT_EQ(q.corners[3].y, o.corners[3].y);
      const json block = ld::merge_json(absorbed);
      EXPECT_EQ(block["mergedCount"], 1);
      EXPECT_EQ(block["mergedReads"][0]["mergedBecause"], "oneFootprint");
      EXPECT_EQ(block["mergedReads"][0]["support"], 3);
    }
  }
}

TEST(LinearMerge, ShortAxesMergeOnlyByOverlap) {
  Image image(200, 200);
  draw_bars(image, 40, 60, 20, 180, {2, 2, 3, 1});
  const std::vector<json> apart = {read("4006381333931", 3, poly(40, 50, 60, 60)),
                                   read("4006381333931", 8, poly(40, 80, 60, 90))};
  EXPECT_EQ(ld::merge(apart, image.ref).size(), 2u);
  const std::vector<json> overlapping = {read("4006381333931", 3, poly(40, 50, 60, 60)),
                                         read("4006381333931", 8, poly(40, 52, 60, 61))};
  EXPECT_EQ(ld::merge(overlapping, image.ref).size(), 1u);
}

TEST(LinearMerge, AttributesMustAgree) {
  const Image image = tall_symbol();
  const json top = poly(50, 60, 350, 70);
  const json bottom = poly(50, 100, 350, 110);
  struct Case {
    const char* key;
    json a, b;
  } cases[] = {
      {"eanAddOn", "12", "34"},
      {"gs1", true, nullptr},
      {"gs1", true, false},
      {"readerInitialization", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::vector<json> values = {read("4006381333931", 3, top), read("4006381333931", 8, top)};
    values[0][c.key] = c.a;
    if (!c.b.is_null()) values[1][c.key] = c.b;
    EXPECT_EQ(ld::merge(values, image.ref).size(), 2u);  // even identical polygons
    values[1]["polygon"] = bottom;
    EXPECT_EQ(ld::merge(values, image.ref).size(), 2u);
  }
  // Both gs1, or false and missing: the same.
  std::vector<json> values = {read("4006381333931", 3, top), read("4006381333931", 8, bottom)};
  values[0]["gs1"] = false;
  EXPECT_EQ(ld::merge(values, image.ref).size(), 1u);
}

// A read that missed the add-on and one that has it are one symbol, reported with the
// add-on; reads that missed it meeting two different texts give the symbol none and name
// both; two reads with different add-on texts of their own stay apart.
TEST(LinearMerge, ReadsThatMissedTheAddOnTakeIt) {
  const Image image = tall_symbol();
  const json top = poly(50, 60, 350, 70);
  const json bottom = poly(50, 100, 350, 110);
  auto with = [](json r, const char* addon) {
    r["eanAddOn"] = addon;
    return r;
  };
  for (const json& place : {top, bottom}) {
    SCOPED_TRACE(place.dump());
    for (const bool better_has_it : {false, true}) {
      const std::vector<json> values = {
          better_has_it ? read("4006381333931", 3, top) : with(read("4006381333931", 3, top), "12"),
          better_has_it ? with(read("4006381333931", 8, place), "12")
                        : read("4006381333931", 8, place)};
      const std::vector<json> merged = ld::merge(values, image.ref);
      ASSERT_EQ(merged.size(), 1u);
      EXPECT_EQ(merged[0]["support"], 8);
      EXPECT_EQ(merged[0]["eanAddOn"], "12");
      EXPECT_FALSE(merged[0].contains("eanAddOnAmbiguous"));
    }
  }
  const std::vector<json> two_texts = {read("4006381333931", 9, top),
                                       with(read("4006381333931", 5, bottom), "34"),
                                       with(read("4006381333931", 3, top), "12")};
  const std::vector<json> merged = ld::merge(two_texts, image.ref);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_FALSE(merged[0].contains("eanAddOn"));
  EXPECT_EQ(merged[0].value("eanAddOnAmbiguous", false), true);
  EXPECT_EQ(ld::merge({with(read("4006381333931", 9, top), "12"),
                       with(read("4006381333931", 5, bottom), "34")},
                      image.ref)
                .size(),
            2u);
}

TEST(LinearMerge, ProfileLeavesTheImageOrSpendsTheBudget) {
  const Image image = tall_symbol();
  ld::Evidence evidence{image.ref};
  EXPECT_TRUE(evidence.profile({50, 100}, {349, 100}).has_value());
  EXPECT_EQ(evidence.budget, ld::Evidence::initial_budget - 64);
  EXPECT_FALSE(evidence.profile({-5, 100}, {349, 100}).has_value());
  EXPECT_FALSE(evidence.profile({50, 100}, {420, 100}).has_value());
  EXPECT_FALSE(evidence.profile({std::nan(""), 100}, {349, 100}).has_value());
  EXPECT_FALSE(evidence.profile({0, 10}, {399, 10}).has_value());  // blank: no contrast
  evidence.budget = 63;
  EXPECT_FALSE(evidence.profile({50, 100}, {349, 100}).has_value());
  EXPECT_EQ(evidence.budget, 63u);
}

TEST(PrimaryMerge, MergesFrameBarcodesInSupportOrder) {
  const Image image = tall_symbol();
  quorvel::native::frame::Frame single;
  single.barcodes = {
      quorvel::test::frame_barcode("4006381333931", 2, quorvel::test::rect(0, 0, 10, 10))};
  const auto before = single.barcodes[0].polygon;
  ld::merge_primary(single, image.ref);
  ASSERT_EQ(single.barcodes.size(), 1u);
  EXPECT_EQ(single.barcodes[0].polygon, before);

  quorvel::native::frame::Frame frame;
  auto top = quorvel::test::frame_barcode("4006381333931", 4, quorvel::test::rect(50, 60, 350, 70));
  top.candidate_indices = {0, 3};
  auto other =
      quorvel::test::frame_barcode("9780201379624", 6, quorvel::test::rect(0, 270, 100, 290));
  auto bottom =
      quorvel::test::frame_barcode("4006381333931", 9, quorvel::test::rect(50, 100, 350, 110));
  bottom.candidate_indices = {1};
  frame.barcodes = {top, other, bottom};
  ld::merge_primary(frame, image.ref);
  ASSERT_EQ(frame.barcodes.size(), 2u);
  EXPECT_EQ(frame.barcodes[0].support, 9u);
  EXPECT_EQ(frame.barcodes[0].candidate_indices, (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(frame.barcodes[0].polygon, quorvel::test::rect(50, 60, 350, 110));
  EXPECT_EQ(frame.barcodes[1].support, 6u);
  EXPECT_EQ(frame.barcodes[1].digits, quorvel::test::digits("9780201379624"));
}

}  // namespace

namespace {

namespace tk = quorvel::testkit;

constexpr std::uint32_t every_format = 0x27FFF;
constexpr std::uint32_t detailed = 2;

// A retail symbol rendered by zint at `scale` pixels per module (a fraction: rendered at
// `base` pixels per module, by default the next whole number, and scaled down).
tk::Image retail(int symbology, const char* data, double scale, bool digits = false, int base = 0) {
  tk::RenderOptions o;
  o.symbology = symbology;
  o.data = data;
  o.text = digits;
  const int whole = base > 0 ? base : static_cast<int>(std::ceil(scale));
  o.scale = whole;
  const auto img = tk::render(o);
  EXPECT_TRUE(img) << data;
  if (!img) return tk::Image::blank(64, 64);
  return whole == scale ? *img : tk::scale(*img, scale / whole);
}

// One 3 x 3 box blur (the border pixels stay).
tk::Image box_blur(const tk::Image& img) {
  tk::Image out = img;
  for (std::size_t y = 1; y + 1 < img.height; ++y)
    for (std::size_t x = 1; x + 1 < img.width; ++x) {
      unsigned sum = 0;
      for (std::size_t j = y - 1; j <= y + 1; ++j)
        for (std::size_t i = x - 1; i <= x + 1; ++i) sum += img.pixels[j * img.stride + i];
      out.pixels[y * out.stride + x] = static_cast<std::uint8_t>((sum + 4) / 9);
    }
  return out;
}

// Two copies of a symbol, the second moved by (dx, dy); where they meet the darker sample
// wins, so one's quiet zone never paints over the other's bars.
tk::Image twice(const tk::Image& img, std::size_t dx, std::size_t dy) {
  tk::Image out = tk::Image::blank(img.width + dx, img.height + dy);
  for (const std::size_t off : {std::size_t{0}, std::size_t{1}})
    for (std::size_t y = 0; y < img.height; ++y)
      for (std::size_t x = 0; x < img.width; ++x) {
        std::uint8_t& px = out.pixels[(y + off * dy) * out.stride + x + off * dx];
        px = std::min(px, img.pixels[y * img.stride + x]);
      }
  return out;
}

struct Expected {
  std::size_t count;
  const char* format;
  const char* text;
};

constexpr std::uint32_t ean13_alone = 0x1;

// Scans with plain barcode_scan, with every format and, for an EAN-13, with EAN-13 alone (the
// native pass's own report) and checks the results.
void expect_reads(const tk::Image& img, const Expected& e, const std::string& what) {
  std::vector<std::uint32_t> masks = {tk::plain_scan, every_format};
  if (std::string(e.format) == "EAN13") masks.push_back(ean13_alone);
  for (const std::uint32_t formats : masks) {
    SCOPED_TRACE(what + (formats == tk::plain_scan ? ", plain scan"
                         : formats == every_format ? ", every format"
                                                   : ", EAN-13 alone"));
    const tk::ScanOutcome out = tk::scan(img, formats);
    ASSERT_EQ(out.status, 0);
    ASSERT_EQ(out.barcodes.size(), e.count) << out.json;
    for (const tk::Barcode& b : out.barcodes) {
      EXPECT_EQ(b.format, e.format);
      EXPECT_EQ(b.text, e.text);
    }
  }
}

// A glare band across the bars leaves two strips of one symbol, each read alone: one
// result, and the detailed report names the strip folded in.
TEST(OneSymbolOneResult, GlareBandAcrossTheBars) {
  struct Symbol {
    int symbology;
    const char* data;
    Expected read;
  } symbols[] = {{BARCODE_EANX, "400638133393", {1, "EAN13", "4006381333931"}},
                 {BARCODE_UPCA, "03600029145", {1, "UPCA", "036000291452"}},
                 {BARCODE_UPCE, "0123456", {1, "UPCE", "01234565"}}};
  for (const Symbol& s : symbols)
    for (const double scale : {2.0, 3.0, 5.0})
      for (const double band : {0.10, 0.20, 0.35})
        for (const double degrees : {0.0, 3.0, 6.0, 9.0}) {
          const std::string what = std::string(s.data) + " at " + std::to_string(scale) +
                                   " px/module, band " + std::to_string(band) + ", turned " +
                                   std::to_string(degrees);
          const tk::Image img = tk::rotate(
              tk::glare(retail(s.symbology, s.data, scale), 0.45 - band / 2, 0.45 + band / 2),
              degrees);
          expect_reads(img, s.read, what);
        }
  const tk::Image banded = tk::glare(retail(BARCODE_EANX, "400638133393", 3.0), 0.35, 0.55);
  for (const std::uint32_t formats : {every_format, ean13_alone}) {
    SCOPED_TRACE(formats == every_format ? "every format" : "EAN-13 alone");
    const tk::ScanOutcome out = tk::scan(banded, formats, detailed);
    ASSERT_EQ(out.status, 0);
    ASSERT_EQ(out.barcodes.size(), 1u) << out.json;
    const json report = json::parse(out.json);
    ASSERT_TRUE(report.contains("duplicateMerge")) << out.json;
    EXPECT_EQ(report["duplicateMerge"]["mergedCount"], 1) << out.json;
    EXPECT_EQ(report["duplicateMerge"]["mergedReads"][0]["text"], "4006381333931");
    EXPECT_EQ(report["duplicateMerge"]["mergedReads"][0]["mergedBecause"], "oneFootprint");
  }
}

// Clean symbols that were once read as a full read and a thin strip beside it.
TEST(OneSymbolOneResult, CleanTurnedSymbols) {
  struct Case {
    const char* what;
    std::function<tk::Image()> image;
    Expected read;
  } cases[] = {
      {"UPC-A at 3.76 px/module turned 8.2 degrees",
       [] { return tk::rotate(retail(BARCODE_UPCA, "72527273070", 3.76), 8.2); },
       {1, "UPCA", "725272730706"}},
      {"EAN-13 with digits at 1.5 px/module turned -3 degrees",
       [] { return tk::rotate(retail(BARCODE_EANX, "978044101498", 1.5, true), -3.0); },
       {1, "EAN13", "9780441014989"}},
      {"another at 1.5 px/module turned -3 degrees",
       [] { return tk::rotate(retail(BARCODE_EANX, "978020137962", 1.5, true), -3.0); },
       {1, "EAN13", "9780201379624"}},
      {"EAN-13 with digits at 2 px/module turned -1 degree, box blur",
       [] { return box_blur(tk::rotate(retail(BARCODE_EANX, "978044101498", 2.0, true), -1.0)); },
       {1, "EAN13", "9780441014989"}},
      {"another at 2 px/module turned -1 degree, box blur",
       [] { return box_blur(tk::rotate(retail(BARCODE_EANX, "978020137962", 2.0, true), -1.0)); },
       {1, "EAN13", "9780201379624"}},
      // Resampled otherwise, these were two to four results before (high; medium and high;
      // low, medium and high; medium).
      {"UPC-A with digits at 2 px/module turned 8.2 degrees, then scaled to 3.76 px/module",
       [] {
         return tk::scale(tk::rotate(retail(BARCODE_UPCA, "72527273070", 2.0, true), 8.2), 1.88);
       },
       {1, "UPCA", "725272730706"}},
      {"EAN-13 with digits rendered at 4 px/module, scaled to 1.5, turned -3 degrees",
       [] { return tk::rotate(retail(BARCODE_EANX, "978020137962", 1.5, true, 4), -3.0); },
       {1, "EAN13", "9780201379624"}},
      {"EAN-13 with digits rendered at 3 px/module, scaled to 1.5, turned 3 degrees",
       [] { return tk::rotate(retail(BARCODE_EANX, "978020137962", 1.5, true, 3), 3.0); },
       {1, "EAN13", "9780201379624"}},
      {"EAN-13 at 8 px/module turned -1 degree, scaled to 2 px/module, box blur",
       [] {
         return box_blur(
             tk::scale(tk::rotate(retail(BARCODE_EANX, "978020137962", 8.0), -1.0), 0.25));
       },
       {1, "EAN13", "9780201379624"}},
  };
  for (const Case& c : cases) expect_reads(c.image(), c.read, c.what);
}

// Two printed labels stay two results: one above the other (their outer edges span more than
// one symbol's bars can stand, however small the gap) or side by side.
TEST(OneSymbolOneResult, TwoLabelsStayTwo) {
  const Expected two = {2, "EAN13", "4006381333931"};
  for (const double scale : {2.0, 3.0}) {
    const tk::Image img = retail(BARCODE_EANX, "400638133393", scale);
    const auto bars = static_cast<std::size_t>(img.quad[3].y - img.quad[0].y);
    for (const std::size_t gap : {10u, 30u})
      expect_reads(twice(img, 0, bars + gap), two,
                   "stacked, gap " + std::to_string(gap) + " at " + std::to_string(scale));
    expect_reads(twice(img, img.width, 0), two, "side by side at " + std::to_string(scale));
  }
}

}  // namespace

}  // namespace linear_duplicates_test
