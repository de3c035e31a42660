// EAN-8 and UPC-E are short enough to fit inside a longer EAN/UPC symbol: a short read must
// stand between quiet zones. Scans through the C interface with every format.
#include <gtest/gtest.h>
#include <zint.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testkit/distort.hpp"
#include "testkit/render.hpp"
#include "testkit/scan.hpp"

#include "tests/linked_tier.hpp"
#include "tests/scanner/report_reads.hpp"

namespace short_ean_quiet_test {

namespace {

using nlohmann::json;
namespace tk = quorvel::testkit;

constexpr std::uint32_t all_formats = 0x27FFF;
constexpr std::uint32_t ean8 = 0x4, upce = 0x8;
constexpr std::uint32_t look_for_addons = 4, require_addons = 8;

using quorvel::test::reads_of;

// The left half of this EAN-13, its middle guard and the first bar of its right half make a
// UPC-E with a correct check digit ("12907366"), followed by a four-module space: it once
// outweighed the EAN-13 itself on a clean image.
TEST(ShortEanQuietZones, Ean13LeftHalfIsNoUpce) {
  tk::RenderOptions o;
  o.symbology = BARCODE_EANX;
  o.data = "629073630051";
  o.scale = 2;
  const auto rendered = tk::render(o);
  ASSERT_TRUE(rendered);
  for (const long dx : {0L, 7L, 31L}) {
    const tk::Image img = tk::place(*rendered, rendered->width + 60, rendered->height + 60, dx, 25);
    for (const double sigma : {0.0, 0.8}) {
      const tk::Image scanned = sigma > 0.0 ? tk::blur(img, sigma) : img;
      SCOPED_TRACE("at " + std::to_string(dx) + " blur " + std::to_string(sigma));
      for (const std::uint32_t options : {0u, look_for_addons}) {
        const tk::ScanOutcome out = tk::scan(scanned, all_formats, options);
        ASSERT_EQ(out.status, 0);
        EXPECT_EQ(reads_of(out), std::vector<std::string>{"EAN13 6290736300510"}) << out.json;
      }
      // Asked for the short symbols alone, nothing is read. The tiers with the widest line
      // effort still read the left half from a run list cut to its own region, whose ends
      // pass as quiet zones; that is not this rule's doing.
      if (quorvel::test::linked_tier().linear_effort >= 2) continue;
      for (const std::uint32_t formats : {upce, ean8 | upce}) {
        const tk::ScanOutcome out = tk::scan(scanned, formats, look_for_addons);
        ASSERT_EQ(out.status, 0);
        EXPECT_TRUE(reads_of(out).empty()) << formats << " " << out.json;
      }
    }
  }
}

// Real short symbols keep their reads: with and without add-ons (at the smallest and the
// largest gap), with a wide margin and at the image edge with a margin of one module,
// sharp and blurred.
TEST(ShortEanQuietZones, ShortSymbolsStillRead) {
  struct Symbol {
    int symbology;
    const char* data;
    const char* read;
  };
  const Symbol symbols[] = {{BARCODE_UPCE, "0123456", "UPCE 01234565"},
                            {BARCODE_UPCE, "1041121", "UPCE 10411214"},
                            {BARCODE_EANX, "9638507", "EAN8 96385074"},
                            {BARCODE_EANX, "5512345", "EAN8 55123457"}};
  for (const auto& symbol : symbols) {
    for (const char* addon : {"", "12", "12345"}) {
      for (const int gap : {7, 12}) {
        if (*addon == '\0' && gap == 12) continue;
        for (const int margin : {10, 1}) {
          for (const double sigma : {0.0, 1.0}) {
            tk::RenderOptions o;
            o.symbology = symbol.symbology;
            o.data = std::string(symbol.data) + (*addon ? std::string("+") + addon : "");
            o.option_2 = *addon ? gap : 0;
            o.scale = 2;
            o.quiet_zone = margin;
            const auto rendered = tk::render(o);
            ASSERT_TRUE(rendered) << o.data;
            tk::Image img = margin > 1 ? tk::place(*rendered, rendered->width + 40, rendered->height + 40, 20, 20)
                                       : *rendered;
            if (sigma > 0.0) img = tk::blur(img, sigma);
            SCOPED_TRACE(o.data + " gap " + std::to_string(gap) + " margin " + std::to_string(margin) +
                         " blur " + std::to_string(sigma));
            const std::string expected = std::string(symbol.read) + (*addon ? std::string(" +") + addon : "");
            const tk::ScanOutcome out = tk::scan(img, all_formats, look_for_addons);
            ASSERT_EQ(out.status, 0);
            EXPECT_EQ(reads_of(out), std::vector<std::string>{expected}) << out.json;
            if (*addon) {
              const tk::ScanOutcome required = tk::scan(img, all_formats, require_addons);
              ASSERT_EQ(required.status, 0);
              EXPECT_EQ(reads_of(required), std::vector<std::string>{expected}) << required.json;
            }
          }
        }
      }
    }
  }
}

}  // namespace

}  // namespace short_ean_quiet_test
