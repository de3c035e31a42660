#include "native-core/native.hpp"

#include "native-core/decoders/profile.hpp"

#include <algorithm>
#include <limits>

#include "native-core/decoders/profile_steps.hpp"

// The grid decoder of configurations that sample lines of several lengths: the 512-sample
// decoder with every length-bound quantity taken from the profile's own length.
namespace QUORVEL_NATIVE_NS::profile {

static_assert(config::variable_profile_max >= variable_profile_min);
// The longest profile either rule takes.
constexpr std::size_t capacity = std::max(config::variable_profile_max, profile_length);

float module_sample(std::span<const float> profile, std::uint64_t k, bool reversed, float start, float end) {
  if (profile.empty()) return std::numeric_limits<float>::quiet_NaN();
  return steps::module_value(profile, k, reversed, start, end);
}

std::expected<std::optional<GridRead>, Error> decode_impl_length(std::span<const float> profile,
                                                                 bool variable_length, DecodeStats& stats) {
  const std::size_t n = profile.size();
  const bool accepted = variable_length ? n >= variable_profile_min && n <= config::variable_profile_max
                                        : n == profile_length;
  if (!accepted) return std::unexpected(Error::Length);
  if (!steps::valid_profile(profile)) return std::unexpected(Error::Value);
  return steps::decode_validated<capacity>(profile, stats);
}

}  // namespace QUORVEL_NATIVE_NS::profile
