// The DataBar character look-up (quotients in lanes, a branch-free search of the sorted table)
// against its plain form: every quotient divided and rounded one at a time, the table searched
// with std::lower_bound. Widths of real characters of each table (exact, jittered, scaled) and
// random ones, with odd values (zero, negative, NaN, huge) in some lanes; the entry and the
// error bits must agree, and so must a refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/numeric.hpp"
#include "multiformat/linear/databar.hpp"
#include "multiformat/linear/expanded.hpp"

namespace character_lookup_kernel_test {

namespace bd = barcode_multiformat::databar;

namespace {

std::optional<bd::CharacterMatch> plain_lookup(std::span<const float> widths, std::size_t modules,
                                               std::span<const bd::CharacterEntry> table) {
  if (widths.size() < 8 || modules == 0) return std::nullopt;
  float sum = 0.0f;
  for (std::size_t i = 0; i < 8; ++i) sum += widths[i];
  const float module = sum / static_cast<float>(modules);
  if (!(module >= 0.65f)) return std::nullopt;
  std::array<int, 8> k{};
  std::array<float, 8> exact{};
  long total = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    exact[i] = widths[i] / module;
    k[i] = std::clamp(quorvel::numeric::round_saturate<int>(exact[i]), 1, 8);
    total += k[i];
  }
  const long want = static_cast<long>(modules);
  if (std::labs(total - want) > 2) return std::nullopt;
  while (total != want) {
    int pick = -1;
    float best = 0.0f;
    for (int i = 0; i < 8; ++i) {
      if (total < want ? k[i] >= 8 : k[i] <= 1) continue;
      const float score = total < want ? exact[i] - static_cast<float>(k[i]) : static_cast<float>(k[i]) - exact[i];
      if (pick < 0 || score >= best) {
        pick = i;
        best = score;
      }
    }
    if (pick < 0) return std::nullopt;
    if (total < want) ++k[pick], ++total;
    else --k[pick], --total;
  }
  std::uint32_t key = 0;
  for (const int v : k) key = (key << 4) | static_cast<std::uint32_t>(v);
  const auto it = std::lower_bound(table.begin(), table.end(), key,
                                   [](const bd::CharacterEntry& e, std::uint32_t k2) { return e.key < k2; });
  if (it == table.end() || it->key != key) return std::nullopt;
  unsigned entry_modules = 0;
  for (const auto w : it->widths) entry_modules += w;
  const float refit = sum / static_cast<float>(entry_modules);
  if (!(refit >= 0.65f)) return std::nullopt;
  float deviation = 0.0f;
  for (std::size_t i = 0; i < 8; ++i) {
    const float d = std::fabs(widths[i] - static_cast<float>(it->widths[i]) * refit);
    if (!(d <= refit)) return std::nullopt;
    deviation += d;
  }
  const float error = deviation / sum;
  if (!(error < 0.22f)) return std::nullopt;
  return bd::CharacterMatch{*it, error};
}

}  // namespace

TEST(CharacterLookupKernel, MatchesThePlainFormOnEveryTable) {
  const auto& tables = bd::tables::TABLES.get();
  const std::vector<bd::CharacterEntry>& expanded_table = barcode_multiformat::expanded::table::TABLE.get();
  struct Case {
    std::span<const bd::CharacterEntry> table;
    std::size_t modules;
    const bd::CharacterIndex& index;
  };
  const Case cases[] = {{tables.outside, 16, bd::tables::outside_index()},
                        {tables.inside, 15, bd::tables::inside_index()},
                        {expanded_table, 17, barcode_multiformat::expanded::table::built_index()}};
  std::mt19937 rng(59);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::size_t found = 0;
  for (const Case& c : cases) {
    ASSERT_FALSE(c.table.empty());
    for (int trial = 0; trial < 6000; ++trial) {
      std::array<float, 10> widths{};
      const int kind = trial % 5;
      const bd::CharacterEntry& entry = c.table[rng() % c.table.size()];
      const float scale = 0.5f + 6.0f * unit(rng);
      for (std::size_t i = 0; i < widths.size(); ++i) {
        const float modules = i < 8 ? static_cast<float>(entry.widths[i]) : 1.0f;
        switch (kind) {
          case 0: widths[i] = modules * scale; break;                                   // exact
          case 1: widths[i] = modules * scale + (unit(rng) - 0.5f) * scale; break;      // jittered
          case 2: widths[i] = (modules + (unit(rng) - 0.5f) * 1.2f) * scale; break;     // rough
          case 3: widths[i] = 0.3f + 12.0f * unit(rng); break;                          // random
          default: widths[i] = std::floor(modules * scale + unit(rng)); break;          // whole pixels
        }
      }
      if (trial % 97 == 0) {
        const float odd[] = {0.0f, -1.5f, std::numeric_limits<float>::quiet_NaN(), 3.0e9f,
                             std::numeric_limits<float>::infinity(), 1.0e-30f};
        widths[rng() % 8] = odd[rng() % std::size(odd)];
      }
      const auto plain = plain_lookup(widths, c.modules, c.table);
      ASSERT_EQ(c.index.modules, c.modules);
      for (const auto& fast : {bd::lookup_character(widths, c.modules, c.table), bd::lookup_character(widths, c.index)}) {
        ASSERT_EQ(fast.has_value(), plain.has_value()) << "modules " << c.modules << " trial " << trial;
        if (!fast) continue;
        ASSERT_EQ(fast->entry.key, plain->entry.key) << "modules " << c.modules << " trial " << trial;
        ASSERT_EQ(fast->entry.value, plain->entry.value);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(fast->error), std::bit_cast<std::uint32_t>(plain->error));
      }
      if (plain) ++found;
    }
  }
  EXPECT_GT(found, 3000u);  // most exact and jittered characters are read
}

// The rank of eight widths is their place among all widths of 1 to 8 with their sum, in key
// order: every such widths of 8, 15, 16, 17 and 24 modules, walked in key order, takes the
// next rank, and the counts are those of rank_count.
TEST(CharacterLookupKernel, WidthsRankCountsInKeyOrder) {
  for (const std::size_t modules : {std::size_t{8}, std::size_t{15}, std::size_t{16}, std::size_t{17}, std::size_t{24}}) {
    std::size_t next = 0;
    std::array<int, 8> k{};
    // The first seven widths counted up (the first the most significant), the last one the rest.
    for (std::uint32_t code = 0; code < (1u << 21); ++code) {
      int total = 0;
      for (std::size_t i = 0; i < 7; ++i) {
        k[i] = static_cast<int>((code >> (18 - 3 * i)) & 7u) + 1;
        total += k[i];
      }
      k[7] = static_cast<int>(modules) - total;
      if (k[7] < 1 || k[7] > 8) continue;
      ASSERT_EQ(bd::widths_rank(k, modules), next) << "modules " << modules;
      ++next;
    }
    EXPECT_EQ(next, bd::rank_count(modules));
  }
  EXPECT_THROW(bd::widths_rank({0, 2, 2, 2, 2, 2, 2, 3}, 15), std::invalid_argument);
  EXPECT_THROW(bd::widths_rank({1, 1, 1, 1, 1, 1, 1, 9}, 16), std::invalid_argument);
  EXPECT_THROW(bd::widths_rank({2, 2, 2, 2, 2, 2, 2, 2}, 15), std::invalid_argument);
}

// The index holds the first entry of every key of the table that a look-up can round to, and
// nothing else; a table with a repeated key keeps its first, as the search finds.
TEST(CharacterLookupKernel, IndexHoldsTheFirstEntryOfEachKey) {
  const auto& tables = bd::tables::TABLES.get();
  for (const auto& [table, index] : {std::pair{std::span<const bd::CharacterEntry>(tables.outside), &bd::tables::outside_index()},
                                     std::pair{std::span<const bd::CharacterEntry>(tables.inside), &bd::tables::inside_index()}}) {
    std::size_t held = 0;
    for (const std::uint16_t at : index->at_rank) held += at != bd::CharacterIndex::none ? 1 : 0;
    EXPECT_EQ(held, table.size());
  }
  std::vector<bd::CharacterEntry> twice(tables.inside.begin(), tables.inside.begin() + 40);
  twice.insert(twice.begin() + 20, twice[20]);
  twice[21].value = 99999;
  std::vector<std::uint16_t> at_rank(bd::rank_count(15));
  const bd::CharacterIndex index = bd::index_of(twice, 15, at_rank);
  std::array<float, 8> widths{};
  for (std::size_t i = 0; i < 8; ++i) widths[i] = 2.0f * static_cast<float>(twice[20].widths[i]);
  const auto found = bd::lookup_character(widths, index);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->entry.value, twice[20].value);
  EXPECT_EQ(bd::lookup_character(widths, 15, twice)->entry.value, twice[20].value);
  bd::CharacterEntry unlike = twice[0];
  unlike.widths[0] = static_cast<std::uint8_t>(unlike.widths[0] + 1);
  EXPECT_THROW(bd::index_of(std::vector<bd::CharacterEntry>{unlike}, 15, at_rank), std::invalid_argument);
  // An index of no ranks finds nothing, and reads nothing out of bounds.
  EXPECT_FALSE(bd::lookup_character(widths, bd::CharacterIndex{}).has_value());
  EXPECT_FALSE(bd::lookup_character(widths, bd::CharacterIndex{twice, 15, {}}).has_value());
}

}  // namespace character_lookup_kernel_test
