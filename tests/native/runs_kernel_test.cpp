// The run split of the native pass (multi_profile::sample_runs, which lists the changes of
// side without a branch on them) against the plain per-sample form on varied profiles: bar
// patterns with noise, values exactly at the cut, single long runs, every length from the
// least to the most accepted, and invalid values anywhere.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "native-core/native.hpp"
#include "native-core/multi_profile.hpp"
#include "tests/native/fixtures.hpp"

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

TEST(RunsKernel, SampleRunsMatchPlainForm) {
  std::mt19937 rng(3);
  std::vector<mp::IntegerRun> runs;
  for (int t = 0; t < 500; ++t) {
    const std::size_t n = t == 0 ? 64 : t == 1 ? 4096 : 64 + rng() % 4033;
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

}  // namespace
