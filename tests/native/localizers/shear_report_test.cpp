// The front end's native retail pass receives the detector's proposals and the shear
// refinement of the first one: the detailed report lists them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "native-core/localizers/shear.hpp"
#include "tests/native/fixtures.hpp"
#include "testkit/scan.hpp"

namespace shear_report_test {

namespace {

using namespace native_test;

TEST(RetailLocalisation, DetailedReportListsRefinedCandidates) {
  int refinements = 0;
  for (const Retail& sym : retail_symbols) {
    SCOPED_TRACE(sym.name);
    tk::Image img = retail_canvas(sym, 3, 640, 480, 150, 140, 77);
    const auto view = view_of(img);
    auto detected = native::stripes::detect(view);
    ASSERT_TRUE(detected.has_value());
    ASSERT_FALSE(detected->proposals.empty());
    auto refined = native::shear::refine(view, detected->proposals.front().quad);

    // EAN-13 alone takes the native pass on the image itself.
    const tk::ScanOutcome out = tk::scan(img, 0x1u, QUORVEL_OPTION_DETAILED);
    ASSERT_EQ(out.status, 0) << out.json;
    const auto report = nlohmann::json::parse(out.json);
    const auto& proposals = report.at("localization").at("proposals");
    const std::size_t n = detected->proposals.size();
    ASSERT_EQ(proposals.size(), n + (refined ? 1 : 0));
    for (std::size_t i = 0; i < n; ++i)
      EXPECT_NEAR(proposals[i]["polygon"][2][0].get<double>(),
                  detected->proposals[i].quad.corners[2].x, 1e-6);
    if (refined) {
      ++refinements;
      const auto& last = proposals.back()["polygon"];
      for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(last[c][0].get<double>(), refined->quad.corners[c].x, 1e-6);
        EXPECT_NEAR(last[c][1].get<double>(), refined->quad.corners[c].y, 1e-6);
      }
    }
    EXPECT_EQ(report["localization"]["omitted"].get<std::uint64_t>(), detected->omitted + n - 1);
    EXPECT_EQ(report["searchWindows"][0]["candidateIndex"].get<std::size_t>(), proposals.size());
  }
}

}  // namespace

}  // namespace shear_report_test
