#pragma once
// The sampled-profile decoder's result as one record with its kind: a forward or reversed
// read, no read, or the refusal of the profile. Only in the configurations whose manifest
// takes the form native-core/decoders/profile_read=kinds (the recovery configuration and the low
// tier, whose experiment decodes profiles through it).
#include "native-core/native.hpp"

#include <cstdint>
#include <span>
#include <vector>

#include "native-core/decoders/ean.hpp"
#include "native-core/decoders/profile.hpp"
#include "native-core/decoders/profile_error.hpp"

namespace QUORVEL_NATIVE_NS::profile {

enum class ReadKind : std::uint8_t {
  Forward = 0,   // read in the profile's own direction
  Reversed = 1,  // read with the profile reversed
  NoRead = 2,
  Error = 3,  // the profile was refused; `failure` says why
};

struct ProfileRead {
  float error = 0.0f;   // digit error of the accepted decoding
  float margin = 0.0f;  // its digit margin
  float start = 0.0f;   // outer edges, positions of the reading direction
  float end = 0.0f;
  ean::Digits digits{};
  ReadKind kind = ReadKind::NoRead;
  Error failure = Error::Length;  // meaningful only for kind Error
};

// What a call adds to: the caller owns and zeroes it. Conflict intervals are in forward
// profile positions.
struct DecodeWork {
  std::vector<Interval> conflict_intervals;
  std::uint64_t boundary_pairs = 0;         // edge pairs formed
  std::uint64_t digit_hypotheses = 0;       // edge pairs taken on, at most 4 per direction
  std::uint64_t blur_windows = 0;           // candidates whose guards fit the blur model
  std::uint64_t blur_model_attempts = 0;    // 3 per such candidate
  std::uint64_t blur_accepted_windows = 0;  // candidates the blurred decoder decoded
  std::uint64_t blur_conflicts = 0;         // disagreements of the two decoders
};

// decode_impl of a 512-sample profile with its outcome as a kind. A refused profile leaves
// the work record untouched.
ProfileRead decode_impl(std::span<const float> profile, DecodeWork& work);

}  // namespace QUORVEL_NATIVE_NS::profile
