// Edge cases of the line decoders' helpers in the recovery configuration, beside the medium
// one, whose routines take the same steps: read merging, clustered-run repair, the local
// window normalisation, the visual veto, the short-symbol width decoder with its insertion
// rule and run scanners, the battery's threshold-shifted passes and the connection test's
// unmappable ends. Each case is checked on the recovery result and the medium result must
// be the same text.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <vector>

#include "tests/forms/probe/battery.hpp"
#include "tests/forms/probe/edges.hpp"
#include "tests/native/run_fixture.hpp"

namespace quorvel_forms {
EdgeOutcome edges_medium(const EdgeInputs&);
EdgeOutcome edges_recovery(const EdgeInputs&);
BatteryOutcome battery_medium(const BatteryInputs&);
BatteryOutcome battery_recovery(const BatteryInputs&);
}  // namespace quorvel_forms

namespace {

using namespace quorvel_forms;

const std::string a13 = "4006381333931", b13 = "5901234123457";

std::uint64_t counter(const std::string& s, const std::string& key) {
  const std::string tag = " " + key + "=";
  const auto at = s.find(tag);
  return at == std::string::npos ? 0 : std::stoull(s.substr(at + tag.size()));
}

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Runs the inputs through both configurations; the texts must agree.
EdgeOutcome both(const EdgeInputs& in) {
  const EdgeOutcome medium = edges_medium(in), recovery = edges_recovery(in);
  EXPECT_EQ(recovery.configuration, "recovery");
  EXPECT_EQ(medium.merges, recovery.merges);
  EXPECT_EQ(medium.clustered, recovery.clustered);
  EXPECT_EQ(medium.windows, recovery.windows);
  EXPECT_EQ(medium.vetoes, recovery.vetoes);
  EXPECT_EQ(medium.widths, recovery.widths);
  EXPECT_EQ(medium.short_runs, recovery.short_runs);
  EXPECT_EQ(medium.inserts, recovery.inserts);
  EXPECT_EQ(medium.shifted, recovery.shifted);
  return recovery;
}

// ---------------------------------------------------------------------------------------
// Read merging

TEST(EdgeForms, MergeDuplicatesAndConflicts) {
  EdgeInputs in;
  in.merges = {
      {{{0, 100, a13}}, {{15, 115, a13}}},  // equal digits, 85 % of the longer: one read
      {{{0, 100, a13}}, {{20, 120, a13}}},  // exactly 80 %: both stay
      // Different digits: both dropped, both intervals recorded; a later read of the other
      // digits touching an interval goes too, one clear of them stays.
      {{{0, 100, a13}}, {{50, 150, b13}, {149, 250, b13}, {300, 400, a13}}},
      {{}, {{200, 300, a13}, {0, 100, b13}}},  // into an empty set: sorted by start
  };
  const auto out = both(in);
  ASSERT_EQ(out.merges.size(), 4u);
  EXPECT_TRUE(has(out.merges[0], "reads: 0..100:" + a13 + " intervals: conflicts=0")) << out.merges[0];
  EXPECT_TRUE(has(out.merges[1], "reads: 0..100:" + a13 + " 20..120:" + a13 + " intervals: conflicts=0"))
      << out.merges[1];
  EXPECT_TRUE(has(out.merges[2], "reads: 300..400:" + a13 + " intervals: 0..100 50..150 conflicts=2"))
      << out.merges[2];
  EXPECT_TRUE(has(out.merges[3], "reads: 0..100:" + b13 + " 200..300:" + a13 + " intervals: conflicts=0"))
      << out.merges[3];
}

}  // namespace
