#include "native-core/native.hpp"

#include "native-core/decoders/local_signal.hpp"

#include <algorithm>
#include <cassert>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "native-core/decoders/extrema_runs.hpp"
#include "native-core/decoders/half_cut.hpp"
#include "native-core/decoders/transition.hpp"

namespace QUORVEL_NATIVE_NS::local_signal {
namespace {

constexpr std::size_t length_bins = 44;  // run lengths 0 ... 42, and 43 or more
constexpr std::size_t min_transitions = 20;
constexpr std::size_t min_half_window = 6;
constexpr std::size_t max_half_window = 256;
constexpr float min_range = 0.25f;

enum Extreme : std::size_t { PrefixMin, PrefixMax, SuffixMin, SuffixMax };

}  // namespace

void Scratch::prepare_validated(std::span<const float> p) {
  const std::size_t n = p.size();
  assert(n > 0);
  if (n == 0) {
    local_profile.clear();
    window_extremes.clear();
    return;
  }

  // The lower quartile of the run lengths sets the window: six of them on each side.
  // The transitions are listed first without a branch on them (which way the test goes is
  // as good as random), each sample writing the next free slot and counting when it is one,
  // then their run lengths counted.
  std::array<std::uint32_t, length_bins> bins{};
  changes.resize(n);
  const std::size_t transitions = half_cut_changes(p, changes.data());
  {
    std::uint32_t* at = changes.data();
    std::size_t run_start = 0;
    for (std::size_t k = 0; k < transitions; ++k) {
      const std::size_t j = at[k];
      ++bins[std::min(j - run_start, length_bins - 1)];
      run_start = j;
    }
  }
  if (n == 1 || transitions < min_transitions) {
    local_profile.assign(p.begin(), p.end());
    window_extremes.clear();
    return;
  }
  std::size_t quartile = 0, cumulative = 0;
  for (; quartile < length_bins; ++quartile) {
    cumulative += bins[quartile];
    if (cumulative > transitions / 4) break;
  }
  const std::size_t c = std::clamp(6 * quartile, min_half_window, max_half_window);

  // Minimum and maximum of every window [i - c, i + c] from blocks of 2c + 1 samples: a
  // window spans at most two blocks, so it combines the extremes from its first sample to
  // that block's end with those from the next block's start to its last sample.
  const std::size_t w = 2 * c + 1;
  window_extremes.resize(n);
  for (std::size_t block = 0; block < n; block += w) {
    const std::size_t end = std::min(block + w, n);
    float lo = p[block], hi = p[block];
    for (std::size_t i = block; i < end; ++i) {
      lo = std::min(lo, p[i]);
      hi = std::max(hi, p[i]);
      window_extremes[i][PrefixMin] = lo;
      window_extremes[i][PrefixMax] = hi;
    }
    lo = hi = p[end - 1];
    for (std::size_t i = end; i-- > block;) {
      lo = std::min(lo, p[i]);
      hi = std::max(hi, p[i]);
      window_extremes[i][SuffixMin] = lo;
      window_extremes[i][SuffixMax] = hi;
    }
  }

  local_profile.resize(n);
  window_low.resize(n);
  window_range.resize(n);
  // The windows' minimum and range first, then the normalisation, four samples a division.
  // Near the profile's ends a window is cut short; the ends move forward one sample at a
  // time, and so do the starts of their blocks.
  const auto cut = [&](std::size_t from, std::size_t to) {
    std::size_t first = from > c ? from - c : 0, last = std::min(n - 1, from + c);
    std::size_t first_block = first - first % w, last_block = last - last % w;
    for (std::size_t i = from; i < to; ++i) {
      float lo, hi;
      if (first_block != last_block) {
        lo = std::min(window_extremes[first][SuffixMin], window_extremes[last][PrefixMin]);
        hi = std::max(window_extremes[first][SuffixMax], window_extremes[last][PrefixMax]);
      } else if (first == first_block) {  // cut by the profile's start
        lo = window_extremes[last][PrefixMin];
        hi = window_extremes[last][PrefixMax];
      } else {  // cut by the profile's end, which ends this block
        lo = window_extremes[first][SuffixMin];
        hi = window_extremes[first][SuffixMax];
      }
      window_low[i] = lo;
      window_range[i] = hi - lo;
      if (i + 1 > c && ++first == first_block + w) first_block += w;
      if (last + 1 < n && ++last == last_block + w) last_block += w;
    }
  };
  // Windows whole inside the profile, [i - c, i + c] for c <= i < n - c, are w samples long:
  // one that starts a block is that block (its prefix at its last sample), any other spans
  // two blocks.
  const std::size_t middle = n > 2 * c ? n - c : c;  // the end of the whole windows
  cut(0, std::min(c, n));
  std::size_t i = c;
#if defined(__SSE2__)
  // Four samples' extremes at once, one list of each kind after a transposition; std::min(a,
  // b) is b when b < a and a otherwise, as minps(b, a), and std::max(a, b) is b when a < b, as
  // maxps(b, a).
  const auto extremes = [&](std::size_t at, __m128& prefix_min, __m128& prefix_max, __m128& suffix_min,
                            __m128& suffix_max) {
    prefix_min = _mm_loadu_ps(window_extremes[at].data());
    prefix_max = _mm_loadu_ps(window_extremes[at + 1].data());
    suffix_min = _mm_loadu_ps(window_extremes[at + 2].data());
    suffix_max = _mm_loadu_ps(window_extremes[at + 3].data());
    _MM_TRANSPOSE4_PS(prefix_min, prefix_max, suffix_min, suffix_max);
  };
  for (; i + 4 <= middle; i += 4) {
    __m128 first_min, first_max, last_min, last_max, unused_min, unused_max;
    extremes(i - c, unused_min, unused_max, first_min, first_max);
    extremes(i + c, last_min, last_max, unused_min, unused_max);
    const __m128 lo = _mm_min_ps(last_min, first_min);
    _mm_storeu_ps(window_low.data() + i, lo);
    _mm_storeu_ps(window_range.data() + i, _mm_sub_ps(_mm_max_ps(last_max, first_max), lo));
  }
#endif
  for (; i < middle; ++i) {
    const float lo = std::min(window_extremes[i - c][SuffixMin], window_extremes[i + c][PrefixMin]);
    window_low[i] = lo;
    window_range[i] = std::max(window_extremes[i - c][SuffixMax], window_extremes[i + c][PrefixMax]) - lo;
  }
  for (std::size_t first = 0; first + c < middle; first += w) {
    const std::array<float, 4>& block = window_extremes[first + w - 1];
    window_low[first + c] = block[PrefixMin];
    window_range[first + c] = block[PrefixMax] - block[PrefixMin];
  }
  cut(std::max(c, middle), n);
  i = 0;
#if defined(__SSE2__)
  // std::clamp(q, 0, 1) is 0 when q < 0, else 1 when 1 < q, else q (a NaN too): maxps(0, q)
  // gives 0 when 0 > q and q otherwise, minps(1, r) 1 when 1 < r and r otherwise.
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), least = _mm_set1_ps(min_range);
  for (; i + 4 <= n; i += 4) {
    const __m128 v = _mm_loadu_ps(p.data() + i);
    const __m128 range = _mm_loadu_ps(window_range.data() + i);
    const __m128 q = _mm_div_ps(_mm_sub_ps(v, _mm_loadu_ps(window_low.data() + i)), range);
    const __m128 clamped = _mm_min_ps(one, _mm_max_ps(zero, q));
    const __m128 wide = _mm_cmpge_ps(range, least);
    _mm_storeu_ps(local_profile.data() + i, _mm_or_ps(_mm_and_ps(wide, clamped), _mm_andnot_ps(wide, v)));
  }
#endif
  for (; i < n; ++i) {
    const float range = window_range[i];
    local_profile[i] = range >= min_range ? std::clamp((p[i] - window_low[i]) / range, 0.0f, 1.0f) : p[i];
  }
}

std::expected<multi_profile::Reads, profile::Error> decode_reusing_validated(std::span<const float> profile,
                                                                             std::uint64_t limit, bool bias,
                                                                             Scratch& scratch) {
  scratch.prepare_validated(profile);
  auto variants = multi_profile::decode_local_variants_validated(scratch.local_profile, limit, bias, scratch);
  if (!variants) return variants;
  auto extrema = multi_profile::extrema_runs::decode_extrema_validated(profile, limit, bias, scratch);
  return transition::merge_reads(std::move(*variants), std::move(extrema), limit);
}

multi_profile::Reads prepared_short(Scratch& scratch, std::uint64_t limit, bool bias) {
  return multi_profile::decode_prepared_short(scratch, limit, bias);
}

}  // namespace QUORVEL_NATIVE_NS::local_signal
