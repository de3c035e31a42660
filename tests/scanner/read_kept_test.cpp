// A check against false reads must not lose true ones: retail symbols with add-ons turned
// off the image axes keep their reads and add-ons, distorted ITF among print keeps its
// reads, and the add-on reported with a symbol is the one its lines agree on. Scans through
// the C interface on libzint renders, the last one built of two kinds of line across one.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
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

// Two kinds of line across UPC-E 04965802 with the add-on "01", drawn from the module row
// libzint encodes at 2.4 pixels per module, each pixel the ink of the modules it covers,
// softened a little as a lens does, gray ink on gray paper. Line B is the print (ink 100 on
// paper 146): across the add-on it reads "01". Line A lies under a reflection (ink 115 on
// paper 157) that leaves of the add-on's last bar only its first module, and that faint: the
// "1" of even parity ends in a bar two modules wide, and with that bar one module wide it
// spells "5" of the same parity, so line A reads "05". With `paper` both lines go on past
// that bar into four modules of paper (line B: the rest of the bar, then paper; line A: paper
// after its bar of one module); without, the image ends at the middle of the bar, so every
// line ends cut in it.
struct AddOnRows {
  std::vector<std::uint8_t> a, b;
};

AddOnRows add_on_rows(bool paper) {
  constexpr double unit = 2.4;     // pixels per module
  constexpr double before = 10.0;  // modules of paper before the symbol
  tk::RenderOptions o;
  o.symbology = BARCODE_UPCE;
  o.data = "0496580+01";
  const auto rows = tk::render_modules(o);
  if (!rows || rows->empty()) return {};
  const std::vector<std::uint8_t>& print = rows->front();
  // The add-on's last bar: the last run of ink.
  std::size_t bar_end = print.size();
  while (bar_end > 0 && print[bar_end - 1] == 0) --bar_end;
  std::size_t bar_start = bar_end;
  while (bar_start > 0 && print[bar_start - 1] != 0) --bar_start;
  if (bar_end - bar_start != 2) return {};
  // Darkness of each module, 0 paper to 1 ink.
  const std::vector<double> dark_b(print.begin(), print.end());
  std::vector<double> dark_a = dark_b;
  std::fill(dark_a.begin() + static_cast<std::ptrdiff_t>(bar_start), dark_a.end(), 0.0);
  dark_a[bar_start] = 0.7;
  const double end = before + static_cast<double>(paper ? bar_end + 4 : bar_start + 1);
  const auto width = static_cast<std::size_t>(end * unit);
  const auto draw = [&](const std::vector<double>& dark, double ink, double white) {
    // The ink pixel x covers: the modules' darkness over [x, x + 1), in 16 steps.
    std::vector<double> cover(width, 0.0);
    for (std::size_t x = 0; x < width; ++x)
      for (int step = 0; step < 16; ++step) {
        const double u = (static_cast<double>(x) + (step + 0.5) / 16.0) / unit - before;
        if (u >= 0.0 && u < static_cast<double>(dark.size()))
          cover[x] += dark[static_cast<std::size_t>(u)] / 16.0;
      }
    std::vector<std::uint8_t> row(width);
    for (std::size_t x = 0; x < width; ++x) {
      const double left = cover[x > 0 ? x - 1 : x], right = cover[x + 1 < width ? x + 1 : x];
      const double c = (left + 2.0 * cover[x] + right) / 4.0;
      row[x] = static_cast<std::uint8_t>(white - (white - ink) * c + 0.5);
    }
    return row;
  };
  return {draw(dark_a, 115.0, 157.0), draw(dark_b, 100.0, 146.0)};
}

// The first k rows line A, the other rows line B: the add-on reported is the text of a clear
// majority of its lines, and none where they come near a tie, which the report says. A
// two-digit add-on carries only a parity check, so a minority's text is no evidence; lines A
// alone read "05", so the text the lines come near a tie on is theirs against "01". Without
// paper every line ends in the add-on's last bar cut short, whose width the image does not
// show: no line reads the add-on, and the symbol is reported without one. Every tier but low,
// whose lines get one threshold only, reads the symbol.
TEST(ReadKept, AddOnTheLinesAgreeOn) {
  if (quorvel::test::linked_tier().linear_effort == 0) GTEST_SKIP() << "not read by this tier";
  struct Case {
    int k;
    bool paper;
    const char* read;
    bool ambiguous;
  };
  const Case cases[] = {
      {10, true, "UPCE 04965802 +01", false}, {30, true, "UPCE 04965802 +01", false},
      {50, true, "UPCE 04965802", true},      {10, false, "UPCE 04965802", false},
      {50, false, "UPCE 04965802", false},    {100, true, "UPCE 04965802 +05", false}};
  for (const Case& c : cases) {
    const AddOnRows rows = add_on_rows(c.paper);
    ASSERT_FALSE(rows.b.empty());
    tk::Image img = tk::Image::blank(rows.b.size(), 100, 0);
    for (std::size_t y = 0; y < 100; ++y) {
      const std::vector<std::uint8_t>& line = y < static_cast<std::size_t>(c.k) ? rows.a : rows.b;
      std::copy(line.begin(), line.end(),
                img.pixels.begin() + static_cast<std::ptrdiff_t>(y * img.stride));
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
