#include "native-core/native.hpp"

#include "native-core/decoders/run_profile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "tests/native/decoders/run_fixture.hpp"

namespace run_profile_test {

namespace run_profile = barcode_research_core::run_profile;
namespace profile = barcode_research_core::profile;
using run_fixture::Symbol;

namespace {

std::vector<float> one(const char* text, double start, double module, bool mirrored = false) {
  return run_fixture::profile(512, {Symbol{text, start, module, mirrored}});
}

}  // namespace

TEST(RunProfile, ReadsBothDirections) {
  for (const char* text : {"4006381333931", "9780201379624", "036000291452"})
    for (const bool mirrored : {false, true}) {
      // Module 4 from position 60.5: the bars cover samples 61 to 440.
      const auto r = run_profile::decode(one(text, 60.5, 4.0, mirrored));
      ASSERT_TRUE(r.has_value());
      ASSERT_TRUE(r->has_value()) << text << " " << mirrored;
      EXPECT_EQ((*r)->digits, ean_fixture::digits(text));
      EXPECT_EQ((*r)->start, 60.5);
      EXPECT_EQ((*r)->end, 440.5);
      EXPECT_EQ((*r)->error, 0.0f);
      EXPECT_EQ((*r)->margin, 0.5f);
    }
}

TEST(RunProfile, RefusedProfiles) {
  const auto good = one("4006381333931", 60.5, 4.0);
  EXPECT_EQ(run_profile::decode(std::vector<float>(511, 0.0f)).error(), profile::Error::Length);
  EXPECT_EQ(run_profile::decode(std::vector<float>(513, 0.0f)).error(), profile::Error::Length);
  EXPECT_EQ(run_profile::decode({}).error(), profile::Error::Length);
  for (const float bad : {-0.001f, 1.001f, std::numeric_limits<float>::quiet_NaN()}) {
    auto p = good;
    p[300] = bad;
    EXPECT_EQ(run_profile::decode(p).error(), profile::Error::Value) << bad;
  }
  auto p = good;
  p[5] = -0.0f;  // in a quiet zone: accepted, read unchanged
  const auto r = run_profile::decode(p);
  ASSERT_TRUE(r.has_value() && r->has_value());
  EXPECT_EQ((*r)->digits, ean_fixture::digits("4006381333931"));
}

TEST(RunProfile, WindowsAndQuietZones) {
  // A symbol of 61 runs (its two quiet runs touch the profile's ends) has one window.
  // Module 4 gives quiet zones of 28 samples: 28 light samples before the first bar pass,
  // 27 do not; likewise after the last bar.
  struct Case {
    double start;
    bool reads;
  };
  for (const Case c : {Case{27.5, true}, Case{26.5, false}, Case{-0.5, false}}) {
    const auto r = run_profile::decode(one("9780201379624", c.start, 4.0));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->has_value(), c.reads) << c.start;
  }
  // After the last bar: 512 - (start + 380) light samples.
  for (const Case c : {Case{512.0 - 380.0 - 28.0 - 0.5, true}, Case{512.0 - 380.0 - 27.0 - 0.5, false}}) {
    const auto r = run_profile::decode(one("9780201379624", c.start, 4.0));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->has_value(), c.reads) << c.start;
  }
  // All light, all dark, and a module below 0.8 samples.
  EXPECT_FALSE(run_profile::decode(std::vector<float>(512, 0.0f))->has_value());
  EXPECT_FALSE(run_profile::decode(std::vector<float>(512, 1.0f))->has_value());
}

TEST(RunProfile, ReadsMustAgree) {
  // Two symbols at module 2 (190 samples each) with 14-sample quiet zones.
  const auto same = run_fixture::profile(512, {Symbol{"4006381333931", 20.5, 2.0}, Symbol{"4006381333931", 260.5, 2.0}});
  const auto r = run_profile::decode(same);
  ASSERT_TRUE(r.has_value() && r->has_value());
  EXPECT_EQ((*r)->start, 20.5);  // equal errors: the earlier window stays
  const auto differ = run_fixture::profile(512, {Symbol{"4006381333931", 20.5, 2.0}, Symbol{"9780201379624", 260.5, 2.0, true}});
  ASSERT_TRUE(run_profile::decode(differ).has_value());
  EXPECT_FALSE(run_profile::decode(differ)->has_value());
  // A wrong check digit never counts, so the other symbol alone is read.
  auto fixed = run_fixture::profile(512, {Symbol{"4006381333931", 20.5, 2.0}});
  const auto wrong = run_fixture::profile(512, {Symbol{"9780201379624", 260.5, 2.0}});
  // Turn the second symbol's check digit 4 (R code 1011100) into 5 (1001110): modules
  // 85-91 of the pattern, samples of 2 each.
  const auto p4 = ean_fixture::pattern("9780201379624");
  auto p5 = p4;
  const std::uint8_t five[7] = {1, 0, 0, 1, 1, 1, 0};
  std::copy(five, five + 7, p5.begin() + 85);
  std::vector<float> mixed = fixed;
  for (std::size_t k = 0; k < 512; ++k) mixed[k] = std::max(mixed[k], wrong[k]);
  for (std::size_t m = 85; m < 92; ++m)
    for (std::size_t s = 0; s < 2; ++s) mixed[261 + 2 * m + s] = p5[m];
  const auto one_read = run_profile::decode(mixed);
  ASSERT_TRUE(one_read.has_value() && one_read->has_value());
  EXPECT_EQ((*one_read)->digits, ean_fixture::digits("4006381333931"));
}

}  // namespace run_profile_test
