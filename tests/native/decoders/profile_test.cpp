#include "native-core/native.hpp"

#include "native-core/decoders/profile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "tests/native/decoders/ean_fixture.hpp"

namespace profile_test {

namespace profile = barcode_research_core::profile;
using namespace ean_fixture;

namespace {

struct Outcome {
  std::optional<profile::GridRead> read;
  profile::DecodeStats stats;
};

Outcome decode(const std::vector<float>& v) {
  Outcome o;
  auto r = profile::decode_impl(v, o.stats);
  EXPECT_TRUE(r.has_value());
  if (r) o.read = *r;
  return o;
}

// Light, with dark runs [a, b) of samples.
std::vector<float> runs(std::initializer_list<std::pair<int, int>> dark) {
  std::vector<float> v(512, 0.0f);
  for (const auto& [a, b] : dark)
    for (int i = a; i < b; ++i) v[std::size_t(i)] = 1.0f;
  return v;
}

std::uint64_t pairs(const std::vector<float>& v) { return decode(v).stats.profile_boundary_pairs; }

// Stretched like the line sampler's output: the 5th and 95th percentiles to 0 and 1.
std::vector<float> stretched(std::vector<float> v) {
  auto sorted = v;
  std::sort(sorted.begin(), sorted.end());
  const float lo = sorted[512 * 5 / 100], hi = sorted[512 * 95 / 100];
  for (float& x : v) x = std::clamp((x - lo) / (hi - lo), 0.0f, 1.0f);
  return v;
}

std::vector<float> mirrored(std::vector<float> v) {
  std::reverse(v.begin(), v.end());
  return v;
}

}  // namespace

TEST(ProfileDecode, RefusedProfilesLeaveTheStatistics) {
  profile::DecodeStats stats;
  EXPECT_EQ(profile::decode_impl(std::vector<float>(511, 0.0f), stats).error(), profile::Error::Length);
  EXPECT_EQ(profile::decode_impl(std::vector<float>(513, 0.0f), stats).error(), profile::Error::Length);
  for (const float bad : {std::nextafter(1.0f, 2.0f), std::numeric_limits<float>::quiet_NaN(), -0.01f}) {
    auto v = sampled(pattern("4006381333931"), 90.0, 3.5);
    v[300] = bad;
    EXPECT_EQ(profile::decode_impl(v, stats).error(), profile::Error::Value);
  }
  EXPECT_EQ(stats.profile_boundary_pairs, 0u);
  EXPECT_TRUE(stats.conflict_intervals.empty());
  EXPECT_EQ(profile::name(profile::Error::Length), "Length");
  EXPECT_EQ(profile::name(profile::Error::Value), "Value");

  auto zero = sampled(pattern("4006381333931"), 90.0, 3.5);
  for (float& v : zero)
    if (v == 0.0f) v = -0.0f;
  EXPECT_TRUE(decode(zero).read);
}

TEST(ProfileDecode, EdgeCandidates) {
  EXPECT_EQ(pairs(std::vector<float>(512, 0.0f)), 0u);
  EXPECT_EQ(pairs(std::vector<float>(512, 1.0f)), 0u);
  // A rising edge at j and a falling one at j' pair in both directions (the reversed
  // profile rises at 512 - j' and falls at 512 - j).
  EXPECT_EQ(pairs(runs({{179, 400}})), 2u);
  EXPECT_EQ(pairs(runs({{180, 400}})), 0u);
  EXPECT_EQ(pairs(runs({{100, 333}})), 2u);
  EXPECT_EQ(pairs(runs({{100, 332}})), 0u);

  // Three starts and two ends forward; two starts and three ends reversed.
  const auto o = decode(runs({{50, 60}, {70, 80}, {90, 400}, {410, 420}}));
  EXPECT_EQ(o.stats.profile_boundary_pairs, 12u);
  EXPECT_EQ(o.stats.profile_digit_hypotheses, 8u);
  EXPECT_FALSE(o.read);

  // Twelve falling edges after 333 with one rising edge before 180: ten are kept.
  auto v = runs({{100, 340}});
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 5; ++j) v[std::size_t(345 + 10 * i + j)] = 1.0f;
  EXPECT_EQ(pairs(v), 20u);
}

TEST(ProfileDecode, SampledSymbolsReadInBothDirections) {
  struct Case {
    const char* text;
    double start, module;
  };
  const Case cases[] = {{"4006381333931", 90.0, 3.5},  {"9780201379624", 170.3, 3.0}, {"0012345678905", 20.0, 4.0},
                        {"036000291452", 100.7, 3.3},   {"2468013579247", 60.25, 3.8}};
  for (const Case& c : cases) {
    const auto v = sampled(pattern(c.text), c.start, c.module);
    const double end = c.start + 95 * c.module;
    const auto f = decode(v);
    ASSERT_TRUE(f.read) << c.text;
    EXPECT_EQ(f.read->digits, digits(c.text));
    EXPECT_FALSE(f.read->reversed);
    EXPECT_NEAR(f.read->start, c.start, 1.0) << c.text;
    EXPECT_NEAR(f.read->end, end, 1.0) << c.text;
    EXPECT_LE(f.read->error, 0.1f);
    EXPECT_GT(f.stats.profile_boundary_pairs, 0u);

    const auto r = decode(mirrored(v));
    ASSERT_TRUE(r.read) << c.text;
    EXPECT_EQ(r.read->digits, digits(c.text));
    EXPECT_TRUE(r.read->reversed);
    EXPECT_EQ(r.read->start, f.read->start);
    EXPECT_EQ(r.read->end, f.read->end);
  }
}

TEST(ProfileDecode, BlurredSymbolsReadThroughTheBlurModel) {
  // Up to sigma 0.7 every symbol reads, as sampled and as the line sampler stretches it.
  // Beyond that the one-module guard bars barely reach (sigma 0.85: about 0.48) the
  // darkness threshold that places the edge candidates; this one still reads there.
  for (const double sigma : {0.45, 0.6, 0.7})
    for (const char* text : {"4006381333931", "9780201379624", "0012345678905", "5901234123457"})
      for (const bool stretch : {false, true}) {
        const auto raw = sampled(pattern(text), 90.0, 3.5, sigma);
        const auto o = decode(stretch ? stretched(raw) : raw);
        ASSERT_TRUE(o.read) << text << " sigma " << sigma << " stretched " << stretch;
        EXPECT_EQ(o.read->digits, digits(text));
        EXPECT_GE(o.stats.forward_blur_accepted_windows, 1u);
        EXPECT_NEAR(o.read->start, 90.0, 1.0);
        EXPECT_NEAR(o.read->end, 422.5, 1.0);
      }
  const auto o = decode(stretched(sampled(pattern("5901234123457"), 90.0, 3.5, 0.85)));
  ASSERT_TRUE(o.read);
  EXPECT_EQ(o.read->digits, digits("5901234123457"));
  EXPECT_GE(o.stats.forward_blur_accepted_windows, 1u);
}

TEST(ProfileDecode, SharpAndBlurredDisagreementIsNoRead) {
  const auto a = pattern("4006381333931");
  std::vector<float> v = sharp_and_blurred("4006381333931", with_check("400638133394"));
  for (const bool mirror : {false, true}) {
    const auto o = decode(mirror ? mirrored(v) : v);
    EXPECT_FALSE(o.read);
    EXPECT_EQ(o.stats.forward_blur_conflicts, 1u);
    ASSERT_EQ(o.stats.conflict_intervals.size(), 1u);
    // Profile positions whichever the direction.
    const auto want = mirror ? profile::Interval{511.0f - 484.5f, 511.0f - 9.5f} : profile::Interval{9.5f, 484.5f};
    EXPECT_EQ(o.stats.conflict_intervals[0], want);
  }
  // The same samples with the centres sharp as well read A.
  for (std::size_t m = 0; m < 95; ++m) v[5 * m + 12] = float(a[m]);
  const auto o = decode(v);
  ASSERT_TRUE(o.read);
  EXPECT_EQ(o.read->digits, digits("4006381333931"));
  EXPECT_EQ(o.stats.forward_blur_conflicts, 0u);
}

namespace {

// Two grids of five samples per module: G1 from the edge at 9.5 (centres on samples
// 5 m + 12) and G2 from 11.5 (centres on 5 m + 14). G1's samples carry symbol A sharp, so
// only the sharp decoder reads it; G2's centres carry `second` as blurred by the first
// kernel, and the samples only G2 uses its sharp modules.
std::vector<float> two_grids(const Pattern& a, const Pattern& second) {
  const auto blurred_second = blurred(second, 0.7334795, 0.1328312, 0.00042904649);
  std::vector<float> v(512, 0.0f);
  for (std::size_t m = 0; m < 95; ++m) {
    v[5 * m + 11] = v[5 * m + 12] = v[5 * m + 13] = float(a[m]);
    v[5 * m + 14] = blurred_second[m];
    v[5 * m + 15] = float(second[m]);
  }
  v[10] = 1.0f;
  v[11] = 0.49f;   // G2's first edge between samples 11 and 12
  v[485] = 0.49f;  // G1's last edge between 484 and 485
  v[486] = 1.0f;   // G2's last edge between 486 and 487
  return v;
}

}  // namespace

TEST(ProfileDecode, HypothesesThatDisagreeAreNoRead) {
  const auto a = pattern("4006381333931");
  const auto b = pattern(with_check("400638133394"));
  const auto same = decode(two_grids(a, a));
  ASSERT_TRUE(same.read);
  EXPECT_EQ(same.read->digits, digits("4006381333931"));
  EXPECT_GE(same.stats.forward_blur_accepted_windows, 1u);
  // G1's exact sharp read comes first and a later read only replaces it with a strictly
  // lower error.
  EXPECT_EQ(same.read->error, 0.0f);
  EXPECT_EQ(same.read->start, 9.5f);
  EXPECT_EQ(same.read->end, 484.5f);

  const auto other = decode(two_grids(a, b));
  EXPECT_FALSE(other.read);
  EXPECT_EQ(other.stats.forward_blur_conflicts, 0u);
  EXPECT_TRUE(other.stats.conflict_intervals.empty());
  EXPECT_GE(other.stats.forward_blur_accepted_windows, 1u);
}

}  // namespace profile_test
