// Asking for add-ons must not read less: where the plain scan reads an EAN-8 or UPC-E with
// the native retail pass, a scan that looks for add-ons still reads it, and a real add-on
// still comes with it. Scans through the C interface on libzint renders.
#include <gtest/gtest.h>
#include <zint.h>

#include <string>
#include <vector>

#include "testkit/distort.hpp"
#include "testkit/render.hpp"
#include "testkit/scan.hpp"

#include "tests/linked_tier.hpp"
#include "tests/scanner/report_reads.hpp"

namespace addon_keeps_symbol_test {

namespace {

namespace tk = quorvel::testkit;

constexpr std::uint32_t all_formats = 0x27FFF;
constexpr std::uint32_t look_for_addons = 4;

using quorvel::test::reads_of;

// Blurred short symbols at two pixels per module: the multi-format reader's sharpened passes
// at the medium effort do not read these UPC-E, the native retail pass does.
TEST(AddonKeepsSymbol, BlurredShortSymbolsReadWithAddOnsLookedFor) {
  if (!quorvel::test::linked_tier().native_retail_pass)
    GTEST_SKIP() << "no native retail pass in this tier";
  struct Case {
    int symbology;
    const char* data;
    double sigma;
    const char* read;
  };
  const Case cases[] = {{BARCODE_UPCE, "0041121", 1.3, "UPCE 00411217"},
                        {BARCODE_UPCE, "1041121", 1.3, "UPCE 10411214"},
                        {BARCODE_UPCE, "0123456", 1.3, "UPCE 01234565"},
                        {BARCODE_UPCE, "0654321", 1.3, "UPCE 06543217"}};
  for (const Case& c : cases) {
    tk::RenderOptions o;
    o.symbology = c.symbology;
    o.data = c.data;
    o.scale = 2;
    const auto rendered = tk::render(o);
    ASSERT_TRUE(rendered) << c.data;
    const tk::Image img = tk::blur(*rendered, c.sigma);
    SCOPED_TRACE(c.data);
    const tk::ScanOutcome plain = tk::scan(img, all_formats, 0);
    ASSERT_EQ(plain.status, 0);
    ASSERT_EQ(reads_of(plain), std::vector<std::string>{c.read}) << plain.json;
    const tk::ScanOutcome addons = tk::scan(img, all_formats, look_for_addons);
    ASSERT_EQ(addons.status, 0);
    EXPECT_EQ(reads_of(addons), std::vector<std::string>{c.read}) << addons.json;
  }
}

// A UPC-E with an EAN-2 add-on, sharp: one read, with its add-on, in every tier.
TEST(AddonKeepsSymbol, AddOnStillJoinsItsSymbol) {
  tk::RenderOptions o;
  o.symbology = BARCODE_UPCE;
  o.data = "0041121+12";
  o.scale = 2;
  const auto rendered = tk::render(o);
  ASSERT_TRUE(rendered);
  const tk::ScanOutcome out = tk::scan(*rendered, all_formats, look_for_addons);
  ASSERT_EQ(out.status, 0);
  EXPECT_EQ(reads_of(out), std::vector<std::string>{"UPCE 00411217 +12"}) << out.json;
}

}  // namespace

}  // namespace addon_keeps_symbol_test
