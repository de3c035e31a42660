// The region JSON of hand-built frames, the work-counter table and the option bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "native-core/region/region_json.hpp"
#include "native-core/region/region_scan.hpp"
#include "tests/native/fixtures.hpp"

namespace region_json_test {

namespace {

using namespace native_test;
namespace experiment = native::experiment;
namespace frame = native::frame;
namespace region_json = native::region_json;
namespace region_scan = native::region_scan;
using native::sampling::Error;

// Every counter at 0, keys in report order.
const std::string zero_work =
    "{"
    R"("paths":0,"samples":0,"low_contrast":0,"run_windows":0,"quiet_pass":0,)"
    R"("guard_pass":0,"run_decoder_calls":0,"accepted_paths":0,"conflicts":0,)"
    R"("continuity_samples":0,"continuity_rejects":0,"capped_paths":0,)"
    R"("profile_boundary_pairs":0,"profile_digit_hypotheses":0,"truncated_paths":0,)"
    R"("retry_paths":0,"retry_paths_pending":0,"sampling_plan_capped":0,)"
    R"("discovery_paths":0,"scale_hint_used":0,"unresolved_probe_paths":0,)"
    R"("sparse_normalizations":0,"association_checks":0,"association_truncated":0,)"
    R"("continuity_capped_links":0,"retained_initial_detections":0,"cleanup_paths":0,)"
    R"("cleanup_examined":0,"cleanup_removed_runs":0,"cleanup_pixels":0,"interior_paths":0,)"
    R"("interior_values":0,"bias_paths":0,"bias_model_pass":0,"bias_guard_pass":0,)"
    R"("invalid_visual_seen":0,"invalid_veto_intervals":0,"invalid_veto_reads":0,)"
    R"("invalid_soft_conflicts":0,"invalid_veto_capped":0,"continuity_cache_hits":0,)"
    R"("extension_cache_hits":0,"extension_samples":0,"extension_claims":0,)"
    R"("extension_capped":0,"reuse_claims":0,"reuse_claims_rejected":0,"reuse_checks":0,)"
    R"("reuse_checks_capped":0,"reuse_paths_changed":0,"reuse_paths_removed":0,)"
    R"("reuse_paths_split":0,"reuse_short_pieces":0,"forward_blur_calls":0,)"
    R"("forward_blur_windows":0,"forward_blur_model_attempts":0,)"
    R"("forward_blur_accepted_windows":0,"forward_blur_conflicts":0,)"
    R"("redundant_decode_calls_avoided":0,"extrema_calls":0,"extrema_examined":0,)"
    R"("extrema_capped":0,"extrema_ambiguous":0,"extrema_decoder_calls":0,)"
    R"("selected_retry_limit":0)"
    "}";

// Holds the reconciliation member of a frame whose counters are all untouched, as a bare key and
// value without outer braces. The tests splice it between the diagnostics and the barcodes, so its
// key order and lack of spaces are part of the expected text.
const std::string empty_reconciliation =
    R"("reconciliation":{"comparisons":0,"merged":0,"ambiguous":0,"conflicting":0,)"
    R"("pending_observations":0,"truncated":false,"source_pairs":0,"source_matches":0,)"
    R"("source_pixels":0,"source_capped":0,"pending_coverage_checks":0,)"
    R"("pending_quarantined":0,"optional_identity_deferred":0})";

// Corners run from (x0, y0) along x first, then along y, and back to x0. The expected strings
// below depend on that order, as do the tests that spoil one corner by index: corner 2 is (x1,
// y1), corner 3 is (x0, y1).
Quad rect(double x0, double y0, double x1, double y1) {
  return {{Point{x0, y0}, Point{x1, y0}, Point{x1, y1}, Point{x0, y1}}};
}

// Reads exactly 13 characters without checking the length, so the text must have at least that
// many. Each character becomes its value, '7' giving 7.
experiment::Digits digits(const char* text) {
  experiment::Digits d{};
  for (std::size_t i = 0; i < 13; ++i) d[i] = static_cast<std::uint8_t>(text[i] - '0');
  return d;
}

// Sets only the index and the quad. The tests rely on the rest keeping its defaults: no error,
// counters at 0, and empty lists.
experiment::Candidate candidate(std::uint64_t index, const Quad& quad) {
  experiment::Candidate c;
  c.index = index;
  c.quad = quad;
  return c;
}

// Compares the whole string, so a change in key order or spacing, or a key added or dropped, fails
// here.
TEST(RegionJson, EmptyFrame) {
  EXPECT_EQ(region_json::frame_json(frame::Frame{}),
            R"({"unfinished":false,"diagnostics":{"observationsIncluded":false,)"
            R"("observationCount":0},)" +
                empty_reconciliation + R"(,"barcodes":[],"candidates":[]})");
}

TEST(RegionJson, FreshCandidate) {
  frame::Frame f;
  f.candidates.push_back(candidate(3, rect(1, 2, 30.5, 40)));
  // The two observations raise observationCount to 2, yet the candidate's own observations array
  // is still written empty, in line with observationsIncluded being false.
  f.candidates[0].observations.resize(2);
  EXPECT_EQ(region_json::frame_json(f),
            R"({"unfinished":false,"diagnostics":{"observationsIncluded":false,)"
            R"("observationCount":2},)" +
                empty_reconciliation +
                R"(,"barcodes":[],"candidates":[{"candidate_index":3,)"
                R"("coverage":[[1,2],[30.5,2],[30.5,40],[1,40]],"error":false,)"
                R"("error_detail":null,"unfinished":false,"ms":0,"work":)" +
                zero_work + R"(,"detections":[],"observations":[]}]})");
  // The counter object written alone must equal the one embedded in the candidate above.
  EXPECT_EQ(region_json::work(experiment::WorkCounters{}), zero_work);
}

TEST(RegionJson, CandidateOutcomes) {
  // The scan flags a quad that is no region as an error; the writer names the cause.
  experiment::Candidate nan = candidate(0, rect(0, 0, 10, 10));
  // Corner 2 is (10, 10). Losing only its y gives [10,null] in the coverage: the x survives, and
  // the array keeps four pairs.
  nan.quad.corners[2].y = NAN;
  // No scan runs in this test, so the flag is set by hand. The writer then looks at the quad to
  // choose the detail, and an error also makes the candidate unfinished.
  nan.error = true;
  const std::string nan_text = region_json::candidate_object(nan);
  EXPECT_NE(nan_text.find(R"("coverage":[[0,0],[10,0],[10,null],[0,10]],"error":true,)"
                          R"("error_detail":"invalid_geometry","unfinished":true,"ms":0,)"),
            std::string::npos)
      << nan_text;

  // All coordinates are finite and the shape has an area, but three corners lie on y = 0. No
  // projective mapping from a rectangle can produce that, so the quad counts as invalid geometry
  // just as the NaN one does.
  experiment::Candidate collinear =
      candidate(1, {{Point{0, 0}, Point{5, 0}, Point{10, 0}, Point{0, 10}}});
  collinear.error = true;
  EXPECT_NE(region_json::candidate_object(collinear).find(R"("error_detail":"invalid_geometry")"),
            std::string::npos);

  // The same error flag on a sound quad must give the other detail, which shows that the cause is
  // derived from the geometry and not stored with the flag.
  experiment::Candidate sampling = candidate(2, rect(0, 0, 10, 10));
  sampling.error = true;
  EXPECT_NE(region_json::candidate_object(sampling).find(
                R"("error":true,"error_detail":"sampling_error","unfinished":true,)"),
            std::string::npos);

  // A clean candidate is unfinished when one of its limits was reached.
  for (std::uint64_t experiment::WorkCounters::*limit :
       {&experiment::WorkCounters::capped_paths, &experiment::WorkCounters::truncated_paths,
        &experiment::WorkCounters::retry_paths_pending,
        &experiment::WorkCounters::sampling_plan_capped,
        &experiment::WorkCounters::association_truncated,
        &experiment::WorkCounters::invalid_veto_intervals}) {
    // A fresh candidate in each round leaves exactly one counter above 0, so each listed limit
    // must be enough by itself to mark the candidate unfinished.
    experiment::Candidate c = candidate(4, rect(0, 0, 10, 10));
    c.work.*limit = 1;
    EXPECT_NE(region_json::candidate_object(c).find(R"("error_detail":null,"unfinished":true,)"),
              std::string::npos);
  }
  // Counters that record no reached limit may be above 0 without making the candidate unfinished.
  // The two chosen here are the first and the last in report order, so they also pin both ends of
  // the object.
  experiment::Candidate counted = candidate(4, rect(0, 0, 10, 10));
  counted.work.paths = 6;
  counted.work.selected_retry_limit = 12;
  const std::string work = region_json::work(counted.work);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(work.rfind(R"({"paths":6,"samples":0,)", 0), 0u);
  EXPECT_TRUE(work.ends_with(R"(,"extrema_decoder_calls":0,"selected_retry_limit":12})"));
  EXPECT_NE(
      region_json::candidate_object(counted).find(R"("error_detail":null,"unfinished":false,)"),
      std::string::npos);
}

TEST(RegionJson, BarcodesDetectionsAndNumberForms) {
  frame::Frame f;
  f.candidates.push_back(candidate(0, rect(0.00001, 3, 200, 80)));
  f.candidates.push_back(candidate(1, rect(500, 500, 600, 600)));
  f.candidates.push_back(candidate(2, rect(-0.5, 1e-7, 210, 90)));
  experiment::Detection d;
  // 2.5e16 is large enough to show that polygons switch to exponent form at the upper end too, as
  // 1e-5 does at the lower.
  d.polygon = rect(0.00001, 3, 2.5e16, 80);
  d.support = 4;
  d.axis = 1;
  d.digits = digits("4006381333931");
  f.candidates[0].detections.push_back(d);
  frame::Barcode b;
  // The barcode names candidates 0 and 2 and has its own polygon, support and digits, different
  // from those of the detection in candidate 0. Values taken from the wrong record would therefore
  // show up in the text.
  b.candidate_indices = {0, 2};
  b.polygon = rect(0.00001, 3, 120.25, 80);
  b.support = 7;
  b.axis = 0;
  b.digits = digits("0036000291452");
  f.barcodes.push_back(b);
  f.comparisons = 5;
  f.merged = 1;
  f.truncated = true;
  f.unfinished = true;
  f.optional_identity_deferred = 2;

  const std::string text = region_json::frame_json(f);
  EXPECT_EQ(
      text.rfind(R"({"unfinished":true,"diagnostics":{"observationsIncluded":false,)"
                 R"("observationCount":0},"reconciliation":{"comparisons":5,"merged":1,)"
                 R"("ambiguous":0,"conflicting":0,"pending_observations":0,"truncated":true,)",
                 0),
      0u)
      << text;
  // One search string spans the end of the reconciliation, the whole barcode list and the start of
  // the candidates, so nothing may stand between them. The leading zeros of the barcode text must
  // survive.
  EXPECT_NE(text.find(R"("pending_quarantined":0,"optional_identity_deferred":2},"barcodes":[)"
                      R"({"text":"0036000291452","polygon":[[1e-5, 3.0], [120.25, 3.0], )"
                      R"([120.25, 80.0], [1e-5, 80.0]],"support":7,"axis":0,)"
                      R"("candidate_indices":[0, 2]}],"candidates":[{"candidate_index":0,)"
                      R"("coverage":[[0.00001,3],[200,3],[200,80],[0.00001,80]],)"),
            std::string::npos)
      << text;
  // Unlike a barcode, a detection carries no candidate_indices. The match runs on into candidate
  // 1, which proves that the list holds just this one entry.
  EXPECT_NE(text.find(R"("detections":[{"text":"4006381333931","polygon":[[1e-5, 3.0], )"
                      R"([2.5e16, 3.0], [2.5e16, 80.0], [1e-5, 80.0]],"support":4,"axis":1}],)"
                      R"("observations":[]},{"candidate_index":1,)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("coverage":[[-0.5,0.0000001],[210,0.0000001],[210,90],[-0.5,90]])"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with(R"("detections":[],"observations":[]}]})"));

  // Coverage numbers never use an exponent: 1e20 below is written out in 21 digits. Negative zero
  // keeps its sign, and an infinite value becomes null because JSON has no form for it.
  EXPECT_EQ(region_json::finite_json(0.00001), "0.00001");
  EXPECT_EQ(region_json::finite_json(3), "3");
  EXPECT_EQ(region_json::finite_json(-0.0), "-0");
  EXPECT_EQ(region_json::finite_json(INFINITY), "null");
  EXPECT_EQ(region_json::coverage_json(rect(3, 0.00001, 1e20, 12.5)),
            "[[3,0.00001],[100000000000000000000,0.00001],[100000000000000000000,12.5],"
            "[3,12.5]]");
  EXPECT_EQ(region_json::text(digits("0123456789012")), "0123456789012");
  EXPECT_EQ(region_json::barcode_objects(f.barcodes).size(), 1u);
  EXPECT_EQ(region_json::detection_objects(f.candidates[0].detections)[0],
            R"({"text":"4006381333931","polygon":[[1e-5, 3.0], [2.5e16, 3.0], [2.5e16, 80.0], )"
            R"([1e-5, 80.0]],"support":4,"axis":1})");
}

// A detection or barcode with a coordinate that is not finite is dropped whole, and the loss is
// reported by marking both the candidate and the frame unfinished.
TEST(RegionJson, PositionsThatWereNeverMeasuredAreLeftOut) {
  frame::Frame f;
  f.candidates.push_back(candidate(0, rect(0, 0, 100, 50)));
  experiment::Detection good;
  good.polygon = rect(10, 10, 90, 40);
  good.support = 3;
  experiment::Detection bad = good;
  bad.polygon.corners[1].x = NAN;
  // The broken entry comes first in both lists, so the writer must skip it and go on, without
  // leaving a stray comma before the good one.
  f.candidates[0].detections = {bad, good};
  frame::Barcode barcode;
  barcode.polygon = good.polygon;
  barcode.support = 3;
  frame::Barcode broken = barcode;
  broken.polygon.corners[3].y = INFINITY;
  f.barcodes = {broken, barcode};

  const std::string text = region_json::frame_json(f);
  // Nothing in this test sets the frame's unfinished flag, so the true value can come only from
  // what was left out.
  EXPECT_EQ(text.rfind(R"({"unfinished":true,)", 0), 0u);
  // No coordinate is written as null: the only null is the error detail.
  EXPECT_EQ(text.find("null"), text.find(R"("error_detail":null)") + 15);
  // The first null sits right after the 15 characters of the error_detail key with its quotes and
  // colon. This search resumes one character further on, so a hit would be a second null.
  EXPECT_EQ(text.find("null", text.find("null") + 1), std::string::npos);
  // The digits were never set, so the text is thirteen zeros.
  EXPECT_NE(text.find(R"("barcodes":[{"text":"0000000000000","polygon":[[10.0, 10.0],)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("error_detail":null,"unfinished":true,)"), std::string::npos);
  EXPECT_NE(text.find(R"("detections":[{"text":"0000000000000","polygon":[[10.0, 10.0],)"),
            std::string::npos);
  // Parsing throws on malformed text, which covers separators that the substring checks above
  // could miss.
  const auto parsed = nlohmann::json::parse(text);
  EXPECT_EQ(parsed["barcodes"].size(), 1u);
  EXPECT_EQ(parsed["candidates"][0]["detections"].size(), 1u);
}

#ifdef NDEBUG
TEST(RegionJson, TextThatIsNoDigitStaysAJsonString) {
  experiment::Digits d = digits("1234567890123");
  d[0] = 14;   // '>'
  d[1] = 242;  // '"'
  d[2] = 44;   // '\\'
  d[3] = 200;  // byte 248
  d[4] = 220;  // byte 12
  EXPECT_EQ(region_json::text(d), R"(>\u0022\u005c\u00f8\u000c67890123)");
}
#endif

// Pins two orders at once: where each counter lies in the record and where its key stands in the
// report. Moving a field or a table row without the other changes a position and fails with the
// key's name.
TEST(WorkCounters, RecordOrderAndReportOrderAreOneTable) {
  // Record position of each counter, in report order.
  constexpr std::size_t positions[] = {
      30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51,
      52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 1,  2,  3,  4,  5,  12, 18, 19, 20,
      21, 22, 23, 24, 25, 26, 27, 28, 29, 13, 14, 15, 16, 17, 11, 6,  7,  8,  9,  10, 0};
  // Stops the build when a counter is added to the table but not here, which also keeps the loop
  // from reading past the end of the positions.
  static_assert(std::size(positions) == experiment::work_keys.size());
  experiment::WorkCounters w;
  // Treats the record as a run of 64-bit values, so a difference of two pointers is a field's
  // position. For paths that is 30, which is 240 bytes from the start.
  const auto* base = reinterpret_cast<const std::uint64_t*>(&w);
  for (std::size_t i = 0; i < experiment::work_keys.size(); ++i) {
    const std::uint64_t* field = &(w.*experiment::work_keys[i].field);
    EXPECT_EQ(static_cast<std::size_t>(field - base), positions[i]) << experiment::work_keys[i].key;
  }
  EXPECT_EQ(experiment::work_keys.front().key, "paths");
  EXPECT_EQ(experiment::work_keys.back().key, "selected_retry_limit");
}

TEST(ScanOptions, BoundsAtTheirMaximumAndOneBeyond) {
  region_scan::ScanOptions top;
  top.path_limit = 4096;
  top.retry_limit = 65'536;
  top.check_budget = 2'000'000;
  top.sample_budget = 16'000'000;
  top.plan_limit = 4096;
  EXPECT_TRUE(region_scan::check(top).has_value());
  for (std::uint64_t region_scan::ScanOptions::*field :
       {&region_scan::ScanOptions::path_limit, &region_scan::ScanOptions::retry_limit,
        &region_scan::ScanOptions::check_budget, &region_scan::ScanOptions::sample_budget,
        &region_scan::ScanOptions::plan_limit}) {
    // Starts again from the permitted maximum each time, so only one field is out of bounds and
    // the refusal can be traced to it.
    region_scan::ScanOptions over = top;
    over.*field += 1;
    EXPECT_EQ(region_scan::check(over).error(), Error::Parameters);
    over.unbounded = true;  // lifts the budgets, not the bounds
    EXPECT_EQ(region_scan::check(over).error(), Error::Parameters);
  }
  // The plan limit has a lower bound as well: 0 is refused, although the same value is accepted
  // for the path limit in the default options.
  region_scan::ScanOptions none = top;
  none.plan_limit = 0;
  EXPECT_EQ(region_scan::check(none).error(), Error::Parameters);
  none = region_scan::ScanOptions{};
  EXPECT_TRUE(region_scan::check(none).has_value());  // path limit 0: no retries

  // The scan refuses before scanning anything.
  const std::uint8_t pixels[64] = {};
  auto view = native::sampling::ImageView::create(pixels, 64, 8, 8, 1, 8);
  region_scan::RegionScanner scanner;
  // One quad more than a scan accepts. The first 64 of the same list pass with the same options,
  // so the count alone causes the refusal.
  const std::vector<Quad> quads(65, rect(1, 1, 6, 6));
  EXPECT_TRUE(scanner.scan(*view, std::span(quads).first(64), top).has_value());
  EXPECT_EQ(scanner.scan(*view, quads, top).error(), Error::Parameters);
  // The scan must apply the same option bounds as the separate check, even for a single good
  // region.
  region_scan::ScanOptions over = top;
  over.sample_budget += 1;
  EXPECT_EQ(scanner.scan(*view, std::span(quads).first(1), over).error(), Error::Parameters);
}

// The middle quad has three corners on one line. It must not fail the whole call: it still takes
// its place as candidate 1, so that results match the input by index, and it is listed once more
// among the failed regions with its geometry marked invalid.
TEST(ScanResult, CandidatesInInputOrderAndFailedRegions) {
  const std::uint8_t pixels[64] = {};
  auto view = native::sampling::ImageView::create(pixels, 64, 8, 8, 1, 8);
  region_scan::RegionScanner scanner;
  region_scan::ScanOptions options;
  const std::vector<Quad> quads = {
      rect(1, 1, 6, 6), {{Point{0, 0}, Point{3, 0}, Point{6, 0}, Point{0, 6}}}, rect(0, 0, 7, 7)};
  auto result = scanner.scan(*view, quads, options);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->frame.candidates.size(), 3u);
  for (std::uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(result->frame.candidates[i].index, i);
    EXPECT_EQ(result->frame.candidates[i].quad, quads[i]);
  }
  ASSERT_EQ(result->failed.size(), 1u);
  EXPECT_EQ(result->failed[0].index, 1u);
  EXPECT_FALSE(result->failed[0].geometry_valid);
}

}  // namespace

}  // namespace region_json_test
