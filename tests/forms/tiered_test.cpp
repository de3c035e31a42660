// The tier switches of the native configurations side by side: the grid decoder of profiles
// of several lengths (high up to 384 samples, very-high up to 1,536, the others 512 only),
// the battery's grid stage by line length, the consensus entries of the visual veto and the
// coverage verification that passes over them, and the work keys each configuration writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <list>
#include <string>
#include <vector>

#include "tests/forms/probe/tiered.hpp"

namespace quorvel_forms {
TieredOutcome tiered_medium();
TieredOutcome tiered_high();
TieredOutcome tiered_very_high();
TieredOutcome tiered_low();
TieredOutcome tiered_recovery();
}  // namespace quorvel_forms

namespace tiered_test {

namespace {

using namespace quorvel_forms;

const TieredOutcome& outcome(TieredOutcome (*probe)()) {
  static std::list<std::pair<TieredOutcome (*)(), TieredOutcome>> kept;  // references stay valid
  for (const auto& [p, o] : kept)
    if (p == probe) return o;
  kept.emplace_back(probe, probe());
  return kept.back().second;
}

using Probe = TieredOutcome (*)();
const std::initializer_list<Probe> all = {tiered_medium, tiered_high, tiered_very_high, tiered_low,
                                          tiered_recovery};

std::size_t index_of(std::size_t n) {
  for (std::size_t i = 0; i < std::size(tiered_lengths); ++i)
    if (tiered_lengths[i] == n) return i;
  return std::size(tiered_lengths);
}

bool decodes(const TieredOutcome& o, std::size_t n) {
  return n == 512 || (o.variable_profile_max != 0 && n >= 76 && n <= o.variable_profile_max);
}

TEST(TieredDecoding, TheGridStageTakesTheConfigurationsLengths) {
  for (auto* probe : all) {
    const TieredOutcome& o = outcome(probe);
    SCOPED_TRACE(std::string(o.configuration));
    for (const std::size_t n : tiered_lengths) {
      const std::string& s = o.profile_decodes[index_of(n)];
      // A refused length counts no decode, and the conflict list is emptied all the same.
      EXPECT_NE(s.find(decodes(o, n) ? " calls=1" : " calls=0"), std::string::npos) << n << ": " << s;
      EXPECT_NE(s.find("conflicts_left=0"), std::string::npos) << n;
    }
    // At 512 samples every configuration reads the symbol.
    EXPECT_EQ(o.profile_decodes[index_of(512)].rfind("read 4006381333931", 0), 0u);
  }
  EXPECT_EQ(outcome(tiered_high).variable_profile_max, 384u);
  EXPECT_EQ(outcome(tiered_very_high).variable_profile_max, 1536u);
  EXPECT_EQ(outcome(tiered_medium).variable_profile_max, 0u);
  // The lengths the symbol reads at once the stage runs.
  for (const std::size_t n : {300, 384})
    EXPECT_EQ(outcome(tiered_high).profile_decodes[index_of(n)].rfind("read 4006381333931", 0), 0u) << n;
  for (const std::size_t n : {300, 1000, 1536})
    EXPECT_EQ(outcome(tiered_very_high).profile_decodes[index_of(n)].rfind("read 4006381333931", 0), 0u) << n;
}

TEST(TieredDecoding, LengthFlagAndValueRules) {
  struct Case {
    TieredOutcome (*probe)();
    std::size_t max;
  };
  for (const Case c : {Case{tiered_high, 384}, Case{tiered_very_high, 1536}}) {
    const TieredOutcome& o = outcome(c.probe);
    SCOPED_TRACE(std::string(o.configuration));
    ASSERT_EQ(o.length_rule.size(), std::size(tiered_lengths));
    for (std::size_t i = 0; i < std::size(tiered_lengths); ++i) {
      const std::size_t n = tiered_lengths[i];
      EXPECT_EQ(o.length_rule[i], n >= 76 && n <= c.max ? "ok" : "Length") << n;
    }
    EXPECT_EQ(o.value_rule, (std::vector<std::string>{"ok", "Value", "Value", "Value", "Value"}));
    // 512 samples with the flag set: the fixed-length result where 512 is within the
    // variable lengths, refused where it is not.
    if (c.max >= 512) EXPECT_EQ(o.flagged_512, o.fixed_512);
    else EXPECT_EQ(o.flagged_512, "Length");
    EXPECT_EQ(o.bounds_1000, "350 651");
    EXPECT_EQ(o.bounds_512, "180 333");
  }
  // The fixed-length decode is the medium decoder's to the bit in every configuration.
  for (auto* probe : all) EXPECT_EQ(outcome(probe).fixed_512, outcome(tiered_medium).fixed_512);
  EXPECT_NE(outcome(tiered_medium).fixed_512.find("reversed"), std::string::npos);
  EXPECT_TRUE(outcome(tiered_medium).length_rule.empty());
}

TEST(TieredDecoding, ReversedReadsAreMirroredAboutTheirOwnLength) {
  // A mirrored symbol reads reversed; the battery gets it in forward coordinates: the raw
  // edges e0, e1 become n - 1 - e1, n - 1 - e0, so the read ends where a forward render of the
  // same length would put it (0.15·n ... 0.85·n, less half a sample).
  for (const auto& [probe, n] : {std::pair<Probe, std::size_t>{tiered_high, 300},
                                 std::pair<Probe, std::size_t>{tiered_very_high, 1000}}) {
    const std::string& s = outcome(probe).profile_decodes[index_of(n)];
    SCOPED_TRACE(s);
    ASSERT_EQ(s.rfind("read 4006381333931", 0), 0u);
    double start = 0, end = 0;
    ASSERT_EQ(std::sscanf(s.c_str() + 18, " %la %la", &start, &end), 2);
    EXPECT_NEAR(start, 0.15 * double(n) - 0.5, 1.0);
    EXPECT_NEAR(end, 0.85 * double(n) - 0.5, 1.0);
  }
}

TEST(TieredBattery, GridStageByLineLength) {
  // Lines of 300, 385 and 1,600 samples holding a symbol, first-line flags.
  EXPECT_EQ(outcome(tiered_medium).battery_grid_calls, (std::vector<unsigned long long>{0, 0, 0}));
  EXPECT_EQ(outcome(tiered_high).battery_grid_calls, (std::vector<unsigned long long>{1, 0, 0}));
  EXPECT_EQ(outcome(tiered_very_high).battery_grid_calls, (std::vector<unsigned long long>{1, 1, 0}));
}

TEST(TieredVeto, ConsensusEntriesFollowTheVetoes) {
  // Mapped interval of (100, 200) on 300 samples over 10 ... 40: (20.05, 30.05).
  for (auto* probe : all) {
    const TieredOutcome& o = outcome(probe);
    SCOPED_TRACE(std::string(o.configuration));
    ASSERT_EQ(o.vetoes.size(), 6u);
    const std::string read = "k0 c0";
    const auto count = [](const std::string& s, const std::string& what) {
      std::size_t n = 0;
      for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
      return n;
    };
    const bool c = o.consensus_evidence;
    // Alone at 0.05: no veto (nothing valid to beat), a consensus entry where there are any.
    EXPECT_EQ(count(o.vetoes[0], "k1 c1"), c ? 1u : 0u) << o.vetoes[0];
    EXPECT_EQ(count(o.vetoes[0], read), 1u);
    EXPECT_TRUE(o.vetoes[0].ends_with(c ? "1 0 0 1" : "1 0 0 0")) << o.vetoes[0];
    // Equal 0.05 against valid 0.05: neither.
    EXPECT_EQ(count(o.vetoes[1], "k1"), 0u) << o.vetoes[1];
    EXPECT_TRUE(o.vetoes[1].ends_with("1 0 0 0")) << o.vetoes[1];
    // 0.05 against valid 0.08: the read removed, the veto entry, then the consensus entry.
    EXPECT_EQ(count(o.vetoes[2], read), 0u) << o.vetoes[2];
    EXPECT_EQ(o.vetoes[2].rfind("k1 c0", 0), 0u) << o.vetoes[2];
    EXPECT_EQ(count(o.vetoes[2], "k1 c1"), c ? 1u : 0u) << o.vetoes[2];
    EXPECT_TRUE(o.vetoes[2].ends_with(c ? "1 1 1 1" : "1 1 1 0")) << o.vetoes[2];
    if (c) {
      EXPECT_NE(o.vetoes[2].find("k1 c10x1.40ccccccccccdp+4 0x1.e0ccccccccccdp+4"), std::string::npos)
          << o.vetoes[2];
      EXPECT_NE(o.vetoes[2].find(" 4006381333932\n"), std::string::npos) << "digits kept";
    }
    // 0.07, or margin 0.09: neither; a capped pool: nothing at all.
    for (const std::size_t i : {3u, 4u, 5u}) EXPECT_EQ(count(o.vetoes[i], "k1"), 0u) << o.vetoes[i];
  }
}

TEST(TieredCoverage, ConsensusEntriesArePassedOverBeforeTheyAreMapped) {
  for (auto* probe : all) {
    const TieredOutcome& o = outcome(probe);
    SCOPED_TRACE(std::string(o.configuration));
    // An unmappable plain observation gives up every claim.
    EXPECT_EQ(o.claims_unflagged, 0u);
    // The same observation as a consensus entry leaves the claim of the detection.
    EXPECT_EQ(o.claims_flagged, o.consensus_evidence ? 1u : 0u);
  }
}

TEST(TieredPolicy, FirstLinesPerRegion) {
  // Without retries (path limit 0) a region gets only its first lines, every discovery row
  // raising its pending lines instead: three per axis in medium, five in high and very-high.
  for (auto* probe : all) {
    const TieredOutcome& o = outcome(probe);
    SCOPED_TRACE(std::string(o.configuration));
    if (o.configuration == "recovery" || o.configuration == "low") continue;  // their own first step
    const bool five = o.configuration == "high" || o.configuration == "very_high";
    EXPECT_EQ(o.first_paths - o.first_retry_paths, five ? 10u : 6u);
    EXPECT_EQ(o.first_retry_paths, 0u);
    EXPECT_GE(o.first_pending, 10u);
  }
}

TEST(TieredPolicy, OptionsOutOfBoundsAreRefused) {
  // Every configuration's policy checks the region count and the limits before any work.
  for (auto* probe : all) {
    const TieredOutcome& o = outcome(probe);
    SCOPED_TRACE(std::string(o.configuration));
    EXPECT_EQ(o.option_checks, (std::vector<std::string>{"ok", "Parameters", "ok", "Parameters", "ok", "Parameters"}));
  }
}

TEST(TieredAssembly, ConsensusTracksNeedThreeSpacedLines) {
  // Lines 10 px apart hold; two of three half a pixel apart, a support of 2 or no checks left
  // do not (the last marks the assembly truncated).
  for (auto* probe : {tiered_high, tiered_very_high})
    EXPECT_EQ(outcome(probe).spaced, (std::vector<std::string>{"1", "0", "0", "0t"}));
  EXPECT_TRUE(outcome(tiered_medium).spaced.empty());
}

TEST(TieredWork, KeysInTheirJsonPlaces) {
  const std::vector<std::string>& medium = outcome(tiered_medium).work_keys;
  ASSERT_EQ(medium.size(), 65u);
  EXPECT_EQ(medium.back(), "selected_retry_limit");
  // High: the medium keys less the allowance, the two consensus counters after bias_guard_pass.
  std::vector<std::string> high(medium.begin(), medium.end() - 1);
  const auto after = [](std::vector<std::string>& v, const std::string& key, std::vector<std::string> add) {
    const auto at = std::find(v.begin(), v.end(), key);
    ASSERT_NE(at, v.end()) << key;
    v.insert(at + 1, add.begin(), add.end());
  };
  after(high, "bias_guard_pass", {"invalid_consensus_observations", "invalid_consensus_blocks"});
  EXPECT_EQ(outcome(tiered_high).work_keys, high);
  EXPECT_EQ(high.size(), 66u);
  std::vector<std::string> very_high = high;
  after(very_high, "bias_guard_pass", {"discovery_requests", "phase_rescue_paths"});
  after(very_high, "forward_blur_conflicts", {"max_run_count", "structural_retry_skipped"});
  EXPECT_EQ(outcome(tiered_very_high).work_keys, very_high);
  EXPECT_EQ(very_high.size(), 70u);
  EXPECT_EQ(very_high.front(), "paths");
  EXPECT_EQ(very_high.back(), "extrema_decoder_calls");
}

}  // namespace

}  // namespace tiered_test
