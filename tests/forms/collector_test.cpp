// The retail collector side by side in the medium and the recovery configuration. Its hooks
// (coverage, append, local, peaks, the protection step) are one code in both; the recovery
// configuration's finish has no recovery passes (no gray recovery, no boxes around unread
// regions, no anchor lines) and writes the same seventeen keys.
#include <zint.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "testkit/distort.hpp"
#include "testkit/render.hpp"
#include "tests/forms/probe/collector.hpp"

namespace quorvel_forms {
CollectorOutcome collector_medium(const CollectorInputs&);
CollectorOutcome collector_low(const CollectorInputs&);
CollectorOutcome collector_recovery(const CollectorInputs&);
}  // namespace quorvel_forms

namespace collector_test {

namespace {

using namespace quorvel_forms;
namespace tk = quorvel::testkit;
using nlohmann::json;

constexpr const char* empty_json =
    R"({"barcodes":[],"paths":0,"digitCalls":0,"observations":0,"checks":0,"pixels":0,)"
    R"("unfinished":false,"peakRequests":0,"peakUnique":0,"peakCached":0,"recoveryBoxes":0,)"
    R"("recoveryPaths":0,"recoverySamples":0,"protectionSkips":0,"protectionRejects":0,)"
    R"("recoveryProfileCalls":0,"grayCalls":0})";

const std::vector<std::string> keys = {
    "barcodes",      "paths",         "digitCalls",      "observations",     "checks",         "pixels",
    "unfinished",    "peakRequests",  "peakUnique",      "peakCached",       "recoveryBoxes",  "recoveryPaths",
    "recoverySamples", "protectionSkips", "protectionRejects", "recoveryProfileCalls", "grayCalls"};

Raster raster_of(const tk::Image& img) {
  return {img.pixels.data(), img.pixels.size(), img.width, img.height, img.channels, img.stride};
}

Corners corners_of(const tk::Image& img) {
  Corners c{};
  for (std::size_t i = 0; i < 4; ++i) c[2 * i] = img.quad[i].x, c[2 * i + 1] = img.quad[i].y;
  return c;
}

// A short symbol on a canvas, as the four-channel crop the recovery stage scans.
tk::Image crop(int symbology, const char* data) {
  tk::RenderOptions o;
  o.symbology = symbology;
  o.data = data;
  o.scale = 3;
  const auto symbol = tk::render(o);
  EXPECT_TRUE(symbol) << data;
  if (!symbol) return {};
  return tk::to_channels(tk::place(*symbol, symbol->width + 60, symbol->height + 40, 30, 20), 4);
}

// A polygon 95 modules long over the middle of a symbol of `modules` modules (its quad), as
// an EAN-13 read around it would lie, 10 pixels taller.
Corners read_around(const Corners& q, double modules) {
  const double mid = (q[0] + q[2]) / 2.0, w = (q[2] - q[0]) * 95.0 / modules;
  return {mid - w / 2, q[1] - 5, mid + w / 2, q[1] - 5, mid + w / 2, q[5] + 5, mid - w / 2, q[5] + 5};
}

// The middle row of a render as darkness (dark high).
std::vector<float> middle_row(const tk::Image& img) {
  std::vector<float> row;
  for (std::size_t x = 0; x < img.width; ++x) row.push_back(1.0f - float(img.at(x, img.height / 2)) / 255.0f);
  return row;
}

struct Fixture {
  tk::Image ean8 = crop(BARCODE_EANX, "9638507");
  tk::Image upce = crop(BARCODE_UPCE, "0123456");
  std::vector<ShortScanCase> scans;
  CollectorInputs inputs;
  CollectorOutcome medium, low, recovery;

  Fixture() {
    const Corners e = corners_of(ean8), u = corners_of(upce);
    scans = {
        {raster_of(ean8), e, 15, {}, 0},                      // 0: EAN-8 read
        {raster_of(upce), u, 15, {}, 0},                      // 1: UPC-E read
        {raster_of(ean8), e, 1, {}, 0},                       // 2: mode 1
        {raster_of(ean8), e, 3, {}, 0},                       // 3: mode 3
        {raster_of(ean8), e, 15, read_around(e, 67), 2},      // 4: a read of support 2 over it
        {raster_of(ean8), e, 15, read_around(e, 67), 3},      // 5: support 3
    };
    inputs.scans = scans;
    inputs.image = raster_of(ean8);
    inputs.quad = e;
    inputs.profile = middle_row(ean8);
    medium = collector_medium(inputs);
    low = collector_low(inputs);
    recovery = collector_recovery(inputs);
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

json parsed(const std::optional<std::string>& text) {
  EXPECT_TRUE(text);
  return text ? json::parse(*text) : json::object();
}

// The top-level keys in writing order (nlohmann's object sorts them).
std::vector<std::string> key_order(const std::string& text) {
  std::vector<std::string> out;
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '{' || ch == '[') ++depth;
    if (ch == '}' || ch == ']') --depth;
    if (ch != '"') continue;
    const std::size_t close = text.find('"', i + 1);  // the texts hold no escapes
    if (close == std::string::npos) break;
    if (depth == 1 && close + 1 < text.size() && text[close + 1] == ':')
      out.push_back(text.substr(i + 1, close - i - 1));
    i = close;
  }
  return out;
}

TEST(RecoveryCollector, ShortReadsOfTheBatteryComeOutOfFinish) {
  const Fixture& f = fixture();
  ASSERT_EQ(f.recovery.configuration, "recovery");
  const struct {
    std::size_t scan;
    const char* format;
    const char* text;
  } cases[] = {{0, "EAN8", "96385074"}, {1, "UPCE", "01234565"}};
  for (const auto& k : cases) {
    const ShortScan& s = f.recovery.scans[k.scan];
    ASSERT_TRUE(s.scanned) << k.format;
    EXPECT_EQ(s.items, 1u) << k.format;
    EXPECT_GT(s.paths, 0u) << k.format;
    EXPECT_GT(s.observations, 0u) << k.format;
    const json j = parsed(s.retail);
    EXPECT_EQ(key_order(*s.retail), keys) << *s.retail;
    ASSERT_EQ(j["barcodes"].size(), 1u) << *s.retail;
    const json& b = j["barcodes"][0];
    EXPECT_EQ(b["format"], k.format);
    EXPECT_EQ(b["text"], k.text);
    EXPECT_GE(b["support"].get<int>(), 2);
    // Nested corners, inside the crop, around the symbol.
    ASSERT_EQ(b["polygon"].size(), 4u);
    for (const json& p : b["polygon"]) {
      ASSERT_EQ(p.size(), 2u);
      EXPECT_GE(p[0].get<double>(), 0.0);
      EXPECT_LE(p[0].get<double>(), double(f.scans[k.scan].image.width));
    }
    EXPECT_NE(s.retail->find(R"("polygon":[[)"), std::string::npos);
    EXPECT_EQ(j["observations"], s.observations);
    EXPECT_EQ(j["peakRequests"], s.peak_requests);
    // No recovery passes in this configuration.
    for (const char* zero : {"peakCached", "recoveryBoxes", "recoveryPaths", "recoverySamples", "protectionSkips",
                             "recoveryProfileCalls", "grayCalls", "protectionRejects"})
      EXPECT_EQ(j[zero], 0) << zero;
  }
}

TEST(RecoveryCollector, ModesWithoutShortSymbolsAreInert) {
  const Fixture& f = fixture();
  for (const CollectorOutcome* o : {&f.medium, &f.recovery}) {
    for (const std::size_t scan : {2u, 3u}) {
      const ShortScan& s = o->scans[scan];
      EXPECT_TRUE(s.scanned);
      EXPECT_FALSE(s.retail) << o->configuration << " " << *s.retail;
      EXPECT_EQ(s.items, 0u);
      EXPECT_EQ(s.paths, 0u);
      EXPECT_EQ(s.peak_requests, 0u);
    }
    ASSERT_EQ(o->inert.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(o->inert[i], CollectorState{}) << o->configuration;
      EXPECT_FALSE(o->inert_finish[i]);
    }
  }
}

TEST(RecoveryCollector, OneItemPerExactQuad) {
  const Fixture& f = fixture();
  const std::vector<CollectorState>& c = f.recovery.coverage;
  ASSERT_EQ(c.size(), 11u);
  EXPECT_EQ(c[0].items, 1u);
  EXPECT_EQ(c[1].items, 1u);  // the same quad
  EXPECT_EQ(c[1].current, 0u);
  for (std::size_t i = 0; i < 8; ++i) {  // one coordinate changed: an item of its own
    EXPECT_EQ(c[2 + i].items, 3 + i - 1) << i;
    EXPECT_EQ(c[2 + i].current, 1 + i) << i;
  }
  EXPECT_EQ(c[10].items, 9u);  // the first quad again
  EXPECT_EQ(c[10].current, 0u);
  EXPECT_EQ(f.medium.coverage, c);
}

TEST(RecoveryCollector, ThirtySecondPeakPassIsTheLast) {
  const Fixture& f = fixture();
  const std::vector<CollectorState>& p = f.recovery.peaks;
  ASSERT_EQ(p.size(), 33u);
  for (std::size_t i = 0; i < 32; ++i) {
    EXPECT_EQ(p[i].peak_requests, i + 1);
    EXPECT_EQ(p[i].peak_unique, i + 1);
    EXPECT_EQ(p[i].item_peaks, i + 1);
    EXPECT_EQ(p[i].paths, i + 1);
  }
  // Each pass over the symbol's row on its own line stored its read.
  EXPECT_GE(p[31].observations, 32u);
  EXPECT_EQ(p[32], p[31]);  // the 33rd call changes nothing
  EXPECT_EQ(f.medium.peaks, p);
}

TEST(RecoveryCollector, FiveHundredThirteenthObservationIsRefused) {
  const Fixture& f = fixture();
  const std::vector<CollectorState>& c = f.recovery.capped;
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].observations, 512u);
  EXPECT_FALSE(c[0].unfinished);
  EXPECT_EQ(c[1].observations, 512u);
  EXPECT_TRUE(c[1].unfinished);
  EXPECT_EQ(c[1].paths, 513u);
  const json at512 = json::parse(f.recovery.capped_json[0]), at513 = json::parse(f.recovery.capped_json[1]);
  EXPECT_EQ(at512["observations"], 512);
  EXPECT_EQ(at512["unfinished"], false);
  EXPECT_TRUE(at512["barcodes"].empty());
  EXPECT_EQ(at513["observations"], 512);
  EXPECT_EQ(at513["unfinished"], true);
  EXPECT_EQ(f.medium.capped, c);
}

TEST(RecoveryCollector, OnlyReadsOfSupportThreeAreProtected) {
  const Fixture& f = fixture();
  const ShortScan& two = f.recovery.scans[4];
  const ShortScan& three = f.recovery.scans[5];
  EXPECT_EQ(two.protected_polygons, 0u);
  EXPECT_EQ(three.protected_polygons, 1u);
  const json kept = parsed(two.retail), removed = parsed(three.retail);
  ASSERT_EQ(kept["barcodes"].size(), 1u) << *two.retail;
  EXPECT_EQ(kept["barcodes"][0]["text"], "96385074");
  EXPECT_EQ(kept["protectionRejects"], 0);
  EXPECT_TRUE(removed["barcodes"].empty()) << *three.retail;
  EXPECT_EQ(removed["protectionRejects"], 1);
  // The protection step itself: along the middle removed, at 20 degrees kept, and a UPC-E of
  // the same length (its modules 67 / 51 of the polygon's) kept.
  EXPECT_EQ(f.recovery.retained, (std::vector<std::uint64_t>{0, 1, 1}));
  EXPECT_EQ(f.medium.retained, f.recovery.retained);
}

TEST(RecoveryCollector, JsonWithoutItems) {
  const Fixture& f = fixture();
  EXPECT_EQ(f.recovery.empty_json, empty_json);
  EXPECT_EQ(f.medium.empty_json, empty_json);
  // Appends without an item still count.
  EXPECT_EQ(f.recovery.itemless_json,
            R"({"barcodes":[],"paths":2,"digitCalls":7,"observations":0,"checks":0,"pixels":0,)"
            R"("unfinished":false,"peakRequests":0,"peakUnique":0,"peakCached":0,"recoveryBoxes":0,)"
            R"("recoveryPaths":0,"recoverySamples":0,"protectionSkips":0,"protectionRejects":0,)"
            R"("recoveryProfileCalls":0,"grayCalls":0})");
  EXPECT_EQ(f.medium.itemless_json, f.recovery.itemless_json);
}

TEST(RecoveryCollector, NoBoxAroundAnUnreadItem) {
  const Fixture& f = fixture();
  // The medium finish draws a box around the unread item that spent digit calls and
  // re-scans it; the recovery finish only reports what the scan gathered.
  const json medium = json::parse(f.medium.unread_json), recovery = json::parse(f.recovery.unread_json);
  EXPECT_EQ(medium["recoveryBoxes"], 1) << f.medium.unread_json;
  EXPECT_GT(medium["recoveryPaths"].get<int>(), 0);
  EXPECT_EQ(recovery["recoveryBoxes"], 0) << f.recovery.unread_json;
  EXPECT_EQ(recovery["recoveryPaths"], 0);
  EXPECT_EQ(recovery["recoverySamples"], 0);
  EXPECT_TRUE(recovery["barcodes"].empty());
  EXPECT_EQ(recovery["paths"], 1);
  EXPECT_EQ(recovery["digitCalls"], 5);
  EXPECT_EQ(key_order(f.recovery.unread_json), keys);
  // The low configuration takes the same finish.
  EXPECT_EQ(f.low.unread_json, f.recovery.unread_json);
}

}  // namespace

}  // namespace collector_test
