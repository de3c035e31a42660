#pragma once
// The grid decoder's steps for a profile of n samples, shared by the 512-sample decoder
// (profile.cpp) and the decoder of profiles of several lengths (profile.length.cpp). Every
// quantity the decoder ties to the length comes from n; at n = 512 the steps are the
// fixed-length decoder's to the last bit. Internal to native-core/decoders.
#include "native-core/native.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/numeric.hpp"
#include "native-core/decoders/ean_blur.hpp"
#include "native-core/decoders/profile.hpp"

namespace QUORVEL_NATIVE_NS::profile::steps {

inline constexpr float infinity = std::numeric_limits<float>::infinity();
inline constexpr std::size_t max_edges = 10;
inline constexpr std::size_t slot_count = 4;
inline constexpr float max_error = 0.1f;
inline constexpr float min_margin = 0.02f;

// Start edges come from crossings k with k < 0.35·n, end edges from k > 0.65·n (both in single
// precision): at 512 samples k ≤ 179 and k ≥ 333.
struct EdgeBounds {
  std::size_t start_limit;  // first k that is no start
  std::size_t end_from;     // first k that may be an end
};
inline EdgeBounds edge_bounds(std::size_t n) {
  const float count = static_cast<float>(n);
  const float start_below = 0.35f * count, end_above = 0.65f * count;
  // The floor of the bound, then one step either way where single precision decides.
  std::size_t s = quorvel::numeric::saturate<std::size_t>(start_below);
  while (s > 0 && !(static_cast<float>(s - 1) < start_below)) --s;
  while (s < n && static_cast<float>(s) < start_below) ++s;
  std::size_t e = quorvel::numeric::saturate<std::size_t>(end_above);
  while (e > 0 && static_cast<float>(e - 1) > end_above) --e;
  while (e < n && !(static_cast<float>(e) > end_above)) ++e;
  return {std::min(s, n), std::min(e, n)};
}

// The profile read in one direction, copied once so that the many interpolations of a
// call index it directly. Holds at most `Capacity` samples.
template <std::size_t Capacity>
struct Oriented {
  std::array<float, Capacity> v;
  std::size_t last;
  double last_position = static_cast<double>(last);  // the last index as a position, once

  Oriented(std::span<const float> profile, bool reversed) : last(profile.size() - 1) {
    for (std::size_t t = 0; t <= last; ++t) v[t] = profile[reversed ? last - t : t];
  }
  float operator[](std::size_t t) const { return v[t]; }
};

// The profile read in one direction in place, for a single module value.
struct InPlace {
  std::span<const float> profile;  // at least one sample
  bool reversed;
  std::size_t last;
  double last_position = static_cast<double>(last);
  float operator[](std::size_t t) const { return profile[reversed ? last - t : t]; }
};

// Linear interpolation at an oriented position, clamped to the profile. The clamped position
// lies in [0, last] (a profile holds at most 2^31 samples), where truncation is the floor, or
// is NaN, which takes sample 0 (and gives NaN).
template <class Samples>
float at(const Samples& v, double x) {
  const std::size_t last = v.last;
  const double last_position = v.last_position;
  x = x < 0.0 ? 0.0 : (x > last_position ? last_position : x);
  const auto i = x >= 0.0 ? quorvel::numeric::truncate_checked<std::int32_t>(x) : 0;
  const auto next = i + 1 < std::int32_t(last) ? i + 1 : std::int32_t(last);
  const float fraction = static_cast<float>(x - static_cast<double>(i));
  const float a = v[std::size_t(i)];
  return a + fraction * (v[std::size_t(next)] - a);
}

// A 95-module grid between two edges.
struct Grid {
  double start;
  double width;
  double sixth = width / 6.0;  // the three-point offset, once per grid
  double centre(std::size_t m) const { return (static_cast<double>(m) + 0.5) * width + start; }
};

template <class Samples>
float three_point(const Samples& v, const Grid& g, std::size_t m) {
  const double c = g.centre(m);
  const double d = g.sixth;
  return (at(v, c - d) + at(v, c) + at(v, c + d)) / 3.0f;
}

template <class Samples>
float centre_value(const Samples& v, const Grid& g, std::size_t m) {
  return at(v, g.centre(m));
}

// Module k between `start` and `end` of a profile of any length read in one direction.
inline float module_value(std::span<const float> profile, std::uint64_t k, bool reversed, float start,
                          float end) {
  // The edges are whole samples minus a half, so the grid in 64-bit floats is the one the
  // decoder lays between the same edges.
  const double from = start, to = end;
  const auto m =
      static_cast<std::size_t>(std::min<std::uint64_t>(k, std::numeric_limits<std::size_t>::max()));
  return three_point(InPlace{profile, reversed, profile.size() - 1}, Grid{from, (to - from) / 95.0}, m);
}

struct Edges {
  std::array<double, max_edges> at{};
  std::size_t count = 0;
};

struct Slot {
  float error = infinity;
  double start = 0.0;
  double end = 0.0;
};

struct Kept {
  float error;
  float margin;
  ean::Digits digits;
};

// A pair's guard error against the worst kept one: a pair whose partial sum reaches it is
// given up, as its full sum (a sum of terms that are not negative) would reach it too; one that
// does not is kept in error order, after the kept ones of the same error.
inline void keep_pair(std::array<Slot, slot_count>& slots, float sum, double start, double end) {
  if (!(sum < slots.back().error)) return;
  std::size_t at = 0;
  while (at < slot_count && !(slots[at].error > sum)) ++at;
  for (std::size_t s = slot_count - 1; s > at; --s) slots[s] = slots[s - 1];
  slots[at] = Slot{sum, start, end};
}

// The guard error of the grid between start and end, or a partial sum at least `worst`.
template <class Samples>
float guard_error(const Samples& v, double start, double end, float worst) {
  const Grid grid{start, (end - start) / 95.0};
  float sum = 0.0f;
  for (std::size_t i = 0; i < ean::guard_modules.size(); ++i) {
    const float diff = three_point(v, grid, ean::guard_modules[i]) - ean::guard_ideal[i];
    sum += diff * diff / 11.0f;
    if (sum >= worst) break;
  }
  return sum;
}

#if defined(__SSE2__)
// `at` of two positions in the low lanes, each with the scalar form's operations: the clamp
// (a NaN stays NaN and takes sample 0), the truncation, the fraction in double rounded once to
// single, and the blend in single precision. The upper two lanes of the result are 0.
template <std::size_t Capacity>
[[gnu::always_inline]] inline __m128 at_pair(const Oriented<Capacity>& v, __m128d x) {
  const __m128d zero = _mm_setzero_pd(), last_position = _mm_set1_pd(v.last_position);
  x = _mm_andnot_pd(_mm_cmplt_pd(x, zero), x);
  const __m128d over = _mm_cmpgt_pd(x, last_position);
  x = _mm_or_pd(_mm_and_pd(over, last_position), _mm_andnot_pd(over, x));
  const __m128i whole = quorvel::numeric::truncate_checked_pair(_mm_and_pd(_mm_cmpge_pd(x, zero), x));
  const __m128 fraction = _mm_cvtpd_ps(_mm_sub_pd(x, _mm_cvtepi32_pd(whole)));
  const auto last = static_cast<std::int32_t>(v.last);
  const std::int32_t i0 = _mm_cvtsi128_si32(whole), i1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(whole, 1));
  const std::int32_t n0 = i0 + 1 < last ? i0 + 1 : last, n1 = i1 + 1 < last ? i1 + 1 : last;
  const __m128 a = _mm_unpacklo_ps(_mm_set_ss(v[std::size_t(i0)]), _mm_set_ss(v[std::size_t(i1)]));
  const __m128 b = _mm_unpacklo_ps(_mm_set_ss(v[std::size_t(n0)]), _mm_set_ss(v[std::size_t(n1)]));
  return _mm_add_ps(a, _mm_mul_ps(fraction, _mm_sub_ps(b, a)));
}

// at_pair of two positions known to lie in (0, last): the clamp changes nothing, and the
// sample after the truncated position is the next one, so each lane's two samples are read as
// one pair of floats.
template <std::size_t Capacity>
[[gnu::always_inline]] inline __m128 at_pair_inside(const Oriented<Capacity>& v, __m128d x) {
  const __m128i whole = quorvel::numeric::truncate_checked_pair(x);
  const __m128 fraction = _mm_cvtpd_ps(_mm_sub_pd(x, _mm_cvtepi32_pd(whole)));
  const auto i0 = static_cast<std::size_t>(_mm_cvtsi128_si32(whole));
  const auto i1 = static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(whole, 1)));
  const auto two = [&](std::size_t i) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v.v.data() + i)));
  };
  const __m128 pairs = _mm_unpacklo_ps(two(i0), two(i1));
  const __m128 a = pairs, b = _mm_movehl_ps(pairs, pairs);  // lanes 0, 1: v[i], v[i + 1]
  return _mm_add_ps(a, _mm_mul_ps(fraction, _mm_sub_ps(b, a)));
}
#endif

// The four (start, end) pairs whose grids fit the guard modules best, in error order, the
// earlier pair first among equal errors; empty slots have an infinite error. Pairs are taken
// start by start, end by end. Two pairs are measured side by side, in the two low lanes, with
// the scalar form's operations; both against the worst kept error before them, which the
// first may lower for the second: a second pair given up against the higher error would be
// given up against the lower one, and one that was not is offered with its full sum.
template <std::size_t Capacity>
std::array<Slot, slot_count> best_pairs(const Oriented<Capacity>& v, const Edges& starts, const Edges& ends) {
  std::array<Slot, slot_count> slots{};
  const std::size_t pairs = starts.count * ends.count;
  std::size_t k = 0;
#if defined(__SSE2__)
  // The decoder's edges lie half a sample or more inside the profile, every end after every
  // start: then each guard position lies between its grid's start and end, up to a few units
  // in the last place, so in (0, last).
  double first_start = infinity, last_start = -infinity, first_end = infinity, last_end = -infinity;
  for (std::size_t i = 0; i < starts.count; ++i)
    first_start = std::min(first_start, starts.at[i]), last_start = std::max(last_start, starts.at[i]);
  for (std::size_t i = 0; i < ends.count; ++i)
    first_end = std::min(first_end, ends.at[i]), last_end = std::max(last_end, ends.at[i]);
  const bool inside = first_start >= 0.5 && last_end <= v.last_position - 0.5 && first_end >= last_start;
  const auto measure = [&]<bool Inside>() {
    for (; k + 2 <= pairs; k += 2) {
      const double s0 = starts.at[k / ends.count], e0 = ends.at[k % ends.count];
      const double s1 = starts.at[(k + 1) / ends.count], e1 = ends.at[(k + 1) % ends.count];
      const __m128d start = _mm_set_pd(s1, s0);
      const __m128d width = _mm_div_pd(_mm_sub_pd(_mm_set_pd(e1, e0), start), _mm_set1_pd(95.0));
      const __m128d sixth = _mm_div_pd(width, _mm_set1_pd(6.0));
      const float worst = slots.back().error;
      const __m128 limit = _mm_set1_ps(worst);
      __m128 sum = _mm_setzero_ps();
      int given_up = 0;
      for (std::size_t i = 0; i < ean::guard_modules.size(); ++i) {
        const double m = static_cast<double>(ean::guard_modules[i]);
        const __m128d c = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(m + 0.5), width), start);
        const auto at = [&](__m128d x) { return Inside ? at_pair_inside(v, x) : at_pair(v, x); };
        const __m128 three = _mm_add_ps(_mm_add_ps(at(_mm_sub_pd(c, sixth)), at(c)), at(_mm_add_pd(c, sixth)));
        const __m128 diff = _mm_sub_ps(_mm_div_ps(three, _mm_set1_ps(3.0f)), _mm_set1_ps(ean::guard_ideal[i]));
        sum = _mm_add_ps(sum, _mm_div_ps(_mm_mul_ps(diff, diff), _mm_set1_ps(11.0f)));
        given_up |= _mm_movemask_ps(_mm_cmpge_ps(sum, limit));
        if ((given_up & 3) == 3) break;
      }
      if ((given_up & 1) == 0) keep_pair(slots, _mm_cvtss_f32(sum), s0, e0);
      if ((given_up & 2) == 0)
        keep_pair(slots, _mm_cvtss_f32(_mm_shuffle_ps(sum, sum, 1)), s1, e1);
    }
  };
  if (inside)
    measure.template operator()<true>();
  else
    measure.template operator()<false>();
#endif
  for (; k < pairs; ++k) {
    const double s = starts.at[k / ends.count], e = ends.at[k % ends.count];
    keep_pair(slots, guard_error(v, s, e, slots.back().error), s, e);
  }
  return slots;
}

// Both directions of a validated profile of 2 ... Capacity samples: at most one read, none
// when hypotheses disagree.
template <std::size_t Capacity>
std::optional<GridRead> decode_validated(std::span<const float> profile, DecodeStats& stats) {
  const std::size_t n = profile.size();
  const std::size_t last = n - 1;
  const EdgeBounds bounds = edge_bounds(n);
  std::optional<GridRead> best;
  for (const bool reversed : {false, true}) {
    const Oriented<Capacity> v(profile, reversed);

    // Light-to-dark crossings near the start (the first ten), dark-to-light ones near the
    // end (the last ten, oldest dropped first).
    // Each edge is written to its slot unconditionally and counted by its condition (which
    // way a crossing test goes is as good as random): a start past the tenth lands in a
    // spare slot, and a sample that is no end writes the spare ring slot.
    Edges starts, ends;
    std::size_t ends_seen = 0;
    std::array<double, max_edges + 1> first{}, ring{};
    std::size_t start_count = 0;
    for (std::size_t j = 1; j < bounds.start_limit; ++j) {
      const float p = v[j - 1], q = v[j];
      first[start_count] = static_cast<double>(j) - 0.5;
      start_count += (p < 0.5f) & (q >= 0.5f) & (start_count < max_edges);
    }
    for (std::size_t j = std::max<std::size_t>(bounds.end_from, 1); j < n; ++j) {
      const float p = v[j - 1], q = v[j];
      const bool end = (q < 0.5f) & (p >= 0.5f);
      ring[end ? ends_seen % max_edges : max_edges] = static_cast<double>(j) - 0.5;
      ends_seen += end;
    }
    starts.count = start_count;
    for (std::size_t i = 0; i < start_count; ++i) starts.at[i] = first[i];
    ends.count = ends_seen < max_edges ? ends_seen : max_edges;
    for (std::size_t i = 0; i < ends.count; ++i)
      ends.at[i] = ring[(ends_seen - ends.count + i) % max_edges];

    const std::uint64_t pairs = static_cast<std::uint64_t>(starts.count) * ends.count;
    stats.profile_boundary_pairs += pairs;
    stats.profile_digit_hypotheses += pairs < slot_count ? pairs : slot_count;

    // The four pairs whose grids fit the guard modules best.
    std::array<Slot, slot_count> slots = best_pairs(v, starts, ends);

    for (const Slot& slot : slots) {
      if (slot.error == infinity) continue;
      const Grid grid{slot.start, (slot.end - slot.start) / 95.0};

      float guard_sum = 0.0f;
      for (std::size_t i = 0; i < ean::guard_modules.size(); ++i) {
        const float diff = three_point(v, grid, ean::guard_modules[i]) - ean::guard_ideal[i];
        guard_sum += diff * diff;
      }

      std::array<float, 7> guards{};
      for (std::size_t i = 0; i < guards.size(); ++i)
        guards[i] = centre_value(v, grid, ean::blurred::guard_sample_modules[i]);
      const bool blur_compatible = ean::blurred::blurred_guard_possible(guards);
      const bool sharp_compatible = guard_sum / 11.0f <= max_error;
      if (!sharp_compatible && !blur_compatible) continue;

      std::array<float, ean::module_count> modules{};
      ean::Decoded sharp;
      if (sharp_compatible) {
        for (std::size_t m = 0; m < modules.size(); ++m) modules[m] = three_point(v, grid, m);
        sharp = ean::decode(modules, max_error, min_margin);
      }
      ean::blurred::Decoded blur;
      if (blur_compatible) {
        stats.forward_blur_windows += 1;
        stats.forward_blur_model_attempts += ean::blurred::level_count;
        for (std::size_t m = 0; m < modules.size(); ++m) modules[m] = centre_value(v, grid, m);
        blur = ean::blurred::decode_blurred(modules);
        if (blur.status == 1) stats.forward_blur_accepted_windows += 1;
      }

      Kept kept{};
      if (sharp.status == 1 && blur.status == 1) {
        if (sharp.digits != blur.digits) {
          stats.forward_blur_conflicts += 1;
          const float s = static_cast<float>(slot.start), e = static_cast<float>(slot.end);
          stats.conflict_intervals.push_back(reversed ? Interval{float(last) - e, float(last) - s}
                                                      : Interval{s, e});
          return std::nullopt;
        }
        kept = sharp.error > blur.error ? Kept{blur.error, blur.margin, blur.digits}
                                        : Kept{sharp.error, sharp.margin, sharp.digits};
      } else if (sharp.status == 1) {
        kept = Kept{sharp.error, sharp.margin, sharp.digits};
      } else if (blur.status == 1) {
        kept = Kept{blur.error, blur.margin, blur.digits};
      } else {
        continue;
      }

      if (best && best->digits != kept.digits) return std::nullopt;
      if (!best || best->error > kept.error)
        best = GridRead{kept.error, kept.margin, static_cast<float>(slot.start),
                        static_cast<float>(slot.end), kept.digits, reversed};
    }
  }
  return best;
}

// The value test of every sample: finite, not negative, at most 1 (-0 passes).
inline bool valid_profile(std::span<const float> profile) {
  for (const float v : profile)
    if (!ean::valid_value(v)) return false;
  return true;
}

}  // namespace QUORVEL_NATIVE_NS::profile::steps
