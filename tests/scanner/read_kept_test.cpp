// A check against false reads must not lose true ones: retail symbols with add-ons turned
// off the image axes keep their reads and add-ons, distorted ITF among print keeps its
// reads, and the add-on reported with a symbol is the one its lines agree on. Scans through
// the C interface on libzint renders and on an image made of two lines of a photo.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testkit/distort.hpp"
#include "testkit/random.hpp"
#include "testkit/render.hpp"
#include "testkit/scan.hpp"

#include "tests/linked_tier.hpp"
#include "tests/scanner/report_reads.hpp"

namespace read_kept_test {

namespace {

using nlohmann::json;
namespace tk = quorvel::testkit;

constexpr std::uint32_t all_formats = 0x27FFF;
constexpr std::uint32_t detailed = 2, look_for_addons = 4;

using quorvel::test::reads_of;

// EAN-8, UPC-E, EAN-13 and UPC-A with add-ons at 3 pixels per module, turned, one box blur,
// ink 30 on paper 225: the add-on's bars beyond the end guard are the symbol's own, not bars
// of a larger pattern going on past its end, so the symbol is read, and with its add-on
// when add-ons are looked for. The lines of the low tier run along the image axes only: it
// reads none of these turned by 57 degrees.
TEST(ReadKept, AddOnSymbolsTurnedOffTheAxes) {
  struct Symbol {
    int symbology;
    const char* data;
    const char* read;
    const char* add_on;
  };
  const Symbol symbols[] = {{BARCODE_EANX, "0741203+14167", "EAN8 07412035", "14167"},
                            {BARCODE_EANX, "9638507+12", "EAN8 96385074", "12"},
                            {BARCODE_UPCE, "0123456+12", "UPCE 01234565", "12"},
                            {BARCODE_UPCE, "0858876+28998", "UPCE 08588760", "28998"},
                            {BARCODE_EANX, "590123412345+51234", "EAN13 5901234123457", "51234"},
                            {BARCODE_UPCA, "03600029145+12", "UPCA 036000291452", "12"}};
  const bool axes_only = quorvel::test::linked_tier().linear_effort == 0;
  for (const Symbol& symbol : symbols)
    for (const int scale : {3}) {
      tk::RenderOptions o;
      o.symbology = symbol.symbology;
      o.data = symbol.data;
      o.scale = scale;
      const auto rendered = tk::render(o);
      ASSERT_TRUE(rendered) << symbol.data;
      for (const double degrees : {12.0, 57.0, 192.0, 258.0}) {
        if (axes_only && degrees == 57.0) continue;
        const tk::Image img =
            tk::contrast(tk::box_blur(tk::rotate(*rendered, degrees), 1), 195.0 / 255.0, 30.0);
        SCOPED_TRACE(std::string(symbol.data) + " at " + std::to_string(scale) +
                     " px per module turned " + std::to_string(degrees));
        const tk::ScanOutcome plain = tk::scan(img, all_formats, 0);
        ASSERT_EQ(plain.status, 0);
        EXPECT_EQ(reads_of(plain), std::vector<std::string>{symbol.read}) << plain.json;
        const tk::ScanOutcome addons = tk::scan(img, all_formats, look_for_addons);
        ASSERT_EQ(addons.status, 0);
        EXPECT_EQ(reads_of(addons),
                  std::vector<std::string>{std::string(symbol.read) + " +" + symbol.add_on})
            << addons.json;
      }
    }
}

// An ITF printed among word-like rows of strokes, then turned, keystoned, blurred, printed
// with little contrast and photographed with noise.
struct ItfScene {
  const char* data;
  double pixels_per_module;
  int quiet_zone;  // modules of white around the symbol, the strokes beyond
  double degrees, keystone, sigma, noise;
  int ink, paper;
  std::uint64_t seed;  // the strokes' places and shapes
};

std::uint64_t next(std::uint64_t& state) { return tk::splitmix64(state); }
double uniform(std::uint64_t& state, double lo, double hi) {
  return lo + (hi - lo) * static_cast<double>(next(state) >> 11) * 0x1.0p-53;
}
long between(std::uint64_t& state, long lo, long hi) {
  return lo + static_cast<long>(next(state) % static_cast<std::uint64_t>(hi - lo + 1));
}

tk::Image itf_scene(const ItfScene& s) {
  tk::RenderOptions o;
  o.symbology = BARCODE_C25INTER;
  o.data = s.data;
  o.scale = 4;
  o.quiet_zone = s.quiet_zone;
  o.height = 40;
  const tk::Image symbol = tk::scale(*tk::render(o), s.pixels_per_module / 4.0);
  const double unit = s.pixels_per_module;
  const long sw = static_cast<long>(symbol.width), sh = static_cast<long>(symbol.height);
  const long px = static_cast<long>(40 * unit), py = static_cast<long>(20 * unit);
  const long w = sw + 2 * px, h = sh + 2 * py;
  tk::Image canvas =
      tk::place(symbol, static_cast<std::size_t>(w), static_cast<std::size_t>(h), px, py);
  std::uint64_t state = s.seed;
  // Words beside the symbol and its quiet zone, never on them.
  const auto fill = [&](long x, long y, long bw, long bh, long v) {
    for (long yy = std::max(0L, y); yy < std::min(h, y + bh); ++yy)
      for (long xx = std::max(0L, x); xx < std::min(w, x + bw); ++xx)
        if (xx < px || xx >= px + sw || yy < py || yy >= py + sh)
          canvas.pixels[static_cast<std::size_t>(yy * w + xx)] = static_cast<std::uint8_t>(v);
  };
  for (long words = between(state, 6, 14); words > 0; --words) {
    const long gh = std::max(4L, static_cast<long>(unit * uniform(state, 4, 12)));
    const long length = static_cast<long>(unit * uniform(state, 10, 40));
    long x = 0, y = 0;
    switch (between(state, 0, 3)) {
      case 0:
        x = px - length - between(state, 0, 3), y = between(state, 0, h - gh);
        break;
      case 1:
        x = px + sw + between(state, 0, 3), y = between(state, 0, h - gh);
        break;
      case 2:
        x = between(state, 0, w - length), y = py - gh - between(state, 0, 3);
        break;
      default:
        x = between(state, 0, w - length), y = py + sh + between(state, 0, 3);
        break;
    }
    for (long cx = x; cx < x + length;) {
      const long gw = std::max(1L, static_cast<long>(unit * uniform(state, 0.6, 2.5)));
      const long top = between(state, 0, gh / 3);
      fill(cx, y + top, gw, gh - top, between(state, 0, 90));
      cx += gw + std::max(1L, static_cast<long>(unit * uniform(state, 0.6, 2.5)));
    }
  }
  const tk::Image turned = tk::rotate(canvas, s.degrees);
  const double tw = static_cast<double>(turned.width), th = static_cast<double>(turned.height);
  const double k = s.keystone * std::min(tw, th);
  const tk::Image warped =
      tk::perspective(turned, {tk::PointD{k, 0.0}, {tw - k, 0.0}, {tw, th}, {0.0, th}},
                      turned.width, turned.height);
  return tk::noise(tk::contrast(tk::blur(warped, s.sigma), (s.paper - s.ink) / 255.0, s.ink),
                   s.noise, s.seed);
}

// Distorted ITF with words of strokes beyond quiet zones of 2 to 10 modules: the strokes of
// a word stand beside some of the symbol's lines, or at other places on each, not at one
// place on nearly every line as the bars of a larger pattern do. Each scene is read by the
// tiers whose lines reach it (`effort`, the least linear effort that reads it).
TEST(ReadKept, DistortedItfAmongPrint) {
  struct Case {
    ItfScene scene;
    std::uint32_t effort;
  };
  const Case cases[] = {{{"1617954015529122", 4.24, 4, 277.9, 0.052, 0.63, 10.7, 60, 158, 1}, 0},
                        {{"85530411", 4.82, 2, 256.4, 0.001, 1.63, 3.4, 32, 195, 6}, 0},
                        {{"04875422912135", 5.13, 4, 53.4, 0.029, 0.99, 17.1, 68, 225, 1}, 1},
                        {{"6488247659", 4.53, 9, 213.9, 0.067, 0.42, 2.9, 54, 178, 2}, 1},
                        {{"99730279", 5.37, 3, 315.6, 0.071, 0.75, 9.1, 148, 223, 1}, 1},
                        {{"707898047864", 4.87, 10, 335.3, 0.063, 0.64, 11.0, 13, 211, 2}, 2},
                        {{"6329015341", 5.55, 3, 339.8, 0.048, 1.48, 14.8, 98, 188, 5}, 2}};
  const std::uint32_t effort = quorvel::test::linked_tier().linear_effort;
  for (const Case& c : cases) {
    if (c.effort > effort) continue;
    SCOPED_TRACE(std::string(c.scene.data) + " strokes " + std::to_string(c.scene.seed));
    const tk::ScanOutcome out = tk::scan(itf_scene(c.scene), all_formats, 0);
    ASSERT_EQ(out.status, 0);
    EXPECT_EQ(reads_of(out), std::vector<std::string>{std::string("ITF ") + c.scene.data})
        << out.json;
  }
}

// Two lines of a photo of UPC-E 04965802 with the add-on "01" at the image's right edge:
// across the add-on, line A (near its top, under a reflection) reads "05", line B "01". The
// photo cuts both in the add-on's last bar. Drawn at each line's own levels, paper_b gives
// line B the rest of that bar and paper after it; paper_a ends line A's bar as narrow as the
// reflection leaves it there, one module, which spells "5" where the print has "1".
constexpr std::array<std::uint8_t, 240> line_a = {
    211, 207, 203, 201, 201, 201, 199, 197, 197, 197, 197, 197, 197, 197, 197, 197, 198, 198, 199,
    200, 202, 204, 206, 207, 211, 215, 220, 224, 229, 232, 228, 221, 220, 220, 224, 220, 202, 192,
    188, 183, 176, 173, 170, 167, 166, 164, 161, 160, 158, 157, 156, 157, 158, 158, 157, 156, 155,
    156, 157, 157, 158, 158, 157, 157, 156, 156, 156, 156, 156, 155, 155, 155, 148, 135, 126, 139,
    155, 146, 128, 125, 150, 153, 153, 154, 148, 130, 119, 126, 123, 122, 120, 132, 151, 151, 133,
    122, 140, 153, 155, 153, 149, 130, 122, 140, 153, 142, 129, 122, 123, 125, 125, 123, 143, 154,
    148, 130, 132, 151, 153, 137, 126, 125, 124, 124, 125, 127, 130, 132, 150, 153, 143, 131, 128,
    128, 135, 150, 156, 154, 155, 157, 154, 145, 136, 133, 155, 156, 156, 156, 157, 155, 146, 135,
    145, 154, 159, 160, 154, 139, 136, 151, 157, 158, 158, 158, 156, 150, 142, 137, 137, 144, 152,
    153, 145, 140, 148, 159, 144, 144, 148, 153, 149, 143, 145, 153, 151, 146, 145, 151, 157, 158,
    157, 157, 157, 157, 157, 157, 157, 157, 157, 157, 157, 151, 142, 145, 157, 154, 144, 143, 143,
    146, 152, 157, 159, 159, 157, 156, 146, 144, 144, 148, 154, 154, 149, 143, 153, 153, 145, 142,
    152, 153, 143, 139, 137, 140, 147, 154, 156, 152, 142, 135};
constexpr std::array<std::uint8_t, 240> line_b = {
    203, 202, 200, 198, 196, 194, 192, 192, 192, 192, 193, 194, 194, 194, 194, 193, 194, 195, 195,
    197, 200, 204, 207, 210, 215, 217, 220, 222, 220, 215, 210, 206, 206, 200, 192, 184, 178, 172,
    166, 161, 153, 153, 154, 157, 156, 152, 149, 149, 146, 146, 146, 147, 148, 148, 147, 146, 143,
    145, 147, 147, 147, 147, 147, 148, 149, 146, 147, 148, 147, 151, 143, 123, 103, 119, 143, 142,
    115, 104, 125, 147, 147, 142, 145, 111, 102, 97,  98,  100, 99,  109, 137, 150, 127, 107, 119,
    141, 143, 148, 140, 121, 100, 115, 147, 141, 110, 100, 96,  100, 99,  99,  118, 143, 143, 116,
    104, 137, 147, 134, 103, 94,  99,  97,  100, 103, 101, 103, 124, 149, 135, 108, 100, 94,  105,
    132, 142, 147, 144, 145, 145, 140, 108, 99,  133, 146, 144, 144, 145, 147, 136, 111, 110, 134,
    144, 149, 145, 121, 105, 121, 142, 144, 146, 146, 144, 146, 113, 104, 99,  106, 125, 152, 123,
    99,  123, 143, 133, 110, 109, 142, 145, 114, 107, 134, 141, 122, 105, 126, 144, 147, 144, 145,
    146, 145, 144, 142, 143, 145, 146, 144, 145, 147, 114, 111, 132, 144, 124, 108, 109, 107, 124,
    145, 149, 142, 147, 148, 131, 112, 109, 105, 116, 142, 141, 110, 109, 143, 138, 113, 115, 139,
    136, 112, 104, 111, 115, 139, 144, 147, 137, 114, 109, 108};

constexpr std::array<std::uint8_t, 10> paper_a = {150, 157, 157, 157, 157, 157, 157, 157, 157, 157};
constexpr std::array<std::uint8_t, 10> paper_b = {112, 128, 144, 146, 146, 146, 146, 146, 146, 146};

// The first k rows line A, the other rows line B: the add-on reported is the text of a clear
// majority of its lines, and none where they come near a tie, which the report says. A
// two-digit add-on carries only a parity check, so a minority's text is no evidence. As the
// photo has them, every line ends in the add-on's last bar cut short, whose width the image
// does not show: no line reads the add-on, and the symbol is reported without one. Every tier
// but low, whose lines get one threshold only, reads the symbol.
TEST(ReadKept, AddOnTheLinesAgreeOn) {
  if (quorvel::test::linked_tier().linear_effort == 0) GTEST_SKIP() << "not read by this tier";
  struct Case {
    int k;
    bool paper;
    const char* read;
    bool ambiguous;
  };
  const Case cases[] = {{10, true, "UPCE 04965802 +01", false},
                        {30, true, "UPCE 04965802 +01", false},
                        {50, true, "UPCE 04965802", true},
                        {10, false, "UPCE 04965802", false},
                        {50, false, "UPCE 04965802", false}};
  for (const Case& c : cases) {
    const std::size_t width = line_a.size() + (c.paper ? paper_a.size() : 0);
    tk::Image img = tk::Image::blank(width, 100, 0);
    for (std::size_t y = 0; y < 100; ++y) {
      const bool a = y < static_cast<std::size_t>(c.k);
      const auto row = img.pixels.begin() + static_cast<std::ptrdiff_t>(y * img.stride);
      std::copy(a ? line_a.begin() : line_b.begin(), a ? line_a.end() : line_b.end(), row);
      if (c.paper)
        std::copy(a ? paper_a.begin() : paper_b.begin(), a ? paper_a.end() : paper_b.end(),
                  row + static_cast<std::ptrdiff_t>(line_a.size()));
    }
    SCOPED_TRACE("k " + std::to_string(c.k) + (c.paper ? ", paper after the add-on" : ""));
    const tk::ScanOutcome plain = tk::scan(img, all_formats, 0);
    ASSERT_EQ(plain.status, 0);
    EXPECT_EQ(reads_of(plain), std::vector<std::string>{"UPCE 04965802"}) << plain.json;
    const tk::ScanOutcome out = tk::scan(img, all_formats, look_for_addons | detailed);
    ASSERT_EQ(out.status, 0);
    EXPECT_EQ(reads_of(out), std::vector<std::string>{c.read}) << out.json;
    const json root = json::parse(out.json);
    ASSERT_EQ(root["scan"]["barcodes"].size(), 1u);
    EXPECT_EQ(root["scan"]["barcodes"][0].value("eanAddOnAmbiguous", false), c.ambiguous)
        << out.json;
  }
}

}  // namespace

}  // namespace read_kept_test
