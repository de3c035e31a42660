/*
 * Decodes a quad's first lines along both axes, then assembles their reads into detections using
 * the experiment's kept assembly storage. The line positions are fixed at compile time by the
 * configuration. A quad without a transform skips the assembly and leaves the budget as it was.
 */
#include "native-core/native.hpp"

#include "native-core/region/experiment_steps.hpp"

#include <array>

#include "native-core/region/assembly.hpp"

namespace QUORVEL_NATIVE_NS::experiment {

Candidate initial_candidate(Experiment& experiment, ScanCollector& collector,
                            const sampling::ImageView& image, const Quad& quad, std::uint64_t index,
                            ConnectionBudget& budget) {
  static_assert(config::first_lines_per_axis == 3 || config::first_lines_per_axis == 5);
  // The two arrays differ in type, so the choice needs if constexpr: a plain if would give the
  // lambda two return types.
  constexpr auto positions = [] {
    if constexpr (config::first_lines_per_axis == 5) return std::array{0.2, 0.35, 0.5, 0.65, 0.8};
    else return std::array{0.2, 0.5, 0.8};
  }();
  Candidate candidate;
  const auto transform = steps::first_lines(experiment, collector, image, quad, index, 2, positions, candidate);
  if (!transform) return candidate;
  candidate.detections = assemble_candidate(image, *transform, candidate.observations, candidate.work, false,
                                            budget, false, experiment.assembly());
  candidate.ms = 0.0;
  return candidate;
}

}  // namespace QUORVEL_NATIVE_NS::experiment
