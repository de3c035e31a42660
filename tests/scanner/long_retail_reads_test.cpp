// Reads made of a long retail symbol's bars that are not the symbol: a UPC-E or EAN-8 that part
// of a read EAN-13 or UPC-A spells leaves the report wherever the two reads' lines cross the
// bars, and a thin-barred UPC-A that the retail pass cannot read gives no EAN-13 of other
// digits when add-ons are looked for. Scans through the C interface on libzint renders and on
// one line of a photo.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/numeric.hpp"
#include "testkit/distort.hpp"
#include "testkit/render.hpp"
#include "testkit/scan.hpp"

#include "tests/linked_tier.hpp"
#include "tests/scanner/report_reads.hpp"

namespace long_retail_reads_test {

namespace {

namespace tk = quorvel::testkit;
using quorvel::numeric::saturate;
using quorvel::test::reads_of;

constexpr std::uint32_t all_formats = 0x27FFF;
constexpr std::uint32_t look_for_addons = 4;

tk::Image rendered(const char* data, int scale, int symbology = BARCODE_EANX) {
  tk::RenderOptions o;
  o.symbology = symbology;
  o.data = data;
  o.scale = scale;
  auto img = tk::render(o);
  EXPECT_TRUE(img) << data;
  return img ? *img : tk::Image::blank(8, 8);
}

// EAN-13+2 and +5 turned, blurred and keystoned, scanned with add-ons looked for: the lines of
// the retail pass's short-symbol reader crossed the left half aslant (a band of image rows on
// turned bars), away from the band of lines that read the EAN-13, and read it as the UPC-E it
// spells, often on more lines than the EAN-13 itself.
TEST(LongRetailReads, NoUpceOfTheLeftHalfOfADistortedEan13) {
  struct Case {
    const char* data;
    int scale;
    double degrees, sigma;
    std::array<tk::PointD, 4> corners;
    std::size_t width, height;
    const char* read;
  };
  const Case cases[] = {
      {"4910809366671+13714",
       3,
       206.51427506717471,
       1.756093412118662,
       {{{31.394972497314306, 72.610085140113583},
         {641.7923711566882, 51.232047817841007},
         {623.22303034213064, 455.3454296078985},
         {40.912194628979009, 494.83289512276559}}},
       666,
       513,
       "EAN13 4910809366671"},
      {"9921765315554+42",
       2,
       324.09563947220278,
       0.99113172118551174,
       {{{24.120142937794, 50.923222532124427},
         {337.61275788254528, 28.055885577076058},
         {359.01419940019053, 319.09615621078223},
         {26.403599133107278, 314.2394829619717}}},
       382,
       346,
       "EAN13 9921765315554"},
      {"209097436850+12",
       3,
       207.03170843475041,
       1.7582901582939883,
       {{{77.190374951997256, 21.010985960377162},
         {505.57676558003925, 22.437368858311906},
         {534.47027839515567, 456.0712624971294},
         {41.235327104626684, 438.99719148641049}}},
       578,
       474,
       "EAN13 2090974368501"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    const tk::Image turned = tk::blur(tk::rotate(rendered(c.data, c.scale), c.degrees), c.sigma);
    const tk::Image img = tk::perspective(turned, c.corners, c.width, c.height);
    const tk::ScanOutcome out = tk::scan(img, all_formats, look_for_addons);
    ASSERT_EQ(out.status, 0);
    EXPECT_EQ(reads_of(out), std::vector<std::string>{c.read}) << out.json;
  }
}

// Light on a plastic wrap: a patch over part of the bars, from `x` to `x + w` of the symbol's
// width and `y` to `y + h` of its height, lifts every sample by `lift` of its distance to white.
tk::Image wrap_glare(tk::Image img, double x, double w, double y, double h, double lift) {
  const double left = img.quad[0].x, width = img.quad[1].x - left;
  const double top = img.quad[0].y, height = img.quad[3].y - top;
  const auto x0 = saturate<std::size_t>(std::max(0.0, left + x * width));
  const auto x1 =
      saturate<std::size_t>(std::min(static_cast<double>(img.width), left + (x + w) * width));
  const auto y0 = saturate<std::size_t>(std::max(0.0, top + y * height));
  const auto y1 =
      saturate<std::size_t>(std::min(static_cast<double>(img.height), top + (y + h) * height));
  for (std::size_t row = y0; row < y1; ++row)
    for (std::size_t col = x0; col < x1; ++col) {
      std::uint8_t& v = img.pixels[row * img.stride + col];
      v = static_cast<std::uint8_t>(v + (255 - v) * lift);
    }
  return img;
}

// EAN-13 and UPC-A under a wrap's glare, turned a few degrees, scanned plainly: where the glare
// spoils the long read's lines, the lines beside it read the left half as a UPC-E (some with a
// digit misread under the glare), or the eight digits around the middle guard as an EAN-8, on
// fewer lines than the long read or more (a UPC-E on three times the EAN-13's lines outweighed
// it, and the EAN-13 left the report).
TEST(LongRetailReads, NoShortReadOfALongSymbolUnderGlare) {
  struct Case {
    const char* data;
    int symbology, scale;
    double x, w, y, h, lift, degrees, sigma;
    const char* read;
  };
  const Case cases[] = {
      {"1418340792216", BARCODE_EANX, 3, 0.56119078905016739, 0.35739142528671269,
       0.54052042879719853, 0.53305974124774691, 0.89455824643044246, 0.57795216575872921, 0,
       "EAN13 1418340792216"},
      {"5381724318486", BARCODE_EANX, 3, 0.43632902806222462, 0.37018445344998296,
       0.66333440032706958, 0.38553273535277033, 0.82028697275365015, 0.67330799202081959, 0,
       "EAN13 5381724318486"},
      {"5206589309151", BARCODE_EANX, 4, 0.037770379834364126, 0.42953426841884113,
       0.05559209289848599, 0.22448804067395775, 0.9256966847923116, 3.1145573020791115, 0,
       "EAN13 5206589309151"},
      {"9799893835431+02", BARCODE_EANX, 3, 0.43718530773212005, 0.27733276082432545,
       -0.082194434817349837, 0.58761833864019675, 0.94626349759538764, 2.5347642511216861,
       0.87088438012132507, "EAN13 9799893835431"},
      {"4772168983711+91", BARCODE_EANX, 4, 0.41857495813016821, 0.25949349483024964,
       0.42505340687539672, 0.73798032203040531, 0.53935691579486922, 1.1442364502236284, 0,
       "EAN13 4772168983711"},
      {"6445611315183", BARCODE_EANX, 4, 0.4857398561513453, 0.24190246114276948,
       0.66790575827803911, 0.49038692658004807, 0.68447191092616, -5.092643192072666, 0,
       "EAN13 6445611315183"},
      {"7278942070280", BARCODE_EANX, 3, 0.53824986566272937, 0.42034657813047593,
       0.52947089272247927, 0.79420440480399668, 0.72049842490095384, 3.721924127549034,
       0.40479959160838452, "EAN13 7278942070280"},
      {"801864882982", BARCODE_UPCA, 4, 0.39958221263505078, 0.33487282618609238,
       0.39476783300006524, 0.80384860409130621, 0.93941300579174869, 3.1603158076067821,
       0.3706249281481363, "UPCA 801864882982"},
      {"8483316348141", BARCODE_EANX, 2, 0.048164648586187381, 0.27174659875874208,
       0.064300295642173294, 0.77893069279404248, 0.93684179045109928, -5.6864282719770483, 0,
       "EAN13 8483316348141"},
      {"9436186381724", BARCODE_EANX, 3, 0.14037810429701872, 0.36181694835625666,
       0.19629688879017368, 0.36941107268032813, 0.90544581093839505, -4.9817674100148785, 0,
       "EAN13 9436186381724"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    tk::Image img = tk::rotate(
        wrap_glare(rendered(c.data, c.scale, c.symbology), c.x, c.w, c.y, c.h, c.lift), c.degrees);
    if (c.sigma > 0) img = tk::blur(img, c.sigma);
    const tk::ScanOutcome out = tk::scan(img, all_formats, 0);
    ASSERT_EQ(out.status, 0);
    EXPECT_EQ(reads_of(out), std::vector<std::string>{c.read}) << out.json;
  }
}

// EAN-13 under a wrap's glare over part of one half, turned a few degrees or not, scanned
// plainly: the lines crossing the glare misread the half as other digits that pass the check,
// on three to five times as many lines as those beside the glare read the true text, and the
// regions that read them point at neither. Nothing tells which is the misread, so both are
// reported (before, the true read left the report as the one with the fewer lines). Medium
// reads the third symbol on no line that keeps clear of the glare.
TEST(LongRetailReads, TrueReadStaysBesideAMisreadOfMoreLinesUnderGlare) {
  struct Case {
    const char* data;
    bool digits;
    int scale;
    double x, w, y, h, lift, degrees;
    const char* read;
    const char* unread_in;  // a tier that reads the symbol on no line, or none
  };
  const Case cases[] = {
      {"2674915562830", false, 4, 0.31, 0.20, -0.10, 0.85, 0.83, -5.0, "EAN13 2674915562830",
       nullptr},
      {"4731389014147", false, 4, 0.2773351147071289, 0.18801972734352007, 0.65185545936991252,
       0.54728042822367062, 0.90397408737430918, 2.6754060543913205, "EAN13 4731389014147",
       nullptr},
      {"1486145574795", true, 3, 0.53068581994350439, 0.30800825733102422, 0.052709615592909015,
       0.84419803943438354, 0.5201923167278325, 0.018218245034031355, "EAN13 1486145574795",
       "medium"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    if (c.unread_in != nullptr && quorvel::test::linked_tier().name == c.unread_in) continue;
    tk::RenderOptions o;
    o.symbology = BARCODE_EANX;
    o.data = c.data;
    o.scale = c.scale;
    o.text = c.digits;
    const auto symbol = tk::render(o);
    ASSERT_TRUE(symbol);
    const tk::Image img = tk::rotate(wrap_glare(*symbol, c.x, c.w, c.y, c.h, c.lift), c.degrees);
    const tk::ScanOutcome out = tk::scan(img, all_formats, 0);
    ASSERT_EQ(out.status, 0);
    const std::vector<std::string> reads = reads_of(out);
    EXPECT_NE(std::find(reads.begin(), reads.end(), c.read), reads.end()) << out.json;
  }
}

// UPC-A under a wrap's glare over a band of its bars' height, digits printed, turned a little:
// the lines crossing the glare misread one half (or a digit of each) as other digits that pass
// the check, on fewer than half as many lines as those above and below the glare read the true
// text, and the regions that read them point at neither. The misread's lines lie between the
// true read's on both sides, so it leaves the report (before, both stayed, in conflict).
TEST(LongRetailReads, MisreadBetweenTheTrueReadsLinesUnderGlareGoes) {
  struct Case {
    const char* data;
    int scale;
    double x, w, y, h, lift, degrees;
    const char* read;
  };
  const Case cases[] = {
      {"88286000716", 4, 0.16202849999999999, 0.2585693, 0.37275134999999998, 0.23828175000000001,
       0.58683578999999997, 1.3915699999999998, "UPCA 882860007166"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    tk::RenderOptions o;
    o.symbology = BARCODE_UPCA;
    o.data = c.data;
    o.scale = c.scale;
    o.text = true;
    const auto symbol = tk::render(o);
    ASSERT_TRUE(symbol);
    const tk::Image img = tk::rotate(wrap_glare(*symbol, c.x, c.w, c.y, c.h, c.lift), c.degrees);
    for (const std::uint32_t options : {0u, look_for_addons}) {
      const tk::ScanOutcome out = tk::scan(img, all_formats, options);
      ASSERT_EQ(out.status, 0);
      ASSERT_FALSE(out.barcodes.empty()) << out.json;
      // Every result is the true read (a tier may still report its strips apart).
      for (const std::string& r : reads_of(out)) EXPECT_EQ(r, c.read) << out.json;
    }
  }
}

// A UPC-A at about 1.5 pixels a module, turned a little and blurred: with add-ons looked for,
// the multi-format reader reads it at a loose fit where the retail pass reads nothing (in
// high). No other
// text is read on the symbol and every module its text leaves paper shows no ink as dark as
// its bars, so the read stays (before, a fit error above 0.08 dropped it).
TEST(LongRetailReads, BlurredUpcaReadByTheMultiFormatReaderStays) {
  struct Case {
    const char* data;
    double factor, degrees, sigma;
    const char* read;
  };
  const Case cases[] = {
      {"84326280015", 0.76936690000000008, 2.44712, 0.72319259999999996, "UPCA 843262800151"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    const tk::Image img = tk::blur(
        tk::rotate(tk::scale(rendered(c.data, 2, BARCODE_UPCA), c.factor), c.degrees), c.sigma);
    const tk::ScanOutcome out = tk::scan(img, all_formats, look_for_addons);
    ASSERT_EQ(out.status, 0);
    EXPECT_EQ(reads_of(out), std::vector<std::string>{c.read}) << out.json;
  }
}

// One line of a photo of UPC-A 023942431015 printed with its bars at about half their width,
// about 2.2 pixels a module, repeated as 120 rows. The retail pass reads nothing there; with
// add-ons looked for, the multi-format reader's adaptive threshold read it backwards as EAN-13
// 8574731738478 at a fit error of 0.147, on every line.
TEST(LongRetailReads, ThinBarredUpcaGivesNoOtherEan13) {
  constexpr std::array<std::uint8_t, 290> line = {
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   239, 243, 247, 248, 250,
      250, 250, 250, 250, 250, 250, 250, 250, 250, 250, 250, 250, 250, 250, 250, 249, 249, 249, 246,
      252, 247, 147, 82,  152, 251, 246, 133, 93,  192, 247, 253, 249, 248, 248, 252, 156, 27,  11,
      120, 247, 250, 182, 93,  168, 250, 249, 251, 228, 104, 105, 225, 252, 248, 248, 250, 156, 27,
      34,  188, 246, 250, 209, 53,  1,   30,  63,  46,  2,   42,  188, 250, 248, 177, 103, 148, 251,
      252, 249, 250, 247, 243, 118, 105, 236, 252, 248, 92,  6,   53,  239, 249, 229, 123, 113, 222,
      250, 249, 250, 247, 251, 248, 202, 60,  3,   77,  243, 248, 252, 248, 210, 113, 124, 231, 250,
      247, 249, 233, 67,  1,   63,  222, 250, 240, 108, 130, 250, 249, 145, 108, 220, 246, 188, 112,
      177, 248, 248, 196, 73,  0,   1,   2,   83,  217, 247, 251, 251, 248, 127, 109, 191, 250, 250,
      250, 250, 248, 253, 250, 231, 131, 123, 220, 250, 243, 78,  7,   54,  205, 250, 252, 250, 247,
      195, 53,  1,   33,  221, 244, 243, 232, 105, 1,   1,   1,   131, 246, 250, 246, 252, 240, 123,
      113, 242, 250, 218, 83,  7,   58,  240, 251, 251, 248, 252, 186, 34,  22,  143, 249, 249, 172,
      112, 178, 251, 251, 250, 250, 247, 150, 39,  1,   1,   62,  232, 247, 253, 134, 130, 244, 246,
      160, 117, 180, 250, 250, 250, 250, 250, 250, 250, 250, 250, 250, 250, 250, 250, 250, 250, 250,
      250, 250, 250, 250, 250, 250, 250, 250, 246, 245, 244, 1,   0,   0,   0,   0,   0,   0,   0,
      0,   0,   0,   0,   0,
  };
  tk::Image img = tk::Image::blank(line.size(), 120);
  for (std::size_t y = 0; y < img.height; ++y)
    std::copy(line.begin(), line.end(),
              img.pixels.begin() + static_cast<std::ptrdiff_t>(y * img.stride));
  for (const std::uint32_t formats : {all_formats, 1u, 3u})
    for (const std::uint32_t options : {0u, look_for_addons}) {
      SCOPED_TRACE(testing::Message() << "formats " << formats << " options " << options);
      const tk::ScanOutcome out = tk::scan(img, formats, options);
      ASSERT_EQ(out.status, 0);
      EXPECT_EQ(reads_of(out), std::vector<std::string>{}) << out.json;
    }
}

}  // namespace

}  // namespace long_retail_reads_test
