// Grouping of line reads into candidates and their acceptance, with hand-made line
// entries over a flat image (where the polygon is the scan-line box itself).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "multiformat/linear/candidates.hpp"

namespace linear_candidates_test {

namespace {

using namespace barcode_multiformat;

LineEntry entry(std::string_view format, std::string text, std::size_t from = 20, std::size_t to = 80,
                float error = 0.05f, std::size_t pass = 0, bool complete = true) {
  LineEntry e;
  e.format = format;
  e.text = std::move(text);
  e.from = from;
  e.to = to;
  e.error = error;
  e.pass = pass;
  e.complete = complete;
  return e;
}

struct Flat {
  std::size_t w, h;
  std::vector<std::uint8_t> gray;
  Flat(std::size_t w_, std::size_t h_) : w(w_), h(h_), gray(w_ * h_, 128) {}
};

// Adds the same entries on `lines` consecutive lines of one angle, 2 px apart.
void add_lines(Candidates& c, std::size_t first_line, std::size_t lines, const std::vector<LineEntry>& entries,
               float angle = 0.0f, float first_d = 10.0f) {
  for (std::size_t i = 0; i < lines; ++i)
    c.add_line(first_line + i, first_d + 2.0f * static_cast<float>(i), 0.0f, angle, entries);
}

TEST(LinearCandidates, SupportCountsDistinctLines) {
  Flat img(100, 100);
  Candidates c(2.0f, img.w, img.h, 0x10);
  // Forwards and reversed on the same line: one support.
  add_lines(c, 1, 3, {entry("Code128", "AB"), entry("Code128", "AB", 21, 79)});
  ASSERT_EQ(c.groups().size(), 1u);
  EXPECT_EQ(c.groups()[0].support, 3u);
  EXPECT_FLOAT_EQ(c.groups()[0].start, 20.0f);
  EXPECT_FLOAT_EQ(c.groups()[0].end, 80.0f);
  regions::Regions regions;
  const auto accepted = c.accept(img.gray, regions);
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(accepted[0].support, 3u);
  EXPECT_EQ(accepted[0].text, "AB");
  // The box: along the lines from 20 to 80, across from the first line - 1 to the last + 1.
  EXPECT_FLOAT_EQ(accepted[0].polygon[0].x, 20.0f);
  EXPECT_FLOAT_EQ(accepted[0].polygon[0].y, 9.0f);
  EXPECT_FLOAT_EQ(accepted[0].polygon[2].x, 80.0f);
  EXPECT_FLOAT_EQ(accepted[0].polygon[2].y, 15.0f);
}

TEST(LinearCandidates, GroupsSplitOnGapsShiftsAndAngles) {
  Flat img(100, 100);
  Candidates c(2.0f, img.w, img.h, 0x10);
  c.add_line(1, 10.0f, 0.0f, 0.0f, std::vector{entry("Code128", "AB")});
  c.add_line(4, 16.0f, 0.0f, 0.0f, std::vector{entry("Code128", "AB")});  // 3 x spacing away: joins
  c.add_line(8, 24.0f, 0.0f, 0.0f, std::vector{entry("Code128", "AB")});  // 8 away: a new group
  ASSERT_EQ(c.groups().size(), 2u);
  EXPECT_EQ(c.groups()[0].support, 2u);
  // Shifted by a quarter of the extent or more: a separate group.
  c.add_line(9, 26.0f, 0.0f, 0.0f, std::vector{entry("Code128", "AB", 35, 95)});
  EXPECT_EQ(c.groups().size(), 3u);
  // Another angle family: separate.
  c.add_line(10, 26.0f, 0.0f, 0.4f, std::vector{entry("Code128", "AB")});
  EXPECT_EQ(c.groups().size(), 4u);
  // Lines that read different add-ons, and lines that read none, join one symbol: its
  // lines together settle the add-on.
  LineEntry with2 = entry("EAN13", "4006381333931");
  with2.add_on = "12";
  LineEntry with5 = with2;
  with5.add_on = "12345";
  c.add_line(20, 40.0f, 0.0f, 0.0f, std::vector{with2});
  c.add_line(21, 42.0f, 0.0f, 0.0f, std::vector{with5});
  c.add_line(22, 44.0f, 0.0f, 0.0f, std::vector{entry("EAN13", "4006381333931")});
  c.add_line(23, 46.0f, 0.0f, 0.0f, std::vector{with2});
  ASSERT_EQ(c.groups().size(), 5u);
  EXPECT_EQ(c.groups()[4].support, 4u);
  EXPECT_EQ(c.groups()[4].add_on_support, 3u);
  ASSERT_EQ(c.groups()[4].add_ons.size(), 2u);
  EXPECT_EQ(c.groups()[4].add_ons[0].text, "12");
  EXPECT_EQ(c.groups()[4].add_ons[0].lines, 2u);
  EXPECT_EQ(c.groups()[4].add_ons[1].lines, 1u);
}

// The add-on reported is the one three in five of the add-on's lines read; a tie or a
// near-tie gives none and says the add-on was ambiguous, and a required add-on then
// leaves the symbol out.
TEST(LinearCandidates, AddOnOfTheLinesMajority) {
  struct Case {
    std::size_t first, second;  // lines reading "01", then lines reading "05"
    const char* add_on;         // reported add-on, nullptr for none
    bool ambiguous;
  };
  const Case cases[] = {{35, 15, "01", false},   {30, 20, "01", false}, {28, 22, nullptr, true},
                        {25, 25, nullptr, true}, {2, 1, "01", false},   {1, 1, nullptr, true},
                        {1, 0, nullptr, false},  {20, 30, "05", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.first) + " against " + std::to_string(k.second));
    for (const std::uint32_t mask : {0x8u | 0x8000u, 0x8u | 0x18000u}) {
      Flat img(100, 200);
      Candidates c(2.0f, img.w, img.h, mask);
      LineEntry a = entry("UPCE", "04965802"), b = a;
      a.add_on = "01";
      b.add_on = "05";
      add_lines(c, 1, k.first, {a}, 0.0f, 10.0f);
      add_lines(c, 1 + k.first, k.second, {b}, 0.0f, 10.0f + 2.0f * static_cast<float>(k.first));
      add_lines(c, 1 + k.first + k.second, 2, {entry("UPCE", "04965802")}, 0.0f,
                10.0f + 2.0f * static_cast<float>(k.first + k.second));
      ASSERT_EQ(c.groups().size(), 1u);
      const AddOnVerdict verdict = add_on_verdict(c.groups()[0], 2);
      EXPECT_EQ(verdict.text.value_or(""), k.add_on ? k.add_on : "");
      EXPECT_EQ(verdict.ambiguous, k.ambiguous);
      regions::Regions regions;
      const auto accepted = c.accept(img.gray, regions);
      if (mask & 0x10000u && !k.add_on) {
        EXPECT_TRUE(accepted.empty());
        continue;
      }
      ASSERT_EQ(accepted.size(), 1u);
      EXPECT_EQ(accepted[0].support, k.first + k.second + 2);
      EXPECT_EQ(accepted[0].ean_add_on.value_or(""), k.add_on ? k.add_on : "");
      EXPECT_EQ(accepted[0].ean_add_on_ambiguous, k.ambiguous);
    }
  }
}

TEST(LinearCandidates, LateOnlyErrorLimit) {
  for (const auto& [error, kept] : {std::pair{0.15f, false}, {0.14f, true}}) {
    Flat img(100, 100);
    Candidates c(2.0f, img.w, img.h, 0x4);
    add_lines(c, 1, 3, {entry("EAN8", "96385074", 20, 80, error, 3)});
    regions::Regions regions;
    EXPECT_EQ(c.accept(img.gray, regions).size(), kept ? 1u : 0u) << error;
  }
  // One early read makes the group not late-only.
  Flat img(100, 100);
  Candidates c(2.0f, img.w, img.h, 0x4);
  add_lines(c, 1, 2, {entry("EAN8", "96385074", 20, 80, 0.2f, 3)});
  add_lines(c, 3, 1, {entry("EAN8", "96385074", 20, 80, 0.2f, 1)}, 0.0f, 14.0f);
  regions::Regions regions;
  EXPECT_EQ(c.accept(img.gray, regions).size(), 1u);
}

TEST(LinearCandidates, SmallImagesAcceptOneLine) {
  Flat row(200, 1);
  Candidates c(2.0f, row.w, row.h, 0x1 | 0x18000);
  LineEntry e = entry("EAN13", "4006381333931");
  e.add_on = "12";
  c.add_line(1, 0.0f, 0.0f, 0.0f, std::vector{e});
  regions::Regions regions;
  const auto accepted = c.accept(row.gray, regions);
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(accepted[0].ean_add_on.value_or(""), "12");
  // The same single line on a 100 x 100 image is not enough.
  Flat img(100, 100);
  Candidates big(2.0f, img.w, img.h, 0x1);
  big.add_line(1, 10.0f, 0.0f, 0.0f, std::vector{entry("EAN13", "4006381333931")});
  EXPECT_TRUE(big.accept(img.gray, regions).empty());
}

TEST(LinearCandidates, RequiredAddonNeedsTwoLines) {
  Flat img(100, 100);
  Candidates c(2.0f, img.w, img.h, 0x11 | 0x18000);
  LineEntry with = entry("EAN13", "4006381333931");
  with.add_on = "12";
  c.add_line(1, 10.0f, 0.0f, 0.0f, std::vector{with});
  c.add_line(2, 12.0f, 0.0f, 0.0f, std::vector{entry("EAN13", "4006381333931")});
  c.add_line(3, 14.0f, 0.0f, 0.0f, std::vector{entry("EAN13", "4006381333931")});
  add_lines(c, 10, 2, {entry("Code128", "AB")}, 0.0f, 60.0f);
  regions::Regions regions;
  auto accepted = c.accept(img.gray, regions);
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(accepted[0].format, "Code128");
  // With a second add-on line the EAN-13 is accepted with its add-on; without the
  // required bit a single add-on line is not reported.
  Candidates two(2.0f, img.w, img.h, 0x1 | 0x18000);
  add_lines(two, 1, 2, {with});
  accepted = two.accept(img.gray, regions);
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(accepted[0].ean_add_on.value_or(""), "12");
  Candidates look(2.0f, img.w, img.h, 0x1 | 0x8000);
  look.add_line(1, 10.0f, 0.0f, 0.0f, std::vector{with});
  look.add_line(2, 12.0f, 0.0f, 0.0f, std::vector{entry("EAN13", "4006381333931")});
  accepted = look.accept(img.gray, regions);
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_FALSE(accepted[0].ean_add_on);
}

TEST(LinearCandidates, IncompleteGroupsBecomeRegions) {
  for (const auto& [support, error, region] : {std::tuple{3u, 0.08f, true}, {2u, 0.08f, false}, {3u, 0.09f, false}}) {
    Flat img(100, 100);
    Candidates c(2.0f, img.w, img.h, 0x1);
    add_lines(c, 1, support, {entry("EAN13", "", 20, 80, error, 0, false)});
    regions::Regions regions;
    EXPECT_TRUE(c.accept(img.gray, regions).empty());
    ASSERT_EQ(regions.list().size(), region ? 1u : 0u) << support << " " << error;
    if (region) {
      EXPECT_EQ(regions.list()[0].format, "EAN13");
      EXPECT_EQ(regions.list()[0].support, 3u);
      EXPECT_FLOAT_EQ(regions.list()[0].localization_score, 1.0f - 0.08f);
    }
  }
}

TEST(LinearCandidates, SecondFamilyIsADuplicate) {
  Flat img(200, 200);
  Candidates c(2.0f, img.w, img.h, 0x10);
  add_lines(c, 1, 4, {entry("Code128", "AB", 40, 140)}, 0.0f, 90.0f);
  // The same symbol on 22.5-degree lines: the centre falls inside the first box.
  const float a = static_cast<float>(std::numbers::pi / 8);
  const float t_mid = 90.0f * std::cos(a) + 93.0f * std::sin(a);
  const float d_mid = -90.0f * std::sin(a) + 93.0f * std::cos(a);
  for (std::size_t i = 0; i < 5; ++i) {
    c.add_line(20 + i, d_mid - 4.0f + 2.0f * static_cast<float>(i), t_mid - 50.0f, a,
               std::vector{entry("Code128", "AB", 0, 100)});
  }
  ASSERT_EQ(c.groups().size(), 2u);
  regions::Regions regions;
  const auto accepted = c.accept(img.gray, regions);
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(accepted[0].support, 5u);  // the better supported family is accepted first
}

TEST(LinearCandidates, DirectionMustAgree) {
  // Vertical bars: lines along x read across them, lines along y run along them.
  const std::size_t w = 120, h = 120;
  std::vector<std::uint8_t> gray(w * h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) gray[y * w + x] = (x / 3) % 2 ? 220 : 30;
  Group g;
  g.start = 20;
  g.end = 100;
  g.first_offset = 20;
  g.last_offset = 100;
  g.angle = 0.0f;
  EXPECT_TRUE(direction_agrees(gray, w, h, g));
  g.angle = static_cast<float>(std::numbers::pi / 2);
  g.first_offset = -100;
  g.last_offset = -20;
  EXPECT_FALSE(direction_agrees(gray, w, h, g));
  // No structure at all: agrees.
  std::vector<std::uint8_t> flat(w * h, 90);
  EXPECT_TRUE(direction_agrees(flat, w, h, g));
}

}  // namespace

}  // namespace linear_candidates_test
