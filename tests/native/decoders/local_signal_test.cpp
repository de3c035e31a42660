#include "native-core/native.hpp"

#include "native-core/decoders/local_signal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "native-core/decoders/extrema_runs.hpp"
#include "tests/native/decoders/run_fixture.hpp"

namespace local_signal_test {

namespace mp = barcode_research_core::multi_profile;
namespace local_signal = barcode_research_core::local_signal;
using run_fixture::Symbol;

namespace {

constexpr const char* A = "9780201379624";

mp::Reads extrema(const std::vector<float>& p, local_signal::Scratch& s, bool bias = false) {
  return mp::extrema_runs::decode_extrema_validated(p, 64, bias, s);
}

// Alternating light and dark runs of one length.
std::vector<float> stripes(std::size_t runs, std::size_t length) {
  return run_fixture::two_level(std::vector<std::size_t>(runs, length));
}

}  // namespace

TEST(ExtremaRuns, LowContrastSymbol) {
  // Two symbols on one line; the second lies in a dim, washed-out part, blurred and
  // squeezed into [0.15, 0.45]: its bars never reach 0.5, so the fixed threshold sees
  // nothing there, while every bar and space is still an extremum.
  const auto bright = run_fixture::profile(1000, {Symbol{"4006381333931", 30.5, 3.0}});
  auto dim = run_fixture::profile(1000, {Symbol{A, 500.5, 3.0}});
  dim = run_fixture::remap(run_fixture::blur(dim, 0.9), 0.15, 0.45, 0.15, 0.45);
  std::vector<float> p(1000);
  for (std::size_t k = 0; k < p.size(); ++k) p[k] = k < 450 ? bright[k] : dim[k];
  ASSERT_LT(*std::max_element(p.begin() + 450, p.end()), 0.5f);
  const auto plain = mp::decode_mode(p, 64, false);
  ASSERT_EQ(plain->reads.size(), 1u);

  local_signal::Scratch s;
  const auto r = extrema(p, s);
  ASSERT_EQ(r.reads.size(), 2u);
  EXPECT_EQ(r.reads[0].digits, ean_fixture::digits("4006381333931"));
  EXPECT_EQ(r.reads[1].digits, ean_fixture::digits(A));
  EXPECT_NEAR(r.reads[1].start, 500.5, 1.0);
  EXPECT_NEAR(r.reads[1].end, 500.5 + 285.0, 1.0);
  EXPECT_TRUE(s.extrema_calls);
  EXPECT_FALSE(s.extrema_ambiguous || s.extrema_capped);
  EXPECT_EQ(s.extrema.size(), 121u);  // three quiet zones and twice 59 elements
  EXPECT_EQ(s.extremum_runs.size(), 121u);
  EXPECT_EQ(s.extrema_decoder_calls, r.run_decoder_calls);
  EXPECT_EQ(s.extrema_decoder_calls, 4u);
  for (std::size_t i = 1; i < s.extrema.size(); ++i) EXPECT_NE(s.extrema[i].maximum, s.extrema[i - 1].maximum);
  // With the bias flag the corrected decode is merged in.
  const auto b = extrema(p, s, true);
  EXPECT_EQ(b.reads.size(), 2u);
  EXPECT_EQ(s.extrema_decoder_calls, b.run_decoder_calls);
  // Through the local signal, which also tries the extrema.
  const auto full = local_signal::decode_reusing_validated(p, 64, false, s);
  EXPECT_EQ(full->reads.size(), 2u);
}

TEST(ExtremaRuns, TransitionGate) {
  struct Case {
    std::size_t runs, length;
    bool analysed;
  };
  for (const Case c : {Case{44, 5, false}, Case{45, 5, true}, Case{512, 3, true}, Case{513, 3, false}}) {
    local_signal::Scratch s;
    s.extrema_examined = 99;
    s.extrema = {{1, true}};
    const auto r = extrema(stripes(c.runs, c.length), s);
    EXPECT_EQ(s.extrema_calls, c.analysed) << c.runs;
    EXPECT_TRUE(r.reads.empty() && r.evidence.empty());
    EXPECT_FALSE(r.truncated);
    if (!c.analysed) {
      EXPECT_EQ(s.extrema_examined, 0u);
      EXPECT_TRUE(s.extrema.empty());
    }
  }
  local_signal::Scratch s;
  EXPECT_FALSE(extrema({0.0f}, s).truncated);
  EXPECT_FALSE(s.extrema_calls);
}

TEST(ExtremaRuns, HysteresisAndPlateaus) {
  // Samples 10 to 13 at 0.7 after 0.2: a maximum confirmed at the plateau's middle by a
  // fall of 0.05; a fall of only 0.03 followed by a rise leaves the maximum pending and it
  // moves on. Stripes after it give the profile enough transitions.
  auto make = [](float after, float next) {
    std::vector<float> p(10, 0.2f);
    p.insert(p.end(), 4, 0.7f);
    p.push_back(after);
    p.push_back(next);
    const auto tail = stripes(50, 4);
    p.insert(p.end(), tail.begin(), tail.end());
    return p;
  };
  local_signal::Scratch s;
  extrema(make(0.65f, 0.0f), s);
  ASSERT_GE(s.extrema.size(), 3u);
  EXPECT_EQ(s.extrema[0], (local_signal::Extremum{0, false}));
  EXPECT_EQ(s.extrema[1], (local_signal::Extremum{11, true}));
  EXPECT_EQ(s.extrema[2].maximum, false);
  extrema(make(0.67f, 0.75f), s);
  EXPECT_EQ(s.extrema[1], (local_signal::Extremum{15, true}));
  // Equal values after a dip do not extend the plateau.
  auto dip = make(0.67f, 0.7f);
  dip[16] = 0.0f;
  extrema(dip, s);
  EXPECT_EQ(s.extrema[1], (local_signal::Extremum{11, true}));
  // The pending candidate at the end is kept: the last stripe's extremum.
  EXPECT_EQ(s.extrema.back().maximum, true);
}

TEST(ExtremaRuns, StepBudget) {
  // Up to 4096 samples the two scans stay within 8192 steps.
  local_signal::Scratch s;
  auto r = extrema(stripes(409, 10), s);
  EXPECT_TRUE(s.extrema_calls);
  EXPECT_FALSE(s.extrema_capped || r.truncated);
  EXPECT_EQ(s.extrema_examined, 4089u + (s.extrema.back().position - s.extrema.front().position));
  EXPECT_LE(s.extrema_examined, 8192u);
  // 5000 samples: the budget runs out in the crossing scan.
  r = extrema(stripes(416, 12), s);
  EXPECT_TRUE(s.extrema_capped);
  EXPECT_TRUE(r.truncated);
  EXPECT_TRUE(r.reads.empty());
  EXPECT_EQ(r.run_decoder_calls, 0u);
  EXPECT_EQ(s.extrema_examined, 8192u);
  EXPECT_EQ(s.extrema_decoder_calls, 0u);
  // 8194 samples: already in the extremum scan.
  r = extrema(stripes(482, 17), s);
  EXPECT_TRUE(s.extrema_capped && r.truncated);
  EXPECT_EQ(s.extrema_examined, 8192u);
}

TEST(ExtremaRuns, AmbiguousPairSplitsTheProfile) {
  // A dark stretch whose falling edge wavers around 0.5 (0.49 then 0.52) before a light
  // gap, a mark and the symbol's quiet zone: the pair has three crossings, the profile is
  // decoded in two segments and only good reads count. A valid symbol with a fit error of
  // 0.08 is read only when the profile is not split.
  const auto ideal = run_fixture::element_widths(A);
  struct Case {
    bool waver;
    double delta;
    std::size_t reads;
  };
  for (const Case c : {Case{false, 0.0, 1}, Case{true, 0.0, 1}, Case{false, 0.4, 1}, Case{true, 0.4, 0}}) {
    std::vector<float> p(10, 1.0f);
    if (c.waver) {
      p.push_back(0.49f);
      p.push_back(0.52f);
    }
    const auto rest = run_fixture::two_level(
        run_fixture::symbol_runs(run_fixture::perturbed(ideal, c.delta), 5.0, 40, 40));
    p.insert(p.end(), 20, 0.0f);
    p.insert(p.end(), 10, 1.0f);
    p.insert(p.end(), rest.begin(), rest.end());
    local_signal::Scratch s;
    const auto r = extrema(p, s);
    EXPECT_EQ(s.extrema_ambiguous, c.waver);
    ASSERT_EQ(r.reads.size(), c.reads) << c.waver << " " << c.delta;
    EXPECT_EQ(r.evidence.size(), 1u);  // the valid read stays evidence
    if (c.reads) {
      EXPECT_EQ(r.reads[0].start, double(p.size() - rest.size() + 40) - 0.5);
    }
  }
}

TEST(LocalVariants, TwoLevelProfilesAreCutOnce) {
  const auto p = run_fixture::two_level(run_fixture::symbol_runs(run_fixture::element_widths(A), 3.0, 30, 30));
  for (const bool bias : {false, true}) {
    local_signal::Scratch s;
    const auto r = mp::decode_local_variants_validated(p, 64, bias, s);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(s.identical_runs);
    EXPECT_EQ(s.redundant_decode_calls_avoided, bias ? 2u : 1u);
    EXPECT_EQ(s.integer_runs.size(), 61u);
    ASSERT_EQ(r->reads.size(), 1u);
    // The copy counts as a decode of its own.
    EXPECT_EQ(r->run_decoder_calls, 4u);
    const auto relaxed = local_signal::prepared_short(s, 64, bias);
    EXPECT_TRUE(relaxed.reads.empty());  // quiet zones of ten modules: the strict pass's
    EXPECT_EQ(s.redundant_decode_calls_avoided, bias ? 4u : 2u);
  }
  // Interpolated crossings off the sample boundaries: two cuts.
  auto soft = p;
  for (float& v : soft) v = v > 0.5f ? 0.9f : 0.2f;
  local_signal::Scratch s;
  const auto r = mp::decode_local_variants_validated(soft, 64, false, s);
  EXPECT_FALSE(s.identical_runs);
  EXPECT_EQ(s.redundant_decode_calls_avoided, 0u);
  EXPECT_NEAR(s.real_runs[1].start, 30.0 - 0.5 + 0.3 / 0.7, 1e-6);
  EXPECT_EQ(s.integer_runs[1].start, 30u);
  EXPECT_EQ(r->reads.size(), 1u);
}

TEST(LocalVariants, ThinWeakRunsAreRemoved) {
  // Bars at 0.9 and spaces at 0.2, module 3, quiet zones of 40: a one-sample spike in the
  // middle of the left quiet zone splits it. Reaching 0.55 it is noise and the variant
  // without it reads the symbol; reaching 0.65 it is a mark.
  auto base = run_fixture::two_level(run_fixture::symbol_runs(run_fixture::element_widths(A), 3.0, 40, 40), 0.2f, 0.9f);
  for (const auto& [spike, reads] : {std::pair{0.55f, 1u}, std::pair{0.65f, 0u}}) {
    auto p = base;
    p[20] = spike;
    EXPECT_TRUE(mp::decode_mode(p, 64, false)->reads.empty());
    local_signal::Scratch s;
    const auto r = mp::decode_local_variants_validated(p, 64, false, s);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(s.integer_runs.size(), 63u);
    ASSERT_EQ(r->reads.size(), reads) << spike;
    if (reads) {
      EXPECT_EQ(r->reads[0].digits, ean_fixture::digits(A));
    }
  }
  // Without strong samples beside it (the space at 0.3) the spike stays.
  auto weak = base;
  for (float& v : weak) v = v < 0.5f ? 0.3f : v;
  weak[20] = 0.55f;
  local_signal::Scratch s;
  EXPECT_TRUE(mp::decode_local_variants_validated(weak, 64, false, s)->reads.empty());
}

TEST(LocalSignal, PreparationWindows) {
  // Uniform run lengths set the half window to six of them (6 to 256); every sample is
  // normalised against the exact extremes of its window.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  struct Case {
    std::vector<std::size_t> pattern;  // run lengths, repeated
    std::size_t n;
    std::size_t half;
  };
  for (const Case& c : {Case{{1}, 700, 6}, Case{{2}, 1001, 12}, Case{{7}, 999, 42}, Case{{43}, 2100, 256},
                        Case{{50}, 4096, 256}, Case{{1, 5, 1, 5, 5, 5}, 800, 6}, Case{{3, 9}, 200, 18}}) {
    std::vector<float> p;
    for (std::size_t r = 0; p.size() < c.n; ++r)
      for (std::size_t k = 0; k < c.pattern[r % c.pattern.size()] && p.size() < c.n; ++k)
        p.push_back(r % 2 ? 0.5f + 0.5f * unit(random) : 0.49f * unit(random));
    local_signal::Scratch s;
    s.prepare_validated(p);
    ASSERT_EQ(s.local_profile.size(), p.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
      const std::size_t first = i > c.half ? i - c.half : 0, last = std::min(p.size() - 1, i + c.half);
      const float lo = *std::min_element(p.begin() + long(first), p.begin() + long(last) + 1);
      const float hi = *std::max_element(p.begin() + long(first), p.begin() + long(last) + 1);
      const float expected = hi - lo >= 0.25f ? std::clamp((p[i] - lo) / (hi - lo), 0.0f, 1.0f) : p[i];
      ASSERT_EQ(s.local_profile[i], expected) << c.n << " " << i;
      if (hi - lo >= 0.25f && (p[i] == hi || p[i] == lo)) {
        EXPECT_EQ(s.local_profile[i], p[i] == hi ? 1.0f : 0.0f);
      }
    }
  }
}

TEST(LocalSignal, PlainCopiesAndRange) {
  // 19 transitions: a plain copy, even where a window's range is large.
  std::vector<float> p = run_fixture::two_level(std::vector<std::size_t>(20, 5), 0.1f, 0.7f);
  local_signal::Scratch s;
  s.prepare_validated(p);
  EXPECT_EQ(s.local_profile, p);
  p.insert(p.end(), 5, 0.1f);  // 20 transitions
  s.prepare_validated(p);
  EXPECT_EQ(s.local_profile.front(), 0.0f);
  s.prepare_validated(std::vector<float>{0.3f});
  EXPECT_EQ(s.local_profile, std::vector<float>{0.3f});

  // A range of exactly 0.25 is normalised, 0.24 is not.
  const auto quarter = run_fixture::two_level(std::vector<std::size_t>(40, 3), 0.375f, 0.625f);
  s.prepare_validated(quarter);
  for (std::size_t i = 0; i < quarter.size(); ++i) ASSERT_EQ(s.local_profile[i], quarter[i] > 0.5f ? 1.0f : 0.0f);
  const auto less = run_fixture::two_level(std::vector<std::size_t>(40, 3), 0.38f, 0.62f);
  s.prepare_validated(less);
  EXPECT_EQ(s.local_profile, less);
}

TEST(LocalSignal, IlluminationGradient) {
  // Light falling off strongly along the line: the left end never gets dark, the right
  // end never light. The fixed threshold fails; the local signal reads it.
  auto p = run_fixture::profile(512, {Symbol{A, 40.5, 2.0}});
  p = run_fixture::remap(run_fixture::blur(p, 0.5), 0.0, 0.4, 0.6, 1.0);
  EXPECT_TRUE(mp::decode_mode(p, 64, false)->reads.empty());
  local_signal::Scratch s;
  EXPECT_TRUE(extrema(p, s).reads.empty());  // nor do the extrema alone
  const auto r = local_signal::decode_reusing_validated(p, 64, false, s);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->reads.size(), 1u);
  EXPECT_EQ(r->reads[0].digits, ean_fixture::digits(A));
  EXPECT_NE(s.local_profile, p);
  EXPECT_FALSE(s.extrema_calls);  // too few transitions at 0.5 to look for extrema
  // The runs are left for the relaxed pass; its quiet zones are the strict pass's here.
  EXPECT_FALSE(s.integer_runs.empty());
  EXPECT_TRUE(local_signal::prepared_short(s, 64, false).reads.empty());
}

TEST(LocalSignal, RelaxedPassReusesTheRuns) {
  // Quiet zones of four modules: only the relaxed pass reads the symbol.
  const auto p = run_fixture::two_level(run_fixture::symbol_runs(run_fixture::element_widths(A), 3.0, 12, 12));
  local_signal::Scratch fresh;
  const auto none = local_signal::prepared_short(fresh, 64, true);
  EXPECT_TRUE(none.reads.empty());
  EXPECT_EQ(none.run_windows, 0u);

  for (const bool bias : {false, true}) {
    local_signal::Scratch s;
    const auto strict = local_signal::decode_reusing_validated(p, 64, bias, s);
    ASSERT_TRUE(strict.has_value());
    EXPECT_TRUE(strict->reads.empty());
    EXPECT_TRUE(s.extrema_calls);  // 60 transitions
    const auto avoided = s.redundant_decode_calls_avoided;
    EXPECT_EQ(avoided, bias ? 2u : 1u);
    const auto relaxed = local_signal::prepared_short(s, 64, bias);
    ASSERT_EQ(relaxed.reads.size(), 1u);
    EXPECT_EQ(relaxed.reads[0].digits, ean_fixture::digits(A));
    EXPECT_EQ(s.redundant_decode_calls_avoided, avoided + (bias ? 2u : 1u));
  }
}

}  // namespace local_signal_test
