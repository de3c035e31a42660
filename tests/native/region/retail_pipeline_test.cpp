/*
 * Checks the retail collector, which gathers short-symbol reads per region and turns them into
 * barcodes and a JSON text. `coverage` selects or adds the current region, and `append`, `peaks`
 * and `recovery_profile` then work on that region, so it has to come first. `finish` samples
 * further lines beside EAN-8 reads and around unread regions, drops results that lie along known
 * barcodes, and writes the JSON. Most tests feed hand-made reads to isolate one rule; the later
 * ones render symbols and run the sampling and decoding battery or the whole region scanner.
 * Digits have 13 slots: 14 or 18 in the first marks EAN-8 or UPC-E, and the last eight hold the
 * number.
 */
#include "native-core/native.hpp"

#include "native-core/region/retail_pipeline.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zint.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "native-core/region/experiment.hpp"
#include "native-core/region/region_scan.hpp"
#include "native-core/image/scan.hpp"
#include "testkit/distort.hpp"
#include "tests/native/fixtures.hpp"
#include "tests/native/region/front_end_options.hpp"

namespace retail_pipeline_test {

namespace {

namespace native = ::QUORVEL_NATIVE_NS;
namespace experiment = native::experiment;
namespace rp = native::retail_pipeline;
namespace rs = native::multi_profile::retail_short;
namespace mp = native::multi_profile;
namespace tk = quorvel::testkit;
using native::Point;
using native::Quad;

// Corners run from (x0, y0) along the top edge and round to (x0, y1). The arguments are neither
// sorted nor checked, so negative and reversed values pass through as given.
Quad rect(double x0, double y0, double x1, double y1) {
  return Quad{{Point{x0, y0}, Point{x1, y0}, Point{x1, y1}, Point{x0, y1}}};
}

// A read as the decoder would hand it over, with start and end in profile samples. The default
// last digit 0 is not the check digit of 9638507, which is 4; `append` stores it all the same, as
// it does not verify the number.
rs::ShortRead ean8_read(double start, double end, std::uint8_t last = 0) {
  rs::ShortRead r;
  r.digits = {9, 6, 3, 8, 5, 0, 7, last};
  r.start = start;
  r.end = end;
  r.kind = 4;
  r.error = 0.05f;
  r.margin = 0.2f;
  return r;
}

// Capped stays at its default here; a test that needs a cut-off set raises the flag on the result.
rs::ShortReads set_of(std::vector<rs::ShortRead> reads, std::vector<mp::Interval> blocked = {},
                      std::uint64_t digit_calls = 0) {
  rs::ShortReads s;
  s.reads = std::move(reads);
  s.blocked = std::move(blocked);
  s.digit_calls = digit_calls;
  return s;
}

// The collector's finish with its anchor lines sampled by a battery of the test's own, as the
// region scanner hands its battery.
std::string finish(rp::Collector& c, const native::sampling::ImageView& view) {
  // The battery is local to this call and the callback captures it by reference, so the callback
  // must not be kept beyond `finish`. A new battery also keeps samples of the scanned lines out of
  // the anchor lines.
  experiment::Experiment battery;
  return c.finish(view, [&](const Quad& quad, std::uint64_t axis, double position) {
    return battery.diagnostic_profile(view, quad, axis, true, position);
  });
}

rp::Collector configured(std::uint32_t mode) {
  rp::Collector c;
  c.configure(mode);
  return c;
}

// The text is compared byte for byte, so it fixes the order of the keys as well as their presence
// with zero values.
constexpr const char* empty_json =
    R"({"barcodes":[],"paths":0,"digitCalls":0,"observations":0,"checks":0,"pixels":0,)"
    R"("unfinished":false,"peakRequests":0,"peakUnique":0,"peakCached":0,"recoveryBoxes":0,)"
    R"("recoveryPaths":0,"recoverySamples":0,"protectionSkips":0,"protectionRejects":0,)"
    R"("recoveryProfileCalls":0,"grayCalls":0})";

TEST(RetailCollector, EmptyScanWritesEveryKey) {
  const tk::Image blank = tk::Image::blank(64, 64);
  rp::Collector c = configured(15);
  EXPECT_EQ(finish(c, native_test::view_of(blank)), empty_json);
  // Everything counted comes back to zero with the next reset.
  c.coverage(rect(0, 0, 10, 10));
  // Leaves one path, three digit calls, one region and one observation behind, so the reset has
  // something to clear in each of these.
  c.append(set_of({ean8_read(1, 30)}, {}, 3), 0, 64, 0.5, 0.0, 1.0);
  c.reset();
  EXPECT_EQ(finish(c, native_test::view_of(blank)), empty_json);
}

// Modes 1 and 3 keep no regions, so the peak, gray and local passes have nothing to work on.
// `append` still counts its path and digit calls, because those counters describe work already
// done by the decoder.
TEST(RetailCollector, ModesWithoutShortSymbolsOnlyCount) {
  const tk::Image blank = tk::Image::blank(64, 64);
  const std::vector<float> profile(100, 0.0f);
  const mp::Reads none;
  for (const std::uint32_t mode : {1u, 3u}) {
    rp::Collector c = configured(mode);
    c.coverage(rect(0, 0, 10, 10));
    EXPECT_TRUE(c.regions.empty());
    c.peaks(profile, profile.size(), none, 0, 0.5, 0.0, 1.0);
    c.recovery_profile(profile, profile.size(), none, 0, 0.5, 0.0, 1.0);
    native::local_signal::Scratch scratch;
    c.local(scratch, none, 0, 100, 0.5, 0.0, 1.0);
    auto capped = set_of({ean8_read(1, 30)}, {}, 7);
    // A capped set means the decoder stopped early. That must reach the unfinished flag even in a
    // mode that discards the reads.
    capped.capped = true;
    c.append(std::move(capped), 0, 100, 0.5, 0.0, 1.0);
    EXPECT_EQ(c.paths, 1u);
    EXPECT_EQ(c.digit_calls, 7u);
    EXPECT_TRUE(c.unfinished);
    EXPECT_EQ(c.peak_requests, 0u);
    EXPECT_EQ(c.recovery_profile_calls, 0u);
    EXPECT_EQ(c.observation_count(), 0u);
  }
  // The gray recovery reads EAN-8 only.
  for (const auto& [mode, calls] : {std::pair{5u, 1u}, std::pair{9u, 0u}}) {
    // Modes combine bits: 5 is 1 + 4 and includes EAN-8, while 9 is 1 + 8 and has UPC-E as its one
    // short format.
    rp::Collector c = configured(mode);
    c.coverage(rect(0, 0, 10, 10));
    c.recovery_profile(profile, profile.size(), none, 0, 0.5, 0.0, 1.0);
    EXPECT_EQ(c.recovery_profile_calls, calls) << mode;
  }
}

TEST(RetailCollector, CoverageFindsEqualQuadsOnly) {
  rp::Collector c = configured(15);
  const Quad a = rect(10, 20, 110, 60);
  Quad b = a;
  // The smallest possible step of a double, to show that quads are matched exactly and not within
  // a tolerance.
  b.corners[2].y = std::nextafter(b.corners[2].y, 100.0);
  c.coverage(a);
  c.coverage(b);
  EXPECT_EQ(c.current, 1u);
  // Returning to a known quad moves the current index back to 0 and adds nothing.
  c.coverage(a);
  EXPECT_EQ(c.current, 0u);
  EXPECT_EQ(c.regions.size(), 2u);
  // The digit call and peak counts are kept in vectors parallel to the regions, so they must grow
  // together.
  EXPECT_EQ(c.region_digit_calls.size(), 2u);
  EXPECT_EQ(c.region_peaks.size(), 2u);
  Quad nan = a;
  nan.corners[0].x = std::numeric_limits<double>::quiet_NaN();
  // NaN is unequal to itself, so the second call finds no match either and the two calls raise the
  // count from 2 to 4.
  c.coverage(nan);
  c.coverage(nan);
  EXPECT_EQ(c.regions.size(), 4u);

  // Digit calls go to the current region.
  c.coverage(b);
  // An empty set still carries digit calls. They go to region 1, made current just above, and to
  // the total.
  c.append(set_of({}, {}, 4), 0, 64, 0.5, 0.0, 1.0);
  EXPECT_EQ(c.region_digit_calls[1], 4u);
  EXPECT_EQ(c.digit_calls, 4u);
}

TEST(RetailCollector, AppendMapsAndDeduplicates) {
  rp::Collector c = configured(15);
  c.coverage(rect(0, 0, 100, 40));
  // start 0, end n: a profile position p maps to p + 0.5.
  c.append(set_of({ean8_read(0, 10)}, {{20, 30}}), 1, 64, 0.25, 0.0, 64.0);
  ASSERT_EQ(c.regions[0].observations.size(), 2u);
  const experiment::Observation& o = c.regions[0].observations[0];
  EXPECT_EQ(o.axis, 1u);
  EXPECT_EQ(o.offset, 0.25);
  EXPECT_EQ(o.start, 0.5);
  EXPECT_EQ(o.end, 10.5);
  EXPECT_EQ(o.error, 0.05f);
  EXPECT_EQ(o.margin, 0.2f);
  // The marker 14 comes first, four zeros fill the gap, and the eight digits of the read sit at
  // the end.
  const experiment::Digits digits{14, 0, 0, 0, 0, 9, 6, 3, 8, 5, 0, 7, 0};
  EXPECT_EQ(o.digits, digits);
  EXPECT_FALSE(o.secondary);
  EXPECT_FALSE(o.conflict);
  const experiment::Observation& b = c.regions[0].observations[1];
  EXPECT_TRUE(b.conflict);
  EXPECT_EQ(b.start, 20.5);
  EXPECT_EQ(b.end, 30.5);
  // A blocked interval has no number to report. It is kept as a conflict with default digits, so
  // its place on the line is not lost.
  EXPECT_EQ(b.digits, experiment::Digits{});

  // Each row is one further read against the stored one from 0 to 10, with the number of
  // observations it should add.
  struct Case {
    const char* what;
    double offset;
    double start, end;
    std::uint8_t last;
    std::size_t added;
  };
  const Case cases[] = {
      {"same read again", 0.25, 0, 10, 0, 0},
      {"overlap above 90 %", 0.25, 0.5, 10, 0, 0},
      {"overlap of exactly 90 %", 0.25, 1, 10, 0, 1},
      {"offset 1e-8 apart", 0.25 + 1e-8, 0, 10, 0, 1},
      {"other digits", 0.25, 0, 10, 3, 1},
  };
  for (const Case& k : cases) {
    // A copy for each case, so that a read added by one row cannot act as a duplicate for the
    // next.
    rp::Collector d = c;
    const std::size_t before = d.regions[0].observations.size();
    // From 0.5 to 10 the reads share 9.5 of 10 samples, which is 95 % and a duplicate. From 1 to
    // 10 they share 9, exactly 90 %, and the read is kept: the comparison is strict.
    d.append(set_of({ean8_read(k.start, k.end, k.last)}), 1, 64, k.offset, 0.0, 64.0);
    EXPECT_EQ(d.regions[0].observations.size() - before, k.added) << k.what;
  }
  // Blocked intervals are never deduplicated; the other axis is another line.
  c.append(set_of({ean8_read(0, 10)}, {{20, 30}}), 0, 64, 0.25, 0.0, 64.0);
  c.append(set_of({}, {{20, 30}}), 1, 64, 0.25, 0.0, 64.0);
  // Two observations from the start, two more for the read and interval on axis 0, and one for the
  // repeated interval on axis 1.
  EXPECT_EQ(c.regions[0].observations.size(), 5u);
  EXPECT_EQ(c.paths, 3u);
}

TEST(RetailCollector, RegionHoldsAtMost512Observations) {
  rp::Collector c = configured(15);
  c.coverage(rect(0, 0, 100, 40));
  std::vector<rs::ShortRead> reads;
  // Reads of 8 samples begin 10 apart, so none overlap and deduplication cannot hide the limit.
  // The last ends at 5128, inside the 8192 samples of the profile.
  for (int i = 0; i < 513; ++i) reads.push_back(ean8_read(i * 10.0, i * 10.0 + 8.0));
  c.append(set_of(reads, {{0, 5}}), 0, 8192, 0.5, 0.0, 1.0);
  EXPECT_EQ(c.regions[0].observations.size(), 512u);
  EXPECT_TRUE(c.unfinished);
  // Reads are stored before blocked intervals. The 512 places are gone by then, so no conflict may
  // appear.
  for (const auto& o : c.regions[0].observations) EXPECT_FALSE(o.conflict);

  // A full region refuses blocked intervals too; another region still takes reads.
  rp::Collector d = configured(15);
  d.coverage(rect(0, 0, 100, 40));
  // Exactly 512 reads fill the region without losing one, so the unfinished flag must stay down
  // until something is refused.
  reads.pop_back();
  d.append(set_of(reads), 0, 8192, 0.5, 0.0, 1.0);
  EXPECT_FALSE(d.unfinished);
  d.append(set_of({}, {{0, 5}}), 0, 8192, 0.6, 0.0, 1.0);
  EXPECT_TRUE(d.unfinished);
  d.coverage(rect(200, 0, 300, 40));
  d.append(set_of({}, {{0, 5}}), 0, 8192, 0.6, 0.0, 1.0);
  EXPECT_EQ(d.regions[1].observations.size(), 1u);
}

// Peak passes are limited per region to 6, or to 32 with the extended setting. Calls beyond that
// are ignored without marking the result unfinished.
TEST(RetailCollector, PeakPassesPerRegion) {
  const std::vector<float> profile(128, 0.0f);
  const mp::Reads none;
  for (const auto& [extended, cap] : {std::pair{false, 6u}, std::pair{true, 32u}}) {
    rp::Collector c = configured(15);
    c.extended_peaks = extended;
    // Without a region there is no count to charge the pass to, so the call does nothing.
    c.peaks(profile, profile.size(), none, 0, 0.5, -0.15, 1.15);
    EXPECT_EQ(c.peak_requests, 0u) << "no region yet";
    c.coverage(rect(0, 0, 100, 40));
    // Forty calls exceed both limits. The profile is the same each time, yet each accepted pass
    // counts as unique and none as cached.
    for (int i = 0; i < 40; ++i) c.peaks(profile, profile.size(), none, 0, 0.5, -0.15, 1.15);
    EXPECT_EQ(c.peak_requests, cap);
    EXPECT_EQ(c.peak_unique, cap);
    EXPECT_EQ(c.peak_cached, 0u);
    EXPECT_EQ(c.region_peaks[0], cap);
    EXPECT_EQ(c.paths, cap);
    EXPECT_FALSE(c.unfinished);
    EXPECT_EQ(c.peak_bytes.size(), 128u);
    // The byte scale is inverted: a profile value of 0 is light and becomes 255.
    EXPECT_EQ(c.peak_bytes[0], 255);
    c.coverage(rect(200, 0, 300, 40));
    c.peaks(profile, profile.size(), none, 0, 0.5, -0.15, 1.15);
    // A new region starts with its own allowance, so the total goes to 7 or 33 although the first
    // region is used up.
    EXPECT_EQ(c.peak_requests, cap + 1);
  }
  rp::Collector off = configured(15);
  // Mode 15 leaves the passes on, so the switch has to be cleared after configuring.
  off.peak_passes = false;
  off.coverage(rect(0, 0, 100, 40));
  off.peaks(profile, profile.size(), none, 0, 0.5, -0.15, 1.15);
  EXPECT_EQ(off.peak_requests, 0u);
}

TEST(RetailCollector, GrayBudget) {
  const std::vector<float> profile(128, 0.0f);
  const mp::Reads none;
  rp::Collector c = configured(5);
  c.coverage(rect(0, 0, 100, 40));
  c.recovery_profile(profile, profile.size(), none, 0, 0.5, -0.15, 1.15);
  EXPECT_EQ(c.recovery_profile_calls, 1u);
  EXPECT_FALSE(c.unfinished);
  // The counter is set by hand to the full budget. The next call must then add neither a path nor
  // a recovery call, and unlike a spent peak allowance it marks the result unfinished.
  c.gray_calls = 64;
  c.recovery_profile(profile, profile.size(), none, 0, 0.5, -0.15, 1.15);
  EXPECT_EQ(c.recovery_profile_calls, 1u);
  EXPECT_EQ(c.paths, 1u);
  EXPECT_TRUE(c.unfinished);
}

// The byte is (1 - v) times 255, rounded and held within 0 to 255, so -1 ends at 255 and 2 at 0.
// NaN has a fixed result as well, because converting it to an integer directly would be undefined.
TEST(RetailCollector, ByteProfile) {
  EXPECT_EQ(rp::profile_byte(0.0f), 255);
  EXPECT_EQ(rp::profile_byte(1.0f), 0);
  EXPECT_EQ(rp::profile_byte(0.5f), 128);  // 127.5 rounds away from zero
  EXPECT_EQ(rp::profile_byte(-1.0f), 255);
  EXPECT_EQ(rp::profile_byte(2.0f), 0);
  EXPECT_EQ(rp::profile_byte(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(PeakScratch, RunsAtExtrema) {
  rp::peak_scratch::Scratch s;
  EXPECT_TRUE(s.runs_of({}).empty());

  // A flat profile has no extremum to split at. It becomes one light run over the full length,
  // from 0 to 50.
  const std::vector<std::uint8_t> constant(50, 200);
  auto runs = s.runs_of(constant);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_FALSE(runs[0].dark);
  EXPECT_EQ(runs[0].start, 0.0);
  EXPECT_EQ(runs[0].end, 50.0);

  // A step down of 8 grey levels: a light run, then a dark one from halfway up the step.
  std::vector<std::uint8_t> step(50, 200);
  for (std::size_t i = 20; i < 50; ++i) step[i] = 192;
  runs = s.runs_of(step);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_FALSE(runs[0].dark);
  EXPECT_TRUE(runs[1].dark);
  // The level changes between samples 19 and 20, and the edge is placed midway at 19.5. Both
  // neighbouring runs share that value.
  EXPECT_EQ(runs[0].end, 19.5);
  EXPECT_EQ(runs[1].start, 19.5);
  EXPECT_EQ(runs[1].end, 50.0);

  // A step of 7 is below the hysteresis.
  for (std::size_t i = 20; i < 50; ++i) step[i] = 193;
  // 200 - 193 = 7 stays under the required 8, so the step is treated as noise and the single light
  // run goes on to the end.
  runs = s.runs_of(step);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].end, 50.0);

  // Dark first, bars of 3 and spaces of 2 samples; the edges sit between the samples.
  std::vector<std::uint8_t> bars;
  // Five pairs of 3 dark and 2 light samples make 25 samples and ten runs.
  for (int k = 0; k < 5; ++k) {
    bars.insert(bars.end(), 3, 20);
    bars.insert(bars.end(), 2, 230);
  }
  runs = s.runs_of(bars);
  ASSERT_EQ(runs.size(), 10u);
  EXPECT_TRUE(runs[0].dark);
  // The last dark sample is 2 and the first light one is 3, so the edge is 2.5; the next ones
  // follow after 2 and 3 samples, at 4.5 and 7.5.
  EXPECT_EQ(runs[0].end, 2.5);
  EXPECT_EQ(runs[1].end, 4.5);
  EXPECT_EQ(runs[2].end, 7.5);
  EXPECT_EQ(runs.back().end, 25.0);
  // Runs leave no gap and alternate in colour. A decoder that measures bars and spaces in turn
  // depends on both.
  for (std::size_t i = 1; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].start, runs[i - 1].end);
    EXPECT_NE(runs[i].dark, runs[i - 1].dark);
  }
}

// A segment is protected when it lies on a known barcode, runs along it and has about the same
// module width. Each negative case below breaks one of these conditions or the minimum length.
TEST(RetailCollector, ProtectedSegment) {
  // A known barcode 190 px wide: 2 px modules.
  const std::vector<Quad> known{rect(100, 100, 290, 160)};
  const double len = 190.0 * 67.0 / 95.0;  // an EAN-8 of the same module
  // The length is 134 px, so the segment runs from x = 128 to 262, centred on the barcode and well
  // inside its ends.
  const Point p{195 - len / 2, 130}, q{195 + len / 2, 130};
  EXPECT_TRUE(rp::Collector::protected_segment(known, p, q, 67));
  EXPECT_TRUE(rp::Collector::protected_segment(known, q, p, 67)) << "either direction";
  // Read as 67 modules, the full 190 px give modules of about 2.84 px against the barcode's 2 px,
  // which is too far apart.
  EXPECT_FALSE(rp::Collector::protected_segment(known, {100, 130}, {290, 130}, 67)) << "95/67";
  EXPECT_FALSE(rp::Collector::protected_segment({}, p, q, 67));
  // Shorter than 8 px, even with a matching module.
  const std::vector<Quad> tiny{rect(100, 100, 110, 160)};
  // 7 px over 67 modules and 10 px over 95 are both about 0.1 px a module, so length is what
  // rejects this one.
  EXPECT_FALSE(rp::Collector::protected_segment(tiny, {101, 130}, {108, 130}, 67));
  // At right angles to the barcode.
  const std::vector<Quad> tall{rect(100, 100, 290, 400)};
  // The segment ends at y = 264 and the box reaches 400, so it is fully inside and just the
  // direction is wrong.
  EXPECT_FALSE(rp::Collector::protected_segment(tall, {195, 130}, {195, 130 + len}, 67));
  // Off the barcode.
  EXPECT_FALSE(rp::Collector::protected_segment(known, {p.x, 300}, {q.x, 300}, 67));
  const Point nan{std::numeric_limits<double>::quiet_NaN(), 130};
  EXPECT_FALSE(rp::Collector::protected_segment(known, nan, q, 67));

  // The detection's middle line: the midpoints of its left and right edges; 51 modules for
  // a UPC-E.
  rp::Collector c = configured(15);
  c.known_barcodes = known;
  experiment::Detection ean8, upce;
  // Its middle line is y = 130 from `p` to `q`, the very segment shown above to be protected.
  ean8.polygon = rect(p.x, 120, q.x, 140);
  ean8.digits[0] = 14;
  upce = ean8;
  upce.digits[0] = 18;
  std::vector<experiment::Detection> list{ean8, upce};
  // Filters the list in place. With 51 modules the same 134 px give about 2.6 px a module, which
  // does not match 2 px, so the UPC-E stays.
  rp::retain_unprotected(list, c);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].digits[0], 18);
}

// Four unread regions with digit calls 5, 9, 9 and 2 on a white image: boxes around the
// second, the third and the first, in that order, each on ten rows and ten columns.
TEST(RetailFinish, BoxOrder) {
  const tk::Image white = tk::Image::blank(400, 300);
  // Boxes go by falling digit calls, equal counts keep region order, and there are at most three:
  // 9, 9 and 5 are taken and the region with 2 is left out.
  rp::Collector c = configured(15);
  // Not axis-aligned, so that each box is a region of its own.
  const auto skewed = [](double x0, double y0, double x1, double y1) {
    // Each side of the given rectangle is touched by one corner, so the bounding box is exactly
    // (x0, y0, x1, y1) although the quad itself differs from it.
    return Quad{{Point{x0 + 5, y0}, Point{x1, y0 + 2}, Point{x1 - 3, y1}, Point{x0, y1 - 1}}};
  };
  const Quad quads[] = {skewed(10, 10, 90, 60), skewed(110, 10, 190, 60), skewed(210, 10, 290, 60),
                        skewed(10, 110, 90, 160)};
  const std::uint64_t calls[] = {5, 9, 9, 2};
  for (int i = 0; i < 4; ++i) {
    // Coverage goes before the append, so that the digit calls count for this quad. They are the
    // trace of a region where decoding was tried without a read.
    c.coverage(quads[i]);
    c.append(set_of({}, {}, calls[i]), 0, 64, 0.5, 0, 1);
  }
  const std::string json = finish(c, native_test::view_of(white));
  const auto j = nlohmann::json::parse(json);
  EXPECT_EQ(j["recoveryBoxes"], 3);
  // Four scanned regions plus three boxes; the boxes are appended in the order they were tried,
  // which the next checks rely on.
  ASSERT_EQ(c.regions.size(), 7u);
  EXPECT_EQ(c.regions[4].quad, rect(110, 10, 190, 60));
  EXPECT_EQ(c.regions[5].quad, rect(210, 10, 290, 60));
  EXPECT_EQ(c.regions[6].quad, rect(10, 10, 90, 60));
  // Ten rows of 80 px boxes sample x = 0 ... 102 (103 samples), ten columns y = 2 ... 68.
  EXPECT_EQ(j["recoveryPaths"], 60);
  // Lines sampled for the box may use peak passes, but the region's count is put back afterwards.
  EXPECT_EQ(c.region_peaks[4], 0u) << "restored";
  EXPECT_TRUE(j["barcodes"].empty());
  EXPECT_FALSE(j["unfinished"]);
}

// Boxes are left out when narrower than 8 px, when an earlier box covers the same space, or when
// the region has no digit calls.
TEST(RetailFinish, BoxesSkipped) {
  const tk::Image white = tk::Image::blank(400, 300);
  struct Case {
    const char* what;
    std::vector<Quad> quads;
    std::uint64_t boxes;
  };
  const Case cases[] = {
      {"7 px wide", {rect(10, 10, 17, 60)}, 0},
      {"8 px wide", {rect(10, 10, 18, 80)}, 1},
      {"the same space", {rect(10, 10, 90, 60), rect(12, 12, 88, 58)}, 1},
      {"no digit calls", {}, 0},
  };
  for (const Case& k : cases) {
    rp::Collector c = configured(15);
    for (const Quad& q : k.quads) {
      c.coverage(q);
      c.append(set_of({}, {}, 1), 0, 64, 0.5, 0, 1);
    }
    // The row without quads still gets a region, but no append, so its digit calls stay at 0.
    if (k.quads.empty()) c.coverage(rect(10, 10, 90, 60));
    const auto j = nlohmann::json::parse(finish(c, native_test::view_of(white)));
    EXPECT_EQ(j["recoveryBoxes"], k.boxes) << k.what;
  }
  // A box at the border: the rows start at column 0.
  rp::Collector c = configured(15);
  // The left edge at -20 is cut to 0. The clipped box therefore differs from the region's quad and
  // is added as a second region, even though the quad was upright.
  c.coverage(rect(-20, 10, 100, 90));
  c.append(set_of({}, {}, 1), 0, 64, 0.5, 0, 1);
  finish(c, native_test::view_of(white));
  ASSERT_EQ(c.regions.size(), 2u);
  EXPECT_EQ(c.regions[1].quad, rect(0, 10, 100, 90));
}

// A symbol drawn into the image and a region around it.
struct Scene {
  tk::Image image;
  Quad quad;
};

// Seven digits make an EAN-8, with the check digit 4 added on encoding. The quad is the renderer's
// own outline, so no detection error enters the tests.
Scene ean8_scene(const char* data = "9638507", int scale = 3) {
  tk::RenderOptions o;
  o.symbology = BARCODE_EANX;
  o.data = data;
  o.scale = scale;
  o.height = 30;
  auto img = tk::render(o);
  EXPECT_TRUE(img);
  return {*img, native_test::quad_of(img->quad)};
}

// UPC-E observations are no anchors; an EAN-8 one gives eight lines beside it.
TEST(RetailFinish, OnlyEan8GivesAnchors) {
  const Scene s = ean8_scene();
  const auto view = native_test::view_of(s.image);
  for (const std::uint32_t kind : {4u, 8u}) {
    rp::Collector c = configured(15);
    c.coverage(s.quad);
    // The read covers the whole line, from sample 0 to 511. Its set has no digit calls, so no box
    // is tried and the paths counted below come from the anchor alone.
    auto r = ean8_read(0, 511);
    r.kind = kind;
    c.append(set_of({r}), 0, 512, 0.5, -0.15, 1.15);
    const auto j = nlohmann::json::parse(finish(c, view));
    EXPECT_EQ(j["recoveryBoxes"], 0);
    // With digits and interval the same in both rounds, the difference between 8 and 0 lines comes
    // from the kind.
    EXPECT_EQ(j["recoveryPaths"], kind == 4 ? 8 : 0) << kind;
  }
}

// Lines of a rendered EAN-8 through the scanner's own sampling and decoder battery.
void scan_lines(experiment::Experiment& e, rp::Collector& collector, const tk::Image& image,
                const Quad& quad) {
  const auto view = native_test::view_of(image);
  const auto t = native::scan::transform(quad);
  ASSERT_TRUE(t);
  // Selects the region before the first line, so that the reads of the five lines are gathered
  // under this quad.
  collector.coverage(quad);
  experiment::Candidate cand;
  cand.quad = quad;
  // Five lines near the middle give the same symbol several independent reads. Each runs from
  // -0.15 to 1.15 of the width, so the light margins on both sides are sampled too.
  for (const double offset : {0.3, 0.4, 0.5, 0.6, 0.7}) {
    const auto r = e.sample_segment(view, *t, 0, 512, false, offset, -0.15, 1.15, cand.work);
    ASSERT_TRUE(r && *r);
    // The samples are not passed on: `sample_segment` leaves them in the battery and this call
    // decodes them. The two must therefore stay paired, line by line, on the same battery.
    e.collect_policy(collector, 0, cand.work, cand, false, false, offset, -0.15, 1.15);
  }
}

TEST(RetailFinish, RenderedEan8) {
  const Scene s = ean8_scene();
  experiment::Experiment e;
  rp::Collector collector = configured(15);
  scan_lines(e, collector, s.image, s.quad);
  EXPECT_GT(collector.paths, 0u);
  const std::string json = finish(collector, native_test::view_of(s.image));
  const auto j = nlohmann::json::parse(json);
  ASSERT_EQ(j["barcodes"].size(), 1u) << json;
  const auto& b = j["barcodes"][0];
  EXPECT_EQ(b["format"], "EAN8");
  EXPECT_EQ(b["text"], "96385074");
  // At least two lines must agree; a single read would be too weak to report.
  EXPECT_GE(b["support"].get<int>(), 2);
  ASSERT_EQ(b["polygon"].size(), 4u);
  EXPECT_EQ(b["polygon"][0].size(), 2u);
  EXPECT_EQ(j["protectionRejects"], 0);

  // The same symbol lying along the middle of a barcode the main scan has read: removed.
  const Quad& q = s.quad;
  // Scaling the width by 95/67 gives the known barcode the same module width as the EAN-8. Centred
  // on the same point, it meets the conditions for protection.
  const double w = (q.corners[1].x - q.corners[0].x) * 95.0 / 67.0;
  const double mid = (q.corners[0].x + q.corners[1].x) / 2.0;
  experiment::Experiment again;
  rp::Collector again_collector = configured(15);
  scan_lines(again, again_collector, s.image, s.quad);
  // Known barcodes must be in place before `finish`, which compares its detections with them. The
  // extra 5 px above and below keep the symbol's middle line inside.
  again_collector.known_barcodes.push_back(
      rect(mid - w / 2, q.corners[0].y - 5, mid + w / 2, q.corners[2].y + 5));
  const auto k = nlohmann::json::parse(finish(again_collector, native_test::view_of(s.image)));
  EXPECT_TRUE(k["barcodes"].empty());
  EXPECT_EQ(k["protectionRejects"], 1);
}

// Fixes the exact text for both formats: the marker digit selects the format name, the last eight
// digits form the text, and coordinates are written as floating-point numbers even when whole.
TEST(RetailFinish, JsonText) {
  rp::Collector c = configured(15);
  experiment::Detection ean8;
  ean8.polygon = rect(10, 20, 110, 60);
  ean8.digits = {14, 0, 0, 0, 0, 9, 6, 3, 8, 5, 0, 7, 4};
  ean8.support = 3;
  experiment::Detection upce = ean8;
  upce.digits = {18, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 5};
  // Not a sensible shape, but very large and very small coordinates that show how exponents are
  // written, as in 1e16 and 1e-5.
  upce.polygon = rect(0.5, 1e16, 1e-5, 0);
  upce.support = 2;
  experiment::WorkCounters work;
  // Two counters come from the finishing work and not from the collector: association checks
  // appear as "checks" and continuity samples as "pixels".
  work.association_checks = 7;
  work.continuity_samples = 900;
  c.paths = 4;
  EXPECT_EQ(rp::retail_json(c, std::vector{ean8, upce}, work),
            R"({"barcodes":[{"format":"EAN8","text":"96385074","polygon":[[10.0, 20.0], [110.0, 20.0], )"
            R"([110.0, 60.0], [10.0, 60.0]],"support":3},{"format":"UPCE","text":"01234565","polygon":)"
            R"([[0.5, 1e16], [1e-5, 1e16], [1e-5, 0.0], [0.5, 0.0]],"support":2}],"paths":4,)"
            R"("digitCalls":0,"observations":0,"checks":7,"pixels":900,"unfinished":false,)"
            R"("peakRequests":0,"peakUnique":0,"peakCached":0,"recoveryBoxes":0,"recoveryPaths":0,)"
            R"("recoverySamples":0,"protectionSkips":0,"protectionRejects":0,"recoveryProfileCalls":0,)"
            R"("grayCalls":0})");
  // The collector's own flag is still false here, so a truncated association must be enough to
  // report the result as unfinished.
  work.association_truncated = 1;
  EXPECT_NE(rp::retail_json(c, {}, work).find(R"("unfinished":true)"), std::string::npos);
}

}  // namespace

namespace {

namespace region_scan = native::region_scan;

using front_end_options_fixture::front_end_options;

// Takes both short formats through the full path of configuring, scanning and finishing. One
// scanner serves both cases, so a symbol kept from the first would fail the format check of the
// second.
TEST(RetailFinish, RegionScanOfRenderedShortSymbols) {
  struct Case {
    int symbology;
    const char* data;
    const char* format;
    const char* text;
  };
  const Case cases[] = {{BARCODE_EANX, "9638507", "EAN8", "96385074"},
                        {BARCODE_UPCE, "0123456", "UPCE", "01234565"}};
  region_scan::RegionScanner s;
  for (const Case& k : cases) {
    tk::RenderOptions o;
    o.symbology = k.symbology;
    o.data = k.data;
    o.scale = 3;
    const auto symbol = tk::render(o);
    ASSERT_TRUE(symbol);
    const tk::Image img = tk::place(*symbol, 420, 260, 70, 40);
    const double r = static_cast<double>(img.width - 1), b = static_cast<double>(img.height - 1);
    // Candidate 0 is the symbol's outline and candidate 1 the whole image. The mask 0b10 used
    // below selects the second.
    const std::vector<Quad> quads{native_test::quad_of(img.quad), Quad{{Point{0, 0}, Point{r, 0}, Point{r, b}, Point{0, b}}}};
    ASSERT_TRUE(s.retail_configure(15));
    const auto view = native_test::view_of(img);
    const auto result = s.scan(view, quads, front_end_options(0b10));
    ASSERT_TRUE(result);
    const auto json = s.retail_finish(view, *result);
    ASSERT_TRUE(json);
    const auto j = nlohmann::json::parse(*json);
    ASSERT_FALSE(j["barcodes"].empty()) << *json;
    // More than one detection is accepted, as long as each has the right format and text and is
    // supported by two lines.
    for (const auto& bc : j["barcodes"]) {
      EXPECT_EQ(bc["format"], k.format) << *json;
      EXPECT_EQ(bc["text"], k.text) << *json;
      EXPECT_GE(bc["support"].get<int>(), 2);
    }
    // 17 is the number of top-level keys in the empty result, so a scan with barcodes neither adds
    // nor drops one.
    EXPECT_EQ(j.size(), 17u);
  }
  // Without short symbols there is no retail JSON.
  ASSERT_TRUE(s.retail_configure(1));
  const tk::Image blank = tk::Image::blank(64, 64);
  const auto result = s.scan(native_test::view_of(blank), {}, front_end_options(0));
  ASSERT_TRUE(result);
  EXPECT_FALSE(s.retail_finish(native_test::view_of(blank), *result));
}

}  // namespace

namespace {

// A middle row of a rendered EAN-8 as a profile (dark high).
std::vector<float> ean8_row() {
  tk::RenderOptions o;
  o.symbology = BARCODE_EANX;
  o.data = "9638507";
  o.scale = 2;
  const auto img = tk::render(o);
  EXPECT_TRUE(img);
  std::vector<float> row;
  // An empty row makes the caller's minimum length check fail, which stops the test before
  // anything is decoded.
  if (!img) return row;
  for (std::size_t x = 0; x < img->width; ++x)
    row.push_back(1.0f - static_cast<float>(img->at(x, img->height / 2)) / 255.0f);
  return row;
}

// The gray recovery may add an EAN-8 where the line has no read yet, but must not compete with
// what is already known on that line. One unhindered run finds the read's interval, and line reads
// are then placed against it.
TEST(RetailCollector, GrayRecoveryStaysOffTheLineReads) {
  const std::vector<float> row = ean8_row();
  ASSERT_GE(row.size(), 64u);
  const double n = static_cast<double>(row.size());
  rp::Collector c = configured(5);
  c.coverage(rect(0, 0, 100, 40));
  // Start 0 and end n equal to the sample count keep positions in samples, moved by 0.5, so the
  // interval can be converted back below.
  c.recovery_profile(row, row.size(), mp::Reads{}, 0, 0.5, 0.0, n);
  ASSERT_EQ(c.regions[0].observations.size(), 1u);
  const experiment::Observation o = c.regions[0].observations[0];
  EXPECT_EQ(o.digits, (experiment::Digits{14, 0, 0, 0, 0, 9, 6, 3, 8, 5, 0, 7, 4}));
  // A recovered read is marked secondary and carries a fixed error of 0.12, which sets it apart
  // from ordinary line reads.
  EXPECT_TRUE(o.secondary);
  EXPECT_EQ(o.error, 0.12f);
  EXPECT_EQ(c.recovery_profile_calls, 1u);
  // The gray read's own interval in profile samples (start 0, end n maps p to p + 0.5).
  const double a = o.start - 0.5, b = o.end - 0.5;

  struct Case {
    const char* what;
    double start, end;
    std::size_t kept;
  };
  // Touching at an end point shares no length and keeps the gray read, while an overlap of a
  // single sample drops it.
  const Case cases[] = {{"touching its end", b, b + 20, 1},
                        {"touching its start", a - 20, a, 1},
                        {"overlapping", b - 1, b + 20, 0}};
  for (const Case& k : cases) {
    // Runs the cases once with a decoded read and once with a conflict interval, as both must
    // block the recovery in the same way.
    for (const bool conflict : {false, true}) {
      mp::Reads line;
      if (conflict)
        line.conflict_intervals.push_back({k.start, k.end});
      else
        line.reads.push_back(mp::Read{k.start, k.end, 0.0f, 0.0f, {}});
      // A new collector each time, so the count is 1 or 0 for this case alone and the gray budget
      // starts full.
      rp::Collector d = configured(5);
      d.coverage(rect(0, 0, 100, 40));
      d.recovery_profile(row, row.size(), line, 0, 0.5, 0.0, n);
      EXPECT_EQ(d.regions[0].observations.size(), k.kept) << k.what << conflict;
    }
  }
}

}  // namespace

}  // namespace retail_pipeline_test
