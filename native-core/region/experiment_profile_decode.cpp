#include "native-core/native.hpp"

#include "native-core/region/experiment_steps.hpp"

namespace QUORVEL_NATIVE_NS::experiment {

std::optional<multi_profile::Read> Experiment::profile_decode(WorkCounters& work) {
  conflict_intervals.clear();
  if (profile.size() != profile::profile_length) return std::nullopt;
  const bool kept = replay_ != nullptr && replay_->grid.has_value();
  if (!kept) {
    grid_stats_.conflict_intervals.clear();
    grid_stats_.profile_boundary_pairs = 0;
    grid_stats_.profile_digit_hypotheses = 0;
    grid_stats_.forward_blur_windows = 0;
    grid_stats_.forward_blur_model_attempts = 0;
    grid_stats_.forward_blur_accepted_windows = 0;
    grid_stats_.forward_blur_conflicts = 0;
  }
  const auto decoded = kept ? *replay_->grid : profile::decode_impl(profile, grid_stats_);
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

  if (!decoded || !decoded->has_value()) return std::nullopt;
  const profile::GridRead& g = **decoded;
  constexpr double last = static_cast<double>(profile::profile_length - 1);
  multi_profile::Read read;
  read.start = g.reversed ? last - static_cast<double>(g.end) : static_cast<double>(g.start);
  read.end = g.reversed ? last - static_cast<double>(g.start) : static_cast<double>(g.end);
  read.error = g.error;
  read.margin = g.margin;
  read.digits = g.digits;
  return read;
}

}  // namespace QUORVEL_NATIVE_NS::experiment
