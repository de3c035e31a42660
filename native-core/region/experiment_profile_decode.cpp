/*
 * Turns the current profile into one grid read, either by decoding it or by taking the result and
 * counters held for replay. The counters go into work in both cases, so a replayed line counts
 * like a decoded one.
 */
#include "native-core/native.hpp"

#include "native-core/region/experiment_steps.hpp"

namespace QUORVEL_NATIVE_NS::experiment {

std::optional<multi_profile::Read> Experiment::profile_decode(WorkCounters& work) {
  // Cleared before the length check, so that a refused profile does not keep the intervals of an
  // earlier line.
  conflict_intervals.clear();
  const std::size_t n = profile.size();
  if (!steps::profile_decodable(n)) return std::nullopt;
  const bool kept = replay_ != nullptr && replay_->grid.has_value();
  if (!kept) {
    // The totals are added to work below; without this reset the counts of the previous line would
    // be added again.
    grid_stats_.conflict_intervals.clear();
    grid_stats_.profile_boundary_pairs = 0;
    grid_stats_.profile_digit_hypotheses = 0;
    grid_stats_.forward_blur_windows = 0;
    grid_stats_.forward_blur_model_attempts = 0;
    grid_stats_.forward_blur_accepted_windows = 0;
    grid_stats_.forward_blur_conflicts = 0;
  }
  // The fixed-length decoder for the grid lines; where lines of several lengths are decoded,
  // the one decoder that takes them (its length rule only for the other lengths).
  const auto decode = [&] {
    if constexpr (config::variable_profile_max != 0)
      return profile::decode_impl_length(profile, n != profile::profile_length, grid_stats_);
    else
      return profile::decode_impl(profile, grid_stats_);
  };
  const auto decoded = kept ? *replay_->grid : decode();
  if (record_ != nullptr) {
    record_->grid = decoded;
    record_->grid_stats = grid_stats_;
  }

  const auto& s = kept ? replay_->grid_stats : grid_stats_;
  work.profile_boundary_pairs += s.profile_boundary_pairs;
  work.profile_digit_hypotheses += s.profile_digit_hypotheses;
  work.forward_blur_windows += s.forward_blur_windows;
  work.forward_blur_model_attempts += s.forward_blur_model_attempts;
  work.forward_blur_accepted_windows += s.forward_blur_accepted_windows;
  work.forward_blur_conflicts += s.forward_blur_conflicts;
  work.conflicts += s.forward_blur_conflicts;
  work.forward_blur_calls += 1;
  for (const auto& c : s.conflict_intervals) conflict_intervals.push_back({c.start, c.end});

  // Two levels have to hold: the decoder gave a result, and that result contains a read.
  if (!decoded || !decoded->has_value()) return std::nullopt;
  const profile::GridRead& g = **decoded;
  const double last = static_cast<double>(n - 1);
  multi_profile::Read read;
  // A reversed read counts from the far end, so its ends are mirrored and swapped to keep start
  // before end: with n = 100, start 10 and end 60 become 39 and 89.
  read.start = g.reversed ? last - static_cast<double>(g.end) : static_cast<double>(g.start);
  read.end = g.reversed ? last - static_cast<double>(g.start) : static_cast<double>(g.end);
  read.error = g.error;
  read.margin = g.margin;
  read.digits = g.digits;
  return read;
}

}  // namespace QUORVEL_NATIVE_NS::experiment
