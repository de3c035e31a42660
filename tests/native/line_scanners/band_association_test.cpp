#include "native-core/native.hpp"

#include "native-core/line_scanners/band_association.hpp"

#include <gtest/gtest.h>

#include "tests/native/line_scanners/rows_fixture.hpp"

namespace band_association_test {

namespace ba = barcode_research_core::band_association;
namespace sampling = barcode_research_core::sampling;
namespace tk = quorvel::testkit;
using native_test::view_of;
using rows_fixture::rect;

namespace {

// Dark left of column 150, light from it: every midline centred on the edge correlates with
// every other, whatever its length.
tk::Image edge_image() {
  tk::Image img = tk::Image::blank(300, 200);
  for (std::size_t y = 0; y < img.height; ++y)
    for (std::size_t x = 0; x < 150; ++x) img.pixels[y * img.stride + x] = 0;
  return img;
}

// A band across the edge on rows [y, y + 20), `length` pixels long.
ba::Item band(double y, double length, std::uint32_t key, bool primary) {
  return {rect(149.5 - length / 2, y, 149.5 + length / 2, y + 20), key, primary};
}

}  // namespace

TEST(BandAssociation, SingleMatchesJoin) {
  const auto img = edge_image();
  ba::Associator a;
  // Anchors 0 and 1 differ in length beyond the continuity test's ratio; item 2 matches
  // both and founds a third group; item 3 (not primary) matches only anchor 1; item 4
  // matches anchors 0 and 2 and keeps its own index; item 5 has another key.
  const std::vector<ba::Item> items = {band(10, 190, 7, true),  band(40, 170, 7, true),  band(70, 180, 7, true),
                                       band(100, 160, 7, false), band(130, 190, 7, false), band(160, 190, 8, false)};
  const auto r = a.associate(view_of(img), items, items.size());
  ASSERT_TRUE(r);
  EXPECT_EQ(std::vector<std::uint64_t>(r->begin(), r->end()), (std::vector<std::uint64_t>{0, 1, 2, 1, 4, 5}));
  EXPECT_EQ(a.checks(), 1u + 2u + 3u + 3u);
  EXPECT_EQ(a.errors(), 0u);

  // Only non-primary items: nothing is compared.
  std::vector<ba::Item> secondary = items;
  for (auto& it : secondary) it.primary = false;
  const auto none = a.associate(view_of(img), secondary, secondary.size());
  ASSERT_TRUE(none);
  EXPECT_EQ(std::vector<std::uint64_t>(none->begin(), none->end()), (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(a.checks(), 0u);

  // A joined band: another key is its own group, the same key joins.
  const std::vector<ba::Item> pair = {band(10, 190, 1, true), band(40, 190, 1, true)};
  EXPECT_EQ((*a.associate(view_of(img), pair, 2))[1], 0u);
  EXPECT_EQ(a.associate(view_of(img), pair, 3).error(), sampling::Error::Parameters);
}

TEST(BandAssociation, TheCheckBudgetMakesLaterPrimariesAnchors) {
  const auto flat = tk::Image::blank(300, 200, 128);
  std::vector<ba::Item> items;
  for (int i = 0; i < 20; ++i) items.push_back(band(5 + 8 * i, 190, 3, true));
  items.push_back(band(5, 190, 3, false));
  ba::Associator a;
  const auto r = a.associate(view_of(flat), items, items.size());
  ASSERT_TRUE(r);
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ((*r)[i], i);
  EXPECT_EQ(a.checks(), 128u);  // 0 + 1 + ... + 15, then 8 of item 16's 16

  // An error is counted and is no match.
  std::vector<ba::Item> bad = {band(10, 190, 1, true), band(10, 190, 1, true)};
  bad[1].quad.corners[2].x = 400;
  ASSERT_TRUE(a.associate(view_of(flat), bad, 2));
  EXPECT_EQ(a.errors(), 1u);
  EXPECT_EQ(a.assignments()[1], 1u);
}

TEST(BandAssociation, InputRecords) {
  std::vector<double> input(128 * 10, 0.0);
  std::vector<ba::Item> items;
  const auto record = [&](std::size_t i, double key, double flag) {
    input[i * 10] = key;
    input[i * 10 + 1] = flag;
    for (int k = 0; k < 8; ++k) input[i * 10 + 2 + k] = 1.0 + k;
  };
  record(0, 4294967295.0, 1.0);
  record(1, -0.0, 0.0);
  ASSERT_TRUE(ba::parse_items(input, 2, items));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].key, 4294967295u);
  EXPECT_TRUE(items[0].primary);
  EXPECT_EQ(items[1].key, 0u);
  EXPECT_EQ(items[1].quad.corners[3].y, 8.0);
  EXPECT_TRUE(ba::parse_items(input, 0, items));
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(ba::parse_items(input, 129, items).error(), sampling::Error::Parameters);
  for (auto [key, flag] : {std::pair{1.5, 0.0}, {-1.0, 0.0}, {4294967296.0, 0.0}, {0.0, 0.5},
                           {std::numeric_limits<double>::quiet_NaN(), 0.0}}) {
    record(1, key, flag);
    EXPECT_EQ(ba::parse_items(input, 2, items).error(), sampling::Error::Parameters) << key << " " << flag;
    EXPECT_TRUE(items.empty());
  }

  std::vector<std::uint32_t> out(4, 9);
  const std::vector<std::uint64_t> assignments = {0, 0, 2};
  ASSERT_TRUE(ba::write_assignments(assignments, out));
  EXPECT_EQ(out, (std::vector<std::uint32_t>{0, 0, 2, 9}));
  EXPECT_FALSE(ba::write_assignments(assignments, std::span(out).first(2)));
}

}  // namespace band_association_test
