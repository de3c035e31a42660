#pragma once
// EAN-13 / UPC-A from one normalised 512-sample intensity profile (or of 76 to
// config::variable_profile_max samples where lines of several lengths are decoded): edge
// pairs among the bar transitions near both ends, a 95-module grid between them, and the sharp and
// blur-model decoders on that grid, in both reading directions.
#include "native-core/native.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "native-core/decoders/ean.hpp"
#include "native-core/decoders/profile_error.hpp"

namespace QUORVEL_NATIVE_NS::profile {

inline constexpr std::size_t profile_length = 512;

// One read. Positions are along the reading direction: for a reversed read, oriented
// position x is profile position n - 1 - x.
struct GridRead {
  float error = 0.0f;
  float margin = 0.0f;
  float start = 0.0f;  // first bar edge of the chosen edge pair
  float end = 0.0f;    // last bar edge
  ean::Digits digits{};
  bool reversed = false;
};

struct Interval {
  float start = 0.0f;
  float end = 0.0f;
  friend bool operator==(const Interval&, const Interval&) = default;
};

// What a call adds to; the counters carry the names of the work counters they feed.
struct DecodeStats {
  std::vector<Interval> conflict_intervals;  // profile positions of sharp/blur disagreements
  std::uint64_t profile_boundary_pairs = 0;
  std::uint64_t profile_digit_hypotheses = 0;
  std::uint64_t forward_blur_windows = 0;
  std::uint64_t forward_blur_model_attempts = 0;
  std::uint64_t forward_blur_accepted_windows = 0;
  std::uint64_t forward_blur_conflicts = 0;
};

// The shortest profile the decoder of several lengths takes; the longest is the
// configuration's config::variable_profile_max (0: only 512-sample profiles are decoded).
inline constexpr std::size_t variable_profile_min = 76;

// The value of module k (of 95) between the edges `start` and `end` of a reading direction
// (positions of the direction: sample t of a reversed profile is sample n - 1 - t): the mean
// of the interpolated profile at the module's centre and a sixth of a module either side,
// each position held inside the profile. The decoder's sharp module values are these. The
// 512-sample decoder's sampler gives NaN for a profile of another length; the sampler of
// configurations with profiles of several lengths takes any length (NaN when empty).
float module_sample(std::span<const float> profile, std::uint64_t k, bool reversed, float start, float end);

// At most one read; no read when hypotheses disagree. A refused profile leaves the
// statistics untouched. Configurations with config::variable_profile_max = 0 only.
std::expected<std::optional<GridRead>, Error> decode_impl(std::span<const float> profile, DecodeStats& stats);

// decode_impl for the configurations with profiles of several lengths (the only decoder they
// have): with `variable_length` clear it takes exactly 512 samples and gives decode_impl's
// result, statistics and conflicts; set, any length from 76 to config::variable_profile_max,
// with the edge bounds (starts below 0.35·n, ends above 0.65·n) and the mirror of reversed
// reads (n - 1) taken from the length.
std::expected<std::optional<GridRead>, Error> decode_impl_length(std::span<const float> profile,
                                                                 bool variable_length, DecodeStats& stats);

// The 512-sample decode every caller but the battery makes, in whichever decoder the
// configuration has.
template <class Stats = DecodeStats>
std::expected<std::optional<GridRead>, Error> decode_fixed(std::span<const float> profile, Stats& stats) {
  if constexpr (config::variable_profile_max != 0) return decode_impl_length(profile, false, stats);
  else return decode_impl(profile, stats);
}

}  // namespace QUORVEL_NATIVE_NS::profile
