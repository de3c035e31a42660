#pragma once
// EAN-13 / UPC-A from one normalised 512-sample intensity profile: edge pairs among the
// bar transitions near both ends, a 95-module grid between them, and the sharp and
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
// position x is profile position 511 - x.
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

// The value of module k (of 95) between the edges `start` and `end` of a reading direction
// (positions of the direction: sample t of a reversed profile is sample 511 - t): the mean of
// the interpolated profile at the module's centre and a sixth of a module either side, each
// position held inside the profile. The decoder's sharp module values are these. A profile
// of another length gives NaN.
float module_sample(std::span<const float> profile, std::uint64_t k, bool reversed, float start, float end);

// At most one read; no read when hypotheses disagree. A refused profile leaves the
// statistics untouched.
std::expected<std::optional<GridRead>, Error> decode_impl(std::span<const float> profile, DecodeStats& stats);

}  // namespace QUORVEL_NATIVE_NS::profile
