// The regions_ exports' localisation and scans, driven as a host drives them, against what the
// tier's native configuration says they hold (the sessions themselves: regions_sessions_test).
// Sessions belong to the calling thread, so every test runs its body on a fresh thread: handle
// numbers and limits then start from a clean registry whatever ran before on the test runner's
// own thread.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include QUORVEL_TIER_HEADER
#include "interface/regions.hpp"
#include "native-core/native.hpp"
#include "native-core/region/records.hpp"
#include "quorvel_regions.h"
#include "testkit/distort.hpp"
#include "testkit/render.hpp"
#include "testkit/retail_symbols.hpp"
#include "tests/interface/regions_session.hpp"

namespace regions_test {

namespace {

namespace tk = quorvel::testkit;
using nlohmann::json;
using namespace quorvel_test::regions;

std::string output(std::uint32_t h) {
  const std::uint8_t* p = regions_output_ptr(h);
  return p == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(p), regions_output_len(h));
}

// Prepares a gray session and copies the image in.
void load(std::uint32_t h, const tk::Image& img) {
  ASSERT_EQ(img.channels, 1u);
  ASSERT_EQ(regions_prepare(h, img.width, img.height, 1, img.stride), 0);
  ASSERT_EQ(regions_input_len(h), img.stride * (img.height - 1) + img.width);
  std::memcpy(regions_input_ptr(h), img.pixels.data(), regions_input_len(h));
}

TEST(Regions, ScanBudgetsAndMasks) {
  on_fresh_thread([] {
    const std::uint32_t h = regions_new();
    ASSERT_EQ(regions_prepare(h, 48, 32, 1, 48), 0);
    std::memset(regions_input_ptr(h), 200, regions_input_len(h));
    ASSERT_EQ(regions_scan(h, 0, front_mode, b1, b2, b3, b4, b5), 0);
    const std::string blank = output(h);
    ASSERT_EQ(blank.rfind(R"({"unfinished":)", 0), 0u) << blank;
    struct Budgets {
      std::uint64_t v[5];
    };
    const Budgets bad[] = {{{4097, b2, b3, b4, b5}},          {{b1, 65'537, b3, b4, b5}},
                           {{b1, b2, 2'000'001, b4, b5}},     {{b1, b2, b3, 16'000'001, b5}},
                           {{b1, b2, b3, b4, 0}},             {{b1, b2, b3, b4, 4097}}};
    for (const Budgets& b : bad) {
      ASSERT_EQ(regions_scan(h, 0, front_mode, b1, b2, b3, b4, b5), 0);
      EXPECT_EQ(regions_scan(h, 0, front_mode, b.v[0], b.v[1], b.v[2], b.v[3], b.v[4]), 5);
      EXPECT_EQ(regions_output_len(h), 0u);
      // The lifting flag does not excuse a budget out of its bound.
      EXPECT_EQ(regions_scan(h, 0, front_mode | 32, b.v[0], b.v[1], b.v[2], b.v[3], b.v[4]), 5);
    }
    EXPECT_EQ(regions_scan(h, 0, 63, 4096, 65'536, 2'000'000, 16'000'000, 4096), 0);
    EXPECT_EQ(regions_scan(h, 0, 0, 0, 0, 0, 0, 1), 0);
    // All bits set is what regions_scan passes.
    ASSERT_EQ(regions_scan_mask(h, 0, front_mode, b1, b2, b3, b4, b5, 0xFFFFFFFFu, 0xFFFFFFFFu), 0);
    EXPECT_EQ(output(h), blank);
    regions_destroy(h);
  });
  // The halves are combined unsigned: a set top bit of the low half stays in the low half.
  static_assert(quorvel_regions::region_mask(0x80000000u, 0) == 0x0000'0000'8000'0000ull);
  static_assert(quorvel_regions::region_mask(0xFFFFFFFFu, 0) == 0x0000'0000'FFFF'FFFFull);
  static_assert(quorvel_regions::region_mask(0, 0x80000000u) == 0x8000'0000'0000'0000ull);
  static_assert(quorvel_regions::region_mask(0xFFFFFFFFu, 0xFFFFFFFFu) == ~0ull);
  static_assert(quorvel_regions::region_mask(0x12345678u, 0x9ABCDEF0u) == 0x9ABCDEF0'12345678ull);
}

TEST(Regions, RetailSettings) {
  on_fresh_thread([] {
    const std::uint32_t h = regions_new();
    // Set before the first prepare: kept through prepares.
    ASSERT_EQ(regions_retail(h, 5, 2), 0);
    for (const auto& [mask, level] : {std::pair{2u, 0u}, {16u, 0u}, {0u, 0u}, {17u, 1u}, {1u, 4u}, {4u, 1u}})
      EXPECT_EQ(regions_retail(h, mask, level), 5) << mask << " " << level;
    ASSERT_EQ(regions_prepare(h, 40, 30, 1, 40), 0);
    ASSERT_EQ(regions_prepare(h, 48, 32, 1, 48), 0);
    std::memset(regions_input_ptr(h), 210, regions_input_len(h));
    for (const std::uint32_t mask : {5u, 9u, 13u, 1u, 3u, 15u}) {
      if (mask != 5u) {
        ASSERT_EQ(regions_retail(h, mask, mask % 4), 0);
      }
      ASSERT_EQ(regions_scan(h, 0, front_mode, b1, b2, b3, b4, b5), 0);
      const std::string out = output(h);
      const json j = json::parse(out);
      // Libraries without a retail collector (no regions_retail export) never write one.
      const bool retail = barcode_research_core::config::retail_collector && (mask & 12u) != 0;
      EXPECT_EQ(j.contains("retail"), retail) << mask << ": " << out;
      if (!retail) continue;
      EXPECT_TRUE(j["retail"].is_object()) << out;
      const std::size_t at = out.rfind(R"(,"retail":{)");
      ASSERT_NE(at, std::string::npos);
      // The retail report is the object's last member; the frame's members come first.
      EXPECT_EQ(json::parse(out.substr(at + 10, out.size() - at - 11)), j["retail"]);
      EXPECT_EQ(out.back(), '}');
      EXPECT_EQ(out.rfind(R"({"unfinished":)", 0), 0u);
    }
    // Mask 13 at level 2: the retail report's seventeen keys, in their order.
    ASSERT_EQ(regions_retail(h, 13, 2), 0);
    ASSERT_EQ(regions_scan(h, 0, front_mode, b1, b2, b3, b4, b5), 0);
    if constexpr (barcode_research_core::config::retail_collector) {
      const std::string out = output(h);
      const std::size_t at = out.rfind(R"(,"retail":{)");
      ASSERT_NE(at, std::string::npos) << out;
      const auto retail = nlohmann::ordered_json::parse(out.substr(at + 10, out.size() - at - 11));
      std::vector<std::string> keys;
      for (const auto& item : retail.items()) keys.push_back(item.key());
      EXPECT_EQ(keys, (std::vector<std::string>{
                          "barcodes", "paths", "digitCalls", "observations", "checks", "pixels",
                          "unfinished", "peakRequests", "peakUnique", "peakCached", "recoveryBoxes",
                          "recoveryPaths", "recoverySamples", "protectionSkips", "protectionRejects",
                          "recoveryProfileCalls", "grayCalls"}));
    }
    // A refused setting changes nothing: still mask 13.
    EXPECT_EQ(regions_retail(h, 2, 0), 5);
    ASSERT_EQ(regions_scan(h, 0, front_mode, b1, b2, b3, b4, b5), 0);
    EXPECT_EQ(json::parse(output(h)).contains("retail"), barcode_research_core::config::retail_collector);
    EXPECT_EQ(regions_destroy(h), 0);
    EXPECT_EQ(regions_destroy(h), 1);
  });
}

TEST(Regions, FirstLinesAndWorkCounters) {
  on_fresh_thread([] {
    const std::uint32_t h = regions_new();
    constexpr std::uint64_t w = 200, ht = 120;
    ASSERT_EQ(regions_prepare(h, w, ht, 1, w), 0);
    std::memset(regions_input_ptr(h), 190, regions_input_len(h));
    const double r = w - 1.0, b = ht - 1.0;
    const std::array<double, 8> quads[] = {
        {20, 20, 180, 20, 180, 100, 20, 100},  // inside the frame
        {0, 0, r, 0, r, b, 0, b},              // the frame
        {1, -1, r + 1, 1, r - 1, b + 1, -1, b - 1},  // within a pixel of it
        {0, 0, r, 0, r, b, 0, b - 1.01},       // one corner 1.01 pixels off
    };
    std::memcpy(regions_quads_ptr(h), quads, sizeof quads);
    // No line allowance and no retry lines: the first lines alone.
    ASSERT_EQ(regions_scan(h, std::size(quads), front_mode, 0, 0, b3, b4, b5), 0);
    const std::string out = output(h);
    const auto frame = nlohmann::ordered_json::parse(out);
    const auto& candidates = frame["candidates"];
    ASSERT_EQ(candidates.size(), std::size(quads));
    // Configurations whose first lines follow the region sample axis 0 only, both axes for
    // the full frame; the others both axes everywhere.
    // The others take three or five lines per axis.
    const bool by_region = barcode_research_core::config::forms::experiment_first_lines_region;
    const std::uint64_t both = 2 * barcode_research_core::config::first_lines_per_axis;
    const std::uint64_t paths[] = {by_region ? 3u : both, both, both, by_region ? 3u : both};
    namespace ex = barcode_research_core::experiment;
    for (std::size_t i = 0; i < std::size(quads); ++i) {
      const auto& work = candidates[i]["work"];
      EXPECT_EQ(work["paths"].get<std::uint64_t>(), paths[i]) << i << ": " << out.substr(0, 600);
      // Every counter of the configuration's record, in the record's key order: the low
      // library's 67 end with the two discovery counters after the blur counters; high has
      // 66 (the consensus counters, no line allowance), very-high 70 (also the rescue and
      // discovery counters).
      std::vector<std::string> keys, expected;
      for (const auto& item : work.items()) keys.push_back(item.key());
      for (const auto& k : ex::work_keys) expected.emplace_back(k.key);
      EXPECT_EQ(keys, expected) << i;
      using cfg = barcode_research_core::config;
      EXPECT_EQ(keys.size(), cfg::consensus_evidence ? (cfg::rescue_counters ? 70u : 66u)
                             : cfg::discovery_counters ? 67u
                                                       : 65u);
      if (cfg::discovery_counters && cfg::selected_retry_limits) {
        ASSERT_EQ(keys.size(), 67u);
        EXPECT_EQ(keys[57], "forward_blur_conflicts");
        EXPECT_EQ(keys[58], "max_run_count");
        EXPECT_EQ(keys[59], "structural_retry_skipped");
        EXPECT_EQ(keys[60], "redundant_decode_calls_avoided");
        EXPECT_EQ(keys[66], "selected_retry_limit");
      }
    }
    regions_destroy(h);
  });
}

// The line policy's discovery counters in the region JSON, end to end: an EAN-13 and a
// UPC-A side by side and a flat grey patch, each scanned as a region. The very-high policy
// claims the first reads before its discovery lines, so the symbols' lines at 0.1, 0.5 and
// 0.9 are cut while all ten are requested; the flat patch's ten structureless lines skip its
// plan.
TEST(Regions, DiscoveryRequestsAndStructuralSkip) {
  if constexpr (!barcode_research_core::config::rescue_counters) GTEST_SKIP() << "no rescue counters";
  tk::RenderOptions o;
  o.symbology = BARCODE_EANX;
  o.data = "400638133393";
  o.scale = 2;
  o.height = 40;
  tk::RenderOptions a = o;
  a.symbology = BARCODE_UPCA;
  a.data = "03600029145";
  const auto ean = tk::render(o), upc = tk::render(a);
  ASSERT_TRUE(ean && upc);
  const std::size_t w = ean->width + upc->width + 200, ht = std::max(ean->height, upc->height);
  tk::Image img = tk::place(*ean, w, ht, 0, 0);
  for (std::size_t y = 0; y < upc->height; ++y)
    for (std::size_t x = 0; x < upc->width; ++x) img.pixels[y * img.stride + ean->width + x] = upc->pixels[y * upc->stride + x];
  const double grey_x = double(ean->width + upc->width) + 20;
  for (std::size_t y = 0; y < ht; ++y)
    for (std::size_t x = std::size_t(grey_x); x < w; ++x) img.pixels[y * img.stride + x] = 128;
  const auto around = [](const tk::Image& s, double dx) {
    return std::array<double, 8>{s.quad[0].x - 6 + dx, s.quad[0].y - 6, s.quad[2].x + 6 + dx, s.quad[0].y - 6,
                                 s.quad[2].x + 6 + dx, s.quad[2].y + 6, s.quad[0].x - 6 + dx, s.quad[2].y + 6};
  };
  const std::array<double, 8> quads[] = {
      around(*ean, 0), around(*upc, double(ean->width)),
      {grey_x + 20, 10, grey_x + 160, 10, grey_x + 160, double(ht) - 10, grey_x + 20, double(ht) - 10}};
  on_fresh_thread([&] {
    const std::uint32_t h = regions_new();
    load(h, img);
    std::memcpy(regions_quads_ptr(h), quads, sizeof quads);
    ASSERT_EQ(regions_scan(h, std::size(quads), front_mode, b1, b2, b3, b4, b5), 0);
    const std::string out = output(h);
    const json frame = json::parse(out);
    std::vector<std::string> texts;
    for (const auto& bc : frame["barcodes"]) texts.push_back(bc["text"]);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"0036000291452", "4006381333931"})) << out.substr(0, 600);
    const auto& candidates = frame["candidates"];
    ASSERT_EQ(candidates.size(), 3u);
    for (std::size_t i = 0; i < 2; ++i) {
      const auto& work = candidates[i]["work"];
      EXPECT_EQ(work["discovery_requests"], 10) << i;
      EXPECT_LT(work["discovery_paths"], 10) << i;
      EXPECT_GT(work["reuse_paths_removed"], 0) << i;
      EXPECT_EQ(work["structural_retry_skipped"], 0) << i;
      EXPECT_EQ(work["phase_rescue_paths"], 0) << i;
      EXPECT_FALSE(candidates[i]["unfinished"].get<bool>()) << i;
    }
    const auto& flat = candidates[2]["work"];
    EXPECT_EQ(flat["discovery_requests"], 10);
    EXPECT_EQ(flat["discovery_paths"], 10);
    EXPECT_EQ(flat["retry_paths"], 10);
    EXPECT_GT(flat["structural_retry_skipped"], 0);
    EXPECT_EQ(flat["phase_rescue_paths"], 0);
    regions_destroy(h);
  });
}

using native_stripes = barcode_research_core::stripes::Proposal;

TEST(Regions, LocalisationJsonText) {
  barcode_research_core::stripes::Result r;
  barcode_research_core::Quad a;
  a.corners = {{{12, 7.5}, {0.00005, 1e16}, {-3.25, 0}, {100, 2.5e-5}}};
  barcode_research_core::Quad b;
  b.corners = {{{1, 2}, {3, 4}, {5, 6}, {7, 8}}};
  r.proposals = {{a, 1.0}, {b, 0.8125}, {b, 0.5}};
  r.omitted = 2;
  for (std::size_t i = 0; i < r.trace.size(); ++i) r.trace[i] = i + 1;
  const std::vector<native_stripes> refined = {{b, 0.75}};
  const std::string trace =
      R"("originalComponents":1,"mergeEligible":2,"mergedHypotheses":3,"mergeChecks":4,"refinedHypotheses":5,)"
      R"("unrefinedHypotheses":6,"validBeforeCap":7,"extentUnexamined":8,"extentEligible":9,"extentExamined":10,)"
      R"("extentIneligible":11,"bandRefined":12,"bandUnexamined":13)";
  const std::string pa = R"({"polygon":[[12.0, 7.5], [5e-5, 1e16], [-3.25, 0.0], [100.0, 2.5e-5]],"text":"","score":1})";
  const std::string pb = R"({"polygon":[[1.0, 2.0], [3.0, 4.0], [5.0, 6.0], [7.0, 8.0]],"text":"",)";
  EXPECT_EQ(quorvel_regions::localisation_json(r, refined, 2),
            R"({"proposals":[)" + pa + "," + pb + R"("score":0.8125},)" + pb + R"("score":0.5},)" + pb +
                R"("score":0.75}],"omitted":3,"workLimited":true,"trace":{)" + trace +
                R"(,"shearExamined":2,"shearAdded":1,"shearUnexamined":1}})");
  // Every proposal examined and no work limit: not limited.
  r.proposals.resize(1);
  EXPECT_EQ(quorvel_regions::localisation_json(r, {}, 1),
            R"({"proposals":[)" + pa + R"(],"omitted":2,"workLimited":false,"trace":{)" + trace +
                R"(,"shearExamined":1,"shearAdded":0,"shearUnexamined":0}})");
  r.work_limited = true;
  r.proposals.clear();
  EXPECT_EQ(quorvel_regions::localisation_json(r, {}, 0),
            R"({"proposals":[],"omitted":2,"workLimited":true,"trace":{)" + trace +
                R"(,"shearExamined":0,"shearAdded":0,"shearUnexamined":0}})");
}

// A photo-like scene: an EAN-13 and an EAN-8 side by side on a cluttered, slightly blurred
// and noisy background.
tk::Image scene() {
  tk::RenderOptions o13;
  o13.symbology = BARCODE_EANX;
  o13.data = "400638133393";
  o13.scale = 3;
  tk::RenderOptions o8 = o13;
  o8.data = "9638507";
  const auto s13 = tk::render(o13);
  const auto s8 = tk::render(o8);
  EXPECT_TRUE(s13 && s8);
  if (!s13 || !s8) return tk::Image::blank(64, 64);
  const std::size_t w = s13->width + s8->width + 120, h = std::max(s13->height, s8->height) + 100;
  tk::Image img = tk::place(*s13, w, h, 40, 50);
  // The EAN-8 beside it.
  const std::size_t x8 = 80 + s13->width, y8 = 50;
  for (std::size_t y = 0; y < s8->height; ++y)
    for (std::size_t x = 0; x < s8->width; ++x) img.pixels[(y8 + y) * img.stride + x8 + x] = s8->pixels[y * s8->stride + x];
  img = tk::clutter(img, 3);
  img = tk::blur(img, 0.8);
  return tk::noise(img, 10.0, 5);
}

// Drops the timing keys, which differ from run to run.
json without_timing(json j) {
  if (j.contains("candidates"))
    for (auto& c : j["candidates"]) c.erase("ms");
  return j;
}

TEST(Regions, HostReadsEan13AndEan8) {
  const tk::Image img = scene();
  on_fresh_thread([&] {
    const std::uint32_t h = regions_new();
    load(h, img);
    ASSERT_EQ(regions_localize(h, 8), 0);
    const std::string text = output(h);
    const json loc = json::parse(text);
    // Numbers in the forms of the report: coordinates with a fractional digit or an
    // exponent, scores never with an exponent.
    const std::regex coordinate(R"(^-?[0-9]+\.[0-9]+$|^-?[0-9](\.[0-9]+)?e-?[0-9]+$)");
    const std::regex polygon_text(R"re("polygon":\[\[([^\]]+)\], \[([^\]]+)\], \[([^\]]+)\], \[([^\]]+)\]\])re");
    std::size_t polygons = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), polygon_text); it != std::sregex_iterator(); ++it) {
      ++polygons;
      for (std::size_t k = 1; k <= 4; ++k) {
        const std::string pair = (*it)[k];
        const auto comma = pair.find(", ");
        ASSERT_NE(comma, std::string::npos) << pair;
        EXPECT_TRUE(std::regex_match(pair.substr(0, comma), coordinate)) << pair;
        EXPECT_TRUE(std::regex_match(pair.substr(comma + 2), coordinate)) << pair;
      }
    }
    const auto& proposals = loc["proposals"];
    ASSERT_GE(proposals.size(), 1u) << text;
    EXPECT_EQ(polygons, proposals.size());
    const auto& trace = loc["trace"];
    const std::uint64_t examined = trace["shearExamined"], added = trace["shearAdded"], unexamined = trace["shearUnexamined"];
    // The secondary detection's proposals (very-high, on an image this large) come last.
    const std::uint64_t secondary = trace.value("secondaryAdded", std::uint64_t{0});
    const std::uint64_t n = proposals.size() - added - secondary;
    EXPECT_EQ(examined, std::min<std::uint64_t>(8, n));
    EXPECT_EQ(unexamined, n - examined);
    EXPECT_LE(added, examined);
    for (const auto& p : proposals) {
      EXPECT_EQ(p["text"], "");
      EXPECT_GE(p["score"].get<double>(), 0.0);
    }
    EXPECT_EQ(text.find("e+"), std::string::npos);

    // max 0: nothing refined, every proposal counted as omitted.
    ASSERT_EQ(regions_localize(h, 0), 0);
    const json none = json::parse(output(h));
    EXPECT_EQ(none["proposals"].size(), n + secondary);
    EXPECT_EQ(none["trace"]["shearExamined"], 0);
    EXPECT_EQ(none["trace"]["shearAdded"], 0);
    EXPECT_EQ(none["trace"]["shearUnexamined"], n);
    EXPECT_EQ(none["omitted"].get<std::uint64_t>(), loc["omitted"].get<std::uint64_t>() + examined);
    EXPECT_TRUE(none["workLimited"].get<bool>());

    // The proposals as regions, then the whole frame.
    std::vector<std::array<double, 8>> quads;
    for (const auto& p : proposals) {
      std::array<double, 8> q{};
      for (std::size_t c = 0; c < 4; ++c) q[2 * c] = p["polygon"][c][0], q[2 * c + 1] = p["polygon"][c][1];
      if (quads.size() < 63) quads.push_back(q);
    }
    const double r = static_cast<double>(img.width - 1), b = static_cast<double>(img.height - 1);
    quads.push_back({0, 0, r, 0, r, b, 0, b});
    std::memcpy(regions_quads_ptr(h), quads.data(), quads.size() * sizeof quads[0]);
    ASSERT_EQ(regions_retail(h, 5, 3), 0);
    ASSERT_EQ(regions_scan(h, quads.size(), front_mode, b1, b2, b3, b4, b5), 0);
    const std::string scanned = output(h);
    const json frame = json::parse(scanned);
    bool ean13 = false;
    for (const auto& bc : frame["barcodes"]) ean13 = ean13 || bc["text"] == "4006381333931";
    EXPECT_TRUE(ean13) << scanned.substr(0, 2000);
    // Libraries without a retail collector write the frame alone, whatever was configured.
    EXPECT_EQ(frame.contains("retail"), barcode_research_core::config::retail_collector)
        << scanned.substr(0, 400);
    // The very-high reconciliation ends with its identity-cache hits.
    const std::size_t deferred = scanned.find(",\"optional_identity_deferred\":");
    ASSERT_NE(deferred, std::string::npos);
    const std::size_t closed = scanned.find("},\"barcodes\":[", deferred);
    ASSERT_NE(closed, std::string::npos);
    EXPECT_EQ(scanned.substr(deferred, closed - deferred).find(",\"source_cache_hits\":") !=
                  std::string::npos,
              barcode_research_core::config::identity_cache)
        << scanned.substr(deferred, closed - deferred);
    if constexpr (barcode_research_core::config::retail_collector) {
      bool ean8 = false;
      for (const auto& bc : frame["retail"]["barcodes"]) ean8 = ean8 || (bc["format"] == "EAN8" && bc["text"] == "96385074");
      EXPECT_TRUE(ean8) << frame["retail"].dump().substr(0, 2000);
    }

    // The mask form with every bit set is the plain scan.
    ASSERT_EQ(regions_scan_mask(h, quads.size(), front_mode, b1, b2, b3, b4, b5, 0xFFFFFFFFu, 0xFFFFFFFFu), 0);
    EXPECT_EQ(without_timing(json::parse(output(h))), without_timing(frame));
    regions_destroy(h);
  });
}

// The secondary detection's part of the report: its proposals behind the refined ones, its
// omitted ones and its limit counted in, its three counts closing the trace.
TEST(Regions, LocalisationJsonSecondaryTerms) {
  barcode_research_core::stripes::Result r;
  barcode_research_core::Quad b;
  b.corners = {{{1, 2}, {3, 4}, {5, 6}, {7, 8}}};
  r.proposals = {{b, 0.5}};
  r.omitted = 2;
  const std::vector<native_stripes> refined = {{b, 0.75}}, appended = {{b, 0.25}, {b, 0.125}};
  const std::string pb = R"({"polygon":[[1.0, 2.0], [3.0, 4.0], [5.0, 6.0], [7.0, 8.0]],"text":"",)";
  const std::string zeros = R"("extentIneligible":0,"bandRefined":0,"bandUnexamined":0)";
  const quorvel_regions::SecondaryProposals secondary{appended, 6, 3, false};
  const std::string text = quorvel_regions::localisation_json(r, refined, 1, &secondary);
  EXPECT_EQ(text.substr(0, text.find(R"(],"omitted")")),
            R"({"proposals":[)" + pb + R"("score":0.5},)" + pb + R"("score":0.75},)" + pb +
                R"("score":0.25},)" + pb + R"("score":0.125})");
  EXPECT_NE(text.find(R"(],"omitted":5,"workLimited":true,"trace":{)"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(zeros + R"(,"shearExamined":1,"shearAdded":1,"shearUnexamined":0,)"
                                     R"("secondaryProposals":6,"secondaryAdded":2,"secondaryOmitted":3}})"))
      << text;
  // Nothing left out but a failed or limited detection: limited all the same.
  const quorvel_regions::SecondaryProposals failed{{}, 0, 0, true};
  const json f = json::parse(quorvel_regions::localisation_json(r, refined, 1, &failed));
  EXPECT_EQ(f["omitted"], 2);
  EXPECT_TRUE(f["workLimited"].get<bool>());
  EXPECT_EQ(f["trace"]["secondaryAdded"], 0);
  const quorvel_regions::SecondaryProposals none{};
  const json n = json::parse(quorvel_regions::localisation_json(r, refined, 1, &none));
  EXPECT_FALSE(n["workLimited"].get<bool>());
  EXPECT_EQ(n["trace"]["secondaryProposals"], 0);
}

// Prepares a session of any channel count and copies the image in.
void load_any(std::uint32_t h, const tk::Image& img) {
  ASSERT_EQ(regions_prepare(h, img.width, img.height, img.channels, img.stride), 0);
  std::memcpy(regions_input_ptr(h), img.pixels.data(), regions_input_len(h));
}

// Every tier's trace as quorvel_regions.h tabulates it: very-high sessions close every
// localisation with the secondary counts (0 up to 640 pixels); the other tiers write none. On a large photo the secondary proposals follow the primary
// ones and their refinements, whatever the proposal limit.
TEST(Regions, LocaliseSecondaryDetection) {
  constexpr bool secondary = quorvel::tier::secondary_stripe_pass;
  const auto symbol = tk::render_retail(tk::retail_symbols[0], 3);
  ASSERT_TRUE(symbol.has_value());
  tk::Image large = tk::place(*symbol, 1280, 960, 120, 150);
  for (std::size_t y = 0; y < symbol->height; ++y)
    for (std::size_t x = 0; x < symbol->width; ++x)
      large.pixels[(560 + y) * large.stride + 700 + x] = symbol->pixels[y * symbol->stride + x];
  large = tk::clutter(tk::noise(large, 6, 7), 11);
  const tk::Image small = tk::place(*symbol, 640, 480, 100, 100);
  on_fresh_thread([&] {
    const std::uint32_t h = regions_new();
    const tk::Image blank_wide = tk::Image::blank(641, 10), blank_small = tk::Image::blank(640, 480);
    for (const tk::Image* image : std::initializer_list<const tk::Image*>{&blank_wide, &blank_small, &small, &large}) {
      {
        const tk::Image& im = *image;
        SCOPED_TRACE(testing::Message() << im.width << "x" << im.height);
        load_any(h, im);
        ASSERT_EQ(regions_localize(h, 8), 0);
        const std::string text = output(h);
        const json loc = json::parse(text);
        const auto& trace = loc["trace"];
        // The header's table: 16 members in order (the detector's 13, then E, A, U), and in
        // very-high the secondary J, S, Q behind them; n + A proposals, plus S in very-high.
        std::vector<std::string> names;
        const nlohmann::ordered_json in_order = nlohmann::ordered_json::parse(text);
        for (const auto& [key, value] : in_order["trace"].items()) {
          names.push_back(key);
          EXPECT_TRUE(value.is_number_unsigned()) << key;
        }
        std::vector<std::string> tail = {"shearExamined", "shearAdded", "shearUnexamined"};
        if (secondary) tail.insert(tail.end(), {"secondaryProposals", "secondaryAdded", "secondaryOmitted"});
        ASSERT_EQ(names.size(), secondary ? 19u : 16u) << text;
        EXPECT_EQ(std::vector<std::string>(names.end() - static_cast<std::ptrdiff_t>(tail.size()), names.end()), tail);
        const std::uint64_t n = trace["shearExamined"].get<std::uint64_t>() + trace["shearUnexamined"].get<std::uint64_t>();
        const std::uint64_t appended = secondary ? trace["secondaryAdded"].get<std::uint64_t>() : 0;
        EXPECT_EQ(loc["proposals"].size(), n + trace["shearAdded"].get<std::uint64_t>() + appended);
        if (!secondary) continue;
        if (std::max(im.width, im.height) <= 640) {
          EXPECT_EQ(trace["secondaryProposals"], 0);
          EXPECT_EQ(trace["secondaryAdded"], 0);
          EXPECT_EQ(trace["secondaryOmitted"], 0);
        }
      }
    }
    if constexpr (secondary) {
      load_any(h, large);
      for (std::uint64_t limit : {0u, 8u}) {
        ASSERT_EQ(regions_localize(h, limit), 0);
        const json loc = json::parse(output(h));
        const auto& trace = loc["trace"];
        const std::uint64_t j = trace["secondaryProposals"], added = trace["secondaryAdded"];
        const std::uint64_t k = std::min<std::uint64_t>(j, 8);
        ASSERT_GT(j, 0u);
        EXPECT_GE(added, k);
        EXPECT_LE(added - k, std::min<std::uint64_t>(k, 4));  // at most 4 refined
        EXPECT_GE(trace["secondaryOmitted"].get<std::uint64_t>(), j - std::min<std::uint64_t>(k, 4));
        if (trace["secondaryOmitted"].get<std::uint64_t>() > 0) {
          EXPECT_TRUE(loc["workLimited"].get<bool>());
        }
        // The secondary proposals come last, the limit changes nothing of them.
        const std::uint64_t n = trace["shearExamined"].get<std::uint64_t>() + trace["shearUnexamined"].get<std::uint64_t>();
        EXPECT_EQ(loc["proposals"].size(), n + trace["shearAdded"].get<std::uint64_t>() + added);
        if (limit == 0) {
          EXPECT_EQ(trace["shearAdded"], 0);
        }
      }
    }
    // A limit of 9 is refused with an empty output.
    EXPECT_EQ(regions_localize(h, 9), 5);
    EXPECT_EQ(regions_output_len(h), 0u);
    regions_destroy(h);
  });
}

}  // namespace

}  // namespace regions_test
