/*
 * Decodes a region's first lines and assembles their reads into its detections. The number of axes
 * is settled first, by comparing the corners with the image's; steps::first_lines then fills the
 * candidate that the assembly takes its observations and work counters from. Regions run one after
 * another under the same budget, so the order of the list decides which ones draw on it first.
 */
#include "native-core/native.hpp"

#include "native-core/region/experiment_steps.hpp"

#include <array>
#include <cassert>
#include <cmath>

#include "native-core/region/assembly.hpp"

namespace QUORVEL_NATIVE_NS::experiment {

namespace {

constexpr std::array<double, 3> positions = {0.2, 0.5, 0.8};

// Corners within a pixel (inclusive, in x and in y) of the image's corners, in this order.
bool full_frame(const Quad& q, const sampling::ImageView& image) {
  const double right = static_cast<double>(image.width - 1);
  const double bottom = static_cast<double>(image.height - 1);
  const std::array<Point, 4> frame = {Point{0.0, 0.0}, Point{right, 0.0}, Point{right, bottom},
                                      Point{0.0, bottom}};
  // In a 640 x 480 image the second frame corner is (639, 0), so an x of 638 passes and 637.5 does
  // not. The negated comparisons make a NaN coordinate fail.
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
  Candidate candidate;
  const auto transform = steps::first_lines(experiment, collector, image, region, index,
                                            full_frame(region, image) ? 2 : 1, positions, candidate);
  // Without a transform the candidate goes back as first_lines left it, with no assembly and no
  // budget spent.
  if (!transform) return candidate;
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
  // The index is the region's place in the list, and a failed region still takes its slot.
  for (std::size_t i = 0; i < regions.size(); ++i)
    candidates.push_back(region_candidate(experiment, collector, image, regions[i], i, policy, budget));
  return candidates;
}

}  // namespace QUORVEL_NATIVE_NS::experiment
