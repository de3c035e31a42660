// A short retail read (EAN-8, UPC-E) and an ITF read must stand between quiet zones of their
// own: a read whose bars go on past its ends on the lines beside the ones that read it is a
// stretch of a larger pattern. Scans through the C interface on libzint renders.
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
#include "tests/scanner/report_reads.hpp"

namespace own_quiet_zone_test {

namespace {

using nlohmann::json;
namespace tk = quorvel::testkit;

constexpr std::uint32_t all_formats = 0x27FFF;
constexpr std::uint32_t upce = 0x8;
constexpr std::uint32_t detailed = 2, look_for_addons = 4;

using quorvel::test::reads_of;

// An ISBN EAN-13 with its digits printed under it, slightly turned and blurred: lines that
// graze the ends of its bars see its left half, its middle guard and the first bar of its
// right half between white, a UPC-E ("17804419") with a valid check digit, which the widest
// line effort once reported alone and beside the EAN-13.
TEST(OwnQuietZone, Ean13LeftHalfIsNoUpceWhereItsBarsEnd) {
  tk::RenderOptions o;
  o.symbology = BARCODE_EANX;
  o.data = "978044101498";
  o.text = true;
  o.quiet_zone = 0;
  for (const int scale : {4, 5}) {
    o.scale = scale;
    const auto rendered = tk::render(o);
    ASSERT_TRUE(rendered);
    for (const double degrees : {-1.0, -2.0, 2.0}) {
      const tk::Image img = tk::box_blur(tk::rotate(*rendered, degrees), 2);
      SCOPED_TRACE("scale " + std::to_string(scale) + " turned " + std::to_string(degrees));
      for (const std::uint32_t options : {0u, look_for_addons}) {
        const tk::ScanOutcome alone = tk::scan(img, upce, options);
        ASSERT_EQ(alone.status, 0);
        EXPECT_TRUE(reads_of(alone).empty()) << alone.json;
        const tk::ScanOutcome all = tk::scan(img, all_formats, options | detailed);
        ASSERT_EQ(all.status, 0);
        EXPECT_EQ(reads_of(all), std::vector<std::string>{"EAN13 9780441014989"}) << all.json;
      }
    }
  }
}

// Short symbols printed with their digits, turned a little and blurred the same way, keep
// their reads: their quiet zones are white on every line across their bars.
TEST(OwnQuietZone, ShortSymbolsWithDigitsStillRead) {
  struct Symbol {
    int symbology;
    const char* data;
    const char* read;
  };
  const Symbol symbols[] = {{BARCODE_UPCE, "0123456", "UPCE 01234565"},
                            {BARCODE_UPCE, "1041121", "UPCE 10411214"},
                            {BARCODE_EANX, "9638507", "EAN8 96385074"},
                            {BARCODE_EANX, "5512345", "EAN8 55123457"}};
  for (const Symbol& symbol : symbols) {
    tk::RenderOptions o;
    o.symbology = symbol.symbology;
    o.data = symbol.data;
    o.text = true;
    o.scale = 3;
    const auto rendered = tk::render(o);
    ASSERT_TRUE(rendered) << o.data;
    for (const double degrees : {0.0, -1.0, 8.0}) {
      const tk::Image img = tk::box_blur(tk::rotate(*rendered, degrees), 1);
      SCOPED_TRACE(o.data + " turned " + std::to_string(degrees));
      const tk::ScanOutcome out = tk::scan(img, all_formats, look_for_addons);
      ASSERT_EQ(out.status, 0);
      EXPECT_EQ(reads_of(out), std::vector<std::string>{symbol.read}) << out.json;
    }
  }
}

// A DataBar Expanded, printed gray on gray and turned near a right angle: the sweep reads
// no DataBar Expanded on some of these, but its last segments hold a stretch of bars
// between two of its wide spaces that spells a four-digit ITF ("8471", "8473", "8273").
// ITF carries no check character; that stretch is no symbol of its own, because the bars
// of the DataBar Expanded go on past both of its quiet zones on every line across it.
TEST(OwnQuietZone, NoItfOnADataBarExpanded) {
  tk::RenderOptions o;
  o.symbology = BARCODE_DBAR_EXP;
  o.data = "[01]02601123622469[3103]573495[21]R4P2";
  o.input_mode = GS1_MODE;
  o.scale = 5;
  const auto rendered = tk::render(o);
  ASSERT_TRUE(rendered);
  const std::string text = "0102601123622469310357349521R4P2";
  const auto ink_on_paper = [](const tk::Image& img) {
    return tk::contrast(img, (217.0 - 64.0) / 255.0, 64.0);
  };
  std::vector<std::pair<std::string, tk::Image>> images;
  for (const double degrees : {106.0, 107.0, 108.0, 109.0})
    for (const std::size_t passes : {0u, 1u, 2u})
      images.emplace_back(
          "turned " + std::to_string(degrees) + " box blur " + std::to_string(passes),
          ink_on_paper(tk::box_blur(tk::rotate(*rendered, degrees), passes)));
  {
    // 5.15 pixels per module, a slight keystone and a camera blur.
    const tk::Image turned = tk::rotate(tk::scale(*rendered, 5.15 / 5.0), 105.4);
    const double w = static_cast<double>(turned.width), h = static_cast<double>(turned.height);
    const double k = 0.05 * std::min(w, h);
    const tk::Image warped =
        tk::perspective(turned, {tk::PointD{k, 0.0}, {w - k, k}, {w, h}, {0.0, h - k}},
                        turned.width, turned.height);
    images.emplace_back("photo-like", ink_on_paper(tk::blur(warped, 0.5)));
  }
  for (const auto& [what, img] : images) {
    SCOPED_TRACE(what);
    const tk::ScanOutcome out = tk::scan(img, all_formats, 0);
    ASSERT_EQ(out.status, 0);
    for (const std::string& read : reads_of(out))
      EXPECT_EQ(read, "DataBarExpanded " + text) << out.json;
  }
}

// Real ITF symbols keep their reads, the shortest one of four digits too, upright and turned
// by a quarter turn, sharp and blurred.
TEST(OwnQuietZone, ItfSymbolsStillRead) {
  for (const char* data : {"1234", "36918854", "00012345678905"}) {
    tk::RenderOptions o;
    o.symbology = BARCODE_C25INTER;
    o.data = data;
    const auto rendered = tk::render(o);
    ASSERT_TRUE(rendered) << data;
    for (const double degrees : {0.0, 90.0})
      for (const std::size_t passes : {0u, 1u}) {
        const tk::Image img = tk::box_blur(tk::rotate(*rendered, degrees), passes);
        SCOPED_TRACE(std::string(data) + " turned " + std::to_string(degrees) + " box blur " +
                     std::to_string(passes));
        const tk::ScanOutcome out = tk::scan(img, all_formats, 0);
        ASSERT_EQ(out.status, 0);
        EXPECT_EQ(reads_of(out), std::vector<std::string>{std::string("ITF ") + data}) << out.json;
      }
  }
}

// An ITF and, `gap` modules to the right of its stop, another symbol, both 30 modules high and
// top-aligned with 12 modules of paper around them, at `scale` px a module, turned.
tk::Image itf_beside(const std::string& data, int symbology, const std::string& other, int scale,
                     int gap, double degrees) {
  tk::RenderOptions itf;
  itf.symbology = BARCODE_C25INTER;
  itf.data = data;
  itf.scale = scale;
  itf.quiet_zone = 0;
  itf.height = 30;
  tk::RenderOptions beside = itf;
  beside.symbology = symbology;
  beside.data = other;
  const auto a = tk::render(itf), b = tk::render(beside);
  if (!a || !b) return {};
  const std::size_t margin = 12 * static_cast<std::size_t>(scale);
  const std::size_t space = static_cast<std::size_t>(gap * scale);
  tk::Image both = tk::Image::blank(a->width + space + b->width + 2 * margin,
                                    std::max(a->height, b->height) + 2 * margin);
  for (std::size_t y = 0; y < a->height; ++y)
    for (std::size_t x = 0; x < a->width; ++x)
      both.pixels[(y + margin) * both.stride + x + margin] = a->at(x, y);
  for (std::size_t y = 0; y < b->height; ++y)
    for (std::size_t x = 0; x < b->width; ++x)
      both.pixels[(y + margin) * both.stride + x + margin + a->width + space] = b->at(x, y);
  return tk::rotate(both, degrees);
}

// An ITF beside other print: a Code 128, an EAN-13 or another ITF a few modules to the right of
// its stop. Lines that leave the neighbour's bars through their top or bottom edge see a quiet
// zone there, and once read the ITF's stop, the gap and the neighbour's first bars as two more
// digits ("1234" as "123452" or "123457"); lines that leave the neighbour ITF's bars the same
// way read a piece of it ("987654"). A read is the printed text of one of the two, once, or
// nothing; a neighbour marked so keeps its read, an ITF marked so its own (a symbol whose
// last pair begins as a stop does, a space as wide as the gap after it, is no run-on).
TEST(OwnQuietZone, ItfBesideOtherPrintIsNoLongerItf) {
  struct Case {
    const char* data;
    int symbology;
    int scale;
    int gap;  // modules between the ITF's stop and its neighbour's start
    double degrees;
    bool neighbour_read;
    bool own_read = false;  // the ITF's own read is reported, by every tier but low
  };
  const Case cases[] = {{"1234", BARCODE_CODE128, 2, 3, 15.0, true},
                        {"1234", BARCODE_CODE128, 3, 3, 0.0, true},
                        {"1234", BARCODE_CODE128, 3, 5, 5.0, true},
                        {"123456", BARCODE_CODE128, 3, 3, 15.0, true},
                        {"12345678", BARCODE_CODE128, 2, 5, 15.0, true},
                        {"12345678", BARCODE_CODE128, 3, 3, 15.0, true},
                        {"1234", BARCODE_CODE128, 2, 5, 20.0, false},
                        {"1234", BARCODE_CODE128, 3, 5, 20.0, false},
                        {"12", BARCODE_C25INTER, 3, 5, 25.0, false},
                        {"1234", BARCODE_C25INTER, 3, 5, 20.0, false},
                        // The Code 128 unread, its start 2 or 3 modules on: the lines that
                        // left its bars read "123452", "123457", "12345652".
                        {"1234", BARCODE_CODE128, 2, 2, 20.0, false},
                        {"1234", BARCODE_CODE128, 3, 2, 20.0, false},
                        {"123456", BARCODE_CODE128, 3, 2, 20.0, false, true},
                        {"1234", BARCODE_CODE128, 3, 3, 20.0, false},
                        {"123456", BARCODE_CODE128, 3, 3, 20.0, false, true},
                        {"1234", BARCODE_CODE128, 3, 3, 25.0, false},
                        // Symbols whose last pair starts as a stop does, a wide space after.
                        {"123456", BARCODE_CODE128, 2, 2, 20.0, false, true},
                        {"12345678", BARCODE_CODE128, 3, 3, 25.0, false, true},
                        // An EAN-13 the same way ("43" as "431295").
                        {"43", BARCODE_EANX, 3, 3, 10.0, true},
                        {"43", BARCODE_EANX, 3, 3, -10.0, true}};
  for (const Case& c : cases) {
    const bool code128 = c.symbology == BARCODE_CODE128, ean13 = c.symbology == BARCODE_EANX;
    const std::string other = code128 ? "QV12345" : ean13 ? "912438739686" : "98765432";
    const std::string neighbour =
        code128 ? "Code128 " + other : ean13 ? "EAN13 " + other + "8" : "ITF " + other;
    const tk::Image img = itf_beside(c.data, c.symbology, other, c.scale, c.gap, c.degrees);
    ASSERT_GT(img.width, 0u);
    SCOPED_TRACE(std::string(c.data) + " beside " + neighbour + " at " + std::to_string(c.scale) +
                 " px a module, gap " + std::to_string(c.gap) + ", turned " +
                 std::to_string(c.degrees));
    const tk::ScanOutcome out = tk::scan(img, all_formats, 0);
    ASSERT_EQ(out.status, 0);
    const std::vector<std::string> reads = reads_of(out);
    if (c.neighbour_read) {
      EXPECT_EQ(std::count(reads.begin(), reads.end(), neighbour), 1) << out.json;
    }
    const std::string own = std::string("ITF ") + c.data;
    if (c.own_read && quorvel::test::linked_tier().name != "low") {
      EXPECT_EQ(std::count(reads.begin(), reads.end(), own), 1) << out.json;
    }
    for (const std::string& read : reads) {
      EXPECT_TRUE(read == neighbour || read == own) << out.json;
      EXPECT_EQ(std::count(reads.begin(), reads.end(), read), 1) << out.json;
    }
  }
}

// An ITF alone, turned: lines that enter or leave its bars through their top or bottom edge
// read its left or right digits between quiet zones ("1234567890", "78901234", "789012"),
// beside the lines that read it whole, or instead of them. Its text is reported once, or
// nothing.
TEST(OwnQuietZone, TurnedItfIsNotReportedInPieces) {
  struct Case {
    const char* data;
    int scale;
    int height;  // bar height in modules, 0: zint's
    double degrees;
  };
  const Case cases[] = {{"12345678901234", 2, 0, 20.0}, {"12345678901234", 2, 0, 25.0},
                        {"12345678901234", 3, 0, 20.0}, {"12345678901234", 3, 30, 15.0},
                        {"123456789012", 2, 30, 20.0},  {"123456789012", 3, 30, 25.0}};
  for (const Case& c : cases) {
    tk::RenderOptions o;
    o.symbology = BARCODE_C25INTER;
    o.data = c.data;
    o.scale = c.scale;
    o.height = c.height;
    const auto rendered = tk::render(o);
    ASSERT_TRUE(rendered);
    SCOPED_TRACE(std::string(c.data) + " at " + std::to_string(c.scale) + " px a module, height " +
                 std::to_string(c.height) + ", turned " + std::to_string(c.degrees));
    for (const std::uint32_t options : {0u, look_for_addons}) {
      const tk::ScanOutcome out = tk::scan(tk::rotate(*rendered, c.degrees), all_formats, options);
      ASSERT_EQ(out.status, 0);
      const std::vector<std::string> reads = reads_of(out);
      EXPECT_LE(reads.size(), 1u) << out.json;
      for (const std::string& read : reads)
        EXPECT_EQ(read, std::string("ITF ") + c.data) << out.json;
    }
  }
}

}  // namespace

}  // namespace own_quiet_zone_test
