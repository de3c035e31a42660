#pragma once
// EAN-13 / UPC-A from the runs of one 512-sample profile cut at darkness 0.5: every window
// of 61 runs (quiet zone, 59 symbol elements, quiet zone) with seven-module quiet zones is
// decoded by its element widths in both reading directions; all reads that pass the check
// digit must agree, and the one with the lowest error is returned.
#include "native-core/native.hpp"

#include <expected>
#include <optional>
#include <span>

#include "native-core/decoders/multi_profile.hpp"
#include "native-core/decoders/profile_error.hpp"

namespace QUORVEL_NATIVE_NS::run_profile {

inline constexpr std::size_t profile_length = 512;

// Length unless the profile holds exactly 512 samples, Value for a sample that is not
// finite or lies outside [0, 1]. No read when nothing decodes or two reads disagree. The
// digits are in EAN-13 order whichever way the symbol was sampled; the interval is the
// first and last symbol run's outer edges in profile coordinates. Allocates nothing.
std::expected<std::optional<multi_profile::Read>, profile::Error> decode(std::span<const float> profile);

}  // namespace QUORVEL_NATIVE_NS::run_profile
