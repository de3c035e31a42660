// How many lines a region scan spends on a region, and which reads its assembly keeps, seen
// through the regions_ exports: a region holding two symbols, and a symbol whose middle reads
// a string whose check digit fails.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "native-core/native.hpp"
#include "native-core/region/records.hpp"
#include "quorvel_regions.h"
#include "testkit/render.hpp"

namespace region_tracks_test {

namespace {

namespace tk = quorvel::testkit;
using cfg = barcode_research_core::config;
// The region JSON in its written key order.
using json = nlohmann::ordered_json;

constexpr std::uint32_t front_mode = 15;

tk::Image render(int symbology, const std::string& data, int scale = 3) {
  tk::RenderOptions o;
  o.symbology = symbology;
  o.data = data;
  o.scale = scale;
  const auto img = tk::render(o);
  EXPECT_TRUE(img.has_value()) << data;
  return img ? *img : tk::Image::blank(8, 8);
}

// Copies `from` into `to` at (x, y) (a 1-channel image that holds it).
void paste(tk::Image& to, const tk::Image& from, std::size_t x, std::size_t y) {
  for (std::size_t r = 0; r < from.height; ++r)
    std::memcpy(&to.pixels[(y + r) * to.stride + x], &from.pixels[r * from.stride], from.width);
}

// Scans one quad of the image through a fresh session; the region JSON.
json scan_one(const tk::Image& img, const std::array<double, 8>& quad, std::uint64_t path_limit) {
  json out = json::object();
  std::thread([&] {
    const std::uint32_t h = regions_new();
    ASSERT_EQ(regions_prepare(h, img.width, img.height, 1, img.stride), 0);
    std::memcpy(regions_input_ptr(h), img.pixels.data(), regions_input_len(h));
    std::memcpy(regions_quads_ptr(h), quad.data(), sizeof quad);
    ASSERT_EQ(regions_scan(h, 1, front_mode, path_limit, 65'536, 2'000'000, 16'000'000, 1024), 0);
    const std::uint8_t* p = regions_output_ptr(h);
    out = json::parse(std::string(reinterpret_cast<const char*>(p), regions_output_len(h)));
    regions_destroy(h);
  }).join();
  return out;
}

std::array<double, 8> box(double x0, double y0, double x1, double y1) { return {x0, y0, x1, y0, x1, y1, x0, y1}; }

bool reads(const json& frame, const std::string& text) {
  for (const auto& b : frame["barcodes"])
    if (b["text"] == text) return true;
  return false;
}

TEST(RegionTracks, TwoSymbolsInOneRegionRetryToTheirAllowance) {
  // An EAN-13 above a UPC-A in one region with room beside them, so that the plan holds more
  // lines than the allowance even after the verified reads are cut out of it.
  const tk::Image a = render(BARCODE_EANX, "400638133393", 4), b = render(BARCODE_UPCA, "03600029145", 4);
  constexpr std::size_t gap = 48, margin = 100;
  tk::Image img = tk::Image::blank(std::max(a.width, b.width) + margin, a.height + gap + b.height + margin);
  paste(img, a, 0, 0);
  paste(img, b, 0, a.height + gap);
  const double x0 = std::min(a.quad[0].x, b.quad[0].x), x1 = std::max(a.quad[1].x, b.quad[1].x) + margin;
  const double y0 = a.quad[0].y, y1 = double(a.height + gap) + b.quad[2].y + margin;
  // More than a survey of the first reads allows a region of two symbols, where a
  // configuration has that survey.
  constexpr std::uint64_t path_limit = 256;
  const json frame = scan_one(img, box(x0, y0, x1, y1), path_limit);
  ASSERT_EQ(frame.value("candidates", json::array()).size(), 1u);
  const json& work = frame["candidates"][0]["work"];
  // The configuration's own work keys, in their order.
  std::vector<std::string> work_keys, expected_keys;
  for (const auto& item : work.items()) work_keys.push_back(item.key());
  for (const auto& k : barcode_research_core::experiment::work_keys) expected_keys.emplace_back(k.key);
  EXPECT_EQ(work_keys, expected_keys);
  EXPECT_TRUE(reads(frame, "4006381333931")) << frame["barcodes"].dump();
  EXPECT_TRUE(reads(frame, "0036000291452")) << frame["barcodes"].dump();
  // The frame object and its reconciliation counters (the identity cache's hits last where
  // the configuration keeps one).
  std::vector<std::string> keys, reconciliation;
  for (const auto& item : frame.items()) keys.push_back(item.key());
  for (const auto& item : frame["reconciliation"].items()) reconciliation.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"unfinished", "diagnostics", "reconciliation", "barcodes", "candidates"}));
  std::vector<std::string> counters = {"comparisons",  "merged",          "ambiguous",     "conflicting",
                                       "pending_observations", "truncated", "source_pairs",  "source_matches",
                                       "source_pixels", "source_capped",  "pending_coverage_checks",
                                       "pending_quarantined", "optional_identity_deferred"};
  if (cfg::identity_cache) counters.push_back("source_cache_hits");
  EXPECT_EQ(reconciliation, counters);
  const std::uint64_t paths = work["paths"], retried = work["retry_paths"];
  // The first lines are not retries (configurations whose first lines follow the region take
  // axis 0 alone here).
  EXPECT_EQ(paths - retried, (cfg::forms::experiment_first_lines_region ? 1 : 2) * cfg::first_lines_per_axis);
  // Planned lines were left over: the allowance, not the plan, ended the retries.
  EXPECT_GT(work["retry_paths_pending"].get<std::uint64_t>(), 0u) << work.dump();
  if constexpr (cfg::selected_retry_limits) {
    // The first reads choose an allowance below the path limit, and the region keeps to it.
    const std::uint64_t allowed = work["selected_retry_limit"];
    EXPECT_LT(allowed, path_limit);
    EXPECT_EQ(retried, allowed);
  } else {
    // Every region is allowed the path limit, two symbols or one.
    EXPECT_EQ(retried, path_limit) << work.dump();
  }
}

// An EAN-13 whose twelfth digit reads 4 instead of 3 in a horizontal band (the pattern of
// the other digit pasted in), so that every first line across the band reads a string whose
// check digit fails: a consensus entry on each of those lines.
tk::Image damaged_band(double from, double to) {
  const tk::Image a = render(BARCODE_EANX, "400638133393"), b = render(BARCODE_EANX, "400638133394");
  tk::Image img = a;
  const double module = (a.quad[1].x - a.quad[0].x) / 95.0;
  const double top = a.quad[0].y, height = a.quad[2].y - top;
  // The twelfth digit: the fifth of the right half, modules 78 to 84.
  const auto left = static_cast<std::size_t>(a.quad[0].x + 78 * module);
  const auto right = static_cast<std::size_t>(a.quad[0].x + 85 * module);
  for (std::size_t y = 0; y < img.height; ++y) {
    const double v = (double(y) + 0.5 - top) / height;
    if (v >= from && v <= to)
      std::memcpy(&img.pixels[y * img.stride + left], &b.pixels[y * b.stride + left], right - left);
  }
  return img;
}

// The configurations with consensus entries take five first lines per axis.
static_assert(!cfg::consensus_evidence || cfg::first_lines_per_axis == 5);

TEST(RegionTracks, InvalidReadsOnThreeSpacedLinesBlockTheTrack) {
  if constexpr (!cfg::consensus_evidence) {
    GTEST_SKIP() << "the visual veto of this configuration keeps no consensus entries";
  } else {
    // Without retries (path limit 0) only the first lines read: five per axis, the lines
    // across the bars at 0.2, 0.35, 0.5, 0.65 and 0.8 of the region's height.
    struct Case {
      double from, to;
      std::uint64_t invalid_lines;
    };
    for (const Case c : {Case{0.27, 0.72, 3}, Case{0.42, 0.72, 2}, Case{2, 2, 0}}) {
      SCOPED_TRACE(testing::Message() << c.invalid_lines << " invalid lines");
      const tk::Image img = damaged_band(c.from, c.to);
      const json frame = scan_one(img, box(img.quad[0].x, img.quad[0].y, img.quad[2].x, img.quad[2].y), 0);
      ASSERT_EQ(frame.value("candidates", json::array()).size(), 1u);
      const json& work = frame["candidates"][0]["work"];
      EXPECT_EQ(work["paths"], 2 * cfg::first_lines_per_axis);
      EXPECT_EQ(work["invalid_consensus_observations"], c.invalid_lines) << work.dump();
      const json& barcodes = frame["barcodes"];
      if (c.invalid_lines >= 3) {
        // The invalid reads form a track of their own on spaced lines: all of them stay as
        // blockers, and the valid reads above and below may not be joined across them.
        EXPECT_EQ(work["invalid_consensus_blocks"], c.invalid_lines) << work.dump();
        EXPECT_EQ(barcodes.size(), 0u) << barcodes.dump();
      } else {
        // Two lines are no consensus: the invalid reads are dropped, and the valid reads of
        // the other lines form the symbol as if those two lines had read nothing (the
        // undamaged symbol, last, has all five).
        EXPECT_EQ(work["invalid_consensus_blocks"], 0u) << work.dump();
        ASSERT_EQ(barcodes.size(), 1u) << barcodes.dump();
        EXPECT_EQ(barcodes[0]["text"], "4006381333931");
        EXPECT_EQ(barcodes[0]["support"], cfg::first_lines_per_axis - c.invalid_lines);
      }
    }
  }
}

}  // namespace

}  // namespace region_tracks_test
