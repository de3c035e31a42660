#include "native-core/native.hpp"

#include "native-core/decoders/transition.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tests/native/decoders/run_fixture.hpp"

namespace transition_test {

namespace mp = barcode_research_core::multi_profile;
namespace transition = barcode_research_core::transition;
using run_fixture::Symbol;

namespace {

mp::Read read(double start, double end, const char* text, float error = 0.01f) {
  return mp::Read{start, end, error, 0.3f, ean_fixture::digits(text)};
}

mp::Reads with(std::vector<mp::Read> reads) {
  mp::Reads r;
  r.reads = std::move(reads);
  return r;
}

constexpr const char* A = "4006381333931";
constexpr const char* B = "9780201379624";

std::vector<mp::IntegerRun> runs_of(const std::vector<float>& p) {
  std::vector<mp::IntegerRun> runs;
  EXPECT_TRUE(mp::sample_runs(p, 64, runs));
  return runs;
}

// A profile of runs given as (length, value) pairs.
std::vector<float> segments(std::initializer_list<std::pair<int, float>> parts) {
  std::vector<float> p;
  for (const auto& [n, v] : parts) p.insert(p.end(), std::size_t(n), v);
  return p;
}

void expect_same(const mp::Reads& a, const mp::Reads& b) {
  EXPECT_EQ(a.reads, b.reads);
  EXPECT_EQ(a.run_windows, b.run_windows);
  EXPECT_EQ(a.quiet_pass, b.quiet_pass);
  EXPECT_EQ(a.guard_pass, b.guard_pass);
  EXPECT_EQ(a.run_decoder_calls, b.run_decoder_calls);
  EXPECT_EQ(a.evidence.size(), b.evidence.size());
}

}  // namespace

TEST(MergeReads, DuplicatesByOverlap) {
  // Equal digits overlapping by 85 % of the longer interval: the first in working order
  // (from `into`) stays, whatever its error. At exactly 80 %, both stay.
  auto merged = transition::merge_reads(with({read(0, 100, A, 0.05f)}), with({read(15, 100, A, 0.01f)}), 64);
  ASSERT_EQ(merged.reads.size(), 1u);
  EXPECT_EQ(merged.reads[0].error, 0.05f);
  merged = transition::merge_reads(with({read(0, 100, A)}), with({read(20, 120, A)}), 64);
  EXPECT_EQ(merged.reads.size(), 2u);
  // Inside one record, and against an empty one: duplicates removed, reads re-sorted.
  merged = transition::merge_reads(with({read(300, 400, B), read(10, 110, A), read(12, 110, A)}), mp::Reads{}, 64);
  ASSERT_EQ(merged.reads.size(), 2u);
  EXPECT_EQ(merged.reads[0].start, 10.0);
  EXPECT_EQ(merged.reads[1].start, 300.0);
  EXPECT_EQ(merged.conflicts, 0u);
}

TEST(MergeReads, Conflicts) {
  // Different digits overlapping by one sample: both dropped and recorded; a third read
  // overlapping one of the intervals falls too, one that only touches stays.
  auto merged = transition::merge_reads(with({read(0, 100, A), read(250, 300, A)}),
                                        with({read(99, 200, B), read(150, 250, B)}), 64);
  ASSERT_EQ(merged.reads.size(), 1u);
  EXPECT_EQ(merged.reads[0].start, 250.0);
  EXPECT_EQ(merged.conflicts, 2u);
  EXPECT_EQ(merged.conflict_intervals, (std::vector<mp::Interval>{{0, 100}, {99, 200}}));

  // Touching reads of other digits neither conflict nor veto each other.
  merged = transition::merge_reads(with({read(0, 100, A)}), with({read(100, 200, B)}), 64);
  EXPECT_EQ(merged.reads.size(), 2u);
  EXPECT_EQ(merged.conflicts, 0u);

  // Earlier conflicts keep vetoing, from either record; conflicts is at least their count.
  mp::Reads earlier = with({read(0, 100, A)});
  earlier.conflict_intervals = {{50, 60}, {500, 600}};
  earlier.conflicts = 1;
  merged = transition::merge_reads(mp::Reads{}, std::move(earlier), 64);
  EXPECT_TRUE(merged.reads.empty());
  EXPECT_EQ(merged.conflicts, 2u);
  EXPECT_EQ(merged.conflict_intervals.size(), 2u);
}

TEST(MergeReads, CountersFlagsEvidenceAndLimit) {
  mp::Reads into, from;
  into.run_windows = 1;
  into.quiet_pass = 2;
  into.guard_pass = 3;
  into.bias_model_pass = 4;
  into.bias_guard_pass = 5;
  into.run_decoder_calls = 6;
  from = into;
  from.evidence_capped = true;
  from.truncated = true;
  into.evidence = {mp::Evidence{0, 10, 0.05f, 0.2f, ean_fixture::digits(A), true}};
  from.evidence = {mp::Evidence{0, 10, 0.01f, 0.2f, ean_fixture::digits(A), true},
                   mp::Evidence{0, 10, 0.01f, 0.2f, ean_fixture::digits(A), false}};
  for (int i = 0; i < 70; ++i) from.reads.push_back(read(1000.0 - 10.0 * i, 1005.0 - 10.0 * i, A));
  const auto merged = transition::merge_reads(std::move(into), std::move(from), 64);
  EXPECT_EQ(merged.run_windows, 2u);
  EXPECT_EQ(merged.quiet_pass, 4u);
  EXPECT_EQ(merged.guard_pass, 6u);
  EXPECT_EQ(merged.bias_model_pass, 8u);
  EXPECT_EQ(merged.bias_guard_pass, 10u);
  EXPECT_EQ(merged.run_decoder_calls, 12u);
  EXPECT_TRUE(merged.evidence_capped);
  EXPECT_TRUE(merged.truncated);
  ASSERT_EQ(merged.evidence.size(), 2u);
  EXPECT_EQ(merged.evidence[0].error, 0.01f);
  // The 64 lowest starts of 70 distinct reads.
  ASSERT_EQ(merged.reads.size(), 64u);
  EXPECT_EQ(merged.reads.front().start, 1000.0 - 690.0);
  EXPECT_EQ(merged.reads.back().start, 1000.0 - 60.0);
}

TEST(ClusteredRuns, SameDarknessIsJoined) {
  // A light run of 40, a dark run of 2 and a light run of 40 before a symbol of module 11:
  // repainted, the 82 light samples are a quiet zone of more than seven modules.
  const auto symbol = run_fixture::profile(82 + 95 * 11 + 80, {Symbol{A, 81.5, 11.0}});
  auto p = symbol;
  p[40] = p[41] = 0.8f;
  const auto runs = runs_of(p);
  ASSERT_EQ(runs[0].end, 40u);
  ASSERT_EQ(runs[1].end, 42u);
  ASSERT_EQ(runs[2].end, 82u);
  const auto plain = mp::decode_positions_mode<std::uint64_t>(runs, 64, false, false);
  EXPECT_TRUE(plain.reads.empty());

  const auto c = transition::decode_clustered_runs(p, 64, &plain, runs);
  EXPECT_EQ(c.cleanup_removed_runs, 2u);
  EXPECT_EQ(c.cleanup_pixels, 2u);
  EXPECT_EQ(c.cleanup_examined, runs.size() - 3);  // i = 0, then 2 ... R - 3
  ASSERT_EQ(c.reads.reads.size(), 1u);
  EXPECT_EQ(c.reads.reads[0].digits, ean_fixture::digits(A));
  expect_same(c.reads, mp::decode_positions_mode<std::uint64_t>(runs_of(symbol), 64, false, false));
}

TEST(ClusteredRuns, DifferentDarknessIsSplitByMass) {
  // Module 12. A bar of two or more modules followed by a space as wide; the space's first three
  // samples are a light run of 2 and a dark run of 1, their darkness mass deciding how
  // much of the cluster joins the bar.
  const auto base = run_fixture::profile(84 + 95 * 12 + 84, {Symbol{A, 83.5, 12.0}});
  auto runs = runs_of(base);
  std::size_t bar = 0;
  for (std::size_t i = 2; i + 2 < runs.size(); ++i)
    if (runs[i].dark && runs[i].end - runs[i].start >= 24 && runs[i + 1].end - runs[i + 1].start >= 24) {
      bar = i;
      break;
    }
  ASSERT_NE(bar, 0u);
  const std::size_t at = runs[bar].end;
  struct Case {
    float a, b, c;
    std::size_t dark;  // cluster samples that join the bar
  };
  for (const Case k : {Case{0.1f, 0.2f, 0.9f, 1}, Case{0.3f, 0.3f, 0.9f, 2}, Case{0.0f, 0.0f, 0.5f, 1},
                       Case{0.45f, 0.45f, 0.95f, 2}, Case{0.0f, 0.0f, 0.51f, 1}}) {
    auto p = base;
    p[at] = k.a;
    p[at + 1] = k.b;
    p[at + 2] = k.c;
    const auto noisy = runs_of(p);
    ASSERT_EQ(noisy.size(), runs.size() + 2);
    EXPECT_TRUE(mp::decode_positions_mode<std::uint64_t>(noisy, 64, false, false).reads.empty());
    const auto c = transition::decode_clustered_runs(p, 64, nullptr, noisy);
    EXPECT_EQ(c.cleanup_pixels, 3u);
    EXPECT_EQ(c.cleanup_removed_runs, 2u);
    auto expected = runs;
    expected[bar].end += k.dark;
    expected[bar + 1].start += k.dark;
    const auto e = mp::decode_positions_mode<std::uint64_t>(expected, 64, false, false);
    ASSERT_EQ(e.reads.size(), 1u);
    expect_same(c.reads, e);
  }
}

TEST(ClusteredRuns, NothingRepaired) {
  // Fewer than three runs: decoded as given, nothing counted.
  const auto two = segments({{30, 0.0f}, {40, 1.0f}});
  auto c = transition::decode_clustered_runs(two, 64, nullptr, runs_of(two));
  EXPECT_EQ(c.cleanup_examined + c.cleanup_removed_runs + c.cleanup_pixels, 0u);
  EXPECT_EQ(c.reads.run_windows, 0u);

  // No cluster and an earlier decode given: returned with its window counters cleared.
  const auto clean = run_fixture::profile(512, {Symbol{B, 60.5, 4.0}});
  const auto runs = runs_of(clean);
  auto existing = mp::decode_positions_mode<std::uint64_t>(runs, 64, false, false);
  existing.conflict_intervals = {{1, 2}};
  existing.conflicts = 7;
  existing.truncated = true;
  c = transition::decode_clustered_runs(clean, 64, &existing, runs);
  EXPECT_EQ(c.cleanup_removed_runs, 0u);
  EXPECT_EQ(c.cleanup_examined, runs.size() - 2);
  EXPECT_EQ(c.reads.reads, existing.reads);
  EXPECT_EQ(c.reads.evidence.size(), existing.evidence.size());
  EXPECT_EQ(c.reads.conflict_intervals, existing.conflict_intervals);
  EXPECT_EQ(c.reads.conflicts, 7u);
  EXPECT_TRUE(c.reads.truncated);
  EXPECT_EQ(c.reads.run_windows + c.reads.quiet_pass + c.reads.guard_pass + c.reads.run_decoder_calls, 0u);
  // Without it, the runs are decoded.
  c = transition::decode_clustered_runs(clean, 64, nullptr, runs);
  expect_same(c.reads, mp::decode_positions_mode<std::uint64_t>(runs, 64, false, false));
  EXPECT_EQ(c.reads.reads.size(), 1u);

  // A cluster whose end search runs off the list: no repair.
  std::vector<float> tail;
  for (int i = 0; i < 20; ++i) tail.insert(tail.end(), 12, i % 2 ? 1.0f : 0.0f);
  for (const float v : segments({{40, 0.0f}, {2, 1.0f}, {1, 0.0f}})) tail.push_back(v);
  c = transition::decode_clustered_runs(tail, 64, nullptr, runs_of(tail));
  EXPECT_EQ(c.cleanup_removed_runs, 0u);
  EXPECT_EQ(c.cleanup_pixels, 0u);
  // Runs that are not a cut of the profile are never repaired.
  auto shifted = runs_of(tail);
  shifted.back().end += 5;
  c = transition::decode_clustered_runs(tail, 64, nullptr, shifted);
  EXPECT_EQ(c.cleanup_examined, 0u);
}

}  // namespace transition_test
