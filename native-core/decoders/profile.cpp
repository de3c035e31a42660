/*
 * Admits only 512-sample profiles to the shared grid-decoding steps, answering other lengths with
 * NaN when sampling a module and an error when decoding.
 */
#include "native-core/native.hpp"

#include "native-core/decoders/profile.hpp"

#include <limits>

#include "native-core/decoders/profile_steps.hpp"

namespace QUORVEL_NATIVE_NS::profile {

float module_sample(std::span<const float> profile, std::uint64_t k, bool reversed, float start, float end) {
  if (profile.size() != profile_length) return std::numeric_limits<float>::quiet_NaN();
  return steps::module_value(profile, k, reversed, start, end);
}

std::expected<std::optional<GridRead>, Error> decode_impl(std::span<const float> profile, DecodeStats& stats) {
  if (profile.size() != profile_length) return std::unexpected(Error::Length);
  // Comes after the length test, so a 100-sample profile holding a NaN reports Length, not Value.
  if (!steps::valid_profile(profile)) return std::unexpected(Error::Value);
  return steps::decode_validated<profile_length>(profile, stats);
}

}  // namespace QUORVEL_NATIVE_NS::profile
