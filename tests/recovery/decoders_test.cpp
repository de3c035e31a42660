// The profile-decoder routines as the recovery configuration builds them (the low tier takes
// its forms): the sampled-profile decoder's outcomes, the module sampler and guard gate it
// reaches its samples through, the single-digit width fits, the short-quiet-zone pass over
// prepared runs and the extremum read filter.
#include "native-core/native.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "native-core/decoders/ean_blur.hpp"
#include "native-core/decoders/extrema_runs.hpp"
#include "native-core/decoders/local_signal.hpp"
#include "native-core/decoders/profile.hpp"
#include "native-core/decoders/run_ean.hpp"
#include "tests/native/decoders/run_fixture.hpp"

namespace decoders_test {

namespace {

namespace native = ::QUORVEL_NATIVE_NS;
namespace profile = native::profile;
namespace run_ean = native::run_ean;
namespace mp = native::multi_profile;
using namespace ean_fixture;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

std::vector<float> mirrored(std::vector<float> v) {
  std::reverse(v.begin(), v.end());
  return v;
}

std::vector<float> with(std::vector<float> v, std::size_t i, float x) {
  v[i] = x;
  return v;
}

// The outcomes of the recovery configuration's profile decoder: refusals (the length checked
// before the values), no read, and reads in either direction.
TEST(RecoveryProfileRead, OutcomesAndRefusals) {
  const auto ideal = sampled(pattern("4006381333931"), 30.0, 4.0);
  enum class Outcome { Refused, NoRead, Forward, Reversed };
  struct Case {
    const char* name;
    std::vector<float> profile;
    Outcome outcome;
    profile::Error failure;
  } cases[] = {
      {"511 samples", std::vector<float>(511, 0.2f), Outcome::Refused, profile::Error::Length},
      {"513 samples", std::vector<float>(513, 0.2f), Outcome::Refused, profile::Error::Length},
      {"length before value", std::vector<float>(511, nan), Outcome::Refused, profile::Error::Length},
      {"NaN", with(ideal, 200, nan), Outcome::Refused, profile::Error::Value},
      {"-0.01", with(ideal, 0, -0.01f), Outcome::Refused, profile::Error::Value},
      {"1.01", with(ideal, 511, 1.01f), Outcome::Refused, profile::Error::Value},
      {"all light", std::vector<float>(512, 0.3f), Outcome::NoRead, profile::Error::Length},
      {"forward", ideal, Outcome::Forward, profile::Error::Length},
      {"reversed", mirrored(ideal), Outcome::Reversed, profile::Error::Length},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    profile::DecodeStats stats;
    const auto r = profile::decode_impl(c.profile, stats);
    if (c.outcome == Outcome::Refused) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.failure);
      EXPECT_EQ(stats.profile_boundary_pairs, 0u);
      EXPECT_EQ(stats.profile_digit_hypotheses, 0u);
      continue;
    }
    ASSERT_TRUE(r.has_value());
    if (c.outcome == Outcome::NoRead) {
      EXPECT_FALSE(*r);
      EXPECT_EQ(stats.profile_boundary_pairs, 0u);
      continue;
    }
    ASSERT_TRUE(*r);
    EXPECT_EQ((*r)->digits, digits("4006381333931"));
    EXPECT_EQ((*r)->reversed, c.outcome == Outcome::Reversed);
  }
}

TEST(RecoveryProfileRead, DisagreementsAreNoRead) {
  // The sharp and the blurred decoder read different digits on one edge pair.
  const auto v = sharp_and_blurred("4006381333931", with_check("400638133394"));
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "reversed" : "forward");
    profile::DecodeStats work;
    work.conflict_intervals.push_back({1.0f, 2.0f});  // an earlier line's interval stays
    const auto r = profile::decode_impl(reversed ? mirrored(v) : v, work);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(*r);
    EXPECT_EQ(work.forward_blur_conflicts, 1u);
    ASSERT_EQ(work.conflict_intervals.size(), 2u);
    EXPECT_EQ(work.conflict_intervals[0], (profile::Interval{1.0f, 2.0f}));
    // Forward profile positions: a reversed read's (s, e) is stored as (511 - e, 511 - s).
    const auto want = reversed ? profile::Interval{511.0f - 484.5f, 511.0f - 9.5f}
                               : profile::Interval{9.5f, 484.5f};
    EXPECT_EQ(work.conflict_intervals[1], want);
  }
}

TEST(RecoveryModuleSample, IsTheDecodersModuleValue) {
  const auto p = sampled(pattern("036000291452"), 41.3, 4.4);
  profile::DecodeStats stats;
  const auto read = profile::decode_impl(p, stats);
  ASSERT_TRUE(read.has_value() && *read);
  const profile::GridRead& r = **read;
  ASSERT_FALSE(r.reversed);
  // The 95 three-point values between the read's edges decode to the read's digits with its
  // error (when the sharp decoder was the one kept).
  std::vector<float> modules(95);
  for (std::uint64_t k = 0; k < 95; ++k)
    modules[k] = profile::module_sample(p, k, false, r.start, r.end);
  const auto sharp = native::ean::decode(modules, 0.1f, 0.02f);
  ASSERT_EQ(sharp.status, 1u);
  EXPECT_EQ(sharp.digits, r.digits);
  EXPECT_LE(r.error, sharp.error);

  // Module k's value by hand: the mean of three interpolations a sixth of a module apart.
  const float start = 41.5f, end = 459.5f;
  const double w = (double(end) - double(start)) / 95.0;
  auto interpolate = [&](const std::vector<float>& s, double x) {
    x = std::clamp(x, 0.0, 511.0);
    const auto i = std::size_t(x);
    const std::size_t j = std::min<std::size_t>(i + 1, 511);
    return s[i] + float(x - double(i)) * (s[j] - s[i]);
  };
  for (const std::uint64_t k : {0u, 47u, 94u, 200u}) {
    SCOPED_TRACE(k);
    const double c = double(start) + (double(k) + 0.5) * w;
    const float want =
        (interpolate(p, c - w / 6) + interpolate(p, c) + interpolate(p, c + w / 6)) / 3.0f;
    EXPECT_EQ(profile::module_sample(p, k, false, start, end), want);
    // Reversed reads sample 511 - t.
    EXPECT_EQ(profile::module_sample(mirrored(p), k, true, start, end), want);
  }
  EXPECT_TRUE(
      std::isnan(profile::module_sample(std::vector<float>(100, 0.5f), 3, false, 1.0f, 90.0f)));
}

TEST(RecoveryBlurGuard, GateAndGather) {
  std::array<float, 7> level2{};
  const auto k = native::ean::blurred::kernels[2];
  level2 = {k.w0 + k.w2,     2 * k.w1, k.w0 + 2 * k.w2, 2 * k.w1,
            k.w0 + 2 * k.w2, 2 * k.w1, k.w0 + k.w2};
  EXPECT_FALSE(native::ean::blurred::guard_fit(level2, 0).fits);
  EXPECT_TRUE(native::ean::blurred::blurred_guard_possible(level2));
  EXPECT_FALSE(
      native::ean::blurred::blurred_guard_possible(std::array<float, 7>{0, 1, 0, 1, 0, 1, 0}));
  auto bad = level2;
  bad[3] = 1.2f;
  EXPECT_FALSE(native::ean::blurred::blurred_guard_possible(bad));
  bad[3] = nan;
  EXPECT_FALSE(native::ean::blurred::blurred_guard_possible(bad));

  std::vector<float> values(95);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = float(i) / 100.0f;
  const auto g =
      native::ean::blurred::gather_indexed(values, native::ean::blurred::guard_sample_modules);
  EXPECT_EQ(g, (std::array<float, 7>{0.0f, 0.01f, 0.46f, 0.47f, 0.48f, 0.93f, 0.94f}));
#ifdef NDEBUG
  const auto shorter = native::ean::blurred::gather_indexed(
      std::span(values).first(94), native::ean::blurred::guard_sample_modules);
  EXPECT_TRUE(std::isnan(shorter[6]));
  EXPECT_EQ(shorter[5], 0.93f);
#endif
}

// The fit of one digit's widths in one set.
run_ean::DigitFit digit_fit(std::span<const float> widths, char set) {
  return run_ean::digit_from_errors(run_ean::digit_errors(widths), set);
}

TEST(RecoveryRunEan, SingleDigitFits) {
  // Every digit of every set, its standard widths at a module of 2.3 samples.
  const auto widths_of = [](native::ean::Set set, unsigned d) {
    std::vector<float> w;
    float run = 0;
    for (unsigned i = 0; i < 7; ++i) {
      run += 2.3f;
      if (i == 6 ||
          native::ean::code_module(set, d, i) != native::ean::code_module(set, d, i + 1)) {
        w.push_back(run);
        run = 0;
      }
    }
    return w;
  };
  for (unsigned d = 0; d < 10; ++d) {
    SCOPED_TRACE(d);
    const auto l = widths_of(native::ean::Set::L, d), g = widths_of(native::ean::Set::G, d);
    ASSERT_EQ(l.size(), 4u);
    for (const auto& [w, set] : {std::pair{l, 'L'}, std::pair{g, 'G'},
                                 std::pair{widths_of(native::ean::Set::R, d), 'R'}}) {
      const run_ean::DigitFit fit = digit_fit(w, set);
      EXPECT_EQ(fit.digit, d);
      EXPECT_NEAR(fit.error, 0.0f, 1e-6f);
      EXPECT_GE(fit.margin, 0.49f);
    }
    // The G fit of an L digit's widths is not that digit with no error.
    const run_ean::DigitFit as_g = digit_fit(l, 'G');
    EXPECT_FALSE(as_g.digit == d && as_g.error < 1e-6f);
  }
  // The table normalises by the sum of everything given: (7 w / sum - m)^2.
  const auto e = run_ean::digit_errors(std::vector<float>{2.0f, 4.0f, 6.0f, 2.0f});
  EXPECT_FLOAT_EQ(e[4 * 0 + 0], 0.0f);  // 7 * 2 / 14 = 1
  EXPECT_FLOAT_EQ(e[4 * 2 + 2], 0.0f);  // 7 * 6 / 14 = 3
  EXPECT_FLOAT_EQ(e[4 * 1 + 3], 4.0f);  // (2 - 4)^2
  EXPECT_FLOAT_EQ(run_ean::digit_errors(std::vector<float>{1, 1, 1, 1, 3})[0], 0.0f);
  EXPECT_EQ(run_ean::digit_from_errors(run_ean::ErrorMatrix{}, 'L').digit, 0u);
  EXPECT_EQ(run_ean::digit_from_errors(run_ean::ErrorMatrix{}, 'L').margin, 0.0f);
#ifdef NDEBUG
  EXPECT_FALSE(digit_fit(std::vector<float>{1, 2, 3}, 'L').error <= 0.35f);
#endif
}

TEST(RecoveryRunEan, BiasAdjustedWidths) {
  const auto ew = run_fixture::element_widths("4006381333931");
  std::vector<float> ideal, biased;
  for (std::size_t i = 0; i < ew.size(); ++i) {
    ideal.push_back(float(2.0 * ew[i]));
    biased.push_back(float(2.0 * ew[i] + (i % 2 == 0 ? 0.4 : -0.4)));
  }
  // No correction is worth making on ideal widths; a uniform 0.4 is taken out globally.
  EXPECT_FALSE(run_ean::guard_bias_widths(ideal));
  const auto visual = run_ean::decode_visual_evidence(ideal);
  ASSERT_TRUE(visual);
  EXPECT_EQ(visual->error, 0.0f);
  const auto corrected = run_ean::guard_bias_widths(biased);
  ASSERT_TRUE(corrected);
  for (std::size_t i = 0; i < ideal.size(); ++i) EXPECT_NEAR((*corrected)[i], ideal[i], 1e-5f) << i;
  const auto adjusted = run_ean::bias_adjusted_widths(biased, 0.4f);
  for (std::size_t i = 0; i < ideal.size(); ++i)
    EXPECT_EQ(adjusted[i], i % 2 == 0 ? biased[i] - 0.4f : biased[i] + 0.4f) << i;
}

TEST(RecoveryPreparedRuns, ShortPassReusesIdenticalRuns) {
  // A two-level profile: whole-sample and interpolated cuts coincide.
  const auto p = run_fixture::two_level(
      run_fixture::symbol_runs(run_fixture::element_widths("4006381333931"), 3.0, 12, 40));
  for (const bool bias : {false, true}) {
    SCOPED_TRACE(bias);
    native::local_signal::Scratch s;
    const auto strict = mp::decode_local_variants_validated(p, 64, bias, s);
    ASSERT_TRUE(strict);
    EXPECT_TRUE(strict->reads.empty());
    EXPECT_TRUE(s.identical_runs);
    EXPECT_EQ(s.redundant_decode_calls_avoided, bias ? 2u : 1u);
    const auto runs = s.integer_runs;
    const auto short_reads = mp::decode_prepared_short(s, 64, bias);
    EXPECT_EQ(s.redundant_decode_calls_avoided, bias ? 4u : 2u);
    EXPECT_EQ(s.integer_runs, runs);  // only the counter changes
    // The 12-sample left quiet zone (4 modules) is only read by the short-quiet-zone pass.
    ASSERT_EQ(short_reads.reads.size(), 1u);
    EXPECT_EQ(short_reads.reads[0].digits, digits("4006381333931"));
    // The medium pass over the same scratch is this one.
    const auto medium_form = native::local_signal::prepared_short(s, 64, bias);
    EXPECT_EQ(medium_form.reads, short_reads.reads);
  }
  mp::PreparedRuns fresh;
  const auto none = mp::decode_prepared_short(fresh, 64, true);
  EXPECT_TRUE(none.reads.empty());
  EXPECT_EQ(none.run_windows, 0u);
}

TEST(RecoveryExtrema, ConfidentReadFilter) {
  mp::Reads r;
  const auto read = [](double start, float error, float margin) {
    return mp::Read{start, start + 300.0, error, margin, {}};
  };
  r.reads = {read(1, 0.06f, 0.1f), read(2, 0.0601f, 0.5f), read(3, 0.01f, 0.099f),
             read(4, nan, 0.5f), read(5, 0.0f, 1.0f)};
  r.run_windows = 9;
  const auto kept = mp::extrema_runs::extremum_filter(r);
  ASSERT_EQ(kept.reads.size(), 2u);
  EXPECT_EQ(kept.reads[0].start, 1.0);
  EXPECT_EQ(kept.reads[1].start, 5.0);
  EXPECT_EQ(kept.run_windows, 9u);

  // The fold keeps the start's good reads first, then each segment's, counters added up.
  mp::Reads start;
  start.reads = {read(0, 0.0f, 1.0f)};
  std::vector<mp::Reads> segments(2);
  segments[0].reads = {read(400, 0.5f, 1.0f)};  // not confident
  segments[0].run_windows = 2;
  segments[1].reads = {read(800, 0.01f, 0.3f)};
  segments[1].run_windows = 3;
  const auto merged = mp::extrema_runs::merge_confident_reads(segments, start, 64);
  ASSERT_EQ(merged.reads.size(), 2u);
  EXPECT_EQ(merged.reads[0].start, 0.0);
  EXPECT_EQ(merged.reads[1].start, 800.0);
  EXPECT_EQ(merged.run_windows, 5u);
}

}  // namespace

}  // namespace decoders_test
