#pragma once
// Sliding local-contrast normalisation of a 512-value profile.
#include "native-core/native.hpp"

#include <array>
#include <cstddef>
#include <expected>
#include <span>

#include "native-core/decoders/profile_error.hpp"
#include "native-core/image/sampling.hpp"

namespace QUORVEL_NATIVE_NS::contrast {

class Normalizer {
 public:
  // Stretches each value by the minimum and maximum of the 33 values around it (fewer at
  // the ends) when they differ by at least 0.25; keeps it otherwise. Length when the
  // profile does not have 512 values, Value when one is not finite or outside [0, 1]; the
  // output is untouched on failure. The result stays valid until the next call.
  std::expected<sampling::Profile, profile::Error> normalize(std::span<const float> profile);

  static constexpr std::size_t radius = 16;
  static constexpr float min_range = 0.25f;

 private:
  std::array<std::size_t, sampling::profile_length> min_queue_;
  std::array<std::size_t, sampling::profile_length> max_queue_;
  std::array<float, sampling::profile_length> out_;
};

}  // namespace QUORVEL_NATIVE_NS::contrast
