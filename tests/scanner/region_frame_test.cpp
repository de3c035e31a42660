// The native region scanner's frame JSON read back by the front end into its report.
#include <gtest/gtest.h>

#include "tests/scanner/doubles.hpp"

namespace region_frame_test {

namespace {

using nlohmann::json;
using quorvel::Error;
using quorvel::Scanner;
using quorvel::test::frame_barcode;
using quorvel::test::Image;
using quorvel::test::rect;
using quorvel::test::Script;
namespace flags = quorvel::scan_flags;
namespace native = quorvel::native;
namespace fmt = barcode_multiformat::format;

// A frame as reconciliation leaves it: two candidates that read one symbol, counters set.
native::region_scan::ScanResult reconciled(std::span<const quorvel::geom::Quad> regions) {
  // The caller's regions fix the size of the result: one candidate per region, all reading the
  // same digits, and a single merged barcode.
  native::region_scan::ScanResult r;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    native::experiment::Candidate c;
    c.index = i;
    c.quad = regions[i];
    c.work.paths = 14;
    c.work.samples = 14 * 512;
    // Three observations per candidate; with two regions the report has to add them up to an
    // observationCount of 6.
    c.observations.resize(3);
    native::experiment::Detection d;
    d.polygon = rect(10.5, 10.25, 110.75, 60.25);
    // Support differs by candidate, 3 for the first and 4 for the second, so the barcode's 4 below
    // is the larger of the two.
    d.support = 3 + i;
    d.axis = 0;
    d.digits = quorvel::test::digits("4006381333931");
    c.detections.push_back(d);
    r.frame.candidates.push_back(std::move(c));
  }
  native::frame::Barcode b = frame_barcode("4006381333931", 4, rect(10.5, 10.25, 110.75, 60.25));
  b.axis = 0;
  b.candidate_indices = {0};
  // Without the size check a lone region would list index 0 twice; two regions give [0,1].
  if (regions.size() > 1) b.candidate_indices.push_back(regions.size() - 1);
  r.frame.barcodes.push_back(b);
  r.frame.comparisons = 1;
  r.frame.merged = 1;
  return r;
}

TEST(RegionFrame, DetailedReportsReadTheFrameBack) {
  for (std::uint32_t formats : {fmt::ean13, fmt::ean13 | fmt::ean8}) {
    SCOPED_TRACE(formats);
    Script script;
    Scanner scanner;
    quorvel::Seams seams = quorvel::test::seams_for(script);
    // Replaces just the region scan; the other seams stay scripted. This has to come before
    // set_seams, which takes the seams by move.
    seams.region_scan = [](const native::sampling::ImageView&,
                           std::span<const quorvel::geom::Quad> regions,
                           const native::region_scan::ScanOptions&)
        -> std::expected<native::region_scan::ScanResult, Error> { return reconciled(regions); };
    scanner.set_seams(std::move(seams));
    // One proposal and the full-frame window make two regions, hence the two candidates expected
    // below.
    script.proposals.push_back({rect(5, 5, 120, 70), 0.5});
    Image image(160, 90);
    auto root = scanner.scan_formats_json_with_addons(image.ref, flags::multiple | flags::detailed,
                                                      formats, 0);
    ASSERT_TRUE(root.has_value()) << static_cast<int>(root.error());
    const json& scan = (*root)["scan"];
    ASSERT_TRUE(scan["barcodes"].is_array());
    // Fatal on purpose: indexing a const json array does no bounds check, so element 0 may be read
    // only once the size is known.
    ASSERT_EQ(scan["barcodes"].size(), 1u) << scan.dump();
    const json& b = scan["barcodes"][0];
    EXPECT_EQ(b["text"], "4006381333931");
    EXPECT_EQ(b["format"], "EAN13");
    EXPECT_EQ(b["polygon"],
              json::parse("[[10.5,10.25],[110.75,10.25],[110.75,60.25],[10.5,60.25]]"));
    EXPECT_TRUE(b["polygon"][0][0].is_number_float());
    EXPECT_EQ(b["candidate_indices"], json::parse("[0,1]"));
    ASSERT_EQ(scan["candidates"].size(), 2u);
    // Second candidate, first detection, third corner (110.75, 60.25), y coordinate. Quarter steps
    // are exact in binary, so plain equality holds.
    EXPECT_EQ(scan["candidates"][1]["detections"][0]["polygon"][2][1], 60.25);
    // Work is reported per candidate, 14 * 512 = 7168, and not summed over the two.
    EXPECT_EQ(scan["candidates"][0]["work"]["samples"], 14u * 512u);
    EXPECT_EQ(scan["diagnostics"]["observationCount"], 6u);
    EXPECT_EQ(scan["reconciliation"]["merged"], 1u);
  }
}

}  // namespace

}  // namespace region_frame_test
