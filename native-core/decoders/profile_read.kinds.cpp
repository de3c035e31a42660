/*
 * Runs the DecodeStats form of decode_impl for callers that keep their counters in a DecodeWork,
 * and flattens its nested result into a ProfileRead. The counters are added to those already in
 * `work`, so one object can gather totals over many profiles.
 */
#include "native-core/native.hpp"

#include "native-core/decoders/profile_read.hpp"

#include <utility>

namespace QUORVEL_NATIVE_NS::profile {

ProfileRead decode_impl(std::span<const float> profile, DecodeWork& work) {
  // The decoder appends to the caller's own interval list, lent for the call.
  DecodeStats stats;
  stats.conflict_intervals.swap(work.conflict_intervals);
  const auto decoded = decode_impl(profile, stats);
  work.conflict_intervals.swap(stats.conflict_intervals);
  work.boundary_pairs += stats.profile_boundary_pairs;
  work.digit_hypotheses += stats.profile_digit_hypotheses;
  work.blur_windows += stats.forward_blur_windows;
  work.blur_model_attempts += stats.forward_blur_model_attempts;
  work.blur_accepted_windows += stats.forward_blur_accepted_windows;
  work.blur_conflicts += stats.forward_blur_conflicts;

  ProfileRead out;
  if (!decoded) {
    out.kind = ReadKind::Error;
    out.failure = decoded.error();
    return out;
  }
  // No read: `out` keeps its default kind, while the counters and any conflict interval have
  // already gone to `work`.
  if (!*decoded) return out;
  const GridRead& read = **decoded;
  out.error = read.error;
  out.margin = read.margin;
  out.start = read.start;
  out.end = read.end;
  out.digits = read.digits;
  out.kind = read.reversed ? ReadKind::Reversed : ReadKind::Forward;
  return out;
}

}  // namespace QUORVEL_NATIVE_NS::profile
