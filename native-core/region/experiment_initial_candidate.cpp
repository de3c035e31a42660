#include "native-core/native.hpp"

#include "native-core/region/experiment_steps.hpp"

#include <array>

#include "native-core/image/scan.hpp"
#include "native-core/region/assembly.hpp"

namespace QUORVEL_NATIVE_NS::experiment {

Candidate initial_candidate(Experiment& experiment, ScanCollector& collector,
                            const sampling::ImageView& image, const Quad& quad, std::uint64_t index,
                            ConnectionBudget& budget) {
  retail_pipeline::with_collector(collector, [&](auto& c) { c.coverage(quad); });
  Candidate candidate;
  candidate.index = index;
  candidate.quad = quad;
  const auto transform = scan::transform(quad);
  if (!transform) {
    candidate.error = true;
    return candidate;
  }
  WorkCounters& work = candidate.work;
  static_assert(config::first_lines_per_axis == 3 || config::first_lines_per_axis == 5);
  constexpr auto positions = [] {
    if constexpr (config::first_lines_per_axis == 5) return std::array{0.2, 0.35, 0.5, 0.65, 0.8};
    else return std::array{0.2, 0.5, 0.8};
  }();
  for (const std::uint64_t axis : {std::uint64_t{0}, std::uint64_t{1}}) {
    for (const double position : positions) {
      work.paths += 1;
      work.samples += sampling::profile_length;
      const auto line =
          experiment.sampler.sample(image, *transform, sampling::Path{axis, position, 0.0, scan::line_margin});
      if (!line) {
        candidate.error = true;
        continue;
      }
      if (!line->has_value()) {
        work.low_contrast += 1;
        continue;
      }
      experiment.profile.assign((*line)->begin(), (*line)->end());
      experiment.collect_policy(collector, axis, work, candidate, false, false, position, -0.15, 1.15);
    }
  }
  candidate.detections = assemble_candidate(image, *transform, candidate.observations, work, false, budget,
                                            false, experiment.assembly());
  candidate.ms = 0.0;
  return candidate;
}

}  // namespace QUORVEL_NATIVE_NS::experiment
