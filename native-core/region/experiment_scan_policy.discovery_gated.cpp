#include "native-core/native.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "native-core/region/experiment_scan_policy_steps.hpp"

// The discovery-gated line policy: a region's first lines run along one axis, its discovery
// lines cross it only once a read runs that way, and what discovery found decides how many
// more lines each region may take. Regions whose discovery lines saw no structure at all
// (no accepted line, never more than 29 runs) take no planned lines. The extension lines
// beside the reads are retried up to the scan-wide limit.
namespace QUORVEL_NATIVE_NS::experiment {

namespace {

using namespace policy;

std::expected<std::vector<Candidate>, sampling::Error> gated_policy(Experiment& experiment, ScanCollector& collector,
                                                                    const sampling::ImageView& image,
                                                                    std::span<const Quad> quads,
                                                                    const Options& options, bool discovery) {
  if (quads.size() > region_scan::max_regions) return std::unexpected(sampling::Error::Parameters);
  if (auto checked = region_scan::check(options); !checked) return std::unexpected(checked.error());

  const LineSwitches switches = line_switches(options);
  ConnectionBudget remaining = starting_budget(options);
  LineCount count{0, options.retry_limit, options.unbounded};

  std::vector<Candidate> candidates = region_candidates(experiment, collector, image, quads, multi_fixed3, remaining);
  const auto transforms = transforms_of(quads);

  if (discovery) discovery_lines(experiment, collector, image, candidates, transforms, options, count, DiscoveryRules{true});
  close_discovery(candidates);

  auto coverage_state = coverage::CoverageState::start(options.check_budget);
  const auto first_claims = verify(candidates, coverage_state, image);

  const std::vector<Detection> discovered =
      discovery ? discovery_assembly(experiment, image, candidates, transforms, options, remaining)
                : std::vector<Detection>{};

  // The scan-wide line limit: few lines for a well-supported symbol, many for several.
  bool strong = false, supported = false;
  const auto weigh = [&](const Detection& d) {
    strong = strong || d.support > 3;
    supported = supported || d.support > 1;
  };
  for (const Candidate& c : candidates)
    for (const Detection& d : c.detections) weigh(d);
  for (const Detection& d : discovered) weigh(d);
  const bool multiple = multi_scan::multiple_initial(std::span<const Candidate>(candidates), discovered);
  const std::uint64_t limit =
      std::min<std::uint64_t>(multiple ? 192 : strong ? 10 : supported ? 16 : 64, options.path_limit);
  // With one strong symbol a region needs no more lines than its discovery took.
  for (Candidate& c : candidates)
    c.work.selected_retry_limit = multiple || !strong ? limit : std::min(limit, c.work.discovery_paths);

  Plans plans(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    Candidate& c = candidates[i];
    if (!transforms[i]) continue;
    const sampling::Transform& t = *transforms[i];
    const std::optional<double> width =
        discovery ? multi_scan::supported_scale_width_checked(t, c, false) : std::nullopt;
    c.work.scale_hint_used = width ? 1 : 0;
    const std::uint64_t allowance =
        minus(minus(c.work.selected_retry_limit, c.work.retry_paths), reserve_for(limit));
    const bool bypass = width && !multi_scan::supported_scale_width_checked(t, c, true);
    auto segments = planned_segments(t, c, allowance, width, discovery, bypass);
    if (!segments) {
      c.error = true;
      continue;
    }
    *segments = coverage::reuse_plan(t, std::move(*segments), first_claims, coverage_state, c.work);
    if (discovery && saw_no_structure(c.work, {10, 5})) {
      with_discovery(c.work, [&](auto& w) { w.structural_retry_skipped += segments->size(); });
      segments->clear();
    }
    plans[i] = multi_scan::Plan{t, std::move(*segments)};
  }

  if (options.path_limit > 0 && count.room())
    sweeps(experiment, collector, image, candidates, plans, nullptr, switches, count, SweepRules{limit, 0, {}});

  const auto second_claims = verify(candidates, coverage_state, image);
  const auto extensions =
      extension_lists(candidates, plans, remaining.checks, second_claims, coverage_state, ExtensionRules{true});
  if (options.path_limit > 0 && count.room())
    sweeps(experiment, collector, image, candidates, plans, &extensions, switches, count, SweepRules{limit, limit, {}});

  final_assembly(experiment, image, candidates, plans, remaining,
                 options.switches[Options::single_read_detections]);
  return candidates;
}

}  // namespace

std::expected<std::vector<Candidate>, sampling::Error> Experiment::scan_policy(ScanCollector& collector, const sampling::ImageView& image,
                                                                     std::span<const Quad> quads,
                                                                     const region_scan::ScanOptions& options) {
  return gated_policy(*this, collector, image, quads, options, true);
}

}  // namespace QUORVEL_NATIVE_NS::experiment
