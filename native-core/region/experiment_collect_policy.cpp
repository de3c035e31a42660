#include "native-core/native.hpp"

#include "native-core/region/experiment_steps.hpp"

#include "native-core/region/invalid_visual.hpp"

namespace QUORVEL_NATIVE_NS::experiment {

void Experiment::collect_policy(ScanCollector& collector, std::uint64_t axis, WorkCounters& work,
                                Candidate& candidate, bool local_signal_pass, bool bias_pass,
                                double offset, double start, double end) {
  Battery battery(*this, collector, axis, work, candidate, local_signal_pass, bias_pass, offset,
                  start, end);
  if (!battery.runs()) return;

  // Relaxed quiet zones: secondary reads.
  battery.relaxed_pass();

  // Strict quiet zones, the retail collector's passes over them (where there is one), repairs
  // and ink spread.
  multi_profile::Reads strict = battery.strict_pass();
  battery.retail_runs(strict);
  multi_profile::Reads total = battery.repaired(std::move(strict));

  if (local_signal_pass && !battery.local_signal_stage(total)) return;

  // The running strict result.
  invalid_visual::collect(evidence_, total);
  steps::record(total, work);

  battery.profile_stage(total);
  battery.finish(total);
}

}  // namespace QUORVEL_NATIVE_NS::experiment
