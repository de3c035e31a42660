// Loads one tier library through dlopen and checks what a host sees first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <zint.h>

#include "quorvel_multi.h"
#include "quorvel_regions.h"
#include "quorvel_stages.h"
#include "testkit/library.hpp"
#include "testkit/render.hpp"
#include "testkit/scan.hpp"

namespace {

std::string g_path;
std::string g_tier;

int expected_mode(const std::string& tier) {
  if (tier == "low") return 0;
  if (tier == "medium") return 1;
  if (tier == "high") return 2;
  return 3;
}

std::string mode_name(const std::string& tier) { return tier == "very_high" ? "very-high" : tier; }

TEST(Tier, ConstantsAndReportMode) {
  quorvel::testkit::Library lib;
  std::string error;
  ASSERT_TRUE(lib.load(g_path, error)) << error;
  EXPECT_EQ(lib.abi_version(), 4);
  EXPECT_EQ(lib.capabilities(), 1);
  EXPECT_EQ(lib.mode(), expected_mode(g_tier));

  std::uint64_t scanner = 0;
  ASSERT_EQ(lib.create(&scanner), 0);
  std::vector<std::uint8_t> image(64 * 48, 255);
  std::uint64_t result = 0;
  ASSERT_EQ(lib.scan(scanner, image.data(), image.size(), 64, 48, 1, 64, &result), 0);
  QuorvelResultInfo info{};
  ASSERT_EQ(lib.result_info(result, &info), 0);
  std::string json(info.json_length + 1, '\0');
  ASSERT_EQ(lib.result_copy_json(result, json.data(), json.size()), 0);
  json.pop_back();
  auto report = nlohmann::json::parse(json);
  EXPECT_EQ(report["mode"], mode_name(g_tier));
  EXPECT_EQ(report["schemaVersion"], 2);
  // A blank image: nothing read and the search unfinished in every tier: a scanner pass
  // with a recovery stage never claims a complete search, and low's region scanner (the
  // recovery configuration's line policy) leaves the blank frame's planned lines pending.
  EXPECT_EQ(report["scan"]["barcodes"], nlohmann::json::array());
  EXPECT_EQ(report["scan"]["unfinished"], true);
  EXPECT_EQ(info.barcode_count, 0u);
  EXPECT_EQ(info.unfinished, 1u);
  EXPECT_EQ(lib.result_destroy(result), 0);
  EXPECT_EQ(lib.destroy(scanner), 0);
  // The constants do not change after other calls.
  EXPECT_EQ(lib.mode(), expected_mode(g_tier));
}

TEST(Tier, MultiSessionThroughTheLoadedLibrary) {
  quorvel::testkit::Library lib;
  std::string error;
  ASSERT_TRUE(lib.load(g_path, error)) << error;
  const auto capabilities = reinterpret_cast<decltype(&multi_capabilities)>(lib.symbol("multi_capabilities"));
  const auto create = reinterpret_cast<decltype(&multi_new)>(lib.symbol("multi_new"));
  const auto scan = reinterpret_cast<decltype(&multi_scan)>(lib.symbol("multi_scan"));
  const auto output = reinterpret_cast<decltype(&multi_output)>(lib.symbol("multi_output"));
  const auto length = reinterpret_cast<decltype(&multi_output_len)>(lib.symbol("multi_output_len"));
  const auto release = reinterpret_cast<decltype(&multi_free)>(lib.symbol("multi_free"));
  ASSERT_TRUE(capabilities && create && scan && output && length && release);
  EXPECT_EQ(capabilities(), 31);
  QuorvelMultiSession* session = create();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(scan(session, 0x3FFFF, 1), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(output(session)), length(session)),
            R"({"barcodes":[],"regions":[],"unfinished":false,"lines":0})");
  release(session);
}

// A host that knows only quorvel_stages.h drives a whole sampler session, an EAN state and
// a kernel on a rendered EAN-13 through the loaded library.
TEST(Tier, StageSessionsThroughTheLoadedLibrary) {
  quorvel::testkit::Library lib;
  std::string error;
  ASSERT_TRUE(lib.load(g_path, error)) << error;
#define QUORVEL_SYMBOL(name) const auto name = reinterpret_cast<decltype(&::name)>(lib.symbol(#name))
  QUORVEL_SYMBOL(sampler_new);
  QUORVEL_SYMBOL(sampler_destroy);
  QUORVEL_SYMBOL(sampler_resize);
  QUORVEL_SYMBOL(sampler_input);
  QUORVEL_SYMBOL(sampler_matrix);
  QUORVEL_SYMBOL(sampler_sample);
  QUORVEL_SYMBOL(sampler_profile_decode);
  QUORVEL_SYMBOL(sampler_profile_digits);
  QUORVEL_SYMBOL(sampler_stripes);
  QUORVEL_SYMBOL(sampler_scan_input);
  QUORVEL_SYMBOL(sampler_scan_output);
  QUORVEL_SYMBOL(sampler_bands);
  QUORVEL_SYMBOL(sampler_row_scan);
  QUORVEL_SYMBOL(sampler_row_output);
  QUORVEL_SYMBOL(ean_new);
  QUORVEL_SYMBOL(ean_input);
  QUORVEL_SYMBOL(ean_decode);
  QUORVEL_SYMBOL(ean_output);
  QUORVEL_SYMBOL(ean_destroy);
  QUORVEL_SYMBOL(kernel_new);
  QUORVEL_SYMBOL(kernel_box);
  QUORVEL_SYMBOL(kernel_destroy);
#undef QUORVEL_SYMBOL
  ASSERT_TRUE(sampler_new && sampler_destroy && sampler_resize && sampler_input && sampler_matrix &&
              sampler_sample && sampler_profile_decode && sampler_profile_digits && sampler_stripes &&
              sampler_scan_input && sampler_scan_output && sampler_bands && sampler_row_scan &&
              sampler_row_output && ean_new && ean_input && ean_decode && ean_output && ean_destroy &&
              kernel_new && kernel_box && kernel_destroy);

  quorvel::testkit::RenderOptions o{BARCODE_EANX, "590123412345"};
  o.scale = 3;
  const auto image = quorvel::testkit::render(o);
  ASSERT_TRUE(image.has_value());
  const std::uint8_t digits[13] = {5, 9, 0, 1, 2, 3, 4, 1, 2, 3, 4, 5, 7};
  const double x0 = image->quad[0].x, y0 = image->quad[0].y, x1 = image->quad[1].x, y1 = image->quad[3].y;

  QuorvelSampler* s = sampler_new();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(sampler_resize(s, image->width, image->height, 1, image->stride), 1);
  std::memcpy(sampler_input(s), image->pixels.data(), image->stride * (image->height - 1) + image->width);
  const double m[9] = {x1 - x0, 0, x0, 0, y1 - y0, y0, 0, 0, 1};
  std::memcpy(sampler_matrix(s), m, sizeof m);
  ASSERT_EQ(sampler_sample(s, 0, 0.5, 0.0, 0.05), 1);
  ASSERT_EQ(sampler_profile_decode(s), 1);
  EXPECT_EQ(std::memcmp(sampler_profile_digits(s), digits, 13), 0);
  EXPECT_GE(sampler_stripes(s), 1);
  const double quad[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
  std::memcpy(sampler_scan_input(s), quad, sizeof quad);
  ASSERT_GE(sampler_bands(s), 1);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(sampler_scan_output(s)[2 + i], digits[i]);
  const int64_t rows = sampler_row_scan(s);
  ASSERT_GE(rows, 28);
  EXPECT_EQ(rows, 4 + 24 * static_cast<int64_t>(sampler_row_output(s)[0]));
  sampler_destroy(s);

  const auto modules = quorvel::testkit::render_modules({BARCODE_EANX, "590123412345"});
  ASSERT_TRUE(modules.has_value());
  ASSERT_EQ(modules->front().size(), 95u);
  QuorvelEanState* e = ean_new();
  ASSERT_NE(e, nullptr);
  for (int i = 0; i < 95; ++i) ean_input(e)[i] = modules->front()[i] ? 1.0f : 0.0f;
  ASSERT_EQ(ean_decode(e, 0.1f, 0.02f), 1u);
  EXPECT_EQ(std::memcmp(ean_output(e), digits, 13), 0);
  ean_destroy(e);

  QuorvelKernel* k = kernel_new(64, 32);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(kernel_box(k, 5, 1.0), 1);
  EXPECT_EQ(kernel_box(k, 2, 1.0), 0);
  kernel_destroy(k);
  EXPECT_EQ(kernel_new(4000, 2001), nullptr);
}

// The region sessions through the loaded library: the retail setting only where the tier
// has a retail collector (low, medium), the masked scan only where it has window retries
// (medium, high, very-high).
TEST(Tier, RegionSessionsThroughTheLoadedLibrary) {
  quorvel::testkit::Library lib;
  std::string error;
  ASSERT_TRUE(lib.load(g_path, error)) << error;
  const bool retail = g_tier == "low" || g_tier == "medium";
  const bool masked = g_tier != "low";
  EXPECT_EQ(lib.symbol("regions_retail") != nullptr, retail);
  EXPECT_EQ(lib.symbol("regions_scan_mask") != nullptr, masked);
#define QUORVEL_SYMBOL(name) const auto name = reinterpret_cast<decltype(&::name)>(lib.symbol(#name))
  QUORVEL_SYMBOL(regions_version);
  QUORVEL_SYMBOL(regions_completion_supported);
  QUORVEL_SYMBOL(regions_new);
  QUORVEL_SYMBOL(regions_prepare);
  QUORVEL_SYMBOL(regions_input_ptr);
  QUORVEL_SYMBOL(regions_input_len);
  QUORVEL_SYMBOL(regions_quads_ptr);
  QUORVEL_SYMBOL(regions_localize);
  QUORVEL_SYMBOL(regions_scan);
  QUORVEL_SYMBOL(regions_output_ptr);
  QUORVEL_SYMBOL(regions_output_len);
  QUORVEL_SYMBOL(regions_destroy);
#undef QUORVEL_SYMBOL
  ASSERT_TRUE(regions_version && regions_completion_supported && regions_new && regions_prepare &&
              regions_input_ptr && regions_input_len && regions_quads_ptr && regions_localize &&
              regions_scan && regions_output_ptr && regions_output_len && regions_destroy);
  EXPECT_EQ(regions_version(), 1);
  EXPECT_EQ(regions_completion_supported(), 1);

  quorvel::testkit::RenderOptions o{BARCODE_EANX, "590123412345"};
  o.scale = 3;
  const auto image = quorvel::testkit::render(o);
  ASSERT_TRUE(image.has_value());
  const std::uint32_t h = regions_new();
  ASSERT_NE(h, 0u);
  ASSERT_EQ(regions_prepare(h, image->width, image->height, 1, image->stride), 0);
  ASSERT_EQ(regions_input_len(h), image->stride * (image->height - 1) + image->width);
  std::memcpy(regions_input_ptr(h), image->pixels.data(), regions_input_len(h));
  ASSERT_EQ(regions_localize(h, 1), 0);
  const auto loc = nlohmann::json::parse(std::string(reinterpret_cast<const char*>(regions_output_ptr(h)),
                                                     regions_output_len(h)));
  ASSERT_FALSE(loc["proposals"].empty());
  double* q = regions_quads_ptr(h);
  for (std::size_t c = 0; c < 4; ++c) {
    q[2 * c] = loc["proposals"][0]["polygon"][c][0];
    q[2 * c + 1] = loc["proposals"][0]["polygon"][c][1];
  }
  // The whole frame as a second region, as the library's own scans add it.
  const double r = static_cast<double>(image->width - 1), b = static_cast<double>(image->height - 1);
  const double frame[8] = {0, 0, r, 0, r, b, 0, b};
  std::memcpy(q + 8, frame, sizeof frame);
  ASSERT_EQ(regions_scan(h, 2, 15, 512, 8192, 200'000, 2'000'000, 1024), 0);
  const std::string out(reinterpret_cast<const char*>(regions_output_ptr(h)), regions_output_len(h));
  EXPECT_NE(out.find(R"("text":"5901234123457")"), std::string::npos) << out.substr(0, 800);
  EXPECT_EQ(regions_destroy(h), 0);
  EXPECT_EQ(regions_destroy(h), 1);
}


namespace tk = quorvel::testkit;
using nlohmann::json;

constexpr std::uint32_t detailed = 2;

// One scan through the loaded library; the report parsed.
json scan_report(const quorvel::testkit::Library& lib, const tk::Image& img, std::uint32_t formats,
                 std::uint32_t options) {
  const tk::ScanOutcome out = tk::scan(lib, img, formats, options);
  EXPECT_EQ(out.status, 0) << formats;
  return out.status == 0 ? json::parse(out.json) : json::object();
}

tk::Image rendered(int symbology, const char* data) {
  tk::RenderOptions o{symbology, data};
  o.scale = 3;
  const auto symbol = tk::render(o);
  EXPECT_TRUE(symbol.has_value());
  return symbol ? *symbol : tk::Image::blank(64, 64);
}

// "mode" names the tier in every report: the EAN-13 fast path, a general path with the
// scanner pass, and the root built without one.
TEST(Tier, EveryReportNamesTheTier) {
  quorvel::testkit::Library lib;
  std::string error;
  ASSERT_TRUE(lib.load(g_path, error)) << error;
  const tk::Image img = rendered(BARCODE_EANX, "590123412345");
  for (const std::uint32_t formats : {0x1u, 0x3u, 0xFu, 0x10u, 0x210u}) {
    for (const std::uint32_t options : {0u, detailed}) {
      const json report = scan_report(lib, img, formats, options);
      EXPECT_EQ(report["mode"], mode_name(g_tier)) << formats << " " << options;
    }
  }
  EXPECT_EQ(tk::scan(lib, img, tk::plain_scan).status, 0);
  EXPECT_EQ(json::parse(tk::scan(lib, img, tk::plain_scan).json)["mode"], mode_name(g_tier));
}

// EAN-8 and UPC-E: medium reads them with its native retail pass; the other tiers leave them
// to the multi-format reader and run no scanner pass for them.
TEST(Tier, ShortRetailSymbolsAndTheScannerPass) {
  quorvel::testkit::Library lib;
  std::string error;
  ASSERT_TRUE(lib.load(g_path, error)) << error;
  const bool native_retail = g_tier == "medium";
  struct Symbol {
    int symbology;
    const char* data;
    const char* format;
    const char* text;
    std::uint32_t alone;
  } symbols[] = {{BARCODE_EANX, "9638507", "EAN8", "96385074", 0x4},
                 {BARCODE_UPCE, "0123456", "UPCE", "01234565", 0x8}};
  for (const Symbol& s : symbols) {
    SCOPED_TRACE(s.format);
    const tk::Image img = rendered(s.symbology, s.data);
    // Alone without add-ons: a scanner pass only in medium; elsewhere the directly built root.
    const json alone = scan_report(lib, img, s.alone, detailed);
    EXPECT_EQ(alone.contains("localization"), native_retail);
    EXPECT_EQ(alone.contains("searchWindows"), native_retail);
    if (!native_retail) {
      EXPECT_EQ(alone["localizationLimited"], false);
    }
    // With the other retail formats: the read is the multi-format reader's (it carries its
    // "gs1" and "axis" 0) in every tier but medium, whose collector writes neither.
    for (const json& report : {alone, scan_report(lib, img, 0xF, detailed)}) {
      const json& barcodes = report["scan"]["barcodes"];
      ASSERT_EQ(barcodes.size(), 1u) << report.dump().substr(0, 300);
      EXPECT_EQ(barcodes[0]["format"], s.format);
      EXPECT_EQ(barcodes[0]["text"], s.text);
      EXPECT_EQ(barcodes[0].contains("gs1"), !native_retail);
      EXPECT_EQ(barcodes[0].contains("axis"), !native_retail);
    }
  }
}

// The detailed report of a scanner pass: "localization" and "searchWindows" in every tier,
// "recovery" only behind a recovery stage. Low refines no proposal, so any proposal makes its
// localisation limited (and its general path unfinished).
TEST(Tier, DetailedScannerPassReport) {
  quorvel::testkit::Library lib;
  std::string error;
  ASSERT_TRUE(lib.load(g_path, error)) << error;
  const bool low = g_tier == "low";
  const tk::Image img = rendered(BARCODE_EANX, "590123412345");
  for (const std::uint32_t formats : {0x1u, 0x3u}) {
    SCOPED_TRACE(formats);
    const json report = scan_report(lib, img, formats, detailed);
    ASSERT_TRUE(report.contains("localization"));
    EXPECT_TRUE(report.contains("searchWindows"));
    EXPECT_EQ(report.contains("recovery"), !low);
    const json& proposals = report["localization"]["proposals"];
    ASSERT_FALSE(proposals.empty());
    EXPECT_EQ(report["searchWindows"][0]["candidateIndex"], proposals.size());
    if (low) {
      EXPECT_EQ(report["localizationLimited"], true);
      EXPECT_EQ(report["localization"]["workLimited"], true);
      // Without refinement every proposal but none is omitted: the detector's own count plus
      // all of its proposals.
      EXPECT_GE(report["localization"]["omitted"].get<std::uint64_t>(), proposals.size());
      if (formats != 0x1) {
        EXPECT_EQ(report["scan"]["unfinished"], true);
      }
    } else {
      EXPECT_EQ(report["scan"]["unfinished"], true);
    }
    bool read = false;
    for (const json& b : report["scan"]["barcodes"]) read = read || b["text"] == "5901234123457";
    EXPECT_TRUE(read);
  }
}

// The recovery stage keeps up to one probe orientation per texture cell in medium and two in
// high and very-high; clean bars pass in every orientation, so the limit is reached.
TEST(Tier, RecoveryProbesPerCell) {
  quorvel::testkit::Library lib;
  std::string error;
  ASSERT_TRUE(lib.load(g_path, error)) << error;
  tk::Image img = tk::Image::blank(400, 300);
  for (std::size_t y = 42; y < 300; ++y)
    for (std::size_t x = 42; x < 400; ++x)
      if ((x - 42) % 8 < 4) img.pixels[y * img.stride + x] = 0;
  const json report = scan_report(lib, img, 0x1, detailed);
  if (g_tier == "low") {
    EXPECT_FALSE(report.contains("recovery"));
    return;
  }
  ASSERT_TRUE(report.contains("recovery"));
  std::map<std::pair<long, long>, std::size_t> per_cell;
  for (const json& attempt : report["recovery"]["attempts"]) {
    double cx = 0, cy = 0;
    for (const json& corner : attempt["proposals"][0]["polygon"])
      cx += corner[0].get<double>() / 4, cy += corner[1].get<double>() / 4;
    ++per_cell[{std::lround(cx * 16), std::lround(cy * 16)}];
  }
  ASSERT_FALSE(per_cell.empty());
  std::size_t most = 0;
  for (const auto& [centre, count] : per_cell) most = std::max(most, count);
  EXPECT_EQ(most, g_tier == "medium" ? 1u : 2u);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: test_tiers <library> <tier>\n");
    return 2;
  }
  g_path = argv[1];
  g_tier = argv[2];
  return RUN_ALL_TESTS();
}
