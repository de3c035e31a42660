// The native retail pass, driven with scripted recognisers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>

#include "tests/scanner/bars.hpp"

#include QUORVEL_TIER_HEADER

namespace retail_pass_test {

namespace {

using nlohmann::json;
using quorvel::Error;
using quorvel::Scanner;
using quorvel::test::Image;
using quorvel::test::Script;
using quorvel::test::rect;
namespace flags = quorvel::scan_flags;

struct Pass {
  Script script;
  Scanner scanner;
  Pass() { scanner.set_seams(quorvel::test::seams_for(script)); }
  auto run(const Image& image, std::uint32_t f = flags::multiple, bool retail = false,
           std::span<const quorvel::geom::Quad> windows = {}, bool merge = false) {
    return scanner.scan_with_coverage(image.ref, f, windows, merge, retail);
  }
};

// The scan options' window retry mask, or nothing in a configuration without window retries.
template <typename Options>
std::optional<std::uint64_t> window_mask_of(const Options& options) {
  if constexpr (requires { options.window_mask; })
    return options.window_mask;
  else
    return std::nullopt;
}

TEST(RetailPass, SizeChecks) {
  Pass pass;
  EXPECT_TRUE(pass.run(Image(3, 3)).has_value());
  EXPECT_EQ(pass.run(Image(2, 40)).error(), Error::Parameters);
  EXPECT_EQ(pass.run(Image(40, 2)).error(), Error::Parameters);
  Image short_buffer(10, 10);
  short_buffer.ref.length -= 1;
  EXPECT_EQ(pass.run(short_buffer).error(), Error::BufferLength);
}

// Per tier, in tier code order: low, medium, high, very-high.
template <typename T>
T of_tier(const std::array<T, 4>& values) {
  return values[static_cast<std::size_t>(quorvel::tier::code)];
}

TEST(RetailPass, LocalisationCounts) {
  // Every tier refines its first few proposals (low none, medium and very-high one, high
  // four); the proposals after those count as omitted and make the localisation limited.
  struct Case {
    const char* name;
    std::size_t detected;
    bool refined;  // refinement yields a quad for every proposal offered
    bool work_limited;
    std::array<std::size_t, 4> proposals;  // in the result
    std::array<std::uint64_t, 4> omitted;
    std::array<bool, 4> limited;
  } cases[] = {
      {"no proposal", 0, false, false, {0, 0, 0, 0}, {7, 7, 7, 7}, {false, false, false, false}},
      {"no proposal, detector limited", 0, false, true, {0, 0, 0, 0}, {7, 7, 7, 7},
       {true, true, true, true}},
      {"one proposal refined", 1, true, false, {1, 2, 2, 2}, {8, 7, 7, 7},
       {true, false, false, false}},
      {"one proposal not refined", 1, false, false, {1, 1, 1, 1}, {8, 7, 7, 7},
       {true, false, false, false}},
      {"four proposals refined", 4, true, false, {4, 5, 8, 5}, {11, 10, 7, 10},
       {true, true, false, true}},
      {"four proposals, detector limited", 4, false, true, {4, 4, 4, 4}, {11, 10, 7, 10},
       {true, true, true, true}},
      {"five proposals", 5, false, false, {5, 5, 5, 5}, {12, 11, 8, 11}, {true, true, true, true}},
      {"five proposals refined", 5, true, false, {5, 6, 9, 6}, {12, 11, 8, 11},
       {true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pass pass;
    for (std::size_t i = 0; i < c.detected; ++i)
      pass.script.proposals.push_back({rect(10.0 * i, 5, 10.0 * i + 8, 25), 1.0 + i});
    pass.script.omitted = 7;
    pass.script.work_limited = c.work_limited;
    if (c.refined) pass.script.refined = {{rect(1, 2, 9, 30), 4.5}};
    auto result = pass.run(Image(64, 48), flags::multiple | flags::detailed);
    ASSERT_TRUE(result.has_value());
    const std::size_t proposals = of_tier(c.proposals);
    EXPECT_EQ(pass.script.refine_calls,
              static_cast<int>(std::min(c.detected, quorvel::tier::refined_proposals)));
    EXPECT_EQ(result->proposals.size(), proposals);
    EXPECT_EQ(result->omitted, of_tier(c.omitted));
    EXPECT_EQ(result->localization_limited, of_tier(c.limited));
    // Windows: the proposals in order, then the full frame.
    ASSERT_EQ(pass.script.regions.size(), proposals + 1);
    for (std::size_t i = 0; i < proposals; ++i)
      EXPECT_EQ(pass.script.regions[i], result->proposals[i].quad);
    // Refined quads follow the detected proposals, which stay in place.
    for (std::size_t i = c.detected; i < proposals; ++i)
      EXPECT_EQ(pass.script.regions[i], rect(1, 2, 9, 30));
    EXPECT_EQ(pass.script.regions.back(), rect(0, 0, 63, 47));
    EXPECT_EQ(result->full_frame, rect(0, 0, 63, 47));
    // The full-frame window may always be retried.
    if (const auto mask = window_mask_of(pass.script.options)) {
      EXPECT_NE(*mask & (std::uint64_t{1} << proposals), 0u);
    }
    const json report = json::parse(result->to_json(quorvel::tier::name, 0));
    EXPECT_EQ(report["searchWindows"][0]["candidateIndex"], proposals);
    EXPECT_EQ(report["localization"]["omitted"], of_tier(c.omitted));
    EXPECT_EQ(report["localization"]["workLimited"], of_tier(c.limited));
    EXPECT_EQ(report["localizationLimited"], of_tier(c.limited));
    EXPECT_EQ(report["localization"]["proposals"].size(), proposals);
    EXPECT_EQ(report.contains("recovery"), quorvel::tier::has_recovery_stage);
  }
}

TEST(RetailPass, RetryMaskFromBarEvidenceAndCallerWindows) {
  if (!window_mask_of(quorvel::native::region_scan::ScanOptions{}))
    GTEST_SKIP() << "this tier's native configuration has no window retries";
  Image image(300, 150);
  quorvel::test::draw_bars(image, 20, 260, 0, 150, {4, 4});
  const std::vector<quorvel::geom::Quad> proposals = {rect(20, 50, 260, 100), rect(270, 10, 299, 140),
                                                      rect(30, 20, 250, 60)};
  for (bool windowed : {false, true}) {
    Pass pass;
    for (const auto& q : proposals) pass.script.proposals.push_back({q, 1.0});
    const std::vector<quorvel::geom::Quad> windows = {rect(25, 15, 255, 65)};  // holds proposal 2
    auto result = pass.run(image, flags::multiple, false,
                           windowed ? std::span(windows) : std::span<const quorvel::geom::Quad>());
    ASSERT_TRUE(result.has_value());
    // Proposals 0 and 2 show bars, the full frame is window 3.
    EXPECT_EQ(window_mask_of(pass.script.options), windowed ? 0b1001u : 0b1101u);
  }
}

TEST(RetailPass, ProposalCap) {
  // The tier's candidate limit holds after refinement: very-high takes up to 63, the others 32.
  constexpr std::size_t cap = quorvel::tier::max_candidates;
  EXPECT_EQ(cap, quorvel::tier::code == 3 ? 63u : 32u);
  Pass pass;
  for (std::size_t i = 0; i < cap; ++i)
    pass.script.proposals.push_back({rect(i % 50, 0, i % 50 + 5, 10), 1.0});
  EXPECT_TRUE(pass.run(Image(64, 48)).has_value());
  EXPECT_EQ(pass.script.regions.size(), cap + 1);
  if constexpr (quorvel::tier::refined_proposals > 0) {
    pass.script.refined = {{rect(0, 0, 5, 10), 2.0}};
    EXPECT_EQ(pass.run(Image(64, 48)).error(), Error::Parameters);
    pass.script.refined.reset();
  }
  pass.script.proposals.push_back({rect(0, 0, 5, 10), 1.0});
  EXPECT_EQ(pass.run(Image(64, 48)).error(), Error::Parameters);
}

TEST(RetailPass, OptionRecordAndRetailMode) {
  constexpr bool retail = quorvel::tier::native_retail_pass;
  Pass pass;
  ASSERT_TRUE(pass.run(Image(20, 20), flags::multiple | flags::unbounded, retail).has_value());
  const auto& o = pass.script.options;
  EXPECT_EQ(o.path_limit, 512u);
  EXPECT_EQ(o.retry_limit, 8192u);
  EXPECT_EQ(o.check_budget, 200'000u);
  EXPECT_EQ(o.sample_budget, 2'000'000u);
  EXPECT_EQ(o.plan_limit, 1024u);
  EXPECT_TRUE(o.unbounded);
  EXPECT_EQ(o.switches, (std::array<bool, 5>{true, true, true, true, false}));
  // Only the tier with the native retail pass configures the region scanner's collector;
  // the others never touch it.
  using Mode = std::optional<std::uint32_t>;
  EXPECT_EQ(pass.scanner.region_scanner().retail_mode(), retail ? Mode(15u) : std::nullopt);

  ASSERT_TRUE(pass.run(Image(20, 20), flags::multiple, false).has_value());
  EXPECT_FALSE(pass.script.options.unbounded);
  EXPECT_EQ(pass.scanner.region_scanner().retail_mode(), retail ? Mode(1u) : std::nullopt);
}

TEST(RetailPass, GrayInputReadAsColourByTheRetailCollector) {
  if constexpr (!quorvel::tier::native_retail_pass) {
    // No retail collector: every layout is scanned where it is, a gray one as gray.
    Pass pass;
    Image gray(4, 3, 1, 0, 6);
    ASSERT_TRUE(pass.run(gray).has_value());
    EXPECT_EQ(pass.script.view_data, gray.bytes.data());
    EXPECT_EQ(pass.script.view_stride, 6u);
    EXPECT_FALSE(pass.script.view_equal_colour);
    EXPECT_EQ(pass.script.detect_data, gray.bytes.data());
    Image rgb(3, 3, 3, 0);
    ASSERT_TRUE(pass.run(rgb).has_value());
    EXPECT_EQ(pass.script.view_data, rgb.bytes.data());
    EXPECT_EQ(pass.script.view_channels, 3u);
    EXPECT_FALSE(pass.script.view_equal_colour);
    return;
  }
  // Gray with a padded stride: read where it is, each byte as the colour pixel of three such
  // bytes; the stripe detector reads it as gray (it sees the same values there).
  {
    Pass pass;
    Image gray(4, 3, 1, 0, 6);
    ASSERT_TRUE(pass.run(gray, flags::multiple, true).has_value());
    EXPECT_EQ(pass.script.detect_data, gray.bytes.data());
    EXPECT_EQ(pass.script.detect_channels, 1u);
    EXPECT_EQ(pass.script.view_data, gray.bytes.data());
    EXPECT_EQ(pass.script.view_channels, 1u);
    EXPECT_EQ(pass.script.view_stride, 6u);
    EXPECT_TRUE(pass.script.view_equal_colour);
  }
  // Colour inputs, packed or padded, with three channels or four, and any input without
  // retail: scanned in place, as they are.
  {
    Pass pass;
    Image rgb(3, 3, 3, 0);
    ASSERT_TRUE(pass.run(rgb, flags::multiple, true).has_value());
    EXPECT_EQ(pass.script.view_data, rgb.bytes.data());
    EXPECT_EQ(pass.script.view_channels, 3u);
    EXPECT_FALSE(pass.script.view_equal_colour);
    Image rgba(5, 4, 4, 9);
    ASSERT_TRUE(pass.run(rgba, flags::multiple, true).has_value());
    EXPECT_EQ(pass.script.view_data, rgba.bytes.data());
    Image padded(5, 4, 4, 9, 24);
    ASSERT_TRUE(pass.run(padded, flags::multiple, true).has_value());
    EXPECT_EQ(pass.script.view_data, padded.bytes.data());
    EXPECT_EQ(pass.script.view_stride, 24u);
    EXPECT_EQ(pass.script.detect_data, padded.bytes.data());
    Image gray(5, 4);
    ASSERT_TRUE(pass.run(gray, flags::multiple, false).has_value());
    EXPECT_EQ(pass.script.view_data, gray.bytes.data());
    EXPECT_EQ(pass.script.view_channels, 1u);
    EXPECT_FALSE(pass.script.view_equal_colour);
  }
}

// The retail pass runs the stripe detector on a gray input rather than on its colour copy:
// the detector must see the same image in both, so the same proposals, counts and trace, on
// bars at several angles over a gray ramp with noise (levels that the colour weights would
// round differently were the sum not exact).
TEST(RetailPass, StripeDetectorSeesAGrayInputAsItsColourCopy) {
  namespace native = quorvel::native;
  std::vector<Image> grays;
  grays.push_back(quorvel::test::zint_ean13());
  {
    Image bars(500, 320);
    std::uint64_t state = 12345;
    for (std::size_t y = 0; y < 320; ++y)
      for (std::size_t x = 0; x < 500; ++x) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        bars.bytes[y * 500 + x] = static_cast<std::uint8_t>((x / 3 + y / 5 + (state >> 59)) % 256);
      }
    quorvel::test::draw_bars(bars, 40, 260, 30, 150, quorvel::test::symbol_widths(), 20, 230);
    for (std::size_t y = 170; y < 300; ++y)
      for (std::size_t x = 200; x < 480; ++x)
        if (((x + y / 2) / 4) % 2 == 0) bars.bytes[y * 500 + x] = 40;
    grays.push_back(std::move(bars));
  }
  for (const Image& gray : grays) {
    const std::size_t w = gray.ref.width, h = gray.ref.height;
    Image colour(w, h, 3);
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) colour.set(x, y, gray.bytes[y * gray.ref.stride + x]);
    auto view = [](const Image& i) {
      return *native::sampling::ImageView::create(i.bytes.data(), i.bytes.size(), i.ref.width, i.ref.height,
                                                  i.ref.channels, i.ref.stride);
    };
    const auto a = native::stripes::detect(view(gray));
    const auto b = native::stripes::detect(view(colour));
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE(b.has_value());
    EXPECT_FALSE(a->proposals.empty());
    ASSERT_EQ(a->proposals.size(), b->proposals.size());
    for (std::size_t i = 0; i < a->proposals.size(); ++i) {
      EXPECT_EQ(a->proposals[i].score, b->proposals[i].score) << i;
      for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(a->proposals[i].quad.corners[k].x, b->proposals[i].quad.corners[k].x) << i;
        EXPECT_EQ(a->proposals[i].quad.corners[k].y, b->proposals[i].quad.corners[k].y) << i;
      }
    }
    EXPECT_EQ(a->omitted, b->omitted);
    EXPECT_EQ(a->trace, b->trace);
    EXPECT_EQ(a->work_limited, b->work_limited);
  }
}

TEST(RetailPass, RetailCollectorReads) {
  if constexpr (!quorvel::tier::native_retail_pass) {
    // No collector is asked: whatever it would answer never reaches the result, and the
    // frame is unfinished only behind a recovery stage.
    Pass pass;
    pass.script.retail_json = R"({"barcodes":[{"format":"EAN8","text":"12345670"}],"unfinished":true})";
    auto result = pass.run(Image(30, 30));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->retail.empty());
    EXPECT_EQ(result->scan.frame.unfinished, quorvel::tier::has_recovery_stage);
    EXPECT_EQ(result->recovery.has_value(), quorvel::tier::has_recovery_stage);
    return;
  }
  Pass pass;
  pass.script.retail_json =
      R"({"barcodes":[{"format":"EAN8","text":"12345670","polygon":[[1,2],[3,4],[5,6],[7,8]],)"
      R"("support":4},{"format":"UPCE","text":"01234565"}],"unfinished":false,"counters":{}})";
  auto result = pass.run(Image(30, 30), flags::multiple, true);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->retail.size(), 2u);
  EXPECT_EQ(result->retail[0]["text"], "12345670");
  EXPECT_EQ(result->retail[1]["format"], "UPCE");
  // Every pass ends with its frame unfinished: the recovery stage never searches it all.
  EXPECT_TRUE(result->scan.frame.unfinished);
  ASSERT_TRUE(result->recovery.has_value());
  EXPECT_EQ((*result->recovery)["searchLimited"], true);

  pass.script.retail_json = R"({"barcodes":"none","unfinished":true})";
  result = pass.run(Image(30, 30), flags::multiple, true);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->retail.empty());
  EXPECT_TRUE(result->scan.frame.unfinished);

  pass.script.retail_json = R"({"barcodes":[)";
  EXPECT_EQ(pass.run(Image(30, 30), flags::multiple, true).error(), Error::OutputShape);
}

TEST(RetailPass, ErrorsOfTheRecognisersPassThrough) {
  Pass pass;
  auto seams = quorvel::test::seams_for(pass.script);
  seams.detect = [](const quorvel::native::sampling::ImageView&)
      -> std::expected<quorvel::native::stripes::Result, Error> {
    return std::unexpected(Error::Geometry);
  };
  pass.scanner.set_seams(seams);
  EXPECT_EQ(pass.run(Image(30, 30)).error(), Error::Geometry);

  seams = quorvel::test::seams_for(pass.script);
  seams.region_scan = [](const quorvel::native::sampling::ImageView&,
                         std::span<const quorvel::geom::Quad>,
                         const quorvel::native::region_scan::ScanOptions&)
      -> std::expected<quorvel::native::region_scan::ScanResult, Error> {
    return std::unexpected(Error::Path);
  };
  pass.scanner.set_seams(seams);
  EXPECT_EQ(pass.run(Image(30, 30)).error(), Error::Path);
  // The scanner stays usable.
  pass.scanner.set_seams(quorvel::test::seams_for(pass.script));
  EXPECT_TRUE(pass.run(Image(30, 30)).has_value());
}

TEST(RetailPass, SingleResultKeepsTheFirstLargestSupport) {
  Pass pass;
  pass.script.barcodes = {quorvel::test::frame_barcode("1000000000001", 5),
                          quorvel::test::frame_barcode("2000000000002", 9),
                          quorvel::test::frame_barcode("3000000000003", 9),
                          quorvel::test::frame_barcode("4000000000004", 3)};
  auto single = pass.run(Image(30, 30), 0);
  ASSERT_TRUE(single.has_value());
  ASSERT_EQ(single->scan.frame.barcodes.size(), 1u);
  EXPECT_EQ(single->scan.frame.barcodes[0].digits, quorvel::test::digits("2000000000002"));
  EXPECT_FALSE(single->multiple);

  auto all = pass.run(Image(30, 30), flags::multiple, false, {}, true);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->scan.frame.barcodes.size(), 4u);
  EXPECT_TRUE(all->multiple);

  quorvel::native::frame::Frame empty;
  quorvel::select_one(empty);
  EXPECT_TRUE(empty.barcodes.empty());
}

TEST(RetailPass, RealStandInsOnABlankImage) {
  Scanner scanner;
  Image image(640, 480);
  auto result = scanner.scan_with_coverage(image.ref, flags::detailed, {}, true,
                                           quorvel::tier::native_retail_pass);
  ASSERT_TRUE(result.has_value());
  const json report = json::parse(result->to_json(quorvel::tier::name, 0));
  EXPECT_EQ(report["searchWindows"][0]["polygon"],
            json::parse("[[0.0, 0.0], [639.0, 0.0], [639.0, 479.0], [0.0, 479.0]]"));
  // Nothing to read. A recovery stage never claims a complete search; without one the
  // region scanner's own word stands, and the discovery-gated line policy of the recovery
  // configuration (low's) skips the planned lines of a frame where discovery saw no bars,
  // leaving them pending.
  EXPECT_TRUE(report["scan"]["unfinished"].get<bool>());
  EXPECT_EQ(report.contains("recovery"), quorvel::tier::has_recovery_stage);
  if constexpr (!quorvel::tier::has_recovery_stage) {
    const json& work = report["scan"]["candidates"][0]["work"];
    EXPECT_GT(work["structural_retry_skipped"].get<std::uint64_t>(), 0u) << work.dump();
    EXPECT_GT(work["retry_paths_pending"].get<std::uint64_t>(), 0u) << work.dump();
  }
  EXPECT_EQ(result->flags, 0u);
  EXPECT_TRUE(result->detailed);
}

}  // namespace

}  // namespace retail_pass_test
