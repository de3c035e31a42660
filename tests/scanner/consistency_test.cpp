// The final consistency rule on the merged reads: linear reads inside a decoded 2D symbol and
// outsupported different reads at one place leave the report; even conflicts stay and are
// reported. Unit cases on report objects, then scans through the C interface.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scanner/consistency.hpp"
#include "testkit/distort.hpp"
#include "testkit/render.hpp"
#include "testkit/scan.hpp"

#include "tests/linked_tier.hpp"

namespace consistency_test {

namespace {

using nlohmann::json;
namespace formats = quorvel::formats;
namespace tk = quorvel::testkit;

// Corners go round from (x0, y0): along x first, then along y, and back. The cases that need a
// slanted or shifted outline write their four points out instead.
json poly(double x0, double y0, double x1, double y1) {
  // Every inner pair starts with a number, so nlohmann builds an array of points; pairs that start
  // with a string, as in read below, become an object's members.
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// Builds the smallest report object the rules are given here. It has no fit error and no region
// list, so a case that needs such evidence adds it with with_error or by_regions, and a case
// without it shows what happens when that evidence is absent.
json read(const char* format, const char* text, std::uint64_t support, json polygon) {
  return {
      {"format", format}, {"text", text}, {"support", support}, {"polygon", std::move(polygon)}};
}

// A read of the retail pass, made by the scans of these localization regions.
json by_regions(json barcode, std::vector<unsigned> regions) {
  // Stored as a JSON array of region numbers. The rules compare these lists as sets: {1} lies
  // within {0, 1, 2} and speaks against the weaker read, while {1, 2} against {0, 1} has a region
  // of its own and does not.
  barcode["candidate_indices"] = std::move(regions);
  return barcode;
}

// A read of the multi-format reader, with its fit error.
json with_error(json barcode, double error) {
  // Can be wrapped around by_regions, which is how one case gives a pair fit errors and regions
  // that point at different reads.
  barcode["error"] = error;
  return barcode;
}

// Keeps the list's order, so comparing the result with an expected list checks both which reads
// survive and their sequence. The list is const here, so each object must already have a "text"
// member: nlohmann's const operator[] does not add a missing key.
std::vector<std::string> texts(const std::vector<json>& list) {
  std::vector<std::string> out;
  for (const json& b : list) out.push_back(b["text"].get<std::string>());
  return out;
}

// Many cases turn on numbers that agree in one half. An EAN-13 splits into its first digit and two
// groups of six: 0625034201058 is 0, 625034, 201058 and 3627844201058 is 3, 627844, 201058, so the
// right halves match. A UPC-A splits into 625034 and 201058 and compares with them directly. Short
// reads are matched against the same groups: the UPC-E 10909742 has 090974 between its first and
// last digit, the left half of 2090974368501, and the EAN-8 18648829 repeats the digits on both
// sides of the middle of 801864882982.
TEST(ReadConsistency, RulesOnReportObjects) {
  struct Case {
    const char* what;
    std::vector<json> reads;  // in support order
    // A text can stand here twice: in the case with two strips of 625034201058 both strips stay,
    // and only the different number between them goes.
    std::vector<std::string> kept;
    std::size_t dropped;
    // Counts pairs of surviving reads, not reads. With supports 30, 12 and 3 at one place, the
    // third read is dropped first and takes part in no conflict, which leaves the single pair AAA
    // and BBB.
    std::size_t conflicts;
  };
  // The limits show in neighbouring cases. Outweighing on support alone takes three times the
  // lines: 8 against 24 goes, 9 against 24 is a conflict. Sharing a place takes half of the
  // smaller area: x ranges 0 to 100 and 60 to 160 share 40 of 100, so those reads are apart. Long
  // retail reads that clash can go at half the lines or fewer, but only with further evidence,
  // such as regions, fit errors or lines enclosed by the other's: 4 against 9 passes (8 <= 9), 5
  // against 9 does not (10 > 9).
  const std::vector<Case> cases = {
      {"linear read inside a QR code",
       {read("QRCode", "hello", 3, poly(0, 0, 100, 100)),
        read("UPCE", "02840826", 2, poly(10, 40, 80, 60))},
       {"hello"},
       1,
       0},
      {"a linear read inside a 2D symbol goes whatever its support",
       {read("ITF", "3690", 40, poly(20, 20, 60, 30)),
        read("DataMatrix", "dm", 1, poly(0, 0, 100, 100))},
       {"dm"},
       1,
       0},
      {"a linear read only 40% inside stays",
       {read("QRCode", "hello", 3, poly(0, 0, 100, 100)),
        read("Code128", "C128", 9, poly(60, 0, 160, 20))},
       {"hello", "C128"},
       0,
       0},
      {"a third of the support is outweighed",
       {read("Code39", "CODE39", 24, poly(0, 0, 200, 40)),
        read("Code39", "CODE19", 8, poly(0, 5, 200, 35))},
       {"CODE39"},
       1,
       0},
      {"more than a third is a conflict",
       {read("Code39", "CODE39", 24, poly(0, 0, 200, 40)),
        read("Code39", "CODE19", 9, poly(0, 5, 200, 35))},
       {"CODE39", "CODE19"},
       0,
       1},
      {"other formats at one place conflict too",
       {read("EAN8", "97384878", 51, poly(20, 18, 154, 120)),
        read("UPCE", "02252292", 51, poly(20, 18, 154, 120))},
       {"97384878", "02252292"},
       0,
       1},
      {"less than half the smaller area is another place",
       {read("EAN13", "4006381333931", 30, poly(0, 0, 100, 50)),
        read("EAN13", "9780201379624", 2, poly(60, 0, 160, 50))},
       {"4006381333931", "9780201379624"},
       0,
       0},
      {"UPC-A and its EAN-13 spelling are one read",
       {read("EAN13", "0036000291452", 30, poly(0, 0, 100, 50)),
        read("UPCA", "036000291452", 2, poly(0, 0, 100, 50))},
       {"0036000291452", "036000291452"},
       0,
       0},
      {"three reads at one place",
       {read("Code128", "AAA", 30, poly(0, 0, 100, 50)),
        read("Code128", "BBB", 12, poly(0, 0, 100, 50)),
        read("Code128", "CCC", 3, poly(0, 0, 100, 50))},
       {"AAA", "BBB"},
       1,
       1},
      {"an ITF read of a UPC-A's bars, with less support",
       {read("UPCA", "036000291452", 7, poly(0, 0, 200, 100)),
        read("ITF", "3691885429", 2, poly(20, 30, 180, 70))},
       {"036000291452"},
       1,
       0},
      {"an unchecked read half inside a checked one of equal support",
       {read("Code128", "C128-7", 4, poly(0, 0, 200, 50)),
        read("Codabar", "1234", 4, poly(100, 0, 300, 50))},
       {"C128-7"},
       1,
       0},
      {"a Code 39 read inside an EAN-13 of less support stays, in conflict",
       {read("Code39", "CODE39", 9, poly(20, 10, 180, 40)),
        read("EAN13", "4006381333931", 4, poly(0, 0, 200, 50))},
       {"CODE39", "4006381333931"},
       0,
       1},
      {"an ITF 40% inside a Code 128 stays",
       {read("Code128", "C128-7", 9, poly(0, 0, 200, 50)),
        read("ITF", "123456", 3, poly(120, 0, 320, 50))},
       {"C128-7", "123456"},
       0,
       0},
      {"a checked read inside a checked one is not this rule",
       {read("Code128", "C128-7", 9, poly(0, 0, 200, 50)),
        read("Code93", "C93", 4, poly(20, 10, 180, 40))},
       {"C128-7", "C93"},
       0,
       1},
      {"a UPC-E read inside a read EAN-13 goes whatever its support",
       {read("UPCE", "17804419", 12, poly(10, 0, 110, 80)),
        read("EAN13", "9780441014989", 4, poly(0, 0, 200, 90))},
       {"9780441014989"},
       1,
       0},
      {"an EAN-8 read inside a read UPC-A goes",
       {read("UPCA", "036000291452", 7, poly(0, 0, 200, 100)),
        read("EAN8", "96385074", 3, poly(30, 10, 170, 90))},
       {"036000291452"},
       1,
       0},
      {"an EAN-8 printed beside an EAN-13 stays",
       {read("EAN13", "4006381333931", 30, poly(0, 0, 200, 90)),
        read("EAN8", "96385074", 20, poly(190, 0, 330, 90))},
       {"4006381333931", "96385074"},
       0,
       0},
      {"a UPC-E on a long read's bars beyond its band, spelling its left half, goes",
       {read("UPCE", "10909742", 21, poly(0, 60, 102, 90)),
        read("EAN13", "2090974368501", 6, poly(0, 0, 190, 40))},
       {"2090974368501"},
       1,
       0},
      {"an EAN-8 on a UPC-A's bars spelling the digits around its middle guard goes",
       {read("UPCA", "801864882982", 7, poly(0, 0, 380, 40)),
        read("EAN8", "18648829", 2, poly(56, 50, 324, 90))},
       {"801864882982"},
       1,
       0},
      {"a short read from a long read's guard crossing its band aslant goes",
       {read("EAN13", "4006381333931", 6, poly(0, 0, 190, 40)),
        read("UPCE", "04252614", 3, json{{0, 20}, {102, 20}, {102, 70}, {0, 70}})},
       {"4006381333931"},
       1,
       0},
      {"a UPC-E from a long read's guard misreading a digit of its left half goes",
       {read("EAN13", "5381724318486", 6, poly(0, 0, 190, 40)),
        read("UPCE", "13817275", 2, poly(0, 45, 102, 60))},
       {"5381724318486"},
       1,
       0},
      {"a UPC-E misreading a digit of the left half apart from the long read's guards stays",
       {read("EAN13", "5381724318486", 6, poly(0, 0, 190, 40)),
        read("UPCE", "13817275", 2, poly(40, 45, 142, 60))},
       {"5381724318486", "13817275"},
       0,
       0},
      {"a UPC-E printed under an EAN-13, level with its start, on bars of its own stays",
       {read("EAN13", "4006381333931", 6, poly(0, 0, 190, 40)),
        read("UPCE", "04252614", 3, poly(0, 60, 102, 100))},
       {"4006381333931", "04252614"},
       0,
       0},
      {"a UPC-E under an EAN-13 apart from its guards stays",
       {read("EAN13", "4006381333931", 6, poly(0, 0, 190, 40)),
        read("UPCE", "04252614", 3, json{{40, 20}, {142, 20}, {142, 70}, {40, 70}})},
       {"4006381333931", "04252614"},
       0,
       0},
      {"a UPC-E spelling the left half beyond the tallest bars stays",
       {read("UPCE", "10909742", 21, poly(0, 160, 102, 190)),
        read("EAN13", "2090974368501", 6, poly(0, 0, 190, 40))},
       {"10909742", "2090974368501"},
       0,
       0},
      {"a UPC-E spelling the left half past the long read's end stays",
       {read("UPCE", "10909742", 21, poly(150, 60, 252, 90)),
        read("EAN13", "2090974368501", 6, poly(0, 0, 190, 40))},
       {"10909742", "2090974368501"},
       0,
       0},
      {"a UPC-E inside an EAN-8 is not this rule",
       {read("EAN8", "96385074", 9, poly(0, 0, 140, 90)),
        read("UPCE", "01234565", 8, poly(10, 0, 120, 90))},
       {"96385074", "01234565"},
       0,
       1},
      {"two EAN-13 reads at one place sharing the right half: the weaker, read only by some of "
       "the other's regions, goes",
       {by_regions(read("EAN13", "0625034201058", 9, poly(0, 0, 200, 100)), {0, 1, 2}),
        by_regions(read("EAN13", "3627844201058", 4, poly(0, 5, 200, 95)), {1})},
       {"0625034201058"},
       1,
       0},
      {"a UPC-A and an EAN-13 sharing the left half, the EAN-13 stronger",
       {by_regions(read("EAN13", "3627844201058", 9, poly(0, 0, 200, 100)), {0, 1}),
        by_regions(read("UPCA", "627844201041", 4, poly(0, 5, 200, 95)), {0})},
       {"3627844201058"},
       1,
       0},
      {"at most half the support, read by the same regions: both stay, in conflict",
       {by_regions(read("EAN13", "3627844201058", 9, poly(0, 0, 200, 100)), {0, 1, 2}),
        by_regions(read("EAN13", "0625034201058", 4, poly(0, 5, 200, 100)), {0, 1, 2})},
       {"3627844201058", "0625034201058"},
       0,
       1},
      {"at most half the support, read by a region the other was not: both stay",
       {by_regions(read("EAN13", "3627844201058", 9, poly(0, 0, 200, 100)), {0, 1}),
        by_regions(read("EAN13", "0625034201058", 4, poly(0, 5, 200, 100)), {1, 2})},
       {"3627844201058", "0625034201058"},
       0,
       1},
      {"the regions point at the read with more lines: both stay",
       {by_regions(read("EAN13", "3627844201058", 9, poly(0, 0, 200, 100)), {1}),
        by_regions(read("EAN13", "0625034201058", 4, poly(0, 5, 200, 95)), {0, 1, 2})},
       {"3627844201058", "0625034201058"},
       0,
       1},
      {"at most half the support without fit errors or regions: both stay",
       {read("EAN13", "3627844201058", 9, poly(0, 0, 200, 100)),
        read("EAN13", "0625034201058", 4, poly(0, 5, 200, 100))},
       {"3627844201058", "0625034201058"},
       0,
       1},
      {"at most half the support and the larger fit error goes",
       {with_error(read("EAN13", "0625034201058", 9, poly(0, 0, 200, 100)), 0.05),
        with_error(read("EAN13", "3627844201058", 4, poly(0, 5, 200, 95)), 0.12)},
       {"0625034201058"},
       1,
       0},
      {"at most half the support but the smaller fit error: both stay",
       {with_error(read("EAN13", "3627844201058", 9, poly(0, 0, 200, 100)), 0.12),
        with_error(read("EAN13", "0625034201058", 4, poly(0, 5, 200, 95)), 0.05)},
       {"3627844201058", "0625034201058"},
       0,
       1},
      {"the fit errors point at the weaker read, its regions at the other: both stay",
       {with_error(by_regions(read("EAN13", "3627844201058", 9, poly(0, 0, 200, 100)), {1}), 0.05),
        with_error(by_regions(read("EAN13", "0625034201058", 4, poly(0, 5, 200, 95)), {0, 1}),
                   0.12)},
       {"3627844201058", "0625034201058"},
       0,
       1},
      {"at most half the support, its lines between the other's on both sides: it goes",
       {read("UPCA", "625034201058", 9, poly(0, 0, 200, 100)),
        read("EAN13", "3627844201058", 4, poly(0, 45, 200, 55))},
       {"625034201058"},
       1,
       0},
      {"between two strips of the other text, their lines together: it goes",
       {read("UPCA", "625034201058", 6, poly(0, 0, 200, 40)),
        read("UPCA", "625034201058", 5, poly(0, 60, 200, 100)),
        read("EAN13", "3627844201058", 5, poly(0, 45, 200, 55))},
       {"625034201058", "625034201058"},
       1,
       0},
      {"the fewer lines on both sides of the others': both stay, in conflict",
       {read("EAN13", "3627844201058", 9, poly(0, 45, 200, 55)),
        read("UPCA", "625034201058", 4, poly(0, 0, 200, 100))},
       {"3627844201058", "625034201058"},
       0,
       1},
      {"between the other's lines but with more than half their number: both stay",
       {read("UPCA", "625034201058", 9, poly(0, 0, 200, 100)),
        read("EAN13", "3627844201058", 5, poly(0, 45, 200, 55))},
       {"625034201058", "3627844201058"},
       0,
       1},
      {"at one place, differing in both halves, between the other's lines with at most half "
       "their number: it goes",
       {read("UPCA", "340117043355", 49, poly(0, 0, 200, 100)),
        read("UPCA", "340114073355", 21, poly(0, 30, 200, 70))},
       {"340117043355"},
       1,
       0},
      {"more than half the support is no clear evidence: both stay, in conflict",
       {by_regions(read("EAN13", "6306234201058", 4, poly(0, 0, 200, 100)), {0, 1, 2}),
        by_regions(read("UPCA", "625034201058", 3, poly(0, 0, 200, 100)), {1})},
       {"6306234201058", "625034201058"},
       0,
       1},
      {"strips of one symbol read at other heights share a half: the weaker goes",
       {by_regions(read("UPCA", "625034201058", 5, poly(75, 78, 455, 171)), {0, 1, 3, 4, 6}),
        by_regions(read("EAN13", "8304214201058", 2, poly(83, 215, 455, 228)), {3})},
       {"625034201058"},
       1,
       0},
      {"strips of one symbol without clear evidence conflict",
       {by_regions(read("UPCA", "625034201058", 3, poly(75, 78, 455, 171)), {0, 1, 3, 4, 6}),
        by_regions(read("EAN13", "8304214201058", 2, poly(83, 215, 455, 228)), {3})},
       {"625034201058", "8304214201058"},
       0,
       1},
      {"strips of one symbol, the glared half misread on three times the lines by the same "
       "regions: both stay",
       {by_regions(read("EAN13", "1674985562830", 78,
                        json{{45.6, 102.6}, {425.0, 80.5}, {436.1, 207.9}, {57.4, 238.3}}),
                   {0, 1, 2}),
        by_regions(read("EAN13", "2674915562830", 25,
                        json{{58.4, 245.6}, {436.9, 213.3}, {439.3, 241.2}, {60.8, 273.5}}),
                   {0, 1, 2})},
       {"1674985562830", "2674915562830"},
       0,
       1},
      {"two symbols printed one above the other sharing a half stay apart",
       {read("EAN13", "0625034201058", 9, poly(0, 0, 200, 140)),
        read("EAN13", "3627844201058", 2, poly(0, 160, 200, 300))},
       {"0625034201058", "3627844201058"},
       0,
       0},
      {"equal support: the larger fit error goes, wherever it stands",
       {json{{"format", "EAN13"},
             {"text", "3627844201058"},
             {"support", 6u},
             {"polygon", poly(0, 0, 200, 100)},
             {"error", 0.12}},
        json{{"format", "EAN13"},
             {"text", "0625034201058"},
             {"support", 6u},
             {"polygon", poly(0, 0, 200, 100)},
             {"error", 0.03}}},
       {"0625034201058"},
       1,
       0},
      {"equal support without fit errors stays a conflict",
       {read("EAN13", "0625034201058", 6, poly(0, 0, 200, 100)),
        read("EAN13", "3627844201058", 6, poly(0, 0, 200, 100))},
       {"0625034201058", "3627844201058"},
       0,
       1},
      {"two EAN-13 reads sharing a half at different places both stay",
       {read("EAN13", "0625034201058", 9, poly(0, 0, 200, 100)),
        read("EAN13", "3627844201058", 5, poly(300, 0, 500, 100))},
       {"0625034201058", "3627844201058"},
       0,
       0},
      {"two EAN-13 reads at one place sharing no half conflict",
       {read("EAN13", "0625034201058", 9, poly(0, 0, 200, 100)),
        read("EAN13", "4006381333931", 5, poly(0, 0, 200, 100))},
       {"0625034201058", "4006381333931"},
       0,
       1},
      {"two EAN-8 reads at one place sharing a half: the weaker goes",
       {by_regions(read("EAN8", "96385074", 9, poly(0, 0, 140, 90)), {0, 2}),
        by_regions(read("EAN8", "96381236", 4, poly(0, 0, 140, 90)), {2})},
       {"96385074"},
       1,
       0},
      {"zero supports never dominate",
       {read("Code93", "A1", 0, poly(0, 0, 100, 50)), read("Code93", "B2", 0, poly(0, 0, 100, 50))},
       {"A1", "B2"},
       0,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rule edits the list it is given, and the cases are const, so each one works on a copy;
    // the survivors are then read from that same copy.
    std::vector<json> list = c.reads;
    const formats::Consistency out = formats::consistent_reads(list);
    EXPECT_EQ(texts(list), c.kept);
    // In each case the kept and dropped reads add up to the input, so a read that vanished without
    // being recorded would show up as a mismatch between these checks.
    EXPECT_EQ(out.dropped.size(), c.dropped);
    EXPECT_EQ(out.conflicts.size(), c.conflicts);
  }

  // The duplicate merge folds strips of one symbol into the read it keeps, whose support is
  // its own lines only: the folded strips still count as lines of their text. The pair of the
  // table's "more than half their number" case, with a strip of two lines folded away.
  std::vector<json> list = {read("UPCA", "625034201058", 9, poly(0, 0, 200, 100)),
                            read("EAN13", "3627844201058", 5, poly(0, 45, 200, 55))};
  // With the folded strip, 625034201058 has 9 + 2 = 11 lines, and twice the other read's 5 is 10,
  // which is within it, so the other read goes. Without the strip 10 exceeds 9 and both would stay
  // in conflict, as in the table.
  const std::vector<json> folded = {read("UPCA", "625034201058", 2, poly(0, 98, 200, 102))};
  const formats::Consistency out = formats::consistent_reads(list, nullptr, folded);
  // The folded strip counts as evidence only: it does not come back into the list as a second read
  // of its text.
  EXPECT_EQ(texts(list), std::vector<std::string>{"625034201058"});
  EXPECT_EQ(out.dropped.size(), 1u);
  EXPECT_TRUE(out.conflicts.empty());
}

// Support and polygon are fixed, so cases built with this differ only in format, text and fit
// error, and an outcome cannot come from the number of lines or the place.
json from_reader(const char* format, const char* text, double error) {
  json b = read(format, text, 5, poly(0, 0, 200, 90));
  b["error"] = error;
  return b;
}

// The function under test removes EAN-13 and UPC-A reads of the multi-format reader that nothing
// backs up. A fit error of 0.08 is good enough alone, 0.147 is not, and a missing error is treated
// like a loose one. A loose read is kept when the retail pass found the same number, or when an
// add-on came with it or with another read of that number.
TEST(ReadConsistency, UnconfirmedLongRetailReadsOfTheMultiFormatReader) {
  struct Case {
    const char* what;
    std::vector<json> reads;  // the retail pass's first, then the multi-format reader's
    // Index of the multi-format reader's first read; everything before it belongs to the retail
    // pass and is left alone. The same read without a fit error is dropped with first = 0 and kept
    // with first = 1, where no read is left to examine.
    std::size_t first;
    std::vector<std::string> kept;
  };
  // Its error of 0.2 is looser than the 0.147 that is dropped when alone, so the add-on has to be
  // what keeps it. One case also uses it to confirm a second read of the same number that has no
  // add-on.
  json with_addon = from_reader("EAN13", "4006381333931", 0.2);
  with_addon["eanAddOn"] = "12";
  // The UPC-A case expects numbers to be compared across formats: 036000291452 with a leading zero
  // is the 0036000291452 that the retail pass read, so it is confirmed although the texts differ.
  const std::vector<Case> cases = {
      {"alone at a loose fit", {from_reader("EAN13", "8574731738478", 0.147)}, 0, {}},
      {"alone at a confident fit",
       {from_reader("EAN13", "8574731738478", 0.08)},
       0,
       {"8574731738478"}},
      {"without a fit error", {read("EAN13", "8574731738478", 5, poly(0, 0, 200, 90))}, 0, {}},
      {"the retail pass read it too",
       {read("EAN13", "0036000291452", 9, poly(0, 0, 200, 90)),
        from_reader("UPCA", "036000291452", 0.15)},
       1,
       {"0036000291452", "036000291452"}},
      {"with an add-on", {with_addon}, 0, {"4006381333931"}},
      {"a read with an add-on confirms one without",
       {from_reader("EAN13", "4006381333931", 0.2), with_addon},
       0,
       {"4006381333931", "4006381333931"}},
      {"the retail pass's own reads stay",
       {read("EAN13", "8574731738478", 5, poly(0, 0, 200, 90))},
       1,
       {"8574731738478"}},
      {"other formats stay",
       {from_reader("Code128", "C128", 0.3), from_reader("UPCE", "01234565", 0.2)},
       0,
       {"C128", "01234565"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<json> list = c.reads;
    // Works in place like consistent_reads, but returns nothing to check: a dropped read is seen
    // only by its absence from the list.
    formats::drop_unconfirmed_long_retail(list, c.first);
    EXPECT_EQ(texts(list), c.kept);
  }
}

// Ranks are one-based positions in the list that remains. Here the QR code becomes 1 and the two
// Code 39 reads 2 and 3. Those two conflict because three times 2 lines is 6, more than the
// other's 4. The UPC-E, at x 10 to 80 and y 40 to 60, lies wholly inside the QR code's 100 x 100
// square and is dropped.
TEST(ReadConsistency, ReportBlockNamesRanks) {
  std::vector<json> list = {read("QRCode", "hello", 5, poly(0, 0, 100, 100)),
                            read("Code39", "CODE39", 4, poly(200, 0, 400, 40)),
                            read("Code39", "CODE93", 2, poly(200, 0, 400, 40)),
                            read("UPCE", "02840826", 2, poly(10, 40, 80, 60))};
  list[3]["rank"] = 9;  // a stale rank never reaches the block
  const formats::Consistency out = formats::consistent_reads(list);
  // The ranks expected below hold only if exactly one read has left the list, so the test stops
  // here otherwise.
  ASSERT_EQ(list.size(), 3u);
  const json block = formats::consistency_json(out);
  EXPECT_EQ(block["droppedCount"], 1);
  EXPECT_EQ(block["conflictingRanks"], json::parse("[[2,3]]"));
  ASSERT_EQ(block["droppedReads"].size(), 1u);
  const json& d = block["droppedReads"][0];
  EXPECT_EQ(d["text"], "02840826");
  // The reason is a fixed string in the report. Each rule has its own, and the lists in this test
  // bring up four of them between here and the end, so renaming one breaks a check.
  EXPECT_EQ(d["droppedBecause"], "insideTwoDimensionalSymbol");
  // Points at the read that caused the drop, the QR code in first place. The dropped read itself
  // has no place in the final list, which is why its own rank must be gone.
  EXPECT_EQ(d["keptRank"], 1);
  EXPECT_FALSE(d.contains("rank"));

  // The ITF's 2 lines against 7 would also lose on support alone (3 x 2 = 6 <= 7). Expecting
  // insideCheckedSymbol therefore fixes which rule gets to name the drop when both apply.
  std::vector<json> phantom = {read("UPCA", "036000291452", 7, poly(0, 0, 200, 100)),
                               read("ITF", "3691885429", 2, poly(20, 30, 180, 70))};
  const json checked = formats::consistency_json(formats::consistent_reads(phantom));
  EXPECT_EQ(checked["droppedReads"][0]["droppedBecause"], "insideCheckedSymbol");
  EXPECT_EQ(checked["droppedReads"][0]["keptRank"], 1);

  // Two different rules act on one list. The UPC-E covers the left part of the first read's area
  // and goes even with equal support. The second EAN-13 shares the half 201058, has 4 lines
  // against 9, and was read only by region 1, which also read the first, so it goes as the weaker
  // of the two.
  std::vector<json> halves = {
      by_regions(read("EAN13", "0625034201058", 9, poly(0, 0, 200, 100)), {0, 1}),
      read("UPCE", "06250348", 9, poly(0, 0, 100, 100)),
      by_regions(read("EAN13", "3627844201058", 4, poly(0, 5, 200, 95)), {1})};
  const json retail = formats::consistency_json(formats::consistent_reads(halves));
  ASSERT_EQ(retail["droppedReads"].size(), 2u);
  // The dropped reads are listed here in the order they had in the input: the UPC-E stood second
  // and the EAN-13 third.
  EXPECT_EQ(retail["droppedReads"][0]["droppedBecause"], "insideLongerRetailSymbol");
  EXPECT_EQ(retail["droppedReads"][1]["droppedBecause"], "sharesHalfWithStrongerRead");
  EXPECT_EQ(retail["droppedReads"][1]["keptRank"], 1);

  // A lone read has nothing to be compared with, so there is neither a drop nor a conflict, and
  // the result has to say so through empty().
  std::vector<json> quiet = {read("QRCode", "hello", 5, poly(0, 0, 100, 100))};
  EXPECT_TRUE(formats::consistent_reads(quiet).empty());
}

constexpr std::uint32_t all_formats = 0x27FFF;
// Separate option bits, so they can be combined with |. Without detailed the report has no
// readConsistency block, even when a read was dropped; tests that want to see drops have to set
// it.
constexpr std::uint32_t look_for_addons = 4, detailed = 2;

// A heavily blurred EAN-8 whose runs give a second valid number at a strong gain correction:
// before, both numbers came back with equal support.
TEST(ReadConsistency, BlurredEan8GivesOneRead) {
  tk::RenderOptions o;
  o.symbology = BARCODE_EANX;
  // Seven digits, to which zint adds the check digit: 3 x (9 + 3 + 4 + 7) + (7 + 8 + 8) = 92, so 8
  // follows and the text read is 97384878.
  o.data = "9738487";
  o.scale = 2;
  const auto img = tk::render(o);
  ASSERT_TRUE(img);
  const tk::ScanOutcome out =
      tk::scan(tk::blur(*img, 1.0668309180831288), all_formats, look_for_addons | detailed);
  ASSERT_EQ(out.status, 0);
  // An ASSERT, because the next lines index the first barcode and an empty list would be read out
  // of bounds.
  ASSERT_EQ(out.barcodes.size(), 1u);
  EXPECT_EQ(out.barcodes[0].format, "EAN8");
  EXPECT_EQ(out.barcodes[0].text, "97384878");
  // The detailed option is set, so a second number that had been dropped or left in conflict would
  // appear in this block. Its absence means that the merged reads held only the one number.
  EXPECT_FALSE(json::parse(out.json).contains("readConsistency"));
}

// A turned UPC-E: a reversed line once read other digits on two lines beside the true read
// on 39; the outweighed read is counted in the detailed report and listed nowhere else.
TEST(ReadConsistency, RotatedUpceDropsTheOutsupportedRead) {
  // Low's multi-format reader scans only rows and columns, which do not cross this symbol.
  if (quorvel::test::linked_tier().linear_effort == 0)
    GTEST_SKIP() << "no diagonal scan lines in this tier";
  tk::RenderOptions o;
  o.symbology = BARCODE_UPCE;
  o.data = "0041121";
  o.scale = 2;
  const auto img = tk::render(o);
  ASSERT_TRUE(img);
  // The angle is 180 + 42.47 degrees: the symbol is past half a turn, so lines can meet it from
  // its far end, and it lies close to a diagonal, far from both rows and columns.
  const tk::Image turned = tk::rotate(*img, 222.46980600435103);
  // Both option sets must give the same single barcode: asking for details may add to the report
  // but not change what is read.
  for (const std::uint32_t options : {look_for_addons, look_for_addons | detailed}) {
    const tk::ScanOutcome out = tk::scan(turned, all_formats, options);
    ASSERT_EQ(out.status, 0);
    ASSERT_EQ(out.barcodes.size(), 1u);
    EXPECT_EQ(out.barcodes[0].text, "00411217");
    const json report = json::parse(out.json);
    if ((options & detailed) == 0) {
      EXPECT_FALSE(report.contains("readConsistency"));
      continue;
    }
    ASSERT_TRUE(report.contains("readConsistency"));
    const json& block = report["readConsistency"];
    EXPECT_EQ(block["droppedCount"], 1);
    // The drop must come from the plain support rule. With 2 lines against 39 it is far inside the
    // limit, since three times 2 is 6.
    EXPECT_EQ(block["droppedReads"][0]["droppedBecause"], "outsupportedAtSamePlace");
    // The wrong digits are not spelled out, only that they differ from the true ones, so the test
    // does not depend on which misread the lines happen to give.
    EXPECT_NE(block["droppedReads"][0]["text"], "00411217");
    // The misread must not survive in the scan's own region list either, where a consumer could
    // still take it for a result.
    for (const json& r : report["scan"]["regions"])
      EXPECT_NE(r["text"], block["droppedReads"][0]["text"]);
  }
}

// A QR code of version 10 whose modules, scanned for every format with add-ons looked for,
// also gave a UPC-E read on two lines (the rule on the merged reads would drop it; the sweep
// no longer takes it for bars in the first place).
TEST(ReadConsistency, NoLinearReadInsideAQrCode) {
  tk::RenderOptions o;
  o.symbology = BARCODE_QRCODE;
  o.data = " 7Rg.P:=PKw2iVVX/PDJx?=roobA.DudKG/V T:cS9!gFJi";
  // For a QR code zint takes the version from option_2. Version 10 has 57 modules a side, which at
  // scale 3 makes 171 pixels of fine dark and light runs that a linear decoder can mistake for
  // bars.
  o.option_2 = 10;
  o.scale = 3;
  const auto img = tk::render(o);
  ASSERT_TRUE(img);
  const tk::ScanOutcome out = tk::scan(*img, all_formats, look_for_addons | detailed);
  ASSERT_EQ(out.status, 0);
  ASSERT_EQ(out.barcodes.size(), 1u);
  EXPECT_EQ(out.barcodes[0].format, "QRCode");
  // Compares the whole text, including the leading space, so trimming anywhere between the render
  // and the report would fail here.
  EXPECT_EQ(out.barcodes[0].text, o.data);

  // Scanned for the linear formats alone, nothing outweighs the read: the sweep itself must
  // not take the modules for bars.
  const tk::ScanOutcome linear_only = tk::scan(*img, all_formats & ~0x20E00u, look_for_addons);
  // A status of 0 together with an empty list tells a scan that found nothing from one that
  // failed. The mask clears four bits of all_formats and leaves 0x71FF.
  ASSERT_EQ(linear_only.status, 0);
  EXPECT_TRUE(linear_only.barcodes.empty());
}

}  // namespace

namespace {

// A real ITF printed beside a Code 128, apart from it: both are read, nothing is dropped.
TEST(ReadConsistency, ItfBesideACode128Stays) {
  tk::RenderOptions itf;
  itf.symbology = BARCODE_C25INTER;
  // Interleaved 2 of 5 encodes digits in pairs, so the count is kept even and the text comes back
  // without a padding zero.
  itf.data = "36918854";
  tk::RenderOptions c128;
  c128.symbology = BARCODE_CODE128;
  c128.data = "BESIDE-128";
  const auto a = tk::render(itf), b = tk::render(c128);
  ASSERT_TRUE(a && b);
  // The extra 40 pixels of width are 10 before the ITF, 20 between the symbols and 10 after the
  // Code 128; the extra 40 of height leave 20 above both and 20 below the taller one.
  tk::Image canvas =
      tk::Image::blank(a->width + b->width + 40, std::max(a->height, b->height) + 40);
  // Copies pixel by pixel through the canvas's stride, as its rows may be longer than its width.
  // There is no bounds check: the caller's x0 and the fixed 20 rows must keep the image inside the
  // canvas.
  const auto paste = [&](const tk::Image& img, std::size_t x0) {
    for (std::size_t y = 0; y < img.height; ++y)
      for (std::size_t x = 0; x < img.width; ++x)
        canvas.pixels[(y + 20) * canvas.stride + x + x0] = img.at(x, y);
  };
  paste(*a, 10);
  paste(*b, a->width + 30);
  const tk::ScanOutcome out = tk::scan(canvas, all_formats, detailed);
  ASSERT_EQ(out.status, 0);
  std::vector<std::string> read_texts;
  for (const auto& bc : out.barcodes) read_texts.push_back(bc.format + " " + bc.text);
  // The order in which the two symbols are reported is not part of this test, so the texts are
  // sorted before the comparison.
  std::sort(read_texts.begin(), read_texts.end());
  EXPECT_EQ(read_texts, (std::vector<std::string>{"Code128 BESIDE-128", "ITF 36918854"}))
      << out.json;
  // Since details were asked for, a missing block shows that the two reads were neither dropped
  // nor put in conflict, which is what standing apart has to mean.
  EXPECT_FALSE(json::parse(out.json).contains("readConsistency")) << out.json;
}

}  // namespace

namespace {

// A UPC-A under a narrow diagonal glare across its left half: a band of lines crossing the
// glare read the right half and other left-half digits that pass the check ("8304214201058"
// beside the true "625034201058", with less than half its support). The misread leaves the
// report and is listed in the detailed one.
TEST(ReadConsistency, GlareOverTheLeftHalfKeepsTheTrueRead) {
  tk::RenderOptions o;
  o.symbology = BARCODE_UPCA;
  // Eleven digits; zint adds the check digit 8, which gives the 625034201058 expected below.
  o.data = "62503420105";
  o.scale = 4;
  o.text = true;
  const auto rendered = tk::render(o);
  ASSERT_TRUE(rendered);
  // Saturated white over modules 21 to 23 of the top row, leaning 0.3 modules per module down.
  tk::Image img = *rendered;
  // A UPC-A is 95 modules wide from its first guard bar to its last, so the top edge of the
  // rendered outline divided by 95 gives the module in pixels.
  const double x0 = img.quad[0].x, y0 = img.quad[0].y, module = (img.quad[1].x - x0) / 95.0;
  for (std::size_t y = 0; y < img.height; ++y)
    for (std::size_t x = 0; x < img.width; ++x) {
      // Moves each pixel back along the slant to the module it would have in the top row. Fifty
      // modules further down the shift is 0.3 x 50 = 15, so there the glare covers modules 36 to
      // 38. Different lines therefore lose different bars, and some cross the glare where the
      // damaged digits still pass the check.
      const double u =
          (static_cast<double>(x) - x0) / module - 0.3 * (static_cast<double>(y) - y0) / module;
      // The range is half open and two modules wide, 8 pixels at this scale. Dark bars in it
      // become paper, while light pixels stay practically as they were.
      if (u >= 21.0 && u < 23.0) img.pixels[y * img.stride + x] = 255;
    }
  // The true number has to come out alone both when every format is asked for and with the plain
  // scan's own set.
  for (const std::uint32_t formats : {all_formats, tk::plain_scan}) {
    const tk::ScanOutcome out = tk::scan(img, formats, detailed);
    ASSERT_EQ(out.status, 0);
    ASSERT_EQ(out.barcodes.size(), 1u) << out.json;
    EXPECT_EQ(out.barcodes[0].text, "625034201058");
    const json report = json::parse(out.json);
    // The true read is required in each case, the drop is not: where the block is present, every
    // read listed in it must have gone for sharing a half with the stronger one, and a drop for
    // another reason fails.
    if (!report.contains("readConsistency")) continue;  // the tiers that never misread it
    for (const json& d : report["readConsistency"]["droppedReads"])
      EXPECT_EQ(d["droppedBecause"], "sharesHalfWithStrongerRead") << out.json;
  }
}

}  // namespace

}  // namespace consistency_test
