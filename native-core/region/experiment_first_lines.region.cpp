#include "native-core/native.hpp"

#include <array>
#include <cassert>
#include <cmath>

#include "native-core/region/experiment.hpp"
#include "native-core/region/assembly.hpp"
#include "native-core/image/scan.hpp"

namespace QUORVEL_NATIVE_NS::experiment {

namespace {

constexpr std::array<double, 3> positions = {0.2, 0.5, 0.8};
constexpr double line_start = -0.15;
constexpr double line_end = 1.15;

// Corners within a pixel (inclusive, in x and in y) of the image's corners, in this order.
bool full_frame(const Quad& q, const sampling::ImageView& image) {
  const double right = static_cast<double>(image.width - 1);
  const double bottom = static_cast<double>(image.height - 1);
  const std::array<Point, 4> frame = {Point{0.0, 0.0}, Point{right, 0.0}, Point{right, bottom},
                                      Point{0.0, bottom}};
  for (std::size_t i = 0; i < 4; ++i)
    if (!(std::fabs(q.corners[i].x - frame[i].x) <= 1.0) ||
        !(std::fabs(q.corners[i].y - frame[i].y) <= 1.0))
      return false;
  return true;
}

}  // namespace

Candidate region_candidate(Experiment& experiment, ScanCollector& collector,
                           const sampling::ImageView& image, const Quad& region,
                           std::uint64_t index, const LinePolicy& policy, ConnectionBudget& budget) {
  // Only the battery on 512-sample lines at the three fixed positions is a policy of this
  // configuration.
  assert(policy.bytes == multi_fixed3.bytes && "only the fixed three-line policy");
  (void)policy;
  collector.coverage(region);

  Candidate candidate;
  candidate.index = index;
  candidate.quad = region;
  const auto transform = scan::transform(region);
  if (!transform) {
    candidate.error = true;
    return candidate;
  }

  const std::uint64_t axes = full_frame(region, image) ? 2 : 1;
  for (std::uint64_t axis = 0; axis < axes; ++axis) {
    for (const double p : positions) {
      candidate.work.paths += 1;
      candidate.work.samples += sampling::profile_length;
      const auto sampled =
          experiment.sampler.sample(image, *transform, sampling::Path{axis, p, 0.0, -line_start});
      if (!sampled) {
        candidate.error = true;
        continue;
      }
      if (!*sampled) {
        candidate.work.low_contrast += 1;
        continue;
      }
      const sampling::Profile profile = **sampled;
      experiment.profile.assign(profile.begin(), profile.end());
      experiment.collect_policy(collector, axis, candidate.work, candidate, false, false, p, line_start,
                                line_end);
    }
  }

  candidate.detections = assemble_many_budget_options(image, *transform, candidate.observations,
                                                      candidate.work, false, budget, false);
  candidate.ms = 0.0;
  return candidate;
}

std::vector<Candidate> region_candidates(Experiment& experiment, ScanCollector& collector,
                                         const sampling::ImageView& image,
                                         std::span<const Quad> regions, const LinePolicy& policy,
                                         ConnectionBudget& budget) {
  std::vector<Candidate> candidates;
  candidates.reserve(regions.size());
  for (std::size_t i = 0; i < regions.size(); ++i)
    candidates.push_back(region_candidate(experiment, collector, image, regions[i], i, policy, budget));
  return candidates;
}

}  // namespace QUORVEL_NATIVE_NS::experiment
