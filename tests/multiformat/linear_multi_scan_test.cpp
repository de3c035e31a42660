// Every non-retail linear symbology end to end through the multi_ session interface:
// zint renders at 2 to 4 px per module, upright and rotated.
#include <gtest/gtest.h>
#include <zint.h>

#include <string>
#include <vector>

#include "multiformat/regions.hpp"
#include "tests/multiformat/multi_scan_helper.hpp"

namespace linear_multi_scan_test {

namespace {

namespace tk = quorvel::testkit;
namespace bm = barcode_multiformat;
using multi_scan_helper::polygon_of;

// Renders linear symbols with zint, scans each image through the session helper and compares the
// JSON result with the expected values. A table row holds the input with its expected format, text
// and GS1 flag, and expect_read compares them for the two tests that loop over the table. The
// first varies size and angle with just the row's own format bit set, the second sets all linear
// bits at one size. A third test keeps its own list of DataBar Expanded inputs and ends with one
// DataBar Stacked symbol.
struct Case {
  int symbology;
  std::string data;
  int input_mode;
  std::uint32_t formats;
  const char* format;
  std::string text;
  bool gs1;
};

const std::vector<Case>& cases() {
  // The expected text can differ from the input. Latin-1 bytes come back as UTF-8, so \xC4 becomes
  // \xC3\x84, and Codabar loses its start and stop letters, so A123B reads 123. DataBar takes 13
  // digits and returns them behind 01 with the check digit 3 added. The GS1-128 text has \x1D
  // after the variable-length field 10, and its literal is split there because the hex escape
  // would otherwise swallow the digits 21.
  static const std::vector<Case> all = {
      {BARCODE_CODE128, "1234", DATA_MODE, 0x10, "Code128", "1234", false},
      {BARCODE_CODE128, "Hello, World!", DATA_MODE, 0x10, "Code128", "Hello, World!", false},
      {BARCODE_CODE128, "\xC4pfel \xE9t\xE9", DATA_MODE, 0x10, "Code128", "\xC3\x84pfel \xC3\xA9t\xC3\xA9", false},
      {BARCODE_GS1_128, "[01]09501101530003[10]ABC123[21]XYZ", GS1_MODE, 0x10, "Code128",
       "0109501101530003" "10ABC123\x1D" "21XYZ", true},
      {BARCODE_CODE39, "CODE-39 $/+%", DATA_MODE, 0x20, "Code39", "CODE-39 $/+%", false},
      {BARCODE_CODE93, "Code 93 lower", DATA_MODE, 0x100, "Code93", "Code 93 lower", false},
      {BARCODE_C25INTER, "12345670", DATA_MODE, 0x40, "ITF", "12345670", false},
      {BARCODE_C25INTER, "12345678901231", DATA_MODE, 0x40, "ITF", "12345678901231", false},
      {BARCODE_CODABAR, "A123B", DATA_MODE, 0x80, "Codabar", "123", false},
      {BARCODE_DBAR_OMN, "0950110153000", DATA_MODE, 0x2000, "DataBar", "0109501101530003", true},
      {BARCODE_DBAR_OMNSTK, "0950110153000", DATA_MODE, 0x2000, "DataBar", "0109501101530003", true},
      {BARCODE_DBAR_EXP, "[01]98898765432106[3202]012345[15]991231", GS1_MODE, 0x4000, "DataBarExpanded",
       "0198898765432106" "3202012345" "15991231", true},
      {BARCODE_DBAR_EXPSTK, "[01]98898765432106[3202]012345[15]991231", GS1_MODE, 0x4000, "DataBarExpanded",
       "0198898765432106" "3202012345" "15991231", true},
  };
  return all;
}

void expect_read(const nlohmann::json& out, const Case& c, const tk::Image& img) {
  // A failed ASSERT returns from this function only, which keeps b from indexing an empty array
  // while the caller's loop goes on.
  ASSERT_EQ(out["barcodes"].size(), 1u) << out.dump();
  const auto& b = out["barcodes"][0];
  EXPECT_EQ(b["format"], c.format);
  EXPECT_EQ(b["text"].get<std::string>(), c.text);
  EXPECT_EQ(b["gs1"].get<bool>(), c.gs1);
  EXPECT_GE(b["support"].get<int>(), 2);
  const auto polygon = polygon_of(b["polygon"]);
  // The rendered quad is the reference, and coverage above 0.6 is enough, so the corners need not
  // match exactly.
  EXPECT_GT(bm::regions::region_coverage(polygon_of(img.quad), polygon), 0.6f);
}

TEST(LinearMultiScan, EverySymbology) {
  for (const auto& c : cases()) {
    for (const int scale : {2, 3, 4}) {
      for (const double degrees : {0.0, 45.0, 90.0, 180.0}) {
        SCOPED_TRACE(c.data + " scale " + std::to_string(scale) + " at " + std::to_string(degrees));
        tk::RenderOptions o;
        o.symbology = c.symbology;
        o.data = c.data;
        o.input_mode = c.input_mode;
        o.scale = scale;
        const auto img = multi_scan_helper::symbol_image(o, degrees);
        const auto out = multi_scan_helper::scan(img, c.formats, 1);
        expect_read(out, c, img);
        EXPECT_FALSE(out["unfinished"].get<bool>());
      }
    }
  }
}

TEST(LinearMultiScan, AllLinearFormatsAtOnce) {
  // With every linear bit set each symbol is still read as itself, and only once.
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.data);
    tk::RenderOptions o;
    o.symbology = c.symbology;
    o.data = c.data;
    o.input_mode = c.input_mode;
    o.scale = 3;
    const auto img = multi_scan_helper::symbol_image(o, 0.0);
    // 0x61FF contains each format value in the table, so the count of one in expect_read fails if
    // a second format also claims the symbol.
    expect_read(multi_scan_helper::scan(img, 0x61FF, 1), c, img);
  }
}

TEST(LinearMultiScan, DataBarStackedAndExpandedMethods) {
  // Each expected text is the input without its brackets. No \x1D appears, because the
  // variable-length fields 10, 3922 and 3932 come last in their inputs.
  const std::vector<std::pair<std::string, std::string>> expanded = {
      {"[01]98898765432106[10]AB12", "0198898765432106" "10AB12"},
      {"[10]ABCdef123", "10ABCdef123"},
      {"[01]90012345678908[3103]001750", "0190012345678908" "3103001750"},
      {"[01]90012345678908[3202]000156", "0190012345678908" "3202000156"},
      {"[01]90012345678908[3203]010000", "0190012345678908" "3203010000"},
      {"[01]90012345678908[3922]795", "0190012345678908" "3922795"},
      {"[01]90012345678908[3932]0401234", "0190012345678908" "39320401234"},
      {"[01]90012345678908[3102]001750[11]100312", "0190012345678908" "3102001750" "11100312"},
      {"[01]90012345678908[3202]001750[17]100312", "0190012345678908" "3202001750" "17100312"},
      {"[01]90012345678908[3102]001750", "0190012345678908" "3102001750"},
  };
  for (const auto& [data, text] : expanded) {
    for (const int symbology : {BARCODE_DBAR_EXP, BARCODE_DBAR_EXPSTK}) {
      SCOPED_TRACE(data + (symbology == BARCODE_DBAR_EXP ? " one row" : " stacked"));
      tk::RenderOptions o;
      o.symbology = symbology;
      o.data = data;
      o.input_mode = GS1_MODE;
      o.scale = 3;
      o.option_2 = 2;  // two segment pairs per row when stacked
      const auto img = multi_scan_helper::symbol_image(o, 0.0);
      const auto out = multi_scan_helper::scan(img, 0x4000, 1);
      // Here a failed ASSERT ends the whole test, so the remaining inputs and the stacked symbol
      // below are not scanned.
      ASSERT_EQ(out["barcodes"].size(), 1u) << out.dump();
      EXPECT_EQ(out["barcodes"][0]["text"].get<std::string>(), text);
      EXPECT_EQ(out["barcodes"][0]["format"], "DataBarExpanded");
    }
  }
  // The two-row DataBar Stacked.
  tk::RenderOptions o;
  o.symbology = BARCODE_DBAR_STK;
  o.data = "0950110153000";
  o.scale = 3;
  const auto out = multi_scan_helper::scan(multi_scan_helper::symbol_image(o, 0.0), 0x2000, 1);
  ASSERT_EQ(out["barcodes"].size(), 1u) << out.dump();
  EXPECT_EQ(out["barcodes"][0]["text"], "0109501101530003");
  EXPECT_TRUE(out["barcodes"][0]["gs1"].get<bool>());
}

}  // namespace

}  // namespace linear_multi_scan_test
