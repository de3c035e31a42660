// DataBar and DataBar Expanded: character tables, finder and character matching, one-row
// decoding and the stacked accumulators, on zint symbols and hand-made run lists.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "multiformat/linear/databar.hpp"
#include "multiformat/linear/decode.hpp"
#include "multiformat/linear/expanded.hpp"
#include "tests/multiformat/linear_zint.hpp"

namespace databar_test {

namespace {

using namespace barcode_multiformat;
using databar::CharacterEntry;

void expect_complete_table(const std::vector<CharacterEntry>& table, std::size_t size, unsigned modules) {
  ASSERT_EQ(table.size(), size);
  std::set<std::uint64_t> values;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(table[i - 1].key, table[i].key);
    }
    unsigned sum = 0;
    for (const auto w : table[i].widths) sum += w;
    EXPECT_EQ(sum, modules);
    values.insert(table[i].value);
  }
  EXPECT_EQ(values.size(), size);
  EXPECT_EQ(*values.rbegin(), size - 1);
}

TEST(DataBarTables, SizesAndOrder) {
  const auto& t = databar::tables::TABLES.get();
  EXPECT_EQ(&t, &databar::tables::TABLES.get());  // built once
  expect_complete_table(t.outside, 2841, 16);
  expect_complete_table(t.inside, 1597, 15);
  const auto& e = expanded::table::TABLE.get();
  EXPECT_EQ(&e, &expanded::table::TABLE.get());
  expect_complete_table(e, 4096, 17);
}

TEST(DataBarTables, Compositions) {
  EXPECT_EQ(databar::compositions(4, 1, false), (std::vector<databar::Composition>{{1, 1, 1, 1}}));
  EXPECT_TRUE(databar::compositions(4, 0, false).empty());
  const auto all = databar::compositions(6, 3, false);
  EXPECT_EQ(all.size(), 10u);
  EXPECT_EQ(all.front(), (databar::Composition{1, 1, 1, 3}));
  EXPECT_EQ(all.back(), (databar::Composition{3, 1, 1, 1}));
  // Without an element of 1 only 2 2 2 2 is left out.
  EXPECT_EQ(databar::compositions(8, 5, true).size(), databar::compositions(8, 5, false).size() - 1);
}

TEST(DataBarText, ValueWithLinkageFlag) {
  const std::string digits = "0000000000123";
  EXPECT_EQ(databar::item_text(10'000'000'000'123ULL).value_or(""), "01" + digits + databar::gs1_check_digit(digits));
  EXPECT_EQ(databar::item_text(123).value_or(""), "01" + digits + databar::gs1_check_digit(digits));
  EXPECT_FALSE(databar::item_text(20'000'000'000'000ULL));
  EXPECT_EQ(databar::gs1_check_digit("0950110153000"), '3');
}

TEST(DataBarCharacters, RoundingRepairOfTwoModulesAtMost) {
  const auto& outside = databar::tables::TABLES->outside;
  // A character with widths of 1 and more: move two elements up by 0.6 modules and take
  // the difference from the others, then three.
  const CharacterEntry& e = outside[outside.size() / 2];
  for (const auto& [raised, found] : {std::pair{2, true}, {3, false}}) {
    std::vector<float> w;
    const float lower = 0.6f * static_cast<float>(raised) / static_cast<float>(8 - raised);
    for (int i = 0; i < 8; ++i) w.push_back(10.0f * (static_cast<float>(e.widths[i]) + (i < raised ? 0.6f : -lower)));
    const auto m = databar::lookup_character(w, 16, outside);
    ASSERT_EQ(m.has_value(), found) << raised;
    if (found) {
      EXPECT_EQ(m->entry.value, e.value);
    }
  }
}

TEST(DataBarFinder, TiesKeepTheEarlierRow) {
  const std::vector<databar::FinderRow> rows = {{3, 8, 2, 1, 1}, {3, 8, 2, 1, 1}, {3, 5, 5, 1, 1}};
  const std::vector<float> w = {6, 16, 4, 2, 2};
  const auto m = databar::match_finder(w, rows, false);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->row, 0u);
  EXPECT_EQ(m->score, 0.0f);
  // Mirrored rows compare reversed; neither end pair narrow gives nothing.
  const std::vector<float> mirrored = {2, 2, 4, 16, 6};
  EXPECT_EQ(databar::match_finder(mirrored, rows, true).value_or(databar::FinderMatch{9, 0}).row, 0u);
  EXPECT_FALSE(databar::match_finder(std::vector<float>{6, 16, 4, 6, 6}, rows, false));
}

TEST(DataBarOneRow, NeedsAllFortyFiveRuns) {
  const auto runs = linear_zint::symbol_runs(BARCODE_DBAR_OMN, "0950110153000");
  auto px = linear_zint::in_quiet(runs, 2.0f);
  ASSERT_EQ(px.size(), 47u);  // light, the 45 runs from the first bar, light
  bool cap = false;
  auto reads = linear::decode_impl(px, false, 0x2000, false, cap);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].text, "0109501101530003");
  EXPECT_EQ(reads[0].format, "DataBar");
  EXPECT_TRUE(reads[0].gs1);
  EXPECT_EQ(reads[0].start, 1u);
  EXPECT_EQ(reads[0].end, 46u);
  EXPECT_TRUE(databar::decode(std::span(px).first(46), 1));
  EXPECT_FALSE(databar::decode(std::span(px).first(45), 1));
}

// Observes one module row at 2 px per module on line `line`, forwards and reversed.
template <class Stacked>
void observe_row(Stacked& stacked, const std::vector<std::uint8_t>& modules, std::size_t line, float offset,
                 float origin = 0.0f) {
  const auto px = linear_zint::in_quiet(linear_zint::module_runs(modules), 2.0f);
  std::vector<std::size_t> edges = {0};
  for (const float w : px) edges.push_back(edges.back() + static_cast<std::size_t>(w));
  const std::size_t length = edges.back();
  std::vector<float> rpx(px.rbegin(), px.rend());
  std::vector<std::size_t> redges;
  for (std::size_t k = 0; k < edges.size(); ++k) redges.push_back(length - edges[edges.size() - 1 - k]);
  for (const bool reversed : {false, true}) {
    databar::LineObservation obs;
    obs.runs = reversed ? rpx : px;
    obs.edges = reversed ? redges : edges;
    obs.length = length;
    obs.line = line;
    obs.origin = origin;
    obs.offset = offset;
    obs.angle = 0.0f;
    obs.spacing = 2.0f;
    obs.first_dark = 0;
    obs.reversed = reversed ? 1 : 0;
    stacked.observe(obs);
  }
}

TEST(DataBarStacked, PairsHalvesOfNeighbouringRows) {
  const auto rows = linear_zint::symbol_modules(BARCODE_DBAR_STK, "0950110153000");
  ASSERT_EQ(rows.size(), 3u);  // top row, separator, bottom row
  databar::Stacked s;
  observe_row(s, rows[0], 1, 10.0f);
  observe_row(s, rows[0], 2, 12.0f);
  observe_row(s, rows[2], 3, 14.0f);
  observe_row(s, rows[2], 4, 16.0f);
  auto [found, limited] = s.finish(2.0f);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].format, "DataBar");
  EXPECT_EQ(found[0].text, "0109501101530003");
  EXPECT_EQ(found[0].support, 4u);
  EXPECT_TRUE(found[0].gs1);
  EXPECT_FALSE(limited);
  // The polygon spans both rows' lines, half a spacing beyond them.
  EXPECT_FLOAT_EQ(found[0].polygon[0].y, 9.0f);
  EXPECT_FLOAT_EQ(found[0].polygon[2].y, 17.0f);
}

TEST(DataBarStacked, CountsAndBands) {
  const auto rows = linear_zint::symbol_modules(BARCODE_DBAR_STK, "0950110153000");
  // The same line twice counts once: a track seen once never pairs.
  databar::Stacked once;
  observe_row(once, rows[0], 1, 10.0f);
  observe_row(once, rows[0], 1, 10.0f);
  observe_row(once, rows[2], 3, 14.0f);
  observe_row(once, rows[2], 4, 16.0f);
  for (const auto& t : once.tracks()) {
    if (t.side == 0) {
      EXPECT_EQ(t.count, 1u);
    }
  }
  EXPECT_TRUE(once.finish(2.0f).first.empty());
  // Both halves in one row seen on three lines (as a one-row symbol is): the halves lie
  // on the same lines and do not pair.
  std::vector<std::uint8_t> both = rows[0];
  both.insert(both.end(), rows[2].begin(), rows[2].end());
  databar::Stacked row;
  for (std::size_t i = 0; i < 3; ++i) observe_row(row, both, i + 1, 10.0f + 2.0f * static_cast<float>(i));
  std::size_t sides[2] = {0, 0};
  for (const auto& t : row.tracks()) sides[t.side] += t.count >= 3 ? 1 : 0;
  EXPECT_GE(sides[0], 1u);
  EXPECT_GE(sides[1], 1u);
  EXPECT_TRUE(row.finish(2.0f).first.empty());
}

TEST(DataBarStacked, OneDetectionForTwoTrackPairs) {
  const auto rows = linear_zint::symbol_modules(BARCODE_DBAR_STK, "0950110153000");
  databar::Stacked s;
  observe_row(s, rows[0], 1, 10.0f);
  observe_row(s, rows[0], 2, 12.0f);
  // The top row once more, shifted along the lines by a fifth of its length and more.
  observe_row(s, rows[0], 5, 10.0f, 20.0f);
  observe_row(s, rows[0], 6, 12.0f, 20.0f);
  observe_row(s, rows[2], 3, 14.0f);
  observe_row(s, rows[2], 4, 16.0f);
  std::size_t left_tracks = 0;
  for (const auto& t : s.tracks()) left_tracks += (t.side == 0 && t.count >= 2) ? 1 : 0;
  EXPECT_GE(left_tracks, 2u);
  EXPECT_EQ(s.finish(2.0f).first.size(), 1u);
}

TEST(DataBarStacked, FullAccumulator) {
  const auto rows = linear_zint::symbol_modules(BARCODE_DBAR_STK, "0950110153000");
  databar::Stacked s;
  for (std::size_t i = 0; s.tracks().size() < databar::Stacked::capacity; ++i)
    observe_row(s, rows[0], i, 10.0f, 1000.0f * static_cast<float>(i));
  ASSERT_EQ(s.tracks().size(), 4096u);
  observe_row(s, rows[0], 99999, 10.0f, -5000.0f);  // a new position: dropped
  EXPECT_EQ(s.tracks().size(), 4096u);
  EXPECT_TRUE(s.finish(2.0f).second);
}

// One-row DataBar Expanded through the run decoder.
std::vector<linear::Read> expanded_reads(const std::string& data) {
  const auto runs = linear_zint::symbol_runs(BARCODE_DBAR_EXP, data, GS1_MODE);
  bool cap = false;
  return linear::decode_impl(linear_zint::in_quiet(runs, 2.0f), false, 0x4000, false, cap);
}

TEST(DataBarExpanded, CheckCharacterLimit) {
  // This symbol has 22 characters and the largest check value, 4,008.
  const std::string longest = "[10]26206954930338250065[21]79527744290930176774[22]37791592412303056139";
  const auto runs = linear_zint::symbol_runs(BARCODE_DBAR_EXP, longest, GS1_MODE);
  const auto px = linear_zint::in_quiet(runs, 2.0f);
  const auto check = databar::lookup_character(std::span(px).subspan(2), 17, expanded::table::TABLE.get());
  ASSERT_TRUE(check);
  EXPECT_EQ(check->entry.value, 4008u);
  auto reads = expanded_reads(longest);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].text, "1026206954930338250065\x1D" "2179527744290930176774\x1D" "2237791592412303056139");
  // A check character of value 4,009 is not read.
  std::vector<float> bad = {20.0f, 2.0f};
  for (const auto& e : expanded::table::TABLE.get())
    if (e.value == 4009)
      for (const auto w : e.widths) bad.push_back(2.0f * w);
  for (const float w : {1, 8, 4, 1, 1}) bad.push_back(2.0f * w);
  bad.resize(bad.size() + 40, 4.0f);
  ASSERT_EQ(databar::lookup_character(std::span(bad).subspan(2), 17, expanded::table::TABLE.get())->entry.value, 4009u);
  EXPECT_FALSE(expanded::decode(bad, 1));
}

TEST(DataBarExpanded, OddCharacterCountEndsAfterTheLastFinder) {
  const auto reads = expanded_reads("[10]96322042");  // 5 characters, 3 finders
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].text, "1096322042");
  EXPECT_EQ(reads[0].end, reads[0].start + 8 * 5 + 5 * 3 + 2);
  EXPECT_TRUE(reads[0].gs1);
  EXPECT_EQ(reads[0].format, "DataBarExpanded");
}

TEST(DataBarExpandedStacked, AssemblesRowsSeenTwice) {
  const auto rows = linear_zint::symbol_modules(BARCODE_DBAR_EXPSTK, "[01]98898765432106[3202]012345[15]991231",
                                                GS1_MODE);
  ASSERT_EQ(rows.size(), 5u);  // two symbol rows around three separator rows
  for (const std::size_t sightings : {1u, 2u}) {
    expanded::Stacked s;
    std::size_t line = 1;
    for (std::size_t i = 0; i < sightings; ++i) observe_row(s, rows[0], line++, 10.0f + 2.0f * static_cast<float>(i));
    for (std::size_t i = 0; i < sightings; ++i) observe_row(s, rows[4], line++, 20.0f + 2.0f * static_cast<float>(i));
    auto [found, limited] = s.finish(2.0f);
    EXPECT_FALSE(limited);
    if (sightings == 1) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].format, "DataBarExpanded");
    EXPECT_EQ(found[0].text, "0198898765432106320201234515991231");
    EXPECT_TRUE(found[0].gs1);
  }
  // A one-row symbol seen on many lines is not a stacked one.
  const auto one = linear_zint::symbol_modules(BARCODE_DBAR_EXP, "[01]98898765432106[3202]012345[15]991231", GS1_MODE);
  expanded::Stacked s;
  for (std::size_t i = 0; i < 5; ++i) observe_row(s, one[0], i + 1, 10.0f + 2.0f * static_cast<float>(i));
  EXPECT_FALSE(s.segments().empty());
  EXPECT_TRUE(s.finish(2.0f).first.empty());
}

TEST(DataBarExpandedStacked, EveryDataCharacterIsNeeded) {
  // A six-character symbol (finders 1, 4, 3) in three rows, one pair per row, checked
  // over the characters printed. With the middle right character left out, the four
  // others still meet their check value and spell a payload of their own, but they are
  // not a whole symbol.
  const auto& table = expanded::table::TABLE.get();
  auto widths_of = [&](std::uint64_t value) {
    for (const auto& e : table)
      if (e.value == value) return e.widths;
    return std::array<std::uint8_t, 8>{};
  };
  // Symbol characters 1-5 (character c in pair c / 2, right of its finder when odd)
  // from a bit string, 12 bits each; `missing` is not printed.
  auto scan = [&](const std::string& bits, std::size_t missing) {
    static constexpr std::uint8_t finders[] = {1, 4, 3};
    std::array<std::uint64_t, 6> value{};
    std::uint32_t checksum = 0;
    for (std::size_t c = 1, at = 0; c < 6; ++c) {
      if (c == missing) continue;
      value[c] = std::stoull(bits.substr(at, 12), nullptr, 2);
      at += 12;
      const auto w = widths_of(value[c]);
      for (std::size_t e = 0; e < 8; ++e) checksum += w[e] * expanded::checksum_weight(finders[c / 2], c % 2, e);
    }
    value[0] = 211 * 2 + checksum % 211;
    expanded::Stacked s;
    for (std::size_t pair = 0; pair < 3; ++pair) {
      std::vector<std::uint8_t> modules(10, 0);
      auto put = [&](const auto& w) {
        for (const auto m : w) modules.insert(modules.end(), m, modules.back() == 0 ? 1 : 0);
      };
      modules.push_back(1);  // guard bar
      put(widths_of(value[2 * pair]));
      put(expanded::finder_rows[finders[pair] - 1]);
      if (2 * pair + 1 != missing) {
        auto w = widths_of(value[2 * pair + 1]);
        std::reverse(w.begin(), w.end());
        put(w);
      }
      modules.push_back(modules.back() == 0 ? 1 : 0);  // guard
      modules.insert(modules.end(), 10, 0);
      const float offset = 10.0f + 10.0f * static_cast<float>(pair);
      observe_row(s, modules, 2 * pair + 1, offset);
      observe_row(s, modules, 2 * pair + 2, offset + 2.0f);
    }
    return s.finish(2.0f).first;
  };
  // Method 00 with the length bits of six characters, seven digit pairs "12", the end.
  std::string bits = "00000";
  for (int i = 0; i < 7; ++i) bits += "0010101";
  const auto found = scan(bits + "000000", 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].text, "12121212121212");
  // The length bits of five characters and six digit pairs: 48 bits for four characters.
  bits = "00010";
  for (int i = 0; i < 6; ++i) bits += "0010101";
  EXPECT_TRUE(scan(bits + "0", 3).empty());
}

TEST(DataBarExpandedStacked, SearchBudget) {
  // Three variants of an 11-finder symbol on the same lines: every level of the search
  // has three candidates, far more paths than the budget allows.
  const auto& table = expanded::table::TABLE.get();
  auto widths_of = [&](std::uint64_t value) {
    for (const auto& e : table)
      if (e.value == value) return e.widths;
    return std::array<std::uint8_t, 8>{};
  };
  const auto& sequence = expanded::finder_sequences[11 - 2];
  expanded::Stacked s;
  for (std::size_t v = 0; v < 3; ++v) {
    std::vector<std::uint8_t> modules(10, 0);
    auto put = [&](const auto& w) {
      for (const auto m : w) {
        const std::uint8_t dark = modules.empty() || modules.back() == 0 ? 1 : 0;
        modules.insert(modules.end(), m, dark);
      }
    };
    modules.push_back(1);  // guard bar
    for (std::size_t h = 0; h < 11; ++h) {
      const auto left = widths_of(h == 0 ? 4008 : 100 * h + v);
      const auto right = widths_of(50 + v);
      put(left);
      put(expanded::finder_rows[sequence[h] - 1]);
      put(std::array<std::uint8_t, 8>{right[7], right[6], right[5], right[4], right[3], right[2], right[1], right[0]});
    }
    modules.insert(modules.end(), 10, 0);
    observe_row(s, modules, 2 * v + 1, 10.0f);
    observe_row(s, modules, 2 * v + 2, 12.0f);
  }
  const auto [found, limited] = s.finish(2.0f);
  EXPECT_TRUE(limited);
  EXPECT_TRUE(found.empty());
}

}  // namespace

}  // namespace databar_test
