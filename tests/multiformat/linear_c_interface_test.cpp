// Linear symbols through the C interface's barcode_scan_formats, which hands every
// linear format outside the native retail pass to the multi-format reader.
#include <gtest/gtest.h>
#include <zint.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "multiformat/regions.hpp"
#include "tests/multiformat/multi_scan_helper.hpp"
#include "testkit/retail_symbols.hpp"
#include "testkit/scan.hpp"

namespace linear_c_interface_test {

namespace {

namespace tk = quorvel::testkit;
namespace bm = barcode_multiformat;
using multi_scan_helper::polygon_of;

// Option bits handed to the scan as its third argument. The tests below pin the difference: with
// this bit a symbol printed without an add-on is still reported, with the next one it is left out.
constexpr std::uint32_t look_for_addons = 4;
constexpr std::uint32_t require_addons = 8;

// The input mode matters for the GS1 rows further down: under GS1_MODE zint takes a bracketed [01]
// as an application identifier, not as characters to encode.
tk::Image image(int symbology, const std::string& data, int scale, double degrees, int input_mode = DATA_MODE) {
  tk::RenderOptions o;
  o.symbology = symbology;
  o.data = data;
  o.scale = scale;
  o.input_mode = input_mode;
  return multi_scan_helper::symbol_image(o, degrees);
}

bm::Polygon polygon_of_barcode(const tk::Barcode& b) { return polygon_of(b.polygon); }

// The barcode objects of the report.
std::vector<nlohmann::json> report_barcodes(const tk::ScanOutcome& out) {
  const auto root = nlohmann::json::parse(out.json, nullptr, false);
  // Parsing is told not to throw, so malformed text comes back as a discarded value. The empty
  // list then fails the caller's size check instead of ending the test with an exception.
  if (root.is_discarded()) return {};
  std::vector<nlohmann::json> list;
  for (const auto& b : root["scan"]["barcodes"]) list.push_back(b);
  return list;
}

TEST(LinearCInterface, RetailSymbolsWithAddonModeOne) {
  for (const auto& c : tk::retail_symbols) {
    for (const int scale : {2, 3}) {
      for (const double degrees : {0.0, 22.5, 45.0}) {
        SCOPED_TRACE(std::string(c.format) + " scale " + std::to_string(scale) + " at " + std::to_string(degrees));
        const auto img = image(c.symbology, c.data, scale, degrees);
        // 0xF asks for EAN-13, UPC-A, EAN-8 and UPC-E at once, so the format checked below is the
        // reader's choice among the four.
        const auto out = tk::scan(img, 0xF, look_for_addons);
        ASSERT_EQ(out.status, 0);
        ASSERT_EQ(out.barcodes.size(), 1u) << out.json;
        EXPECT_EQ(out.barcodes[0].format, c.format);
        EXPECT_EQ(out.barcodes[0].text, c.text);
        EXPECT_GE(out.barcodes[0].support, 2u);
        // The outline is held against the quad the symbol was drawn at, so the right text reported
        // at the wrong place still fails.
        EXPECT_GT(bm::regions::overlap(polygon_of_barcode(out.barcodes[0]), polygon_of(img.quad)), 0.8f);
      }
    }
  }
}

TEST(LinearCInterface, Addons) {
  for (const char* data : {"400638133393+12", "400638133393+12345", "9638507+12", "9638507+12345"}) {
    SCOPED_TRACE(data);
    const auto img = image(BARCODE_EANX, data, 3, 0.0);
    const std::string s = data;
    // In "9638507+12" the plus sits at index 7, so the add-on is the text from index 8 on, "12".
    const std::string addon = s.substr(s.find('+') + 1);
    for (const std::uint32_t options : {look_for_addons, require_addons}) {
      const auto out = tk::scan(img, 0xF, options);
      ASSERT_EQ(out.status, 0);
      const auto barcodes = report_barcodes(out);
      ASSERT_EQ(barcodes.size(), 1u) << out.json;
      // A report without the key yields an empty string, which matches none of the expected
      // add-ons.
      EXPECT_EQ(barcodes[0].value("eanAddOn", ""), addon) << out.json;
    }
  }
  // Required add-ons: the same symbols without one are not reported.
  for (const char* data : {"400638133393", "9638507"}) {
    const auto out = tk::scan(image(BARCODE_EANX, data, 3, 0.0), 0xF, require_addons);
    // Leaving a symbol out is not an error: the status stays 0 and only the list is empty.
    ASSERT_EQ(out.status, 0);
    EXPECT_TRUE(out.barcodes.empty()) << data << out.json;
  }
}

TEST(LinearCInterface, LeadingZeroEan13) {
  // Zint appends the check digit 5, giving 0012345678905. Asked for as UPC-A, the same bars read
  // as 12 digits without the first zero; asked for as EAN-13, they keep all 13.
  const auto img = image(BARCODE_EANX, "001234567890", 3, 0.0);
  auto out = tk::scan(img, 0x2, look_for_addons);
  ASSERT_EQ(out.status, 0);
  ASSERT_EQ(out.barcodes.size(), 1u) << out.json;
  EXPECT_EQ(out.barcodes[0].format, "UPCA");
  EXPECT_EQ(out.barcodes[0].text, "012345678905");
  out = tk::scan(img, 0x1, look_for_addons);
  ASSERT_EQ(out.status, 0);
  ASSERT_EQ(out.barcodes.size(), 1u) << out.json;
  EXPECT_EQ(out.barcodes[0].format, "EAN13");
  EXPECT_EQ(out.barcodes[0].text, "0012345678905");
}

TEST(LinearCInterface, EveryOtherLinearFormat) {
  struct Case {
    int symbology;
    std::string data;
    int input_mode;
    std::uint32_t formats;
    const char* format;
    std::string text;
    bool gs1;
  };
  // Expected texts differ from the data where the symbology demands it: Codabar drops its start
  // and stop letters, Latin-1 C4 comes back as UTF-8 C3 84, and DataBar gains the 01 prefix and
  // check digit 3. The literal is split after \x1D because a hex escape would swallow the digits
  // 21 that follow.
  const std::vector<Case> cases = {
      {BARCODE_CODE128, "1234", DATA_MODE, 0x10, "Code128", "1234", false},
      {BARCODE_GS1_128, "[01]09501101530003[10]ABC123[21]XYZ", GS1_MODE, 0x10, "Code128",
       "0109501101530003" "10ABC123\x1D" "21XYZ", true},
      {BARCODE_CODE128, "\xC4pfel", DATA_MODE, 0x10, "Code128", "\xC3\x84pfel", false},
      {BARCODE_CODE39, "CODE39", DATA_MODE, 0x20, "Code39", "CODE39", false},
      {BARCODE_CODE93, "Code93", DATA_MODE, 0x100, "Code93", "Code93", false},
      {BARCODE_C25INTER, "12345670", DATA_MODE, 0x40, "ITF", "12345670", false},
      {BARCODE_C25INTER, "12345678901231", DATA_MODE, 0x40, "ITF", "12345678901231", false},
      {BARCODE_CODABAR, "A123B", DATA_MODE, 0x80, "Codabar", "123", false},
      {BARCODE_DBAR_OMN, "0950110153000", DATA_MODE, 0x2000, "DataBar", "0109501101530003", true},
      {BARCODE_DBAR_STK, "0950110153000", DATA_MODE, 0x2000, "DataBar", "0109501101530003", true},
      {BARCODE_DBAR_EXP, "[01]90012345678908[3103]001750", GS1_MODE, 0x4000, "DataBarExpanded",
       "0190012345678908" "3103001750", true},
      {BARCODE_DBAR_EXPSTK, "[01]98898765432106[3202]012345[15]991231", GS1_MODE, 0x4000, "DataBarExpanded",
       "0198898765432106" "3202012345" "15991231", true},
  };
  for (const auto& c : cases) {
    for (const auto& [scale, degrees] : {std::pair{2, 0.0}, {3, 45.0}, {4, 90.0}, {3, 180.0}}) {
      SCOPED_TRACE(c.data + " scale " + std::to_string(scale) + " at " + std::to_string(degrees));
      const auto img = image(c.symbology, c.data, scale, degrees, c.input_mode);
      const auto out = tk::scan(img, c.formats);
      ASSERT_EQ(out.status, 0);
      const auto barcodes = report_barcodes(out);
      ASSERT_GE(barcodes.size(), 1u) << out.json;
      EXPECT_EQ(out.barcodes[0].format, c.format);
      EXPECT_EQ(out.barcodes[0].text, c.text);
      // The fallback is the opposite of the expected flag, so a report that lacks the key fails
      // for true and false alike.
      EXPECT_EQ(barcodes[0].value("gs1", !c.gs1), c.gs1);
      // Code 39 has no check character: a misread the adaptive threshold repeats on two
      // lines can come along, far behind the symbol's own support.
      for (std::size_t i = 1; i < out.barcodes.size(); ++i) {
        EXPECT_EQ(out.barcodes[i].format, "Code39") << out.json;
        // An extra read with support 2 is tolerated only if the symbol itself has 8 or more.
        // Multiplying keeps the comparison exact in integers.
        EXPECT_LE(4 * out.barcodes[i].support, out.barcodes[0].support) << out.json;
      }
    }
  }
}

}  // namespace

}  // namespace linear_c_interface_test
