// The scanner report's fixed template and number forms.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "scanner/result.hpp"
#include "tests/scanner/doubles.hpp"

namespace result_json_test {

namespace {

using nlohmann::json;
using quorvel::Result;
using quorvel::geom::Point;
using quorvel::test::rect;

// The end of an empty detailed scan block: the very-high reconciliation ends with its
// identity-cache hits.
const std::string empty_scan_end =
    std::string(R"("optional_identity_deferred":0)") +
    (quorvel::native::config::identity_cache ? R"(,"source_cache_hits":0)" : "") +
    R"(},"barcodes":[],"candidates":[]}})";

Result empty_result(bool detailed, bool multiple) {
  Result r;
  // Corners are the outermost pixel positions, so 639 and 479 stand for a 640 by 480 image.
  r.full_frame = rect(0, 0, 639, 479);
  // Set to true so that the flag's way into the text is visible: every expected report built on
  // this result carries "unfinished":true.
  r.scan.frame.unfinished = true;
  r.detailed = detailed;
  r.multiple = multiple;
  return r;
}

TEST(ScannerReport, CompactEmptyReport) {
  const Result r = empty_result(false, false);
  // The comparison is on exact bytes, so key order and spacing count too. An elapsed time of 0.0
  // is written as a bare 0, and the compact form has no localization, searchWindows or diagnostics
  // blocks.
  EXPECT_EQ(r.to_json("medium", 0.0),
            R"({"schemaVersion":2,"mode":"medium","multiple":false,"elapsedMs":0,)"
            R"("localizationLimited":false,"scan":{"unfinished":true,"barcodes":[]}})");
}

TEST(ScannerReport, CompactBarcodesAndNumberForms) {
  Result r = empty_result(false, true);
  r.localization_limited = true;
  quorvel::native::frame::Barcode a = quorvel::test::frame_barcode("4006381333931", 7);
  // Each value forces another number form: a whole number keeps its ".0", 1e-5 and 1.5e16 go to
  // exponents without padding or a plus sign, and a negative and a zero are covered as well.
  a.polygon = {{Point{3.0, 0.5}, Point{1e-5, 12.25}, Point{1.5e16, -2.0}, Point{0.0, 100.0}}};
  a.candidate_indices = {1, 4};
  a.axis = 2;
  // Polygon and axis stay as the helper sets them, which is where the 10 to 110 by 10 to 60 box
  // and axis 1 in the expected text come from. The leading zero of the digits must survive, as
  // text is a string.
  quorvel::native::frame::Barcode b = quorvel::test::frame_barcode("0123456789012", 1);
  b.candidate_indices.clear();  // as a read of the recovery stage
  r.scan.frame.barcodes = {a, b};
  const std::string text = r.to_json("very-high", 12.5);
  // Elements inside polygons and index lists are separated by a comma and a space, but object
  // members and barcodes by a bare comma.
  EXPECT_EQ(text,
            R"({"schemaVersion":2,"mode":"very-high","multiple":true,"elapsedMs":12.5,)"
            R"("localizationLimited":true,"scan":{"unfinished":true,"barcodes":[)"
            R"({"text":"4006381333931","polygon":[[3.0, 0.5], [1e-5, 12.25], [1.5e16, -2.0], )"
            R"([0.0, 100.0]],"support":7,"axis":2,"candidate_indices":[1, 4]},)"
            R"({"text":"0123456789012","polygon":[[10.0, 10.0], [110.0, 10.0], [110.0, 60.0], )"
            R"([10.0, 60.0]],"support":1,"axis":1,"candidate_indices":[]}]}})");
  // Read back, coordinates are floating numbers and counts integers.
  const json tree = json::parse(text);
  // The first coordinate is 3.0; written as 3 it would parse as an integer and fail here.
  EXPECT_TRUE(tree["scan"]["barcodes"][0]["polygon"][0][0].is_number_float());
  EXPECT_TRUE(tree["scan"]["barcodes"][0]["support"].is_number_unsigned());
}

TEST(ScannerReport, DetailedReportWithoutProposals) {
  const Result r = empty_result(true, true);
  // With no proposals the full frame is the first window, so its candidateIndex is 0. The tail is
  // appended separately because its last counter depends on the build's identity cache setting.
  EXPECT_EQ(r.to_json("medium", 0.0),
            R"({"schemaVersion":2,"mode":"medium","multiple":true,"elapsedMs":0,)"
            R"("localizationLimited":false,"localization":{"proposals":[],"omitted":0,)"
            R"("workLimited":false},"searchWindows":[{"kind":"full_frame_search","polygon":)"
            R"([[0.0, 0.0], [639.0, 0.0], [639.0, 479.0], [0.0, 479.0]],"candidateIndex":0}],)"
            R"("scan":{"unfinished":true,"diagnostics":{"observationsIncluded":false,)"
            R"("observationCount":0},"reconciliation":{"comparisons":0,"merged":0,"ambiguous":0,)"
            R"("conflicting":0,"pending_observations":0,"truncated":false,"source_pairs":0,)"
            R"("source_matches":0,"source_pixels":0,"source_capped":0,)"
            R"("pending_coverage_checks":0,"pending_quarantined":0,)" +
                empty_scan_end);
}

TEST(ScannerReport, DetailedReportWithProposalsAndRecovery) {
  Result r = empty_result(true, false);
  // Two proposals push the full-frame window to candidateIndex 2. The score 3.0 is written as 3
  // while the coordinate 1.0 keeps its decimal, so scores follow the elapsed time's form and not
  // that of coordinates.
  r.proposals = {{rect(1, 2, 3, 4), 3.0}, {rect(0.5, 0, 8, 9), 0.75}};
  r.omitted = 5;
  // One flag feeds two places in the report, the top-level localizationLimited and workLimited
  // inside localization.
  r.localization_limited = true;
  // Keys are given out of order here; the json object sorts them, so the report shows attempts,
  // extraMs, searchLimited. The block sits between searchWindows and scan, and is absent when
  // recovery is unset, as in the test above.
  r.recovery = json{{"searchLimited", true}, {"extraMs", 0.25}, {"attempts", json::array()}};
  EXPECT_EQ(r.to_json("low", 1.0),
            R"({"schemaVersion":2,"mode":"low","multiple":false,"elapsedMs":1,)"
            R"("localizationLimited":true,"localization":{"proposals":[)"
            R"({"polygon":[[1.0, 2.0], [3.0, 2.0], [3.0, 4.0], [1.0, 4.0]],"score":3,"text":""},)"
            R"({"polygon":[[0.5, 0.0], [8.0, 0.0], [8.0, 9.0], [0.5, 9.0]],"score":0.75,"text":""}],)"
            R"("omitted":5,"workLimited":true},"searchWindows":[{"kind":"full_frame_search",)"
            R"("polygon":[[0.0, 0.0], [639.0, 0.0], [639.0, 479.0], [0.0, 479.0]],)"
            R"("candidateIndex":2}],"recovery":{"attempts":[],"extraMs":0.25,"searchLimited":true},)"
            R"("scan":{"unfinished":true,"diagnostics":{"observationsIncluded":false,)"
            R"("observationCount":0},"reconciliation":{"comparisons":0,"merged":0,"ambiguous":0,)"
            R"("conflicting":0,"pending_observations":0,"truncated":false,"source_pairs":0,)"
            R"("source_matches":0,"source_pixels":0,"source_capped":0,)"
            R"("pending_coverage_checks":0,"pending_quarantined":0,)" +
                empty_scan_end);
}

TEST(ScannerReport, FaultsOnUnknownTierOrBadElapsedTime) {
  const Result r = empty_result(false, false);
  EXPECT_THROW(r.to_json("ultra", 0.0), std::logic_error);
  // Tier names match exactly, case included.
  EXPECT_THROW(r.to_json("Medium", 0.0), std::logic_error);
  // NaN needs its own case: it compares false with everything, so a check for values below zero
  // alone would let it pass.
  EXPECT_THROW(r.to_json("medium", std::numeric_limits<double>::quiet_NaN()), std::logic_error);
  EXPECT_THROW(r.to_json("medium", -1.0), std::logic_error);
  EXPECT_THROW(r.to_json("medium", std::numeric_limits<double>::infinity()), std::logic_error);
  // Negative zero is not less than zero and counts as a valid time.
  EXPECT_NO_THROW(r.to_json("medium", -0.0));
  for (const char* mode : {"low", "medium", "high", "very-high"}) EXPECT_NO_THROW(r.to_json(mode, 0));
}

TEST(ScannerReport, NonFiniteValuesDoNotReadBack) {
  Result r = empty_result(false, false);
  quorvel::native::frame::Barcode b = quorvel::test::frame_barcode("4006381333931", 3);
  // Unlike a bad elapsed time, a non-finite coordinate does not throw. The text is still produced,
  // but one such corner makes the whole report invalid JSON.
  b.polygon.corners[2].x = std::numeric_limits<double>::quiet_NaN();
  r.scan.frame.barcodes = {b};
  // The false argument turns off parse exceptions, so a failure comes back as a discarded value
  // that can be tested.
  EXPECT_TRUE(json::parse(r.to_json("medium", 0.0), nullptr, false).is_discarded());

  // Has to be detailed: the compact form leaves proposals out, so an infinite score would never
  // reach the text.
  Result d = empty_result(true, false);
  d.proposals = {{rect(1, 2, 3, 4), std::numeric_limits<double>::infinity()}};
  EXPECT_TRUE(json::parse(d.to_json("medium", 0.0), nullptr, false).is_discarded());
}

}  // namespace

}  // namespace result_json_test
