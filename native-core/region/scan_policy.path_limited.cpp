#include "native-core/native.hpp"

#include "native-core/region/scan_policy_steps.hpp"

// The line policy that allows every candidate the path limit: first lines of five positions
// per axis, discovery over every region, plans from the scale hint, retry sweeps and the
// lines beside every read, each bounded by the path limit and the scan's line limit; no
// survey of the first reads, no reserve and no re-assembly between sweeps. A region that
// holds several symbols keeps retrying up to the limit.
namespace QUORVEL_NATIVE_NS::experiment {

std::expected<std::vector<Candidate>, sampling::Error> Experiment::scan_policy(
    const sampling::ImageView& image, std::span<const Quad> quads, const region_scan::ScanOptions& options) {
  using namespace policy;
  if (quads.size() > region_scan::max_regions) return std::unexpected(sampling::Error::Parameters);
  if (auto checked = region_scan::check(options); !checked) return std::unexpected(checked.error());

  const LineSwitches switches = line_switches(options);
  ConnectionBudget remaining = starting_budget(options);
  LineCount count{0, options.retry_limit, options.unbounded};
  const std::uint64_t limit = options.path_limit;

  // First lines.
  std::vector<Candidate> candidates;
  candidates.reserve(quads.size());
  for (std::size_t i = 0; i < quads.size(); ++i)
    candidates.push_back(initial_candidate(*this, image, quads[i], i, remaining));
  const auto transforms = transforms_of(quads);

  // Discovery: five lines of each axis across every region, taken in turn.
  discovery_lines(*this, image, candidates, transforms, options, count, DiscoveryRules{false});

  auto coverage_state = coverage::CoverageState::start(options.check_budget);
  const auto first_claims = verify(candidates, coverage_state, image);

  // Plans, each allowed what the path limit leaves.
  Plans plans(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    Candidate& c = candidates[i];
    if (transforms[i])
      plans[i] = candidate_plan(*transforms[i], c, minus(limit, c.work.retry_paths), first_claims, coverage_state,
                                options);
  }

  // Retry sweeps over the plans, then over the lines beside every read (paid from a local
  // share of the remaining checks).
  if (limit > 0 && count.room()) sweeps(*this, image, candidates, plans, nullptr, switches, count, SweepRules{limit, limit, {}});
  const auto second_claims = verify(candidates, coverage_state, image);
  const auto beside =
      extension_lists(candidates, plans, remaining.checks, second_claims, coverage_state, ExtensionRules{false});
  if (limit > 0 && count.room()) sweeps(*this, image, candidates, plans, &beside, switches, count, SweepRules{limit, limit, {}});

  final_assembly(*this, image, candidates, plans, remaining, options.switches[Options::single_read_detections]);
  return candidates;
}

}  // namespace QUORVEL_NATIVE_NS::experiment
