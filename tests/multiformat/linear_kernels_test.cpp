// The linear decoders' fast kernels against their plain forms on varied input: random
// widths, widths close to the patterns the kernels look for, and odd values (zero,
// infinity, NaN), compared bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "multiformat/linear/databar.hpp"
#include "multiformat/linear/decoders.hpp"
#include "multiformat/linear/expanded.hpp"

namespace linear_kernels_test {

namespace bm = barcode_multiformat;

namespace {

void expect_same_finder(std::span<const float> widths, std::span<const bm::databar::FinderRow> rows, bool mirrored,
                        const bm::databar::FinderSet& set) {
  const auto plain = bm::databar::match_finder(widths, rows, mirrored);
  const auto fast = bm::databar::match_finder(widths, set);
  ASSERT_EQ(plain.has_value(), fast.has_value());
  if (!plain) return;
  ASSERT_EQ(plain->row, fast->row);
  ASSERT_EQ(std::bit_cast<std::uint32_t>(plain->score), std::bit_cast<std::uint32_t>(fast->score));
}

TEST(LinearKernels, FinderSetMatchesPlainFinderMatch) {
  using bm::databar::finder_set;
  const std::array<std::pair<std::span<const bm::databar::FinderRow>, bool>, 4> tables = {{
      {bm::databar::finder_rows, false},
      {bm::databar::finder_rows, true},
      {bm::expanded::finder_rows, false},
      {bm::expanded::finder_rows, true},
  }};
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> any(0.2f, 14.0f);
  std::uniform_real_distribution<float> jitter(-1.2f, 1.2f);
  std::uniform_real_distribution<float> module(0.5f, 4.0f);
  std::uniform_int_distribution<int> pick(0, 11);
  std::size_t found = 0;
  for (const auto& [rows, mirrored] : tables) {
    const auto set = finder_set(rows, mirrored);
    for (int trial = 0; trial < 40000; ++trial) {
      std::array<float, 5> w{};
      if (trial % 3 == 0) {
        for (float& x : w) x = any(rng);
      } else {
        // A row of either table (either way round) at some module size, each element moved
        // by up to a little more than a module: close fits, ties and near misses.
        const auto index = static_cast<std::size_t>(pick(rng));
        const auto& row = trial % 2 ? bm::expanded::finder_rows[index]
                                    : bm::databar::finder_rows[index % bm::databar::finder_rows.size()];
        const float m = module(rng);
        const bool flip = trial % 5 == 0;
        for (std::size_t i = 0; i < 5; ++i) {
          const float base = static_cast<float>(row[flip ? 4 - i : i]) * m;
          w[i] = trial % 7 == 0 ? base : base + jitter(rng) * m;
        }
      }
      if (trial % 97 == 0) w[static_cast<std::size_t>(trial) % 5] = INFINITY;
      if (trial % 101 == 0) w[static_cast<std::size_t>(trial) % 5] = NAN;
      if (trial % 103 == 0) w[static_cast<std::size_t>(trial) % 5] = 0.0f;
      expect_same_finder(w, rows, mirrored, set);
      found += bm::databar::match_finder(w, set).has_value();
    }
    // Fewer than five widths.
    const std::array<float, 4> short_widths = {1, 1, 1, 1};
    expect_same_finder(short_widths, rows, mirrored, set);
  }
  EXPECT_GT(found, 10000u);
}

TEST(LinearKernels, FinderPlacesCarryTheHalfGuards) {
  // The guard bits of the finder places against the guard tests written out per place.
  namespace db = bm::databar;
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> width(0.3f, 6.0f);
  std::uniform_int_distribution<int> modules(1, 3);
  std::vector<std::uint8_t> places;
  std::size_t lefts = 0, rights = 0;
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<float> runs(static_cast<std::size_t>(30 + 37 * trial));
    for (float& w : runs) w = trial % 2 ? width(rng) : 1.7f * static_cast<float>(modules(rng)) + 0.1f * width(rng);
    db::finder_places_into(runs, places);
    ASSERT_EQ(places.size(), runs.size());
    const std::size_t n = runs.size();
    for (std::size_t at = 0; at < n; ++at) {
      const bool possible = db::finder_possible(runs, at);
      ASSERT_EQ((places[at] & db::finder_place) != 0, possible) << at;
      float fs = 0.0f;
      for (std::size_t i = 0; at + 5 <= n && i < 5; ++i) fs += runs[at + i];
      const float m = fs / 15.0f;
      const auto near = [&](std::size_t k) { return std::fabs(runs[k] - m) <= 0.65f * m; };
      const bool left = possible && at >= 9 && at + 14 <= n && near(at - 9) && near(at + 13);
      const bool right = possible && at >= 10 && at + 15 <= n && near(at - 10) && near(at + 14) && near(at - 9);
      ASSERT_EQ((places[at] & db::left_half_guards) != 0, left) << at;
      ASSERT_EQ((places[at] & db::right_half_guards) != 0, right) << at;
      lefts += left;
      rights += right;
    }
  }
  EXPECT_GT(lefts, 10u);
  EXPECT_GT(rights, 10u);
}

TEST(LinearKernels, NarrowMiddleHoldsNoExpandedFinder) {
  // Where the wide-middle bit is clear, no Expanded finder fits (the plain fit), also with
  // the middle run within a hair of three modules; and the bit is the test written out.
  namespace db = bm::databar;
  std::mt19937 rng(29);
  std::uniform_real_distribution<float> side(0.7f, 4.0f);
  std::uniform_real_distribution<float> ratio(2.95f, 3.05f);
  std::uniform_real_distribution<float> any(0.3f, 12.0f);
  std::vector<float> runs;
  std::vector<std::uint8_t> places;
  std::size_t clear = 0;
  for (int trial = 0; trial < 60000; ++trial) {
    runs.assign(5, 0.0f);
    if (trial % 2) {
      for (float& w : runs) w = any(rng);
    } else {
      float others = 0.0f;
      for (const std::size_t i : {0u, 1u, 3u, 4u}) others += runs[i] = side(rng);
      const float c = ratio(rng);
      runs[2] = c * others / (15.0f - c);
    }
    db::finder_places_into(runs, places);
    const float m = ((((0.0f + runs[0]) + runs[1]) + runs[2]) + runs[3] + runs[4]) / 15.0f;
    const bool possible = db::finder_possible(runs, 0);
    ASSERT_EQ((places[0] & db::wide_middle) != 0, possible && !(runs[2] < 2.99f * m));
    if (!possible || (places[0] & db::wide_middle) != 0) continue;
    ++clear;
    ASSERT_FALSE(db::match_finder(runs, bm::expanded::finder_rows, false)) << trial;
  }
  EXPECT_GT(clear, 1000u);
}

TEST(LinearKernels, StackedReadersWalkTheMarkedPlacesAsEveryPlace) {
  // The stacked accumulators take the places that may hold a half or a segment from a bit
  // mask of the finder places, block by block; without places they test every start
  // themselves. Both must keep the same tracks on long lines of real halves, segments and
  // random runs between them, the marked places spread over many blocks.
  namespace db = bm::databar;
  namespace be = bm::expanded;
  std::mt19937 rng(43);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const auto& tables = db::tables::TABLES.get();
  const std::vector<db::CharacterEntry>& expanded_table = be::table::TABLE.get();
  struct Case {
    bool first_dark;
    bool reversed;
    std::size_t pieces;
  };
  const Case cases[] = {{false, false, 6}, {true, false, 9}, {false, true, 14}, {true, true, 3}, {false, false, 40}};
  std::size_t halves = 0, segments = 0;
  for (const Case& c : cases) {
    for (int trial = 0; trial < 12; ++trial) {
      std::vector<float> runs;
      const float scale = 1.2f + 2.5f * unit(rng);
      const auto put = [&](float modules) { runs.push_back(modules * scale * (1.0f + 0.08f * (unit(rng) - 0.5f))); };
      const auto character = [&](const db::CharacterEntry& e, bool backward) {
        for (std::size_t i = 0; i < 8; ++i) put(static_cast<float>(e.widths[backward ? 7 - i : i]));
      };
      for (std::size_t piece = 0; piece < c.pieces; ++piece) {
        for (int k = static_cast<int>(rng() % 23); k > 0; --k) runs.push_back(0.4f + 9.0f * unit(rng));
        const std::size_t kind = rng() % 3;
        const db::FinderRow& finder = db::finder_rows[rng() % db::finder_rows.size()];
        if (kind == 0) {  // a left half: guard, outer, finder, inner backward, guard
          put(1.0f);
          character(tables.outside[rng() % tables.outside.size()], false);
          for (const auto m : finder) put(static_cast<float>(m));
          character(tables.inside[rng() % tables.inside.size()], true);
          put(1.0f);
        } else if (kind == 1) {  // a right half: guards, inner, mirrored finder, outer backward, guards
          put(1.0f);
          put(1.0f);
          character(tables.inside[rng() % tables.inside.size()], false);
          for (std::size_t i = 5; i-- > 0;) put(static_cast<float>(finder[i]));
          character(tables.outside[rng() % tables.outside.size()], true);
          put(1.0f);
          put(1.0f);
        } else {  // an Expanded segment: left character, finder, right character backward
          character(expanded_table[rng() % expanded_table.size()], false);
          for (const auto m : be::finder_rows[rng() % be::finder_rows.size()]) put(static_cast<float>(m));
          character(expanded_table[rng() % expanded_table.size()], true);
        }
      }
      for (int k = static_cast<int>(rng() % 30); k > 0; --k) runs.push_back(0.4f + 9.0f * unit(rng));
      std::vector<std::size_t> edges = {0};
      for (const float w : runs) edges.push_back(edges.back() + static_cast<std::size_t>(w + 0.5f));
      std::vector<std::uint8_t> places;
      db::finder_places_into(runs, places);
      db::Stacked marked, plain;
      be::Stacked marked_segments, plain_segments;
      for (std::size_t line = 1; line <= 3; ++line) {
        db::LineObservation obs;
        obs.runs = runs;
        obs.edges = edges;
        obs.length = edges.back();
        obs.line = line;
        obs.offset = 2.0f * static_cast<float>(line);
        obs.spacing = 2.0f;
        obs.first_dark = c.first_dark ? 1 : 0;
        obs.reversed = c.reversed ? 1 : 0;
        plain.observe(obs);
        plain_segments.observe(obs);
        obs.finder_places = places;
        marked.observe(obs);
        marked_segments.observe(obs);
      }
      ASSERT_EQ(marked.tracks().size(), plain.tracks().size());
      for (std::size_t k = 0; k < plain.tracks().size(); ++k) {
        const db::HalfTrack &x = marked.tracks()[k], &y = plain.tracks()[k];
        ASSERT_EQ(x.side, y.side);
        ASSERT_EQ(x.finder, y.finder);
        ASSERT_EQ(x.value, y.value);
        ASSERT_EQ(x.start, y.start);
        ASSERT_EQ(x.count, y.count);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(x.error), std::bit_cast<std::uint32_t>(y.error));
        ASSERT_EQ(std::bit_cast<std::uint32_t>(x.a), std::bit_cast<std::uint32_t>(y.a));
      }
      ASSERT_EQ(marked_segments.segments().size(), plain_segments.segments().size());
      for (std::size_t k = 0; k < plain_segments.segments().size(); ++k) {
        const be::ExpandedSegment &x = marked_segments.segments()[k], &y = plain_segments.segments()[k];
        ASSERT_EQ(x.finder, y.finder);
        ASSERT_EQ(x.left.entry.value, y.left.entry.value);
        ASSERT_EQ(x.right.has_value(), y.right.has_value());
        ASSERT_EQ(x.count, y.count);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(x.a), std::bit_cast<std::uint32_t>(y.a));
      }
      halves += plain.tracks().size();
      segments += plain_segments.segments().size();
    }
  }
  EXPECT_GT(halves, 100u);
  EXPECT_GT(segments, 100u);
}

template <std::size_t Count, std::size_t Wide>
void expect_same_wide_bits(std::mt19937& rng) {
  namespace bl = barcode_multiformat::linear;
  std::uniform_real_distribution<float> any(0.2f, 8.0f);
  std::uniform_real_distribution<float> jitter(-0.8f, 0.8f);
  std::uniform_real_distribution<float> narrow(0.5f, 3.0f);
  std::uniform_real_distribution<float> ratio(1.3f, 4.0f);
  std::size_t found = 0;
  for (int trial = 0; trial < 30000; ++trial) {
    std::array<float, Count> w{};
    if (trial % 3 == 0) {
      for (float& x : w) x = any(rng);
    } else {
      // Wide elements at random places, at a width ratio around the accepted range.
      const float n = narrow(rng), r = ratio(rng);
      std::array<bool, Count> wide{};
      for (std::size_t k = 0; k < Wide; ++k) wide[(static_cast<std::size_t>(rng()) + k) % Count] = true;
      for (std::size_t i = 0; i < Count; ++i) w[i] = (wide[i] ? r * n : n) + jitter(rng) * n * 0.5f;
    }
    if (trial % 101 == 0) w[static_cast<std::size_t>(trial) % Count] = NAN;
    std::array<float, Count> sorted = w;
    std::sort(sorted.begin(), sorted.end());
    const auto plain = bl::wide_bits_sorted(w, sorted, Count, Wide);
    const auto fast = bl::wide_bits_fixed<Count, Wide>(w.data(), sorted.data());
    ASSERT_EQ(plain.has_value(), fast.has_value()) << trial;
    if (!plain) continue;
    ++found;
    ASSERT_EQ(plain->bits, fast->bits);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(plain->error), std::bit_cast<std::uint32_t>(fast->error));
  }
  EXPECT_GT(found, 3000u);
}

TEST(LinearKernels, FixedWideBitsMatchWideBitsSorted) {
  std::mt19937 rng(23);
  expect_same_wide_bits<7, 2>(rng);
  expect_same_wide_bits<7, 3>(rng);
  expect_same_wide_bits<9, 3>(rng);
}

TEST(LinearKernels, PreparedFinderSetsAreTheTables) {
  const auto& forward = bm::databar::finder_set_forward;
  const auto& mirrored = bm::databar::finder_set_mirrored;
  ASSERT_EQ(forward.count, bm::databar::finder_rows.size());
  for (std::size_t row = 0; row < forward.count; ++row)
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(forward.modules[i][row], bm::databar::finder_rows[row][i]);
      EXPECT_EQ(mirrored.modules[i][row], bm::databar::finder_rows[row][4 - i]);
    }
}

void expect_sorted_nine(const std::array<float, 9>& in) {
  std::array<float, 9> plain = in;
  std::sort(plain.begin(), plain.end());
  const auto fast = barcode_multiformat::linear::sorted_nine(in);
  for (std::size_t i = 0; i < 9; ++i)
    ASSERT_EQ(std::bit_cast<std::uint32_t>(fast[i]), std::bit_cast<std::uint32_t>(plain[i])) << i;
}

TEST(LinearKernels, SortedNineMatchesStdSort) {
  // Every 0/1 input decides whether the network sorts at all.
  for (unsigned bits = 0; bits < 512; ++bits) {
    std::array<float, 9> in{};
    for (std::size_t i = 0; i < 9; ++i) in[i] = (bits >> i) & 1 ? 2.0f : 1.0f;
    expect_sorted_nine(in);
  }
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> width(0.01f, 12.0f);
  std::uniform_int_distribution<int> small(1, 3);
  for (int trial = 0; trial < 20000; ++trial) {
    std::array<float, 9> in{};
    for (float& w : in) w = trial % 2 == 0 ? width(rng) : static_cast<float>(small(rng));
    if (trial % 5 == 0) in[static_cast<std::size_t>(trial) % 9] = INFINITY;
    expect_sorted_nine(in);
  }
  // The std::sort path: zeros of both signs, negative widths (a large bar gain), NaN.
  for (const float odd : {0.0f, -0.0f, -1.5f, NAN}) {
    std::array<float, 9> in{3.0f, 1.0f, 2.0f, 5.0f, 4.0f, 0.5f, 6.0f, 0.0f, 2.0f};
    in[3] = odd;
    expect_sorted_nine(in);
  }
}

TEST(LinearKernels, Code128FitMatchesPlainPatternFit) {
  // The one fit over a candidate set against the plain fit over a range of the table, for
  // the whole table, the start codes and other ranges: random widths and widths close to
  // a code at some module width (ties and near misses between neighbours included).
  namespace bl = barcode_multiformat::linear;
  const auto& patterns = bl::c128_patterns();
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> any(0.2f, 10.0f);
  std::uniform_real_distribution<float> jitter(-1.1f, 1.1f);
  std::uniform_real_distribution<float> module(0.5f, 4.0f);
  std::uniform_int_distribution<std::size_t> code(0, 106);
  const std::array<std::pair<std::size_t, std::size_t>, 6> ranges = {{{0, 107}, {103, 3}, {0, 106}, {0, 103},
                                                                      {40, 30}, {100, 7}}};
  std::size_t found = 0;
  for (int trial = 0; trial < 60000; ++trial) {
    std::array<float, 6> w{};
    if (trial % 4 == 0) {
      for (float& x : w) x = any(rng);
    } else {
      const auto& p = patterns[code(rng)];
      const float m = module(rng);
      for (std::size_t i = 0; i < 6; ++i) w[i] = static_cast<float>(p[i]) * m + (trial % 3 ? jitter(rng) * m : 0.0f);
    }
    if (trial % 89 == 0) w[static_cast<std::size_t>(trial) % 6] = INFINITY;
    if (trial % 97 == 0) w[static_cast<std::size_t>(trial) % 6] = NAN;
    float total = 0.0f;
    for (const float x : w) total += x;
    const float u = total / 11.0f;
    for (const auto& [first, count] : ranges) {
      const auto fast = bl::c128_match(w, first, count);
      const auto plain = u >= 0.65f ? bl::best_six_run_fit(w, total, u, patterns, first, count)
                                    : std::optional<bl::PatternFit>{};
      ASSERT_EQ(plain.has_value(), fast.has_value()) << trial << " " << first;
      if (!plain) continue;
      ++found;
      ASSERT_EQ(plain->code, fast->code);
      ASSERT_EQ(std::bit_cast<std::uint32_t>(plain->error), std::bit_cast<std::uint32_t>(fast->error));
    }
  }
  EXPECT_GT(found, 20000u);
}

TEST(LinearKernels, CodabarStartPretestRejectsNoStartCharacter) {
  // The Codabar reader skips the start character's classification wherever element 3 is
  // not above element 0 or more than two widths are above element 3: no seven widths there
  // read as a start or stop character (A to D). Random widths, and widths of every
  // character at two width ratios with jitter, so that many do read as one.
  namespace bl = barcode_multiformat::linear;
  constexpr std::array<std::uint8_t, 20> wide_bits = {0x03, 0x06, 0x09, 0x60, 0x12, 0x42, 0x21, 0x24, 0x30, 0x48,
                                                      0x0C, 0x18, 0x45, 0x51, 0x54, 0x15, 0x1A, 0x29, 0x0B, 0x0E};
  std::mt19937 rng(13);
  std::uniform_real_distribution<float> any(0.3f, 9.0f);
  std::uniform_real_distribution<float> jitter(-0.9f, 0.9f);
  std::uniform_int_distribution<std::size_t> value(0, 19);
  std::size_t rejected = 0, starts = 0;
  for (int trial = 0; trial < 60000; ++trial) {
    std::array<float, 7> w{};
    if (trial % 3 == 0) {
      for (float& x : w) x = any(rng);
    } else {
      const std::uint8_t bits = wide_bits[value(rng)];
      const float narrow = 1.5f, wide = trial % 2 ? 3.0f * narrow : 2.2f * narrow;
      for (std::size_t i = 0; i < 7; ++i) w[i] = ((bits >> (6 - i)) & 1 ? wide : narrow) + jitter(rng);
    }
    const auto one = bl::codabar_one(w);
    starts += one && one->value >= 16;
    const int above = (w[1] > w[3]) + (w[2] > w[3]) + (w[4] > w[3]) + (w[5] > w[3]) + (w[6] > w[3]);
    if (w[3] > w[0] && above <= 2) continue;
    ++rejected;
    ASSERT_FALSE(one && one->value >= 16) << trial;
  }
  EXPECT_GT(rejected, 10000u);
  EXPECT_GT(starts, 5000u);
}

}  // namespace

}  // namespace linear_kernels_test
