// Unread regions, the add-on policy, duplicate suppression and covered regions.
#include <gtest/gtest.h>

#include "scanner/policies.hpp"
#include "tests/scanner/doubles.hpp"

namespace policies_test {

namespace {

using nlohmann::json;
namespace formats = quorvel::formats;

json poly(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

json read(const char* format, const char* text, std::uint64_t support, json polygon) {
  return {
      {"format", format}, {"text", text}, {"support", support}, {"polygon", std::move(polygon)}};
}

TEST(UnreadRegions, UnclaimedProposals) {
  EXPECT_TRUE(formats::unread_regions(json::object(), {}).empty());

  const json report = {
      {"localization",
       {{"proposals",
         {{{"polygon", poly(0, 0, 1, 1)}}, {{"polygon", poly(2, 2, 3, 3)}}, json::object()}}}}};
  const std::vector<json> reads = {
      {{"candidate_indices", {1}}},
      {{"candidate_indices", {1.0, -1, "0", 7}}},  // floats, negatives and strings claim nothing
      {{"text", "no indices"}}};
  const std::vector<json> regions = formats::unread_regions(report, reads);
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(
      regions[0],
      json({{"format", "Unknown"}, {"polygon", poly(0, 0, 1, 1)}, {"support", 0}, {"text", ""}}));
  EXPECT_EQ(regions[1]["polygon"], nullptr);  // proposal 2 had no polygon
  EXPECT_EQ(regions[1].size(), 4u);
}

TEST(UnreadRegions, RecoveryAttemptsClaimOnlyTheirOwnProposals) {
  const json attempt_proposals = {{{"polygon", poly(5, 5, 9, 9)}}};
  const json report = {
      {"localization", {{"proposals", {{{"polygon", poly(0, 0, 1, 1)}}}}}},
      {"recovery",
       {{"attempts",
         {
             // claims its proposal 0: nothing unread
             {{"proposals", attempt_proposals}, {"reads", {{{"candidate_indices", {0}}}}}},
             // nothing read: its proposal is unread
             {{"proposals", attempt_proposals}, {"reads", json::array()}},
             // no reads array: contributes nothing
             {{"proposals", attempt_proposals}},
         }}}}};
  // The top-level read claims index 0 of the top-level list only.
  const std::vector<json> regions = formats::unread_regions(report, {{{"candidate_indices", {0}}}});
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0]["polygon"], poly(5, 5, 9, 9));
}

TEST(SupplementPolicy, DonorsShareAddOnsAtTheOverlapThreshold) {
  // The donor covers x 0..100; the reads are 100 wide and shifted, so 70 % or 60 % of each lies
  // within the donor.
  json donor = read("EAN13", "4006381333931", 5, poly(0, 0, 100, 50));
  donor["eanAddOn"] = "12";
  std::vector<json> barcodes = {donor, read("EAN13", "4006381333931", 3, poly(30, 0, 130, 50)),
                                read("EAN13", "4006381333931", 3, poly(40, 0, 140, 50)),
                                read("EAN13", "9780201379624", 3, poly(0, 0, 100, 50)),
                                read("UPCA", "4006381333931", 3, poly(0, 0, 100, 50))};
  std::vector<json> regions;
  formats::apply_supplement_policy(barcodes, regions, 1, true);
  ASSERT_EQ(barcodes.size(), 5u);
  EXPECT_EQ(barcodes[1]["eanAddOn"], "12");
  EXPECT_FALSE(barcodes[2].contains("eanAddOn"));
  EXPECT_FALSE(barcodes[3].contains("eanAddOn"));  // other text
  EXPECT_FALSE(barcodes[4].contains("eanAddOn"));  // other format
  EXPECT_TRUE(regions.empty());

  // Donors on one place that agree give their text; a donor elsewhere changes nothing.
  json far = donor;
  far["polygon"] = poly(0, 200, 100, 250);
  far["eanAddOn"] = "34";
  std::vector<json> agree = {donor, donor, far,
                             read("EAN13", "4006381333931", 1, poly(0, 0, 100, 50))};
  formats::apply_supplement_policy(agree, regions, 0, false);
  EXPECT_EQ(agree[3]["eanAddOn"], "12");
  EXPECT_EQ(agree[2]["eanAddOn"], "34");
  EXPECT_FALSE(agree[3].contains("eanAddOnAmbiguous"));

  // Donors on one place with different texts, or a read there whose add-on's lines
  // disagreed: no read of that place keeps or takes an add-on, and each is marked.
  json second = donor;
  second["eanAddOn"] = "34";
  json undecided = donor;
  undecided.erase("eanAddOn");
  undecided["eanAddOnAmbiguous"] = true;
  for (const json& other : {second, undecided}) {
    std::vector<json> two = {donor, other, read("EAN13", "4006381333931", 1, poly(0, 0, 100, 50))};
    formats::apply_supplement_policy(two, regions, 0, false);
    for (const json& b : two) {
      EXPECT_FALSE(b.contains("eanAddOn")) << b.dump();
      EXPECT_EQ(b.value("eanAddOnAmbiguous", false), true) << b.dump();
    }
  }
}

TEST(SupplementPolicy, RequiredAddOnsDropRetailReadsWithoutOne) {
  json with = read("EAN13", "4006381333931", 5, poly(0, 0, 100, 50));
  with["eanAddOn"] = "12345";
  const std::vector<json> input = {read("Code128", "ABC", 2, poly(0, 100, 50, 120)),
                                   read("EAN13", "9780201379624", 4, poly(200, 0, 300, 50)), with,
                                   read("UPCE", "01234565", 1, poly(0, 200, 30, 230))};
  for (bool detailed : {false, true}) {
    std::vector<json> barcodes = input;
    std::vector<json> regions;
    formats::apply_supplement_policy(barcodes, regions, 2, detailed);
    ASSERT_EQ(barcodes.size(), 2u);
    EXPECT_EQ(barcodes[0]["format"], "Code128");
    EXPECT_EQ(barcodes[1]["eanAddOn"], "12345");
    if (!detailed) {
      EXPECT_TRUE(regions.empty());
      continue;
    }
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0], json({{"format", "EAN13"},
                                {"polygon", poly(200, 0, 300, 50)},
                                {"support", 0},
                                {"text", ""}}));
    EXPECT_EQ(regions[1]["format"], "UPCE");
  }
}

TEST(Distinct, KeepsTheBestSupportedOfEachSymbol) {
  EXPECT_TRUE(formats::distinct({}).empty());
  const std::vector<json> one = {read("EAN13", "1", 0, poly(0, 0, 1, 1))};
  EXPECT_EQ(formats::distinct(one), one);

  const std::vector<json> pair = {read("EAN13", "4006381333931", 3, poly(0, 0, 100, 50)),
                                  read("EAN13", "4006381333931", 5, poly(0, 0, 100, 50))};
  const std::vector<json> kept = formats::distinct(pair);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]["support"], 5);

  // Any differing field keeps both, however much they overlap.
  const char* fields[] = {"eanAddOn", "structuredAppend", "readerInitialization"};
  for (const char* f : fields) {
    SCOPED_TRACE(f);
    std::vector<json> differing = pair;
    differing[0][f] = std::string(f) == "readerInitialization" ? json(true) : json("x");
    EXPECT_EQ(formats::distinct(differing).size(), 2u);
  }
  // readerInitialization false and missing are the same.
  std::vector<json> same = pair;
  same[0]["readerInitialization"] = false;
  EXPECT_EQ(formats::distinct(same).size(), 1u);
  // Far apart: two symbols with the same text.
  std::vector<json> apart = pair;
  apart[1]["polygon"] = poly(500, 0, 600, 50);
  const std::vector<json> both = formats::distinct(apart);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0]["support"], 5);  // support order, stable
}

TEST(DropCoveredRegions, OnlyRegionsMostlyInsideABarcode) {
  const std::vector<json> barcodes = {read("EAN13", "4006381333931", 5, poly(0, 0, 1000, 500))};
  std::vector<json> regions = {
      read("Unknown", "", 0, poly(10, 10, 20, 20)),     // wholly inside a much larger barcode
      read("Unknown", "", 0, poly(990, 10, 1010, 20)),  // half covered
      read("Unknown", "", 0, poly(2000, 0, 2010, 10)),  // outside
      json::object(),                                   // no polygon: area 0
  };
  formats::drop_covered_regions(regions, barcodes);
  ASSERT_EQ(regions.size(), 3u);
  EXPECT_EQ(regions[0]["polygon"], poly(990, 10, 1010, 20));
  EXPECT_EQ(regions[1]["polygon"], poly(2000, 0, 2010, 10));
}

}  // namespace

}  // namespace policies_test
