// The run splits of the native pass (multi_profile::sample_runs and the cuts of
// decode_local_variants_validated, which list the changes of side without a branch on them)
// against the plain per-sample forms on varied profiles: bar
// patterns with noise, values exactly at the cut, single long runs, every length from the
// least to the most accepted, and invalid values anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "native-core/native.hpp"
#include "native-core/decoders/extrema_runs.hpp"
#include "native-core/decoders/multi_profile.hpp"
#include "tests/native/fixtures.hpp"

namespace half_cut_kernel_test {

namespace {

using namespace native_test;
namespace mp = native::multi_profile;

std::vector<mp::IntegerRun> plain_runs(const std::vector<float>& p) {
  std::vector<mp::IntegerRun> runs;
  mp::IntegerRun current{0, 0, p[0] >= 0.5f};
  for (std::size_t k = 1; k < p.size(); ++k) {
    const bool dark = p[k] >= 0.5f;
    if (dark == current.dark) continue;
    current.end = k;
    runs.push_back(current);
    current = mp::IntegerRun{k, 0, dark};
  }
  current.end = p.size();
  runs.push_back(current);
  return runs;
}

// The profile of test case t, n samples in [0, 1].
std::vector<float> varied_profile(std::mt19937& rng, int t, std::size_t n) {
  std::vector<float> p(n);
  const double module = 1.0 + (rng() % 300) / 29.0;
  std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
  for (std::size_t i = 0; i < n; ++i) {
    const bool bar = (static_cast<std::size_t>(i / module) * 2654435761u >> 9) % 2 == 1;
    float v = bar ? 0.8f : 0.2f;
    if (t % 4 == 1) v += noise(rng);
    if (t % 4 == 2 && rng() % 5 == 0) v = 0.5f;
    if (t % 9 == 0) v = 0.7f;  // one run
    p[i] = std::fmin(1.0f, std::fmax(0.0f, v));
  }
  return p;
}

TEST(RunsKernel, LocalVariantCutsMatchPlainForm) {
  std::mt19937 rng(19);
  mp::PreparedRuns prepared;
  for (int t = 0; t < 300; ++t) {
    const std::size_t n = 64 + rng() % 2000;
    const std::vector<float> p = varied_profile(rng, t, n);
    ASSERT_TRUE(mp::decode_local_variants_validated(p, 64, t % 2 == 0, prepared)) << t;
    std::vector<mp::RealRun> real;
    mp::RealRun current{0.0, 0.0, p[0] >= 0.5f};
    for (std::size_t j = 1; j < n; ++j) {
      const bool dark = p[j] >= 0.5f;
      if (dark == current.dark) continue;
      const double before = p[j - 1], after = p[j];
      const double crossing = static_cast<double>(j) - 0.5 + (0.5 - before) / (after - before);
      current.end = crossing;
      real.push_back(current);
      current = mp::RealRun{crossing, 0.0, dark};
    }
    current.end = static_cast<double>(n);
    real.push_back(current);
    EXPECT_EQ(prepared.integer_runs, plain_runs(p)) << t;
    EXPECT_EQ(prepared.real_runs, real) << t;
  }
}

TEST(RunsKernel, SampleRunsMatchPlainForm) {
  std::mt19937 rng(3);
  std::vector<mp::IntegerRun> runs;
  for (int t = 0; t < 500; ++t) {
    const std::size_t n = t == 0 ? 64 : t == 1 ? 4096 : 64 + rng() % 4033;
    const std::vector<float> p = varied_profile(rng, t, n);
    ASSERT_TRUE(mp::sample_runs(p, 64, runs)) << t;
    EXPECT_EQ(runs, plain_runs(p)) << t;
  }
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), -0.01f, 1.01f}) {
    for (const std::size_t at : {std::size_t{0}, std::size_t{37}, std::size_t{99}}) {
      std::vector<float> p(100, 0.25f);
      p[at] = bad;
      EXPECT_FALSE(mp::sample_runs(p, 64, runs));
    }
  }
}

// The lower quartile of the run lengths around a run against a selection over the same
// window: short lists, windows cut by either end, ties, one length and huge lengths.
TEST(RunsKernel, LowerQuartileLengthMatchesSelection) {
  std::mt19937 rng(41);
  for (int t = 0; t < 400; ++t) {
    const std::size_t count = t == 0 ? 1 : 1 + rng() % 80;
    std::vector<mp::IntegerRun> runs;
    std::uint64_t at = 0;
    for (std::size_t r = 0; r < count; ++r) {
      const std::uint64_t length = t % 7 == 0   ? 5
                                   : t % 11 == 0 ? (std::uint64_t{1} << 40) + rng() % 3
                                                 : 1 + rng() % (t % 3 == 0 ? 4 : 60);
      runs.push_back(mp::IntegerRun{at, at + length, r % 2 == 0});
      at += length;
    }
    for (std::size_t i = 0; i < count + 20; ++i) {
      const std::size_t from = i > 15 ? i - 15 : 0, to = std::min(count, i + 18);
      std::vector<std::uint64_t> lengths;
      for (std::size_t r = from; r < to; ++r) lengths.push_back(runs[r].end - runs[r].start);
      std::uint64_t expected = 0;
      if (!lengths.empty()) {
        std::nth_element(lengths.begin(), lengths.begin() + lengths.size() / 4, lengths.end());
        expected = lengths[lengths.size() / 4];
      }
      EXPECT_EQ(mp::lower_quartile_length(runs, i), expected) << t << " " << i;
    }
  }
  EXPECT_EQ(mp::lower_quartile_length({}, 0), 0u);
}

}  // namespace

}  // namespace half_cut_kernel_test
