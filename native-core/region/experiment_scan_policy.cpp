#include "native-core/native.hpp"

#include "native-core/region/experiment_scan_policy_steps.hpp"

namespace QUORVEL_NATIVE_NS::experiment {

// The plain line policy: first lines of both axes, discovery over every region, allowances
// from the supports found and cleanup lines beside every read (the steps are shared with the
// other policies).
std::expected<std::vector<Candidate>, sampling::Error> Experiment::scan_policy(ScanCollector& collector, const sampling::ImageView& image,
                                                                     std::span<const Quad> quads,
                                                                     const region_scan::ScanOptions& options) {
  return policy::plain_policy(*this, collector, image, quads, options);
}

}  // namespace QUORVEL_NATIVE_NS::experiment
