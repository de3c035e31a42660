#include "native-core/native.hpp"

#include "native-core/decoders/multi_profile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "native-core/decoders/run_ean.hpp"
#include "tests/native/decoders/run_fixture.hpp"

namespace multi_profile_test {

namespace mp = barcode_research_core::multi_profile;
namespace run_ean = barcode_research_core::run_ean;
namespace profile = barcode_research_core::profile;
using run_fixture::Symbol;

namespace {

// Run lists with real positions, built run by run.
struct Runs {
  std::vector<mp::RealRun> list;
  double at = 0.0;
  Runs& add(double width, bool dark) {
    list.push_back({at, at + width, dark});
    at += width;
    return *this;
  }
  Runs& light(double width) { return add(width, false); }
  Runs& symbol(const std::vector<double>& widths, double module = 1.0) {
    for (std::size_t i = 0; i < widths.size(); ++i) add(widths[i] * module, i % 2 == 0);
    return *this;
  }
  mp::Reads decode(bool bias = false, bool relaxed = false, std::uint64_t limit = 64) const {
    return mp::decode_positions_mode<double>(list, limit, bias, relaxed);
  }
};

std::vector<double> reversed(std::vector<double> w) {
  std::reverse(w.begin(), w.end());
  return w;
}

// The check digit of a valid text replaced by another value (R codes are L complemented).
std::vector<double> wrong_check(const std::string& text) {
  auto p = ean_fixture::pattern(text);
  const unsigned other = (unsigned(text.back() - '0') + 1) % 10;
  for (unsigned i = 0; i < 7; ++i)
    p[85 + i] = std::uint8_t(1u - ((barcode_research_core::ean::l_codes[other] >> (6 - i)) & 1u));
  return run_fixture::element_widths(p);
}

void expect_empty(const mp::Reads& r) {
  EXPECT_TRUE(r.evidence.empty());
  EXPECT_TRUE(r.reads.empty());
  EXPECT_TRUE(r.conflict_intervals.empty());
  EXPECT_EQ(r.run_windows + r.quiet_pass + r.guard_pass + r.bias_model_pass + r.bias_guard_pass +
                r.run_decoder_calls + r.conflicts,
            0u);
  EXPECT_FALSE(r.evidence_capped);
  EXPECT_FALSE(r.truncated);
}

}  // namespace

TEST(MultiProfile, SampleRuns) {
  std::vector<mp::IntegerRun> runs{{7, 9, true}};
  // Lengths and limits out of range, bad samples; the list stays as it was.
  EXPECT_EQ(mp::sample_runs(std::vector<float>(63, 0.0f), 64, runs).error(), profile::Error::Length);
  EXPECT_EQ(mp::sample_runs(std::vector<float>(4097, 0.0f), 64, runs).error(), profile::Error::Length);
  EXPECT_EQ(mp::sample_runs(std::vector<float>(64, 0.0f), 0, runs).error(), profile::Error::Length);
  EXPECT_EQ(mp::sample_runs(std::vector<float>(64, 0.0f), 65, runs).error(), profile::Error::Length);
  for (const float bad : {1.0000001f, std::numeric_limits<float>::quiet_NaN(), -0.01f}) {
    std::vector<float> p(64, 0.0f);
    p[10] = bad;
    EXPECT_EQ(mp::sample_runs(p, 64, runs).error(), profile::Error::Value);
    EXPECT_EQ(mp::decode_mode(p, 64, false).error(), profile::Error::Value);
  }
  EXPECT_EQ(runs, (std::vector<mp::IntegerRun>{{7, 9, true}}));
  EXPECT_EQ(mp::decode_mode(std::vector<float>(4097, 0.0f), 64, false).error(), profile::Error::Length);

  // 0.5 is dark; -0.0 is light; the runs cover the profile.
  std::vector<float> p(4096, 0.0f);
  p[0] = -0.0f;
  p[5] = 0.5f;
  p[6] = 0.9f;
  p[4095] = 1.0f;
  ASSERT_TRUE(mp::sample_runs(p, 1, runs));
  EXPECT_EQ(runs, (std::vector<mp::IntegerRun>{{0, 5, false}, {5, 7, true}, {7, 4095, false}, {4095, 4096, true}}));
  ASSERT_TRUE(mp::sample_runs(std::vector<float>(64, 1.0f), 64, runs));
  EXPECT_EQ(runs, (std::vector<mp::IntegerRun>{{0, 64, true}}));
}

TEST(MultiProfile, TwoSymbolsOnOneProfile) {
  // Module 2 from 30.5 and, mirrored, module 3 from 500.5 (ending at 785.5).
  const auto p = run_fixture::profile(1000, {Symbol{"4006381333931", 30.5, 2.0}, Symbol{"9780201379624", 500.5, 3.0, true}});
  const auto r = mp::decode_mode(p, 64, false);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->reads.size(), 2u);
  EXPECT_EQ(r->reads[0].digits, ean_fixture::digits("4006381333931"));
  EXPECT_EQ(r->reads[0].start, 30.5);
  EXPECT_EQ(r->reads[0].end, 220.5);
  EXPECT_EQ(r->reads[1].digits, ean_fixture::digits("9780201379624"));
  EXPECT_EQ(r->reads[1].start, 500.5);
  EXPECT_EQ(r->reads[1].end, 785.5);
  // 121 runs: windows start at the 31 light runs 0, 2, ..., 60; only the two around the
  // symbols have quiet zones.
  EXPECT_EQ(r->run_windows, 31u);
  EXPECT_EQ(r->quiet_pass, 2u);
  EXPECT_EQ(r->guard_pass, 2u);
  EXPECT_EQ(r->run_decoder_calls, 4u);
  EXPECT_EQ(r->bias_model_pass, 0u);
  EXPECT_EQ(r->conflicts, 0u);
  EXPECT_TRUE(r->conflict_intervals.empty());
  ASSERT_EQ(r->evidence.size(), 2u);
  EXPECT_TRUE(r->evidence[0].valid && r->evidence[1].valid);
  EXPECT_FALSE(r->truncated || r->evidence_capped);

  // With the correction on, ideal widths show no bias: nothing passes the model.
  const auto b = mp::decode_mode(p, 64, true);
  ASSERT_TRUE(b.has_value());
  EXPECT_TRUE(b->reads.empty());
  EXPECT_EQ(b->quiet_pass, 2u);
  EXPECT_EQ(b->bias_model_pass, 0u);
  EXPECT_EQ(b->run_decoder_calls, 0u);
}

TEST(MultiProfile, InkSpreadNeedsTheCorrection) {
  // Every bar edge 0.2 module out (one sample at module 5): bars 0.4 module too wide,
  // spaces as much narrower.
  const auto p = run_fixture::profile(600, {Symbol{"9780201379624", 60.5, 5.0, false, 0.4}});
  const auto plain = mp::decode_mode(p, 64, false);
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(plain->reads.empty());
  EXPECT_EQ(plain->quiet_pass, 1u);
  const auto corrected = mp::decode_mode(p, 64, true);
  ASSERT_TRUE(corrected.has_value());
  ASSERT_EQ(corrected->reads.size(), 1u);
  EXPECT_EQ(corrected->reads[0].digits, ean_fixture::digits("9780201379624"));
  EXPECT_EQ(corrected->bias_model_pass, 1u);
  EXPECT_EQ(corrected->bias_guard_pass, 1u);
  EXPECT_EQ(corrected->run_decoder_calls, 2u);
}

TEST(MultiProfile, WindowAdmission) {
  const auto ideal = run_fixture::element_widths("4006381333931");
  // 60 runs: nothing at all.
  Runs short_list;
  short_list.symbol(ideal).light(10);
  EXPECT_EQ(short_list.list.size(), 60u);
  expect_empty(short_list.decode());
  expect_empty(short_list.decode(true, true));

  // Module 0.79: counted as a window only.
  Runs small;
  small.light(10).symbol(ideal, 0.79).light(10);
  const auto s = small.decode();
  EXPECT_EQ(s.run_windows, 1u);
  EXPECT_EQ(s.quiet_pass, 0u);
  EXPECT_TRUE(s.evidence.empty());

  // Quiet zones of exactly 7 modules pass the strict test; the relaxed pass leaves them
  // to the strict one. Just below 7, the strict pass refuses what the relaxed one reads.
  struct Case {
    double quiet;
    bool relaxed;
    std::size_t reads;
  };
  for (const Case c : {Case{7.0, false, 1}, Case{7.0, true, 0}, Case{6.99, false, 0}, Case{6.99, true, 1}}) {
    Runs runs;
    runs.light(c.quiet).symbol(ideal).light(c.quiet);
    const auto r = runs.decode(false, c.relaxed);
    EXPECT_EQ(r.reads.size(), c.reads) << c.quiet << " " << c.relaxed;
    EXPECT_EQ(r.quiet_pass, c.reads) << c.quiet << " " << c.relaxed;
  }
}

TEST(MultiProfile, RelaxedQuietZones) {
  const auto ideal = run_fixture::element_widths("4006381333931");
  const auto rough = run_fixture::perturbed(ideal, std::sqrt(0.1));
  const auto fit = run_ean::decode_visual_evidence(std::vector<float>(rough.begin(), rough.end()));
  ASSERT_TRUE(fit);
  ASSERT_GT(fit->error, 0.035f);
  ASSERT_LE(fit->error, 0.06f);
  ASSERT_GE(fit->margin, 0.1f);

  // qL = 10, qR = 2 with a bar after the right quiet run: bounded, read forward only and
  // only when the read is very good.
  auto bounded = [](const std::vector<double>& w, bool mark_after) {
    Runs runs;
    runs.light(10).symbol(w).light(2);
    if (mark_after) runs.add(1, true).light(5);
    return runs.decode(false, true);
  };
  EXPECT_EQ(bounded(ideal, true).reads.size(), 1u);
  EXPECT_TRUE(bounded(reversed(ideal), true).reads.empty());   // would read reversed only
  EXPECT_EQ(bounded(reversed(ideal), true).run_decoder_calls, 2u);
  EXPECT_TRUE(bounded(rough, true).reads.empty());             // error above 0.035
  EXPECT_TRUE(bounded(rough, true).evidence.empty());
  // The right quiet run at the end of the list: not bounded, refused.
  const auto open = bounded(ideal, false);
  EXPECT_TRUE(open.reads.empty());
  EXPECT_EQ(open.run_windows, 1u);
  EXPECT_EQ(open.quiet_pass, 0u);

  // qL = 6, qR = 3: the ratio test passes, forward only, good reads accepted.
  auto lopsided = [](const std::vector<double>& w) {
    Runs runs;
    runs.light(6).symbol(w).light(3);
    return runs.decode(false, true);
  };
  EXPECT_EQ(lopsided(rough).reads.size(), 1u);
  EXPECT_TRUE(lopsided(reversed(ideal)).reads.empty());
  // A read of lower quality is never accepted by the relaxed pass.
  const auto poor = run_fixture::perturbed(ideal, 0.4);
  const auto poor_fit = run_ean::decode_visual_evidence(std::vector<float>(poor.begin(), poor.end()));
  ASSERT_TRUE(poor_fit);
  ASSERT_GT(poor_fit->error, 0.06f);
  EXPECT_TRUE(lopsided(poor).reads.empty());
  Runs strict;
  strict.light(7).symbol(poor).light(7);
  EXPECT_EQ(strict.decode().reads.size(), 1u);  // the strict pass takes any valid read
}

TEST(MultiProfile, InvalidCheckDigitIsEvidenceOnly) {
  const auto invalid = wrong_check("9780201379624");
  struct Case {
    double delta;
    bool kept;  // as evidence
  };
  for (const Case c : {Case{0.0, true}, Case{std::sqrt(0.1), true}, Case{0.4, false}}) {
    const auto w = run_fixture::perturbed(invalid, c.delta);
    const auto fit = run_ean::decode_visual_evidence(std::vector<float>(w.begin(), w.end()));
    ASSERT_TRUE(fit);
    Runs runs;
    runs.light(8).symbol(w).light(8);
    const auto r = runs.decode();
    EXPECT_TRUE(r.reads.empty());
    ASSERT_EQ(r.evidence.size(), c.kept ? 1u : 0u) << c.delta;
    if (!c.kept) continue;
    EXPECT_FALSE(r.evidence[0].valid);
    EXPECT_EQ(r.evidence[0].error, fit->error);
    EXPECT_EQ(r.evidence[0].margin, fit->margin);
    EXPECT_EQ(r.evidence[0].start, 7.5);
  }
}

TEST(MultiProfile, ConflictsAndRepeats) {
  const auto a = run_fixture::element_widths("4006381333931");
  const auto b = run_fixture::element_widths("9780201379624");
  // The second symbol's runs are placed back over the first one's interval.
  Runs runs;
  runs.light(8).symbol(a).light(8);
  runs.at -= 50;
  runs.symbol(b).light(8);
  const auto r = runs.decode();
  EXPECT_TRUE(r.reads.empty());
  EXPECT_EQ(r.conflicts, 2u);
  ASSERT_EQ(r.conflict_intervals.size(), 2u);
  EXPECT_EQ(r.conflict_intervals[0], (mp::Interval{7.5, 102.5}));
  EXPECT_EQ(r.conflict_intervals[1], (mp::Interval{7.5 + 95 + 8 - 50, 7.5 + 95 + 8 - 50 + 95}));
  EXPECT_EQ(r.evidence.size(), 2u);

  // The same read twice (same interval, same digits): the lower error is kept.
  const auto worse = run_fixture::perturbed(a, 0.3), better = run_fixture::perturbed(a, 0.2);
  Runs twice;
  twice.light(8).symbol(worse).light(8);
  twice.at = 8;
  twice.symbol(better).light(8);
  const auto t = twice.decode();
  ASSERT_EQ(t.reads.size(), 1u);
  const auto fit = run_ean::decode_visual_evidence(std::vector<float>(better.begin(), better.end()));
  EXPECT_EQ(t.reads[0].error, fit->error);
  EXPECT_EQ(t.evidence.size(), 1u);  // equal entries: the lower error replaced the first
  EXPECT_EQ(t.evidence[0].error, fit->error);
  EXPECT_EQ(t.conflicts, 0u);
}

TEST(MultiProfile, ReadLimit) {
  // 70 distinct reads: the 64 with the lowest starts remain.
  const auto a = run_fixture::element_widths("4006381333931");
  Runs runs;
  runs.light(8);
  for (int i = 0; i < 70; ++i) runs.symbol(a).light(8);
  const auto r = runs.decode();
  EXPECT_TRUE(r.truncated);
  ASSERT_EQ(r.reads.size(), 64u);
  for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(r.reads[i].start, 7.5 + 103.0 * double(i));
  EXPECT_EQ(r.evidence.size(), 70u);
  const auto all = runs.decode(false, false, 70);
  EXPECT_FALSE(all.truncated);
  EXPECT_EQ(all.reads.size(), 70u);
}

TEST(MultiProfile, EvidenceRule) {
  mp::Reads r;
  mp::Evidence e{1.0, 2.0, 0.02f, 0.3f, {}, true};
  for (int i = 0; i < 512; ++i) {
    e.start = double(i);
    e.end = double(i) + 1.0;
    mp::insert_evidence(r, e);
  }
  EXPECT_EQ(r.evidence.size(), 512u);
  EXPECT_FALSE(r.evidence_capped);
  // An equal entry replaces only with a strictly lower error, even when the list is full.
  e.start = 3.0;
  e.end = 4.0;
  e.error = 0.02f;
  e.margin = 0.5f;
  mp::insert_evidence(r, e);
  EXPECT_EQ(r.evidence[3].margin, 0.3f);
  e.error = 0.01f;
  mp::insert_evidence(r, e);
  EXPECT_EQ(r.evidence[3].margin, 0.5f);
  // Validity is part of equality: the invalid twin is a new entry, the 513th.
  e.valid = false;
  mp::insert_evidence(r, e);
  EXPECT_EQ(r.evidence.size(), 512u);
  EXPECT_TRUE(r.evidence_capped);

  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (const mp::Evidence bad : {mp::Evidence{nan, 1.0, 0.0f, 0.0f, {}, true}, mp::Evidence{0.0, inf, 0.0f, 0.0f, {}, true},
                                 mp::Evidence{2.0, 2.0, 0.0f, 0.0f, {}, true},
                                 mp::Evidence{0.0, 1.0, float(nan), 0.0f, {}, true},
                                 mp::Evidence{0.0, 1.0, 0.0f, float(inf), {}, true}}) {
    mp::Reads fresh;
    mp::insert_evidence(fresh, bad);
    EXPECT_TRUE(fresh.evidence.empty());
    EXPECT_TRUE(fresh.evidence_capped);
  }
}

TEST(MultiProfile, IntegerAndRealPositionsAgree) {
  const auto p = run_fixture::profile(700, {Symbol{"036000291452", 40.5, 2.5}, Symbol{"9780201379624", 350.5, 2.0}});
  std::vector<mp::IntegerRun> runs;
  ASSERT_TRUE(mp::sample_runs(p, 64, runs));
  std::vector<mp::RealRun> real;
  for (const auto& r : runs) real.push_back({double(r.start), double(r.end), r.dark});
  for (const bool bias : {false, true})
    for (const bool relaxed : {false, true}) {
      const auto a = mp::decode_positions_mode<std::uint64_t>(runs, 64, bias, relaxed);
      const auto b = mp::decode_positions_mode<double>(real, 64, bias, relaxed);
      EXPECT_EQ(a.reads, b.reads);
      EXPECT_EQ(a.run_windows, b.run_windows);
      EXPECT_EQ(a.quiet_pass, b.quiet_pass);
      EXPECT_EQ(a.evidence.size(), b.evidence.size());
    }
  EXPECT_EQ(mp::decode_positions_mode<std::uint64_t>(runs, 64, false, false).reads.size(), 2u);
}

}  // namespace multi_profile_test
