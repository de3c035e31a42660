// The local normalisation of the native pass (local_signal::Scratch::prepare_validated, with
// its branch-free transition count and its four-wide division) against the plain per-sample
// form, bit for bit, on varied profiles: bar patterns of many module widths, blur and noise,
// flat stretches, few transitions, and lengths that are not multiples of four.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "native-core/native.hpp"
#include "native-core/decoders/local_signal.hpp"
#include "tests/native/fixtures.hpp"

namespace local_signal_kernel_test {

namespace {

using namespace native_test;

// The plain form: a window of six lower-quartile run lengths on each side, its minimum and
// maximum found by scanning, each sample normalised on its own.
std::vector<float> plain_local(const std::vector<float>& p) {
  const std::size_t n = p.size();
  std::array<std::uint32_t, 44> bins{};
  std::size_t transitions = 0, run_start = 0;
  bool dark = p[0] >= 0.5f;
  for (std::size_t j = 1; j < n; ++j) {
    const bool d = p[j] >= 0.5f;
    if (d == dark) continue;
    ++bins[std::min<std::size_t>(j - run_start, 43)];
    ++transitions;
    run_start = j;
    dark = d;
  }
  if (n == 1 || transitions < 20) return p;
  std::size_t quartile = 0, cumulative = 0;
  for (; quartile < 44; ++quartile) {
    cumulative += bins[quartile];
    if (cumulative > transitions / 4) break;
  }
  const std::size_t c = std::clamp<std::size_t>(6 * quartile, 6, 256);
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t a = i >= c ? i - c : 0, b = std::min(n - 1, i + c);
    float lo = p[a], hi = p[a];
    for (std::size_t k = a; k <= b; ++k) lo = std::min(lo, p[k]), hi = std::max(hi, p[k]);
    const float range = hi - lo;
    out[i] = range >= 0.25f ? std::clamp((p[i] - lo) / range, 0.0f, 1.0f) : p[i];
  }
  return out;
}

TEST(LocalSignalKernel, PreparedProfileMatchesPlainForm) {
  std::mt19937 rng(5);
  native::local_signal::Scratch scratch;
  for (int t = 0; t < 600; ++t) {
    const std::size_t n = 1 + rng() % 1400;
    std::vector<float> p(n);
    const double module = 1.0 + (rng() % 400) / 37.0;
    const float contrast = 0.2f + static_cast<float>(rng() % 80) / 100.0f;
    std::uniform_real_distribution<float> noise(-0.15f, 0.15f);
    const std::size_t quiet = rng() % 3 == 0 ? n / 3 : 0;
    for (std::size_t i = 0; i < n; ++i) {
      const bool bar = (static_cast<std::size_t>(i / module) * 2654435761u >> 7) % 2 == 1;
      float v = i < quiet ? 0.1f : (bar ? 0.5f + contrast / 2 : 0.5f - contrast / 2);
      if (t % 3 != 0) v += noise(rng);
      if (t % 17 == 0) v = 0.5f;  // exactly at the threshold
      p[i] = std::clamp(v, 0.0f, 1.0f);
    }
    if (t % 5 == 0)  // blur
      for (std::size_t i = 1; i + 1 < n; ++i) p[i] = (p[i - 1] + p[i] + p[i + 1]) / 3.0f;
    scratch.prepare_validated(p);
    const std::vector<float> want = plain_local(p);
    ASSERT_EQ(scratch.local_profile.size(), want.size());
    for (std::size_t i = 0; i < n; ++i)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(scratch.local_profile[i]), std::bit_cast<std::uint32_t>(want[i]))
          << t << " " << i;
  }
}

}  // namespace

}  // namespace local_signal_kernel_test
