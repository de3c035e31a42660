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
    std::array<Slot, slot_count> slots{};
    for (std::size_t a = 0; a < starts.count; ++a) {
      for (std::size_t b = 0; b < ends.count; ++b) {
        const Grid grid{starts.at[a], (ends.at[b] - starts.at[a]) / 95.0};
        float sum = 0.0f;
        bool abandoned = false;
        for (std::size_t i = 0; i < ean::guard_modules.size(); ++i) {
          const float diff = three_point(v, grid, ean::guard_modules[i]) - ean::guard_ideal[i];
          sum += diff * diff / 11.0f;
          if (sum >= slots.back().error) {
            abandoned = true;
            break;
          }
        }
        if (abandoned) continue;
        std::size_t at = 0;
        while (at < slot_count && !(slots[at].error > sum)) ++at;
        if (at == slot_count) continue;
        for (std::size_t s = slot_count - 1; s > at; --s) slots[s] = slots[s - 1];
        slots[at] = Slot{sum, starts.at[a], ends.at[b]};
      }
    }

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
