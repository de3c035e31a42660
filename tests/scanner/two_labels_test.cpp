// Two labels stay two, one symbol stays one: identical EAN/UPC labels stacked one above the
// other are one result each, however short their bars and however small the blank between
// them; one symbol crossed by glare, keystoned or bowed is one result, with its add-on when
// add-ons are looked for. Scans through the C interface on libzint renders.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "testkit/distort.hpp"
#include "testkit/glare.hpp"
#include "testkit/render.hpp"
#include "testkit/scan.hpp"
#include "testkit/stacked.hpp"
#include "tests/scanner/report_reads.hpp"

namespace two_labels_test {

namespace {

namespace tk = quorvel::testkit;
using quorvel::test::reads_of;

constexpr std::uint32_t every_format = 0x27FFF;
constexpr std::uint32_t look_for_addons = 4;

struct Symbol {
  int symbology;
  const char* data;
  const char* read;  // "format text" as reported
  const char* addon = nullptr;
};

tk::Image label(const Symbol& s, int scale, bool digits, int height = 0) {
  tk::RenderOptions o;
  o.symbology = s.symbology;
  o.data = s.data;
  o.scale = scale;
  o.text = digits;
  o.height = height;
  const auto img = tk::render(o);
  EXPECT_TRUE(img) << s.data;
  return img ? *img : tk::Image::blank(64, 64);
}

// The last row with ink: a label's bottom, its printed digits included.
std::size_t bottom_of(const tk::Image& img) {
  for (std::size_t y = img.height; y-- > 0;)
    for (std::size_t x = 0; x < img.width; ++x)
      if (img.at(x, y) < 128) return y + 1;
  return 0;
}

std::string what_of(const std::vector<std::string>& reads) {
  std::string s;
  for (const std::string& r : reads) s += "[" + r + "] ";
  return s;
}

// Copies of one label one above the other, `gap` modules of paper from one label's bottom
// (its digits, or its guard bars reaching past the data bars) to the next one's bars.
TEST(TwoLabelsStayTwo, StackedIdenticalLabels) {
  const Symbol symbols[] = {{BARCODE_EANX, "400638133393", "EAN13 4006381333931"},
                            {BARCODE_UPCA, "03600029145", "UPCA 036000291452"}};
  // Bars of 6 to 50 modules (12 to 100 % of the default 50), gaps of 1 to 20 modules: a
  // sample of the product, each height with each gap once over the labels and scales.
  const int heights[] = {6, 10, 18, 35, 50};
  const int gaps[] = {1, 3, 6, 10, 20};
  std::size_t n = 0;
  for (const Symbol& s : symbols)
    for (const bool digits : {false, true})
      for (const std::size_t copies : {2u, 3u})
        for (const int scale : {2, 3}) {
          const int height = heights[n % 5];
          const int gap = gaps[(n * 3 + n / 5) % 5];
          ++n;
          const tk::Image one = label(s, scale, digits, height);
          const auto shift = bottom_of(one) - static_cast<std::size_t>(one.quad[0].y) +
                             static_cast<std::size_t>(gap * scale);
          const tk::Image img = tk::stacked(one, copies, shift);
          // Plain, every format, and every format looking for add-ons (the multi-format
          // reader's reads of the labels, drawn otherwise).
          for (const auto& [formats, options] :
               {std::pair{tk::plain_scan, 0u}, std::pair{every_format, 0u},
                std::pair{every_format, look_for_addons}}) {
            const std::string what =
                std::string(s.data) + (digits ? " with digits, " : ", ") + std::to_string(copies) +
                " labels, bars " + std::to_string(height) + " modules, gap " + std::to_string(gap) +
                ", " + std::to_string(scale) + " px/module" +
                (formats == every_format ? ", every format" : ", plain scan") + ", options " +
                std::to_string(options);
            const tk::ScanOutcome out = tk::scan(img, formats, options);
            ASSERT_EQ(out.status, 0) << what;
            const std::vector<std::string> reads = reads_of(out);
            EXPECT_EQ(reads.size(), copies) << what << ": " << what_of(reads);
            for (const std::string& r : reads) EXPECT_EQ(r, s.read) << what;
          }
        }
}

// Two identical EAN-13 labels with their digits printed, at 1.2 px a module (rendered at 3 and
// shrunk), turned 3 degrees: at that size the digits beside the centre guard may follow the
// data bars above them, and the labels' bottom shows at the end guards alone. Two results.
TEST(TwoLabelsStayTwo, DigitsPrintedAtAboutAPixelAModule) {
  const Symbol s = {BARCODE_EANX, "400638133393", "EAN13 4006381333931"};
  struct Case {
    int height, gap;  // modules
    double degrees;
  };
  for (const Case& c : {Case{15, 1, 3.0}, Case{15, 3, -3.0}, Case{30, 12, -3.0}}) {
    tk::RenderOptions o;
    o.symbology = s.symbology;
    o.data = s.data;
    o.scale = 3;
    o.text = true;
    o.quiet_zone = 0;
    o.height = c.height;
    const auto rendered = tk::render(o);
    ASSERT_TRUE(rendered);
    const tk::Image one = tk::scale(*rendered, 0.4);
    const tk::Image two = tk::stacked_labels(
        one, 2, static_cast<std::size_t>(std::lround(c.gap * 1.2)));
    const tk::Image img =
        tk::rotate(tk::place(two, two.width + 20, two.height + 20, 10, 10), c.degrees);
    const std::string what = "bars " + std::to_string(c.height) + " modules, gap " +
                             std::to_string(c.gap) + ", turned " + std::to_string(c.degrees);
    const std::vector<std::string> reads = reads_of(tk::scan(img, every_format, 0));
    EXPECT_EQ(reads, (std::vector<std::string>{s.read, s.read})) << what << ": " << what_of(reads);
  }
}

// A band of light reflected by a glossy pack, `level` bright, across the bars from `from` to
// `to` of the symbol's height and over the image's whole width, on paper of `paper` (ink 30).
tk::Image glared(const tk::Image& img, double from, double to, int paper, int level) {
  tk::Image out = tk::contrast(img, (paper - 30) / 255.0, 30.0);
  const double top = img.quad[0].y, height = img.quad[3].y - img.quad[0].y;
  const auto first = static_cast<std::size_t>(top + from * height);
  const auto last = std::min(static_cast<std::size_t>(top + to * height), out.height);
  for (std::size_t y = first; y < last; ++y)
    std::fill_n(out.pixels.begin() + static_cast<std::ptrdiff_t>(y * out.stride), out.width,
                static_cast<std::uint8_t>(level));
  return out;
}

const Symbol addon_symbols[] = {
    {BARCODE_EANX, "590123412345+51234", "EAN13 5901234123457", "51234"},
    {BARCODE_UPCA, "03600029145+12", "UPCA 036000291452", "12"},
    {BARCODE_EANX, "9638507+12", "EAN8 96385074", "12"},
    {BARCODE_UPCE, "0858876+28998", "UPCE 08588760", "28998"},
};

// One symbol with its add-on under a glare band: one result, with the add-on when add-ons
// are looked for, and one result without it otherwise. (The test kit renders add-on symbols
// without their digits: zint prints the add-on's above its bars.)
TEST(OneSymbolStaysOne, AddOnSymbolsUnderGlare) {
  struct Band {
    double from, to;
  };
  // Bands of 10 to 60 % of the height, at several places.
  const Band bands[] = {{0.40, 0.50}, {0.30, 0.55}, {0.20, 0.60}, {0.15, 0.75}, {0.50, 0.70}};
  const double angles[] = {0.0, 4.0, 9.0, 12.0};
  const int papers[] = {200, 230, 255};
  std::size_t n = 0, unread = 0;
  for (const Symbol& s : addon_symbols)
    for (const int scale : {3, 5})
      for (std::size_t k = 0; k < 3; ++k) {
        const Band band = bands[n % 5];
        const double angle = angles[(n + n / 4) % 4];
        const int paper = papers[n % 3];
        const int level = n % 2 == 0 ? 255 : 250;
        ++n;
        const tk::Image img =
            tk::rotate(glared(label(s, scale, false), band.from, band.to, paper, level), angle,
                       static_cast<std::uint8_t>(paper));
        const std::string what = std::string(s.data) + " at " + std::to_string(scale) +
                                 " px/module, band " + std::to_string(band.from) + " to " +
                                 std::to_string(band.to) + " at " + std::to_string(level) +
                                 " on paper " + std::to_string(paper) + ", turned " +
                                 std::to_string(angle);
        for (const std::uint32_t options : {0u, look_for_addons}) {
          const tk::ScanOutcome out = tk::scan(img, every_format, options);
          ASSERT_EQ(out.status, 0) << what;
          const std::vector<std::string> reads = reads_of(out);
          ASSERT_LE(reads.size(), 1u) << what << ", options " << options << ": " << what_of(reads);
          // Low does not read a UPC-E under the widest band turned 9 degrees or more at all.
          if (reads.empty()) {
            ++unread;
            continue;
          }
          // Turned further, the add-on search finds no add-on beside a glared symbol at all;
          // the symbol is still one result.
          const bool addon = options == look_for_addons && angle <= 4.0;
          if (options == look_for_addons && !addon && reads[0] != s.read)
            EXPECT_EQ(reads[0], std::string(s.read) + " +" + s.addon) << what;
          else
            EXPECT_EQ(reads[0], std::string(s.read) + (addon ? std::string(" +") + s.addon : ""))
                << what << ", options " << options;
        }
      }
  EXPECT_LE(unread, 2u);
}

// A glared EAN-13 seen aslant (its top farther away: the right guard runs aslant, four
// modules across the bars from one strip to the other) and one on a bowed pack (the bars
// arc, the strips' bars about five degrees apart): one result each.
TEST(OneSymbolStaysOne, KeystonedAndBowedUnderGlare) {
  const Symbol s = {BARCODE_EANX, "400638133393", "EAN13 4006381333931"};
  for (const int scale : {3, 4}) {
    const tk::Image flat = glared(label(s, scale, true), 0.35, 0.55, 225, 255);
    const double w = static_cast<double>(flat.width), h = static_cast<double>(flat.height);
    const double height = flat.quad[3].y - flat.quad[0].y;
    // The right edge leans by 4 modules over the distance between the strips' middles.
    const double lean = 4.0 * scale * h / (0.55 * height);
    const tk::Image keystoned = tk::perspective(
        flat, {tk::PointD{0, 0}, {w - lean, 0}, {w, h}, {0, h}}, flat.width, flat.height, 225);
    const tk::Image bowed = tk::cylinder(flat, 0.02 * height, false, 225);
    for (const tk::Image* img : {&keystoned, &bowed}) {
      const std::string what = std::string(img == &bowed ? "bowed" : "keystoned") + " at " +
                               std::to_string(scale) + " px/module";
      for (const std::uint32_t formats : {tk::plain_scan, every_format}) {
        const tk::ScanOutcome out = tk::scan(*img, formats);
        ASSERT_EQ(out.status, 0) << what;
        EXPECT_EQ(reads_of(out), std::vector<std::string>{s.read})
            << what << ", formats " << formats;
      }
    }
  }
}

// The image cut round the symbol's bars (as a host passes the region a detector found, or a
// close-up frames a label): from its bars' top to their bottom, with `quiet` modules beside
// them; nothing beyond the image's edge.
tk::Image cropped(const tk::Image& img, double quiet, double scale) {
  double x0 = img.quad[0].x, y0 = img.quad[0].y, x1 = x0, y1 = y0;
  for (const tk::PointD& p : img.quad) {
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  }
  const long left = std::lround(x0 - quiet * scale), top = std::lround(y0);
  const long right = std::lround(x1 + quiet * scale), bottom = std::lround(y1);
  return tk::place(img, static_cast<std::size_t>(right - left),
                   static_cast<std::size_t>(bottom - top), -left, -top);
}

// One symbol split into two strips by a glare band and cut close to its bars: too little
// quiet zone in the image to measure the paper beside the guards, and the reads' lines run
// past the image's edge. One result, read with its text, in every tier (an exact crop
// turned 3 degrees has no quiet zone at all). EAN-13 5901234123457 at 2 px a module under
// a band over 35-55 % of its bars cut with 2 modules beside them came back twice.
TEST(OneSymbolStaysOne, GlareSplitSymbolsCroppedClose) {
  const Symbol symbols[] = {
      {BARCODE_EANX, "590123412345", "EAN13 5901234123457"},
      {BARCODE_EANX, "590123412345+51234", "EAN13 5901234123457"},
      {BARCODE_UPCA, "03600029145+12", "UPCA 036000291452"},
      {BARCODE_UPCE, "0123456", "UPCE 01234565"},
      {BARCODE_EANX, "9638507", "EAN8 96385074"},
  };
  struct Band {
    double from, to;
  };
  const Band bands[] = {{0.20, 0.30}, {0.35, 0.55}, {0.60, 0.80}};
  struct Cut {
    double quiet, degrees;
  };
  const Cut cuts[] = {{0.0, 3.0}, {1.0, 0.0}, {2.0, 0.0}, {2.0, 3.5}, {5.0, 2.0}};
  std::size_t n = 0;
  for (const Symbol& s : symbols)
    for (const int scale : {2, 3})
      for (const Band& band : bands) {
        const Cut& cut = cuts[n++ % std::size(cuts)];
        const tk::Image img = cropped(
            tk::rotate(tk::glare(label(s, scale, false), band.from, band.to), cut.degrees),
            cut.quiet, scale);
        const std::string what = std::string(s.data) + " at " + std::to_string(scale) +
                                 " px/module, band " + std::to_string(band.from) + " to " +
                                 std::to_string(band.to) + ", turned " +
                                 std::to_string(cut.degrees) + ", cut " +
                                 std::to_string(cut.quiet) + " modules beside the bars";
        for (const std::uint32_t options : {0u, look_for_addons}) {
          const tk::ScanOutcome out = tk::scan(img, every_format, options);
          ASSERT_EQ(out.status, 0) << what;
          const std::vector<std::string> reads = reads_of(out);
          ASSERT_EQ(reads.size(), 1u) << what << ", options " << options << ": " << what_of(reads);
          EXPECT_EQ(reads[0].substr(0, std::string(s.read).size()), s.read) << what;
        }
      }
  // The same symbol with 2 modules beside its bars, 2 px a module, upright: the crop of the
  // report, 199 x 119 pixels there.
  const Symbol ean13 = symbols[0];
  const tk::Image img = cropped(tk::glare(label(ean13, 2, false), 0.35, 0.55), 2.0, 2);
  for (const std::uint32_t options : {0u, look_for_addons})
    EXPECT_EQ(reads_of(tk::scan(img, every_format, options)), std::vector<std::string>{ean13.read})
        << "options " << options;
}

// A symbol under a glossy pack's sheen: faint all over (ink some 24-28 levels below paper of
// 150 at the bars' foot), fainter still towards their top, blurred and noisy, at 1.6-2 px a
// module. Where the bars split into two reads, the upper strip's lines show them below the
// contrast a reference line otherwise needs. One result or none, never two.
TEST(OneSymbolStaysOne, FaintSymbolUnderASheen) {
  struct Case {
    Symbol symbol;
    double scale;
    int contrast;
    double top_share;  // of the contrast left at the bars' top
    double degrees, blur;
  };
  const Symbol ean13 = {BARCODE_EANX, "400638133393", "EAN13 4006381333931"};
  const Symbol upca = {BARCODE_UPCA, "04900004256", "UPCA 049000042566"};
  const Case cases[] = {
      {ean13, 2.0, 24, 0.8, 0.8, 0.6}, {ean13, 1.8, 28, 0.8, 3.0, 0.6},
      {ean13, 2.0, 24, 0.6, 3.0, 1.0}, {ean13, 1.6, 32, 0.8, 3.0, 0.6},
      {upca, 1.8, 24, 0.8, 3.0, 0.6},
  };
  for (const Case& c : cases) {
    const int whole = static_cast<int>(std::ceil(c.scale));
    tk::Image img = tk::scale(label(c.symbol, whole, true), c.scale / whole);
    const double top = img.quad[0].y, height = img.quad[3].y - img.quad[0].y;
    constexpr double paper = 150.0;
    for (std::size_t y = 0; y < img.height; ++y) {
      const double f = std::clamp((static_cast<double>(y) - top) / height, 0.0, 1.0);
      const double contrast = c.contrast * (c.top_share + (1.0 - c.top_share) * f);
      for (std::size_t x = 0; x < img.width; ++x) {
        std::uint8_t& p = img.pixels[y * img.stride + x];
        p = static_cast<std::uint8_t>(std::lround(paper - contrast * (255.0 - p) / 255.0));
      }
    }
    img = tk::noise(tk::blur(tk::rotate(img, c.degrees, 150), c.blur), 3.0, 7);
    const std::string what = std::string(c.symbol.data) + " at " + std::to_string(c.scale) +
                             " px/module, contrast " + std::to_string(c.contrast) + " to " +
                             std::to_string(c.top_share) + " of it, turned " +
                             std::to_string(c.degrees) + ", blur " + std::to_string(c.blur);
    for (const std::uint32_t options : {0u, look_for_addons}) {
      const std::vector<std::string> reads = reads_of(tk::scan(img, every_format, options));
      EXPECT_LE(reads.size(), 1u) << what << ", options " << options << ": " << what_of(reads);
      for (const std::string& r : reads) EXPECT_EQ(r, c.symbol.read) << what;
    }
  }
}

// Glare-split symbols at 1 px a module under a band over 20-30 % of their bars, cut with a
// module beside them and turned 2-3 degrees: on the two lines of each of the band's blurred
// edges a guard may seem to stand past data already in the band, the top edge showing some
// guards so and the bottom edge the others. One result.
TEST(OneSymbolStaysOne, GlareSplitAtOnePixelAModuleCroppedClose) {
  struct Case {
    Symbol symbol;
    double degrees;
  };
  const Case cases[] = {
      {{BARCODE_EANX, "400638133393+51234", "EAN13 4006381333931"}, -2.7},
      {{BARCODE_EANX, "400638133393", "EAN13 4006381333931"}, 2.3},
  };
  for (const Case& c : cases) {
    tk::RenderOptions o;
    o.symbology = c.symbol.symbology;
    o.data = c.symbol.data;
    o.scale = 1;
    o.quiet_zone = 14;
    const auto rendered = tk::render(o);
    ASSERT_TRUE(rendered);
    const tk::Image turned = tk::rotate(tk::glare(*rendered, 0.20, 0.30), c.degrees);
    // A module of paper beyond the symbol's box on every side.
    double x0 = turned.quad[0].x, y0 = turned.quad[0].y, x1 = x0, y1 = y0;
    for (const tk::PointD& p : turned.quad) {
      x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
      x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    const long left = std::lround(x0) - 1, top = std::lround(y0) - 1;
    const long right = std::lround(x1) + 1, bottom = std::lround(y1) + 1;
    const tk::Image img = tk::place(turned, static_cast<std::size_t>(right - left),
                                    static_cast<std::size_t>(bottom - top), -left, -top);
    for (const std::uint32_t options : {0u, look_for_addons}) {
      const std::vector<std::string> reads = reads_of(tk::scan(img, every_format, options));
      const std::string what = std::string(c.symbol.data) + " turned " +
                               std::to_string(c.degrees) + ", options " + std::to_string(options);
      EXPECT_LE(reads.size(), 1u) << what << ": " << what_of(reads);
      for (const std::string& r : reads)
        EXPECT_EQ(r.substr(0, std::string(c.symbol.read).size()), c.symbol.read) << what;
    }
  }
}

// A glare-split UPC-E at 1 px a module whose bars begin 3 px above the image's top: the upper
// strip's lines run partly outside the image, and are judged on their part inside.
TEST(OneSymbolStaysOne, GlareSplitSymbolPastTheImageTop) {
  const Symbol s = {BARCODE_UPCE, "0123456", "UPCE 01234565"};
  for (const double band : {0.35, 0.5}) {
    const tk::Image full = tk::glare(label(s, 1, false), band, band + 0.2);
    const auto top = static_cast<long>(full.quad[0].y) + 3;
    const tk::Image img = tk::place(full, full.width, full.height - static_cast<std::size_t>(top),
                                    0, -top);
    for (const std::uint32_t options : {0u, look_for_addons}) {
      const std::vector<std::string> reads = reads_of(tk::scan(img, every_format, options));
      EXPECT_LE(reads.size(), 1u) << "band at " << band << ", options " << options << ": "
                                  << what_of(reads);
    }
  }
}

// Two price labels, one EAN-13 with add-ons +51234 and +67890, printed 3 modules apart at
// about 1 px a module, upright and turned 3 degrees either way: the first label's bottom
// stands between them, and they stay two results.
TEST(TwoLabelsStayTwo, TwoPricesOfOneSymbol) {
  const Symbol first = {BARCODE_EANX, "590123412345+51234", "EAN13 5901234123457"};
  const Symbol second = {BARCODE_EANX, "590123412345+67890", "EAN13 5901234123457"};
  const tk::Image a = label(first, 1, false), b = label(second, 1, false);
  // Each label from its bars' top to its last ink, the second 3 rows below the first, with
  // the first's quiet zone above and the second's below.
  const auto top = static_cast<std::size_t>(a.quad[0].y), rows = bottom_of(a) - top;
  const std::size_t gap = 3;
  tk::Image two = tk::Image::blank(a.width, 2 * top + 2 * rows + gap);
  for (std::size_t y = 0; y < rows; ++y)
    for (std::size_t x = 0; x < a.width; ++x) {
      two.pixels[(top + y) * two.stride + x] = a.at(x, top + y);
      two.pixels[(top + rows + gap + y) * two.stride + x] = b.at(x, top + y);
    }
  for (const double degrees : {-3.0, 0.0, 3.0}) {
    const tk::Image img = tk::rotate(two, degrees);
    for (const std::uint32_t options : {0u, look_for_addons}) {
      const std::vector<std::string> reads = reads_of(tk::scan(img, every_format, options));
      ASSERT_EQ(reads.size(), 2u) << "turned " << degrees << ", options " << options << ": "
                                  << what_of(reads);
      for (const std::string& r : reads)
        EXPECT_EQ(r.substr(0, std::string(first.read).size()), first.read);
    }
  }
}

// Two identical labels at 1 px a module, a module of paper between the first one's guard bars
// and the second one's bars, turned 3 degrees either way: resampled, that row of paper blurs
// into the rows beside it, so the guards run on from one label's bars into the next one's,
// with nothing printed beside them. They stay two results.
TEST(TwoLabelsStayTwo, OneModuleApartAtOnePixelAModule) {
  const Symbol symbols[] = {{BARCODE_EANX, "400638133393", "EAN13 4006381333931"},
                            {BARCODE_EANX, "590123412345", "EAN13 5901234123457"},
                            {BARCODE_EANX, "978020137962", "EAN13 9780201379624"}};
  for (const Symbol& s : symbols) {
    const tk::Image one = label(s, 1, false, 15);
    const std::size_t shift = bottom_of(one) - static_cast<std::size_t>(one.quad[0].y) + 1;
    const tk::Image two = tk::stacked(one, 2, shift);
    for (const double degrees : {-3.0, 3.0}) {
      const tk::Image img = tk::rotate(two, degrees);
      for (const auto& [formats, options] :
           {std::pair{tk::plain_scan, 0u}, std::pair{every_format, 0u},
            std::pair{every_format, look_for_addons}}) {
        const std::vector<std::string> reads = reads_of(tk::scan(img, formats, options));
        const std::string what = std::string(s.data) + " turned " + std::to_string(degrees) +
                                 ", formats " + std::to_string(formats) + ", options " +
                                 std::to_string(options);
        EXPECT_EQ(reads, (std::vector<std::string>{s.read, s.read})) << what;
      }
    }
  }
}

}  // namespace

}  // namespace two_labels_test
