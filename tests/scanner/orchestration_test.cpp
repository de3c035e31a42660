// Which recognisers a scan runs for a formats mask, and how their reads become one report.
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <optional>
#include <tuple>
#include <vector>

#include "common/gray.hpp"
#include "scanner/additional.hpp"
#include "tests/scanner/doubles.hpp"

#include QUORVEL_TIER_HEADER

namespace orchestration_test {

namespace {

using nlohmann::json;
using quorvel::Error;
using quorvel::Scanner;
using quorvel::test::Image;
using quorvel::test::Script;
using quorvel::test::frame_barcode;
using quorvel::test::rect;
namespace flags = quorvel::scan_flags;
using tier = quorvel::tier;
using Mode = std::optional<std::uint32_t>;

// The retail mode a scan leaves in the native region scanner: only the tier with the native
// retail pass configures its collector.
Mode retail_mode(std::uint32_t mode) {
  return tier::native_retail_pass ? Mode(mode) : std::nullopt;
}

struct Orchestration {
  Script script;
  Scanner scanner;
  Image image{64, 48};
  Orchestration() { scanner.set_seams(quorvel::test::seams_for(script)); }
  std::expected<json, Error> run(std::uint32_t formats, quorvel::AddonMode addon = 0,
                                 std::uint32_t f = flags::multiple) {
    return scanner.scan_formats_json_with_addons(image.ref, f, formats, addon);
  }
  std::vector<std::uint32_t> multiformat_masks() const {
    std::vector<std::uint32_t> masks;
    for (const auto& call : script.multiformat_calls) masks.push_back(call.formats);
    return masks;
  }
};

barcode_multiformat::Detection detection(const char* format, const char* text,
                                         std::size_t support, float error = 0.0f) {
  barcode_multiformat::Detection d;
  d.format = format;
  d.text = text;
  d.support = support;
  d.error = error;
  d.polygon = {barcode_multiformat::PointF{1.5f, 2.0f}, {40.0f, 2.0f}, {40.0f, 20.0f}, {1.5f, 20.0f}};
  return d;
}

TEST(Orchestration, RefusedRequests) {
  Orchestration o;
  for (std::uint32_t formats : {0u, 0x8000u, 0x10000u, 0x40000u, 0x80000000u, 0x18001u})
    EXPECT_EQ(o.run(formats).error(), Error::Parameters) << formats;
  EXPECT_TRUE(o.run(0x20000).has_value());

  Image wide(0x2000001, 1);
  EXPECT_EQ(o.scanner.scan_formats_json_with_addons(wide.ref, 0, 0xF, 0).error(),
            Error::Parameters);
  quorvel::ImageRef overflow = o.image.ref;
  overflow.width = std::numeric_limits<std::size_t>::max() / 2;
  overflow.height = 4;
  EXPECT_EQ(o.scanner.scan_formats_json_with_addons(overflow, 0, 0xF, 0).error(),
            Error::Parameters);
  quorvel::ImageRef two_channels = o.image.ref;
  two_channels.channels = 2;
  EXPECT_EQ(o.scanner.scan_formats_json_with_addons(two_channels, 0, 0xF, 0).error(),
            Error::Channels);
  Image narrow(2, 30);
  EXPECT_EQ(o.scanner.scan_formats_json_with_addons(narrow.ref, 0, 0x10, 0).error(),
            Error::Parameters);
  EXPECT_EQ(o.script.region_scan_calls, 0);
  EXPECT_EQ(o.script.multiformat_calls.size(), 1u);  // only the accepted MaxiCode request
}

TEST(Orchestration, Ean13AloneTakesTheRetailReportAsIs) {
  Orchestration o;
  o.script.barcodes = {frame_barcode("0123456789012", 4), frame_barcode("4006381333931", 6)};
  auto root = o.run(1, 0, flags::multiple);
  ASSERT_TRUE(root.has_value());
  EXPECT_TRUE(o.script.multiformat_calls.empty());
  EXPECT_EQ(o.script.region_scan_calls, 1);
  EXPECT_EQ(o.scanner.region_scanner().retail_mode(), retail_mode(1));
  const json& barcodes = (*root)["scan"]["barcodes"];
  ASSERT_EQ(barcodes.size(), 2u);
  for (const json& b : barcodes) {
    EXPECT_EQ(b["format"], "EAN13");
    EXPECT_FALSE(b.contains("rank"));
  }
  // No relabelling and no ordering: the retail pass's order and texts stay.
  EXPECT_EQ(barcodes[0]["text"], "0123456789012");
  EXPECT_TRUE((*root)["elapsedMs"].is_number_integer());
  EXPECT_EQ((*root)["elapsedMs"], 0);
  // The region scanner's own flag (false here), forced on behind a recovery stage.
  EXPECT_EQ((*root)["scan"]["unfinished"], tier::has_recovery_stage);

  // Single-result mode is applied inside the retail pass, and "multiple" is its value.
  auto single = o.run(1, 0, 0);
  ASSERT_TRUE(single.has_value());
  ASSERT_EQ((*single)["scan"]["barcodes"].size(), 1u);
  EXPECT_EQ((*single)["scan"]["barcodes"][0]["text"], "4006381333931");
  EXPECT_EQ((*single)["multiple"], false);
}

TEST(Orchestration, Ean13WithAddOnsRunsTheLinearPass) {
  Orchestration o;
  o.script.barcodes = {frame_barcode("4006381333931", 6)};
  auto root = o.run(1, 1, flags::multiple);
  ASSERT_TRUE(root.has_value());
  ASSERT_EQ(o.multiformat_masks(), (std::vector<std::uint32_t>{0x8001}));
  EXPECT_EQ(o.script.multiformat_calls[0].effort, tier::linear_effort);
  EXPECT_EQ(o.script.region_scan_calls, 1);
  EXPECT_EQ(o.scanner.region_scanner().retail_mode(),
            retail_mode(1));  // no short symbols asked for
  const json& barcodes = (*root)["scan"]["barcodes"];
  ASSERT_EQ(barcodes.size(), 1u);
  EXPECT_EQ(barcodes[0]["rank"], 1);
  EXPECT_EQ(barcodes[0]["format"], "EAN13");

  Orchestration required;
  ASSERT_TRUE(required.run(0x203, 2).has_value());
  EXPECT_EQ(required.multiformat_masks(), (std::vector<std::uint32_t>{0x10003, 0x10200}));
}

TEST(Orchestration, MultiFormatOnlyBuildsTheRoot) {
  Orchestration o;
  barcode_multiformat::Scan scan;
  scan.unfinished = false;
  o.script.multiformat_answers = {scan};
  auto root = o.run(0x10, 0, 0);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(o.script.region_scan_calls, 0);
  EXPECT_EQ(o.multiformat_masks(), (std::vector<std::uint32_t>{0x10}));
  EXPECT_EQ((*root)["schemaVersion"], 2);
  EXPECT_EQ((*root)["mode"], std::string(quorvel::tier::name));
  EXPECT_EQ((*root)["localizationLimited"], false);
  EXPECT_EQ((*root)["multiple"], false);
  EXPECT_EQ((*root)["scan"]["unfinished"], false);
  EXPECT_EQ((*root)["scan"]["barcodes"], json::array());
  EXPECT_TRUE((*root)["elapsedMs"].is_number_float());
  EXPECT_GE((*root)["elapsedMs"].get<double>(), 0.0);
  EXPECT_EQ(json::object_t(root->get<json::object_t>()).size(), 6u);

  Orchestration unfinished;
  scan.unfinished = true;
  unfinished.script.multiformat_answers = {scan};
  root = unfinished.run(0x10, 0, flags::multiple);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ((*root)["scan"]["unfinished"], true);
  EXPECT_EQ((*root)["multiple"], true);
}

TEST(Orchestration, RetailFormatsAloneRunNoMultiFormatPass) {
  Orchestration o;
  auto root = o.run(3);
  ASSERT_TRUE(root.has_value());
  EXPECT_TRUE(o.script.multiformat_calls.empty());
  EXPECT_EQ(o.script.region_scan_calls, 1);
  EXPECT_EQ(o.script.regions.size(), 1u);  // the full frame only
  EXPECT_EQ((*root)["scan"]["unfinished"], tier::has_recovery_stage);

  // The default formats: EAN-8 and UPC-E go to the native collector where the tier has one,
  // else to the multi-format reader's linear group.
  Orchestration defaults;
  ASSERT_TRUE(defaults.run(0xF).has_value());
  EXPECT_EQ(defaults.script.region_scan_calls, 1);
  EXPECT_EQ(defaults.scanner.region_scanner().retail_mode(), retail_mode(15));
  if constexpr (tier::native_retail_pass) {
    EXPECT_TRUE(defaults.script.multiformat_calls.empty());
  } else {
    EXPECT_EQ(defaults.multiformat_masks(), (std::vector<std::uint32_t>{0xC}));
    EXPECT_EQ(defaults.script.multiformat_calls[0].effort, tier::linear_effort);
  }
}

TEST(Orchestration, MaxiCodeRunsOnlyTheTwoDimensionalPass) {
  Orchestration o;
  ASSERT_TRUE(o.run(0x20000).has_value());
  EXPECT_EQ(o.multiformat_masks(), (std::vector<std::uint32_t>{0x20000}));
  EXPECT_EQ(o.script.region_scan_calls, 0);
}

TEST(Orchestration, RelabelTable) {
  struct Case {
    std::uint32_t formats;
    std::vector<std::pair<std::string, std::string>> expected;  // format, text
  } cases[] = {
      {1, {{"EAN13", "0123456789012"}, {"EAN13", "4006381333931"}}},
      {2, {{"UPCA", "123456789012"}}},
      {3, {{"UPCA", "123456789012"}, {"EAN13", "4006381333931"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formats);
    Orchestration o;
    o.script.barcodes = {frame_barcode("0123456789012", 5), frame_barcode("4006381333931", 5)};
    auto root = o.run(c.formats);
    ASSERT_TRUE(root.has_value());
    const json& barcodes = (*root)["scan"]["barcodes"];
    ASSERT_EQ(barcodes.size(), c.expected.size());
    for (std::size_t i = 0; i < barcodes.size(); ++i) {
      EXPECT_EQ(barcodes[i]["format"], c.expected[i].first);
      EXPECT_EQ(barcodes[i]["text"], c.expected[i].second);
    }
  }
}

TEST(Orchestration, SupportOrderRankAndSingleResult) {
  Orchestration o;
  // Side by side: different reads at one place would be policed as conflicting.
  o.script.barcodes = {frame_barcode("1000000000001", 5, rect(10, 10, 110, 60)),
                       frame_barcode("2000000000002", 9, rect(130, 10, 230, 60)),
                       frame_barcode("3000000000003", 5, rect(250, 10, 350, 60)),
                       frame_barcode("4000000000004", 3, rect(370, 10, 470, 60))};
  auto root = o.run(3, 0, flags::multiple);
  ASSERT_TRUE(root.has_value());
  const json& barcodes = (*root)["scan"]["barcodes"];
  ASSERT_EQ(barcodes.size(), 4u);
  const char* order[] = {"2000000000002", "1000000000001", "3000000000003", "4000000000004"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(barcodes[i]["text"], order[i]);
    EXPECT_EQ(barcodes[i]["rank"], i + 1);
  }
  EXPECT_FALSE((*root)["scan"].contains("regions"));

  // Single result: the first in support order.
  auto single = o.run(3, 0, 0);
  ASSERT_TRUE(single.has_value());
  ASSERT_EQ((*single)["scan"]["barcodes"].size(), 1u);
  EXPECT_EQ((*single)["scan"]["barcodes"][0]["text"], "2000000000002");
  EXPECT_EQ((*single)["multiple"], false);
}

TEST(Orchestration, DetailedSingleResultListsEveryReadAsARegion) {
  // A detailed report's "scan" is the region scanner's frame JSON; the retail collector's
  // reads join it.
  // Where the tier has no collector, the same three reads come from the multi-format reader.
  Orchestration o;
  if constexpr (tier::native_retail_pass) {
    o.script.retail_json =
        R"({"barcodes":[{"format":"EAN8","text":"12345670","support":2},)"
        R"({"format":"UPCE","text":"01234565","support":7},)"
        R"({"format":"EAN8","text":"55123457","support":5}],"unfinished":false})";
  } else {
    barcode_multiformat::Scan linear;
    linear.unfinished = false;
    linear.barcodes = {detection("EAN8", "12345670", 2), detection("UPCE", "01234565", 7),
                       detection("EAN8", "55123457", 5)};
    for (std::size_t i = 0; i < 3; ++i) {
      const float x = 100.0f * static_cast<float>(i);
      linear.barcodes[i].polygon = {barcode_multiformat::PointF{x, 2.0f}, {x + 60.0f, 2.0f},
                                    {x + 60.0f, 20.0f}, {x, 20.0f}};
    }
    o.script.multiformat_answers = {linear};
  }
  auto root = o.run(0xF, 0, flags::detailed);
  ASSERT_TRUE(root.has_value());
  const json& barcodes = (*root)["scan"]["barcodes"];
  ASSERT_EQ(barcodes.size(), 1u);
  EXPECT_EQ(barcodes[0]["text"], "01234565");
  EXPECT_EQ(barcodes[0]["rank"], 1);
  const json& regions = (*root)["scan"]["regions"];
  ASSERT_EQ(regions.size(), 3u);
  EXPECT_EQ(regions[1]["text"], "55123457");
  EXPECT_EQ(regions[2]["rank"], 3);
  EXPECT_EQ((*root)["multiple"], false);
  EXPECT_TRUE(root->contains("localization"));
  EXPECT_TRUE(root->contains("searchWindows"));
  EXPECT_EQ(root->contains("recovery"), tier::has_recovery_stage);
  EXPECT_EQ((*root)["scan"]["unfinished"], tier::has_recovery_stage);
}

TEST(Orchestration, RetailCollectorReadsJoinWhenRequested) {
  if constexpr (!tier::native_retail_pass) {
    // No collector: EAN-8 and UPC-E are the multi-format reader's in every add-on mode, a
    // request for them alone runs no scanner pass, and a collector's answer is never read.
    for (auto [formats, addon, mask] : {std::tuple{0xCu, 0, 0xCu}, std::tuple{0x4u, 0, 0x4u},
                                        std::tuple{0x8u, 2, 0x10008u}}) {
      SCOPED_TRACE(formats);
      Orchestration o;
      o.script.retail_json = R"({"barcodes":[{"format":"EAN8","text":"12345670","support":2}]})";
      auto root = o.run(formats, static_cast<quorvel::AddonMode>(addon), flags::detailed);
      ASSERT_TRUE(root.has_value());
      EXPECT_EQ(o.multiformat_masks(), (std::vector<std::uint32_t>{mask}));
      EXPECT_EQ(o.script.region_scan_calls, 0);
      EXPECT_EQ(o.script.detect_calls, 0);
      EXPECT_EQ((*root)["scan"]["barcodes"], json::array());
      EXPECT_FALSE(root->contains("localization"));
      EXPECT_EQ((*root)["mode"], std::string(tier::name));
    }
    // With EAN-13 the pass runs for it alone; the collector's reads stay out.
    Orchestration both;
    both.script.retail_json = R"({"barcodes":[{"format":"EAN8","text":"12345670","support":2}]})";
    auto root = both.run(0x5);
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(both.multiformat_masks(), (std::vector<std::uint32_t>{0x4}));
    EXPECT_EQ(both.script.region_scan_calls, 1);
    EXPECT_EQ((*root)["scan"]["barcodes"], json::array());
    EXPECT_EQ(both.scanner.region_scanner().retail_mode(), std::nullopt);
    return;
  }
  Orchestration o;
  o.script.retail_json =
      R"({"barcodes":[{"format":"EAN8","text":"12345670","support":2},)"
      R"({"format":"UPCE","text":"01234565","support":7},)"
      R"({"format":"EAN13","text":"4006381333931","support":9}],"unfinished":false})";
  auto root = o.run(0xC);
  ASSERT_TRUE(root.has_value());
  EXPECT_TRUE(o.script.multiformat_calls.empty());
  EXPECT_EQ(o.scanner.region_scanner().retail_mode(), 15u);
  const json& barcodes = (*root)["scan"]["barcodes"];
  ASSERT_EQ(barcodes.size(), 2u);
  EXPECT_EQ(barcodes[0]["format"], "UPCE");
  EXPECT_EQ(barcodes[1]["format"], "EAN8");

  root = o.run(0x4);
  ASSERT_TRUE(root.has_value());
  ASSERT_EQ((*root)["scan"]["barcodes"].size(), 1u);
  EXPECT_EQ((*root)["scan"]["barcodes"][0]["format"], "EAN8");

  // Add-ons looked for: EAN-8 goes to the multi-format reader for its add-on, and the
  // collector still reads the symbol, so asking for add-ons loses none.
  Orchestration addons;
  addons.script.retail_json = R"({"barcodes":[{"format":"EAN8","text":"12345670","support":2}]})";
  auto looked = addons.run(0x4, 1);
  ASSERT_TRUE(looked.has_value());
  EXPECT_EQ(addons.multiformat_masks(), (std::vector<std::uint32_t>{0x8004}));
  EXPECT_EQ(addons.script.region_scan_calls, 1);
  EXPECT_EQ(addons.scanner.region_scanner().retail_mode(), retail_mode(15));
  ASSERT_EQ((*looked)["scan"]["barcodes"].size(), 1u);
  EXPECT_EQ((*looked)["scan"]["barcodes"][0]["text"], "12345670");

  // Add-ons required: a read without one is never reported, the collector stays off.
  Orchestration required;
  ASSERT_TRUE(required.run(0x4, 2).has_value());
  EXPECT_EQ(required.multiformat_masks(), (std::vector<std::uint32_t>{0x10004}));
  EXPECT_EQ(required.script.region_scan_calls, 0);
}

TEST(Orchestration, MultiFormatReadsJoinTheReport) {
  Orchestration o;
  o.script.barcodes = {frame_barcode("4006381333931", 4)};
  barcode_multiformat::Scan linear;
  linear.barcodes = {detection("Code128", "ABC", 4)};
  barcode_multiformat::Scan other;
  other.barcodes = {detection("QRCode", "hello", 9)};
  // Away from the linear reads, which would otherwise lie inside it.
  other.barcodes[0].polygon = {barcode_multiformat::PointF{200.0f, 2.0f}, {260.0f, 2.0f}, {260.0f, 60.0f},
                               {200.0f, 60.0f}};
  other.unfinished = true;
  o.script.multiformat_answers = {linear, other};
  auto root = o.run(0x211);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(o.multiformat_masks(), (std::vector<std::uint32_t>{0x10, 0x200}));
  const json& barcodes = (*root)["scan"]["barcodes"];
  ASSERT_EQ(barcodes.size(), 3u);
  EXPECT_EQ(barcodes[0]["format"], "QRCode");
  // Equal supports keep their order: the retail pass's read came first.
  EXPECT_EQ(barcodes[1]["format"], "EAN13");
  EXPECT_EQ(barcodes[2]["format"], "Code128");
  EXPECT_EQ(barcodes[2]["axis"], 0);
  EXPECT_EQ(barcodes[2]["candidate_indices"], json::array());
  EXPECT_EQ(barcodes[2]["rank"], 3);
  EXPECT_EQ((*root)["scan"]["unfinished"], true);
}

TEST(Orchestration, NonFiniteReportValuesFailTheScan) {
  Orchestration o;
  o.script.proposals = {{rect(1, 1, 20, 20), std::numeric_limits<double>::quiet_NaN()}};
  EXPECT_TRUE(o.run(3, 0, flags::multiple).has_value());  // compact: proposals not written
  EXPECT_EQ(o.run(3, 0, flags::multiple | flags::detailed).error(), Error::Parameters);

  Orchestration compact;
  auto b = frame_barcode("4006381333931", 4);
  b.polygon.corners[1].y = std::numeric_limits<double>::infinity();
  compact.script.barcodes = {b};
  EXPECT_EQ(compact.run(1).error(), Error::Parameters);
  EXPECT_EQ(compact.run(3).error(), Error::Parameters);
}

TEST(ScanAdditional, MasksWindowsAndGrayCopy) {
  Script script;
  const auto seams = quorvel::test::seams_for(script);
  // RGB with a padded stride.
  Image rgb(4, 3, 3, 0, 16);
  for (std::size_t y = 0; y < 3; ++y)
    for (std::size_t x = 0; x < 4; ++x) {
      std::uint8_t* p = &rgb.bytes[y * 16 + 3 * x];
      p[0] = static_cast<std::uint8_t>(60 * x);
      p[1] = static_cast<std::uint8_t>(50 * y);
      p[2] = 200;
    }
  barcode_multiformat::Scan linear;
  linear.barcodes = {detection("Code128", "ABC", 3, 0.08f), detection("Code128", "ABD", 2),
                     detection("ITF", "12345678", 8, 0.01f)};
  script.multiformat_answers = {linear};
  auto additional = quorvel::formats::scan_additional(rgb.ref, 0x213, 0, seams.multiformat);
  ASSERT_TRUE(additional.has_value());
  ASSERT_EQ(script.multiformat_calls.size(), 2u);
  EXPECT_EQ(script.multiformat_calls[0].formats, 0x10u);
  EXPECT_EQ(script.multiformat_calls[1].formats, 0x200u);
  EXPECT_EQ(additional->scans.size(), 2u);
  // The first Code 128 read and the ITF read are confident; the second Code 128 read is not.
  // A tier without search windows collects none.
  if constexpr (tier::search_windows) {
    ASSERT_EQ(additional->windows.size(), 2u);
    EXPECT_EQ(additional->windows[0], (quorvel::geom::Quad{{quorvel::geom::Point{1.5, 2.0},
                                                            {40.0, 2.0}, {40.0, 20.0}, {1.5, 20.0}}}));
  } else {
    EXPECT_TRUE(additional->windows.empty());
  }
  const auto& gray = script.multiformat_calls[0].gray;
  ASSERT_EQ(gray.size(), 12u);
  for (std::size_t y = 0; y < 3; ++y)
    for (std::size_t x = 0; x < 4; ++x)
      EXPECT_EQ(gray[y * 4 + x], (77u * 60 * x + 150u * 50 * y + 29u * 200 + 128) >> 8);

  // Windows only steer the retail pass when it reads EAN-13/UPC-A without add-ons.
  for (auto [formats, addon] : {std::pair{0x210u, 0}, std::pair{0x211u, 1}}) {
    Script again;
    again.multiformat_answers = {linear};
    auto more = quorvel::formats::scan_additional(
        rgb.ref, formats, static_cast<quorvel::AddonMode>(addon),
        quorvel::test::seams_for(again).multiformat);
    ASSERT_TRUE(more.has_value());
    EXPECT_TRUE(more->windows.empty());
    EXPECT_EQ(more->scans.size(), 2u);
  }
  // An empty mask runs nothing.
  Script none;
  auto empty = quorvel::formats::scan_additional(rgb.ref, 0x3, 0,
                                                 quorvel::test::seams_for(none).multiformat);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->scans.empty());
  EXPECT_TRUE(none.multiformat_calls.empty());
}

}  // namespace

namespace {

TEST(Orchestration, PoliciesApplyOnceTheMultiFormatReaderRan) {
  // Add-ons required: EAN/UPC reads without one leave, from either recogniser.
  Orchestration o;
  o.script.barcodes = {frame_barcode("4006381333931", 4)};
  barcode_multiformat::Scan linear;
  linear.barcodes = {detection("EAN13", "9780201379624", 3), detection("Code128", "ABC", 5)};
  linear.barcodes[0].polygon = {barcode_multiformat::PointF{5, 30}, {50, 30}, {50, 45}, {5, 45}};
  barcode_multiformat::Detection with_addon = detection("EAN13", "5901234123457", 2);
  with_addon.ean_add_on = "12";
  with_addon.polygon = {barcode_multiformat::PointF{100, 5}, {150, 5}, {150, 40}, {100, 40}};
  linear.barcodes.push_back(with_addon);
  o.script.multiformat_answers = {linear};
  auto root = o.run(0x11, 2, flags::multiple | flags::detailed);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(o.multiformat_masks(), (std::vector<std::uint32_t>{0x10011}));
  const json& barcodes = (*root)["scan"]["barcodes"];
  ASSERT_EQ(barcodes.size(), 2u);
  EXPECT_EQ(barcodes[0]["format"], "Code128");
  EXPECT_EQ(barcodes[1]["eanAddOn"], "12");
  // The dropped EAN-13 read is listed as a region with no text.
  bool found = false;
  for (const json& r : (*root)["scan"]["regions"])
    found = found || (r["format"] == "EAN13" && r["text"] == "" && r["support"] == 0);
  EXPECT_TRUE(found);

  // The same symbol read by both recognisers is reported once, with the better support.
  Orchestration twice;
  twice.script.barcodes = {frame_barcode("4006381333931", 4, rect(1.5, 2, 40, 20))};
  barcode_multiformat::Scan again;
  again.barcodes = {detection("EAN13", "4006381333931", 7)};
  twice.script.multiformat_answers = {again};
  root = twice.run(0x11, 1);
  ASSERT_TRUE(root.has_value());
  ASSERT_EQ((*root)["scan"]["barcodes"].size(), 1u);
  EXPECT_EQ((*root)["scan"]["barcodes"][0]["support"], 7);
}

TEST(Orchestration, UnclaimedProposalsBecomeUnreadRegions) {
  Orchestration o;
  o.script.proposals = {{rect(1, 1, 30, 20), 2.0}, {rect(5, 25, 40, 40), 1.5}};
  auto root = o.run(3, 0, flags::multiple | flags::detailed);
  ASSERT_TRUE(root.has_value());
  const json& regions = (*root)["scan"]["regions"];
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0]["format"], "Unknown");
  EXPECT_EQ(regions[0]["polygon"], json::parse("[[1.0,1.0],[30.0,1.0],[30.0,20.0],[1.0,20.0]]"));
  EXPECT_EQ(regions[1]["support"], 0);
}

}  // namespace

namespace {

// The multi-format reader's calls per formats set, in every tier: which groups run, with
// which mask and at which effort (linear group 0 / 1 / 2 / 2 for low / medium / high /
// very-high; the two-dimensional group 0 / 1 / 2 / 3 with QR Code and 1 without).
TEST(Orchestration, EffortsPerFormatsSet) {
  struct Call {
    std::uint32_t mask;
    std::size_t effort;
    bool operator==(const Call&) const = default;
  };
  struct Case {
    const char* name;
    std::uint32_t formats;
    std::array<std::vector<Call>, 4> calls;  // low, medium, high, very-high
  } cases[] = {
      {"Code 128 and QR Code", 0x210,
       {{{{0x10, 0}, {0x200, 0}}, {{0x10, 1}, {0x200, 1}}, {{0x10, 2}, {0x200, 2}},
         {{0x10, 2}, {0x200, 3}}}}},
      {"Code 128 and Data Matrix", 0x410,
       {{{{0x10, 0}, {0x400, 1}}, {{0x10, 1}, {0x400, 1}}, {{0x10, 2}, {0x400, 1}},
         {{0x10, 2}, {0x400, 1}}}}},
      {"QR Code alone", 0x200, {{{{0x200, 0}}, {{0x200, 1}}, {{0x200, 2}}, {{0x200, 3}}}}},
      {"Data Matrix alone", 0x400, {{{{0x400, 1}}, {{0x400, 1}}, {{0x400, 1}}, {{0x400, 1}}}}},
      // Medium reads EAN-8 with its native collector; the others with the linear group.
      {"EAN-13 and EAN-8", 0x5, {{{{0x4, 0}}, {}, {{0x4, 2}}, {{0x4, 2}}}}},
      {"EAN-13 and UPC-A", 0x3, {{{}, {}, {}, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Orchestration o;
    ASSERT_TRUE(o.run(c.formats).has_value());
    std::vector<Call> calls;
    for (const auto& call : o.script.multiformat_calls) calls.push_back({call.formats, call.effort});
    const std::vector<Call>& expected = c.calls[static_cast<std::size_t>(tier::code)];
    ASSERT_EQ(calls.size(), expected.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].mask, expected[i].mask) << i;
      EXPECT_EQ(calls[i].effort, expected[i].effort) << i;
    }
    // The scanner pass runs exactly when EAN-13 or UPC-A is asked for.
    EXPECT_EQ(o.script.region_scan_calls, (c.formats & 0x3) != 0 ? 1 : 0);
  }
}

// The report names the tier on the fast path, after a scanner pass and on the root built
// without one.
TEST(Orchestration, EveryReportNamesTheTier) {
  for (auto [formats, addon] : {std::pair{0x1u, 0}, std::pair{0x3u, 0}, std::pair{0x1u, 1},
                                std::pair{0x10u, 0}, std::pair{0x4u, 2}}) {
    SCOPED_TRACE(formats);
    Orchestration o;
    auto root = o.run(formats, static_cast<quorvel::AddonMode>(addon), 0);
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ((*root)["mode"], std::string(tier::name));
  }
}

}  // namespace

namespace {

// "unfinished" and "localizationLimited" with no and with one stripe proposal, on the EAN-13
// fast path and on the general path. One proposal limits only low's localisation (it refines
// none); the general path then reports the scan unfinished, the fast path keeps the frame's
// flag. Behind a recovery stage every pass is unfinished.
TEST(Orchestration, LocalisationLimitAndUnfinished) {
  for (const std::size_t proposals : {0u, 1u}) {
    for (const std::uint32_t formats : {0x1u, 0x3u}) {
      SCOPED_TRACE(std::to_string(proposals) + " proposals, formats " + std::to_string(formats));
      Orchestration o;
      for (std::size_t i = 0; i < proposals; ++i) o.script.proposals.push_back({rect(2, 2, 40, 30), 1.0});
      auto root = o.run(formats);
      ASSERT_TRUE(root.has_value());
      const bool limited = proposals > tier::refined_proposals;
      EXPECT_EQ((*root)["localizationLimited"], limited);
      EXPECT_EQ((*root)["localizationLimited"], tier::code == 0 && proposals == 1);
      const bool general = formats != 0x1;
      EXPECT_EQ((*root)["scan"]["unfinished"], tier::has_recovery_stage || (general && limited));
    }
  }
}

// The gray copy of a colour image, every byte against the one conversion's formula: widths
// on both sides of sixteen pixels (the vector block), rows padded past their pixels, and
// channel values spanning the whole range.
TEST(Orchestration, GrayCopyOfColourImages) {
  for (const std::uint32_t channels : {3u, 4u}) {
    for (const std::size_t width : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 50u}) {
      SCOPED_TRACE(std::to_string(channels) + " channels, width " + std::to_string(width));
      const std::size_t height = 3, stride = width * channels + 5;
      std::vector<std::uint8_t> bytes(stride * height);
      std::uint32_t state = 12345;
      for (std::uint8_t& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(state >> 24);
      }
      for (std::size_t i = 0; i < 6 && i < bytes.size(); ++i) bytes[i] = i < 3 ? 255 : 0;
      const quorvel::ImageRef image{bytes.data(), bytes.size(), width, height, channels, stride};
      const quorvel::formats::GrayCopy gray = quorvel::formats::gray_copy(image);
      ASSERT_EQ(gray.size, width * height);
      for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
          const std::uint8_t* p = bytes.data() + y * stride + x * channels;
          ASSERT_EQ(gray.span()[y * width + x],
                    quorvel::gray::to_byte<quorvel::gray::Rounding::nearest>(p[0], p[1], p[2]))
              << x << ", " << y;
        }
    }
  }
}

}  // namespace

}  // namespace orchestration_test
