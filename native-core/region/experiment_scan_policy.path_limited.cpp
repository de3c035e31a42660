#include "native-core/native.hpp"

#include "native-core/region/experiment_scan_policy_steps.hpp"

// The line policy that allows every candidate the path limit: first lines of five positions
// per axis, discovery over every region, plans from the scale hint, retry sweeps and the
// lines beside every read, each bounded by the path limit and the scan's line limit; no
// survey of the first reads, no reserve and no re-assembly between sweeps. A region that
// holds several symbols keeps retrying up to the limit.
namespace QUORVEL_NATIVE_NS::experiment {

std::expected<std::vector<Candidate>, sampling::Error> Experiment::scan_policy(
    ScanCollector& collector, const sampling::ImageView& image, std::span<const Quad> quads, const region_scan::ScanOptions& options) {
  using namespace policy;
  ConnectionBudget remaining = starting_budget(options);
  auto first = first_candidates(*this, collector, image, quads, options, remaining);
  if (!first) return std::unexpected(first.error());
  std::vector<Candidate>& candidates = *first;
  LineCount count{0, options.retry_limit, options.unbounded};
  const auto transforms = transforms_of(quads);

  // Discovery: five lines of each axis across every region, taken in turn.
  discovery_lines(*this, collector, image, candidates, transforms, options, count, DiscoveryRules{false});

  auto coverage_state = coverage::CoverageState::start(options.check_budget);
  const auto claims = verify(candidates, coverage_state, image);

  // Plans, each allowed what the path limit leaves.
  const Plans plans = path_limited_plans(candidates, transforms, claims, coverage_state, options, PlanRules{});

  path_limited_retries(*this, collector, image, candidates, plans, options, count, coverage_state, remaining,
                       ExtensionRules{false});
  return std::move(*first);
}

}  // namespace QUORVEL_NATIVE_NS::experiment
