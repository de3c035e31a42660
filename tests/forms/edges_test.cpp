// Edge cases of the line decoders' helpers in the recovery configuration, beside the medium
// one, whose routines take the same steps: read merging, clustered-run repair, the local
// window normalisation, the visual veto, the short-symbol width decoder with its insertion
// rule and run scanners, the battery's threshold-shifted passes and the connection test's
// unmappable ends. Each case is checked on the recovery result and the medium result must
// be the same text, but for the one rule the recovery configuration has of its own (a short
// read collision clears the whole blocked union).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <array>
#include <limits>
#include <string>
#include <vector>

#include "tests/forms/probe/battery.hpp"
#include "tests/forms/probe/edges.hpp"
#include "tests/native/decoders/run_fixture.hpp"

namespace quorvel_forms {
EdgeOutcome edges_medium(const EdgeInputs&);
EdgeOutcome edges_recovery(const EdgeInputs&);
BatteryOutcome battery_medium(const BatteryInputs&);
BatteryOutcome battery_recovery(const BatteryInputs&);
}  // namespace quorvel_forms

namespace edges_test {

namespace {

using namespace quorvel_forms;

const std::string a13 = "4006381333931", b13 = "5901234123457";
const float nanf = std::numeric_limits<float>::quiet_NaN();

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
  EXPECT_EQ(medium.seams, recovery.seams);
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
      {{}, {}},                                // 65 apart: capped at 64 (filled below)
  };
  for (int i = 64; i >= 0; --i) in.merges[4].from.push_back({200.0 * i, 200.0 * i + 100, a13});
  const auto out = both(in);
  ASSERT_EQ(out.merges.size(), 5u);
  EXPECT_TRUE(has(out.merges[4], "reads: 0..100:" + a13 + " ")) << out.merges[4];
  EXPECT_TRUE(has(out.merges[4], " 12600..12700:" + a13 + " intervals: conflicts=0 truncated=1")) << out.merges[4];
  EXPECT_FALSE(has(out.merges[4], "12800..")) << out.merges[4];
  EXPECT_TRUE(has(out.merges[0], "reads: 0..100:" + a13 + " intervals: conflicts=0")) << out.merges[0];
  EXPECT_TRUE(has(out.merges[1], "reads: 0..100:" + a13 + " 20..120:" + a13 + " intervals: conflicts=0"))
      << out.merges[1];
  EXPECT_TRUE(has(out.merges[2], "reads: 300..400:" + a13 + " intervals: 0..100 50..150 conflicts=2"))
      << out.merges[2];
  EXPECT_TRUE(has(out.merges[3], "reads: 0..100:" + b13 + " 200..300:" + a13 + " intervals: conflicts=0"))
      << out.merges[3];
}

// ---------------------------------------------------------------------------------------
// Clustered runs

// A 0/1 profile of runs of the given widths, light first.
std::vector<float> runs_profile(const std::vector<int>& widths) {
  std::vector<float> p;
  for (std::size_t i = 0; i < widths.size(); ++i) p.insert(p.end(), std::size_t(widths[i]), i % 2 ? 1.0f : 0.0f);
  return p;
}

std::vector<int> tens(std::vector<int> head, int pairs, std::vector<int> tail) {
  for (int i = 0; i < pairs; ++i) head.insert(head.end(), {10, 10});
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(EdgeForms, ClusteredRepairAndRunListEnd) {
  EdgeInputs in;
  in.clustered = {
      // A 40-sample bar broken by a 1-sample space among runs of 10: one dark run again.
      runs_profile({20, 10, 10, 10, 10, 20, 1, 19, 10, 10, 10, 10, 20}),
      // The broken bar is the list's last run: the cluster ends on it and is repaired.
      runs_profile(tens({20}, 7, {20, 1, 15})),
      // A cluster that runs into the list's end: its end is never found, nothing repaired.
      runs_profile(tens({20}, 7, {20, 1, 1, 1})),
  };
  const auto out = both(in);
  ASSERT_EQ(out.clustered.size(), 3u);
  EXPECT_TRUE(has(out.clustered[0], "runs=13 examined=10 removed=2 pixels=1 ")) << out.clustered[0];
  EXPECT_TRUE(has(out.clustered[1], "runs=18 ")) << out.clustered[1];
  EXPECT_EQ(counter(out.clustered[1], "removed"), 2u) << out.clustered[1];
  EXPECT_EQ(counter(out.clustered[1], "pixels"), 1u);
  EXPECT_TRUE(has(out.clustered[2], "runs=19 ")) << out.clustered[2];
  EXPECT_EQ(counter(out.clustered[2], "removed"), 0u) << out.clustered[2];
  EXPECT_EQ(counter(out.clustered[2], "pixels"), 0u);
}

// ---------------------------------------------------------------------------------------
// Local window normalisation

// Runs of four samples alternating between two levels, light first.
std::vector<float> two_levels(float light, float dark, std::size_t runs) {
  std::vector<float> p;
  for (std::size_t r = 0; r < runs; ++r) p.insert(p.end(), 4, r % 2 ? dark : light);
  return p;
}

std::string local_text(const std::vector<float>& p) {
  std::string s = "local:";
  for (const float v : p) {
    char buf[64];
    std::snprintf(buf, sizeof buf, " %.17g", double(v));
    s += buf;
  }
  return s;
}

TEST(EdgeForms, LocalWindowRangeAndTransitions) {
  EdgeInputs in;
  in.windows = {
      two_levels(0.375f, 0.625f, 40),  // range exactly 0.25: stretched to 0 ... 1
      two_levels(0.375f, 0.615f, 40),  // range 0.24: unchanged
      two_levels(0.2f, 0.9f, 21),      // 20 transitions: stretched
      two_levels(0.2f, 0.9f, 20),      // 19 transitions: a plain copy
  };
  const auto out = both(in);
  ASSERT_EQ(out.windows.size(), 4u);
  EXPECT_EQ(out.windows[0], local_text(two_levels(0.0f, 1.0f, 40)));
  EXPECT_EQ(out.windows[1], local_text(in.windows[1]));
  EXPECT_EQ(out.windows[2], local_text(two_levels(0.0f, 1.0f, 21)));
  EXPECT_EQ(out.windows[3], local_text(in.windows[3]));
}

// ---------------------------------------------------------------------------------------
// Visual veto

// A line of n = 1000 samples from 0 to 1: profile position x lies at (x + 0.5) / 1000.
double at(double x) { return (x + 0.5) / 1000.0; }

EdgeHypothesis hyp(double s, double e, float error, bool valid, const std::string& digits = a13) {
  return {s, e, error, 0.2f, digits, valid};
}

TEST(EdgeForms, VetoOnlyWhenStrictlyBetter) {
  const EdgeObservation read{at(100), at(300), false};
  EdgeInputs in;
  in.vetoes = {
      // 0: a failed check digit fitting better than the valid string: the read goes, one
      // interval (of two invalid strings over exactly the same place) takes its place.
      {{{hyp(100, 300, 0.03f, false), hyp(100, 300, 0.03f, false, b13)}, {hyp(100, 300, 0.04f, true)}},
       {},
       {},
       {read}},
      // 1: equal fits: no veto.
      {{{hyp(100, 300, 0.04f, false), hyp(100, 300, 0.04f, true)}}, {}, {}, {read}},
      // 2: a later valid string fits better still: no veto.
      {{{hyp(100, 300, 0.03f, false), hyp(100, 300, 0.04f, true), hyp(105, 300, 0.02f, true, b13)}},
       {},
       {},
       {read}},
      // 3: one pass lost evidence: a capped veto and a truncated path, nothing removed.
      {{{hyp(100, 300, 0.03f, false), hyp(100, 300, 0.04f, true)}, {}}, {false, true}, {}, {read}},
      // 4: only the checked read of the line lies there: a soft conflict, nothing removed.
      {{{hyp(100, 300, 0.03f, false), hyp(100, 300, 0.04f, true)}}, {}, {{100, 300, a13}}, {}},
      // 5: observations of earlier lines (before `first`) stay.
      {{{hyp(100, 300, 0.03f, false), hyp(100, 300, 0.04f, true)}}, {}, {}, {read, read}, 1},
      // 6: no valid string overlaps enough (79 %): no veto.
      {{{hyp(100, 300, 0.03f, false), hyp(142, 342, 0.04f, true)}}, {}, {}, {read}},
      // 7, 8: a second pass fills the pool to its 512 distinct strings: the veto stands; one
      // string more is lost and the veto is only counted.
      {{{hyp(100, 300, 0.03f, false), hyp(100, 300, 0.04f, true)}, {}}, {}, {}, {read}},
      {{{hyp(100, 300, 0.03f, false), hyp(100, 300, 0.04f, true)}, {}}, {}, {}, {read}},
      // 9: a string that is not finite is lost evidence too.
      {{{hyp(100, 300, 0.03f, false), hyp(100, 300, 0.04f, true), hyp(400, 500, nanf, true)}}, {}, {}, {read}},
  };
  for (int i = 0; i < 510; ++i) in.vetoes[7].passes[1].push_back(hyp(600 + i, 700 + i, 0.5f, true));
  for (int i = 0; i < 511; ++i) in.vetoes[8].passes[1].push_back(hyp(600 + i, 700 + i, 0.5f, true));
  const auto out = both(in);
  ASSERT_EQ(out.vetoes.size(), 10u);
  const auto& v = out.vetoes;
  for (const std::size_t i : {0u, 4u, 5u, 7u}) {
    EXPECT_EQ(counter(v[i], "invalid_veto_intervals"), 1u) << i << v[i];
    EXPECT_EQ(counter(v[i], "conflicts"), 1u) << i;
    EXPECT_TRUE(has(v[i], "/k1e0.029999999329447746")) << i << v[i];
  }
  EXPECT_EQ(counter(v[0], "invalid_visual_seen"), 2u);
  EXPECT_EQ(counter(v[0], "invalid_veto_reads"), 1u);
  EXPECT_EQ(counter(v[0], "invalid_soft_conflicts"), 0u);
  EXPECT_FALSE(has(v[0], "/k0")) << v[0];
  EXPECT_EQ(counter(v[4], "invalid_soft_conflicts"), 1u);
  EXPECT_EQ(counter(v[4], "invalid_veto_reads"), 0u);
  EXPECT_EQ(counter(v[5], "invalid_veto_reads"), 1u);
  EXPECT_TRUE(has(v[5], "observations: 0.10050000000000001..0.30049999999999999/k0 ")) << v[5];
  for (const std::size_t i : {1u, 2u, 3u, 6u, 8u, 9u}) {
    EXPECT_EQ(counter(v[i], "invalid_veto_intervals"), 0u) << i << v[i];
    EXPECT_EQ(counter(v[i], "conflicts"), 0u) << i;
    EXPECT_TRUE(has(v[i], "/k0 work:")) << i << v[i];
    EXPECT_FALSE(has(v[i], "/k1")) << i;
  }
  EXPECT_EQ(counter(v[3], "invalid_veto_capped"), 1u);
  EXPECT_EQ(counter(v[3], "truncated_paths"), 1u);
  EXPECT_EQ(counter(v[3], "invalid_visual_seen"), 1u);
  EXPECT_EQ(counter(v[7], "invalid_veto_capped"), 0u);
  for (const std::size_t i : {8u, 9u}) {
    EXPECT_EQ(counter(v[i], "invalid_veto_capped"), 1u) << i;
    EXPECT_EQ(counter(v[i], "truncated_paths"), 1u) << i;
  }
}

// ---------------------------------------------------------------------------------------
// Short symbols

// Element widths (in modules) of the L code; G is L reversed. The standard tables, written
// out so that the fixtures do not lean on the code under test.
constexpr std::array<std::array<int, 4>, 10> l_code = {{{3, 2, 1, 1}, {2, 2, 2, 1}, {2, 1, 2, 2}, {1, 4, 1, 1},
                                                        {1, 1, 3, 2}, {1, 2, 3, 1}, {1, 1, 1, 4}, {1, 3, 1, 2},
                                                        {1, 2, 1, 3}, {3, 1, 1, 2}}};

void push_digit(std::vector<float>& w, int digit, bool g, float module) {
  const auto& c = l_code[std::size_t(digit)];
  for (int j = 0; j < 4; ++j) w.push_back(module * float(c[std::size_t(g ? 3 - j : j)]));
}

// The 43 widths of an EAN-8 symbol of the given digits (check digit not enforced).
std::vector<float> ean8_widths(const std::string& digits, float module = 10.0f) {
  std::vector<float> w(3, module);
  for (int k = 0; k < 4; ++k) push_digit(w, digits[std::size_t(k)] - '0', false, module);
  w.insert(w.end(), 5, module);
  for (int k = 4; k < 8; ++k) push_digit(w, digits[std::size_t(k)] - '0', false, module);
  w.insert(w.end(), 3, module);
  return w;
}

// The 33 widths of a UPC-E symbol: six data digits in the parity of `check` for number
// system 0, whatever the real check digit of the data is.
constexpr std::array<const char*, 10> upce_parity = {"EEEOOO", "EEOEOO", "EEOOEO", "EEOOOE", "EOEEOO",
                                                     "EOOEEO", "EOOOEE", "EOEOEO", "EOEOOE", "EOOEOE"};
std::vector<float> upce_widths(const std::string& data, int check, float module = 10.0f) {
  std::vector<float> w(3, module);
  for (int k = 0; k < 6; ++k)
    push_digit(w, data[std::size_t(k)] - '0', upce_parity[std::size_t(check)][k] == 'E', module);
  w.insert(w.end(), 6, module);
  return w;
}

// Digits drawn halfway between their L and G widths (1.5 2 2 1.5 modules) fit both sets.
std::vector<float> halfway(std::vector<float> w, std::initializer_list<std::size_t> digits) {
  for (const std::size_t k : digits) {
    const std::size_t e = 3 + 4 * k;
    w[e] = 15.0f, w[e + 1] = 20.0f, w[e + 2] = 20.0f, w[e + 3] = 15.0f;
  }
  return w;
}

// The left guard's bars wider and its space narrower by `d` (a guard bias of d / 10 at module 10).
std::vector<float> left_bias(std::vector<float> w, float d) {
  w[0] += d, w[2] += d, w[1] -= d;
  return w;
}

std::vector<float> with(std::vector<float> w, std::size_t i, float v) {
  w[i] = v;
  return w;
}

TEST(EdgeForms, ShortWidths) {
  EdgeInputs in;
  in.widths = {
      {ean8_widths("96385074"), 4},
      // A wrong check digit: the plain match fails after its width tests; the corrected
      // widths are matched again only when a guard bias reaches 0.025.
      {left_bias(ean8_widths("96385075"), 0.25f), 4},
      {left_bias(ean8_widths("96385075"), 0.24f), 4},
      {left_bias(upce_widths("123456", 6), 0.25f), 8},  // UPC-E is never retried
      {upce_widths("123456", 5), 8},
      // Data 2 0 1 1 2 5 with digits 2 and 3 halfway: the patterns of check digits 0 and 1
      // score the same, so no read; with digit 2 alone halfway the read stands.
      {halfway(upce_widths("201125", 0), {2, 3}), 8},
      {halfway(upce_widths("201025", 0), {2}), 8},
      {with(upce_widths("123456", 5), 2, 4.0f), 8},  // a start-guard bar of 0.4 modules
  };
  const auto out = both(in);
  ASSERT_EQ(out.widths.size(), 8u);
  const auto& w = out.widths;
  EXPECT_EQ(w[0], "ok 96385074 e0 m0.5 calls=1 base=ok");
  EXPECT_EQ(w[1], "none calls=2 base=none");
  EXPECT_EQ(w[2], "none calls=1 base=none");
  EXPECT_EQ(w[3], "none calls=1 base=none");
  EXPECT_EQ(w[4], "ok 01234565 e0 m0.5 calls=1 base=ok confirmed=1");
  EXPECT_EQ(w[5], "none calls=1 base=none");
  // These two match by their widths, but the linear decoder does not confirm them.
  EXPECT_EQ(w[6].rfind("ok 02010250 ", 0), 0u) << w[6];
  EXPECT_TRUE(has(w[6], " confirmed=0")) << w[6];
  EXPECT_EQ(w[7], "ok 01234565 e0 m0.5 calls=1 base=ok confirmed=0");
}

// A run list (light first) of the widths between quiet zones of `quiet` samples.
std::vector<double> between_quiet(const std::vector<float>& widths, double quiet, bool mirrored = false) {
  std::vector<double> out{quiet};
  if (mirrored)
    for (auto it = widths.rbegin(); it != widths.rend(); ++it) out.push_back(*it);
  else
    out.insert(out.end(), widths.begin(), widths.end());
  out.push_back(quiet);
  return out;
}

double sum(const std::vector<float>& w) {
  double s = 0;
  for (const float v : w) s += v;
  return s;
}

TEST(EdgeForms, ShortReadsFromRuns) {
  const auto ean8 = ean8_widths("96385074", 3.0f);
  const auto upce = upce_widths("123456", 5, 3.0f);
  const auto unconfirmed = with(upce_widths("123456", 5), 2, 4.0f);
  EdgeInputs in;
  in.short_runs = {
      {between_quiet(ean8, 30), 12, {}},
      {between_quiet(ean8, 30, true), 12, {}},  // sampled the other way round
      {between_quiet(upce, 30), 12, {}},
      {between_quiet(unconfirmed, 100), 12, {}},
      // Every bar inside a read of the line: nothing is tried.
      {between_quiet(ean8, 30), 12, {{0, 30 + sum(ean8), a13}}},
      {between_quiet(ean8, 30), 8, {}},  // EAN-8 not asked for
  };
  const auto out = both(in);
  ASSERT_EQ(out.short_runs.size(), 6u);
  const auto& r = out.short_runs;
  const std::string ean8_at = "@29.5.." + std::to_string(int(30 + sum(ean8)) - 1) + ".5";
  // The width road and the integer form read the same (the reversed widths pass the width
  // tests too, but match no digits); the legacy road reads it as well.
  const std::string ean8_read = "short: 96385074/4" + ean8_at + "e0 blocked: digit_calls=2 capped=0";
  EXPECT_TRUE(has(r[0], "widths " + ean8_read + " |")) << r[0];
  EXPECT_TRUE(has(r[0], "| integer " + ean8_read)) << r[0];
  EXPECT_TRUE(has(r[0], "| legacy short: 96385074/4" + ean8_at + "xe0.11999999731779099 ")) << r[0];
  // Read from the reversed widths: the same read over the same interval, on both roads.
  EXPECT_TRUE(has(r[1], "widths " + ean8_read + " |")) << r[1];
  EXPECT_TRUE(has(r[1], "| legacy short: 96385074/4" + ean8_at + "x")) << r[1];
  const std::string upce_at = "@29.5.." + std::to_string(int(30 + sum(upce)) - 1) + ".5";
  EXPECT_TRUE(has(r[2], "widths short: 01234565/8" + upce_at + "e0 blocked: digit_calls=1 ")) << r[2];
  // Matched by its widths but not confirmed: not inserted.
  EXPECT_TRUE(has(r[3], "widths short: blocked: digit_calls=1 capped=0")) << r[3];
  EXPECT_TRUE(has(r[4], "widths short: blocked: digit_calls=0 capped=0 | legacy short: blocked:")) << r[4];
  EXPECT_TRUE(has(r[5], "widths short: blocked: digit_calls=0 ")) << r[5];
}

TEST(EdgeForms, ShortInsertion) {
  EdgeInputs in;
  std::vector<InsertStep> many;
  for (int i = 0; i < 65; ++i) many.push_back({100.0 * i, 100.0 * i + 50, "96385074"});
  in.inserts = {
      // The same read twice: the lower error stays; a worse one changes nothing.
      {{10, 50, "96385074", 4, 0.05f}, {12, 52, "96385074", 4, 0.03f}, {10, 50, "96385074", 4, 0.04f}},
      // Other digits: both gone and the union blocked, so a third read there is refused;
      // one that only touches the union's end is kept.
      {{10, 50, "96385074", 4, 0.05f},
       {40, 60, "12345670", 4, 0.01f},
       {55, 70, "96385074", 4, 0.0f},
       {60, 80, "96385074", 4, 0.0f}},
      many,  // the 65th is capped
  };
  const auto out = both(in);
  ASSERT_EQ(out.inserts.size(), 3u);
  EXPECT_EQ(out.inserts[0], "short: 96385074/4@12..52e0.029999999329447746 blocked: digit_calls=0 capped=0");
  EXPECT_EQ(out.inserts[1], "short: 96385074/4@60..80e0 blocked: 10..60 digit_calls=0 capped=0");
  const std::string& capped = out.inserts[2];
  std::size_t reads = 0;
  for (std::size_t at = capped.find("/4@"); at != std::string::npos; at = capped.find("/4@", at + 1)) ++reads;
  EXPECT_EQ(reads, 64u);
  EXPECT_FALSE(has(capped, "@6400..")) << capped;
  EXPECT_TRUE(has(capped, "capped=1")) << capped;
}

TEST(EdgeForms, ShortCollisionClearsTheWholeUnion) {
  // A replacement leaves a kept read (5 ... 25) overlapping a later one of other digits
  // (20 ... 30); a collision with that later one blocks 20 ... 40. The recovery
  // configuration removes every kept read overlapping the blocked union, the medium one only
  // the colliding read and those after it.
  EdgeInputs in;
  in.inserts = {{{0, 10, "96385074", 4, 0.05f},
                 {20, 30, "12345670", 4, 0.05f},
                 {5, 25, "96385074", 4, 0.01f},
                 {26, 40, "55123457", 4, 0.05f}}};
  const auto recovery = edges_recovery(in), medium = edges_medium(in);
  ASSERT_EQ(recovery.inserts.size(), 1u);
  EXPECT_EQ(recovery.inserts[0], "short: blocked: 20..40 digit_calls=0 capped=0");
  EXPECT_EQ(medium.inserts[0], "short: 96385074/4@5..25e0.0099999997764825821 blocked: 20..40 digit_calls=0 capped=0");
}

// ---------------------------------------------------------------------------------------
// Threshold-shifted passes

// An EAN-13 profile of n samples (module 2) whose dark runs 4 ... 3 + faint are faint (0.4
// of their darkness): at 0.5 they vanish, two runs fewer each.
std::vector<float> faint_bars(std::size_t n, int faint) {
  auto p = run_fixture::profile(n, {run_fixture::Symbol{a13, 40.5, 2.0}});
  int dark_seen = 0;
  for (std::size_t k = 0; k < n;) {
    std::size_t e = k;
    const bool dark = p[k] >= 0.5f;
    while (e < n && (p[e] >= 0.5f) == dark) ++e;
    if (dark && ++dark_seen >= 4 && dark_seen < 4 + faint)
      for (std::size_t i = k; i < e; ++i) p[i] *= 0.4f;
    k = e;
  }
  return p;
}

// A symbol's 61 runs one sample each (after 8 light samples), the dark runs 4 ... 9 faint
// (0.4), padded with light samples to n: 49 runs at 0.5, 61 with the level at 0.35.
std::vector<float> unit_elements(std::size_t n) {
  std::vector<float> p(8, 0.0f);
  for (int e = 0; e < 59; ++e) p.push_back(e % 2 ? 0.0f : (e / 2 >= 3 && e / 2 < 9 ? 0.4f : 1.0f));
  p.resize(n, 0.0f);
  return p;
}

TEST(EdgeForms, ShiftedPassesOnlyFor76To384SamplesAnd45To60Runs) {
  struct Case {
    std::vector<float> profile;
    std::uint64_t runs;
    bool shifted;
  } cases[] = {
      {faint_bars(300, 6), 49, true},  {faint_bars(300, 8), 45, true},  {faint_bars(300, 1), 59, true},
      {faint_bars(300, 9), 43, false}, {faint_bars(300, 0), 61, false}, {faint_bars(384, 6), 49, true},
      {faint_bars(385, 6), 49, false}, {faint_bars(512, 6), 49, false}, {unit_elements(76), 49, true},
      {unit_elements(75), 49, false},
  };
  EdgeInputs in;
  for (const Case& c : cases) in.shifted.push_back(c.profile);
  const auto out = both(in);
  ASSERT_EQ(out.shifted.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string s = " " + out.shifted[i];
    SCOPED_TRACE(s);
    EXPECT_EQ(counter(s, "runs"), c.runs);
    // The shifted copies do show windows, so leaving them out is seen.
    ASSERT_GT(counter(s, "shifted"), 0u);
    EXPECT_EQ(counter(s, "windows"), counter(s, "other") + (c.shifted ? counter(s, "shifted") : 0));
  }
}

// ---------------------------------------------------------------------------------------
// Connection test

TEST(EdgeForms, UnmappableConnectionEndsAreApart) {
  // A 200 x 40 region of stripes; the second read's interval lies so far out that the
  // middle of the two reads cannot be placed in the image.
  std::vector<std::uint8_t> px(200 * 40);
  for (std::size_t y = 0; y < 40; ++y)
    for (std::size_t x = 0; x < 200; ++x) px[y * 200 + x] = (x / 5) % 2 ? 230 : 20;
  BatteryInputs in;
  in.image = {px.data(), px.size(), 200, 40, 1, 200};
  in.quad = {0, 0, 200, 0, 200, 40, 0, 40};
  const double huge = std::numeric_limits<double>::max();
  const LinkInput links[] = {
      {{0, 0.5, 0.1, 0.9}, {0, 0.5, huge, huge}, 1000, 1},  // same position: count would be 0
      {{0, 0.4, 0.1, 0.9}, {0, 0.6, 0.1, std::numeric_limits<double>::infinity()}, 1000, 1},
      {{0, 0.4, 0.1, 0.9}, {0, 0.6, 0.1, 0.9}, 1000, 1},  // the same reads placed well: joined
  };
  in.links = links;
  const auto medium = battery_medium(in);
  const auto recovery = battery_recovery(in);
  EXPECT_EQ(medium.links, recovery.links);
  ASSERT_EQ(recovery.links.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(recovery.links[i], "apart samples_left=1000 work:") << i;
  }
  EXPECT_EQ(recovery.links[2].rfind("connected ", 0), 0u) << recovery.links[2];
}

// A 0/1 profile of whole-sample run widths, light first.
std::vector<float> widths_profile(const std::vector<double>& widths) {
  std::vector<float> p;
  for (std::size_t i = 0; i < widths.size(); ++i) p.insert(p.end(), std::size_t(widths[i]), i % 2 ? 1.0f : 0.0f);
  return p;
}

TEST(EdgeForms, ShortReadsReachTheCollector) {
  const auto ean8 = widths_profile(between_quiet(ean8_widths("96385074", 3.0f), 30));
  const auto upce = widths_profile(between_quiet(upce_widths("123456", 5, 3.0f), 30));
  EdgeInputs in;
  in.seams = {
      {ean8, 12, true}, {upce, 12, true}, {ean8, 8, true},  // UPC-E asked for only
      {ean8, 12, false},                                     // the level flag clear
      {ean8, 1, true},                                       // no short symbology asked for
  };
  const auto out = both(in);
  ASSERT_EQ(out.seams.size(), 5u);
  const auto& s = out.seams;
  EXPECT_EQ(s[0], "paths=1 digit_calls=2 observations=1 unfinished=0 line_observations=0");
  EXPECT_EQ(s[1], "paths=1 digit_calls=1 observations=1 unfinished=0 line_observations=0");
  EXPECT_EQ(s[2], "paths=1 digit_calls=0 observations=0 unfinished=0 line_observations=0");
  for (const std::size_t i : {3u, 4u}) EXPECT_EQ(s[i], "paths=0 digit_calls=0 observations=0 unfinished=0 line_observations=0") << i;
}

}  // namespace

}  // namespace edges_test
