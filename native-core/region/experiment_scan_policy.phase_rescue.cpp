#include "native-core/native.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include "native-core/region/assembly.hpp"
#include "native-core/region/experiment_scan_policy_steps.hpp"

// The line policy that verifies coverage before its discovery lines and rescues bar structure
// that no line read. What the first lines read already is claimed first, so that the
// discovery lines at 0.1, 0.5 and 0.9 sample only what the claims leave open; every region
// takes all ten discovery lines and then the path limit (no survey of the first reads). A
// region whose discovery lines saw no structure at all takes no planned lines, nor does one
// that a multi-format read covers and whose lines accepted nothing. After the final assembly,
// a region that shows bars but holds no read is sampled again on its discovery lines moved
// by half a pixel along themselves: nearest-pixel sampling of fine modules can miss a symbol
// at one phase and read it at the other.
namespace QUORVEL_NATIVE_NS::experiment {

namespace {

using namespace policy;

static_assert(config::rescue_counters && config::discovery_counters,
              "the rescue policy counts its requests and rescue lines and reads the longest run list");

// Runs that many of a line at least show bars worth a rescue.
constexpr std::uint64_t bar_runs = structureless_runs + 1;

bool worth_rescue(const Candidate& c, const std::optional<multi_scan::Plan>& plan) {
  return plan && !c.error && c.work.association_truncated == 0 && c.detections.empty() &&
         c.work.max_run_count >= bar_runs;
}

// The half-pixel-shifted discovery lines of every unread candidate with bars, on each axis
// whose middle line is sampled nearest-pixel, then a new assembly of all its reads where a
// rescue line ran.
void phase_rescue(Experiment& experiment, ScanCollector& collector, const sampling::ImageView& image, std::span<Candidate> candidates,
                  const Plans& plans, const Options& options, LineCount& count, ConnectionBudget& remaining) {
  const LineSwitches switches = line_switches(options);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    Candidate& c = candidates[i];
    if (!worth_rescue(c, plans[i])) continue;
    const sampling::Transform& t = plans[i]->transform;
    const std::uint64_t before = c.work.phase_rescue_paths;
    for (const std::uint64_t axis : {std::uint64_t{0}, std::uint64_t{1}}) {
      const auto lines = rescue_lines(t, axis);
      if (!lines) continue;
      c.work.retry_paths_pending += lines->size();
      for (const std::optional<Segment>& line : *lines) {
        if (!count.room() || c.work.retry_paths >= options.path_limit) continue;
        if (!line) {
          c.error = true;
          continue;
        }
        c.work.retry_paths_pending = minus(c.work.retry_paths_pending, 1);
        c.work.phase_rescue_paths += 1;
        experiment.retry_segment(collector, image, t, *line, c, switches.local_signal_pass, switches.interior_retry,
                                 switches.bias_pass);
        count.lines += 1;
      }
    }
    // All reads again, the rescued ones with them; nothing was there to keep.
    if (c.work.phase_rescue_paths > before)
      c.detections = assemble_candidate(image, t, c.observations, c.work, true, remaining,
                                        options.switches[Options::single_read_detections], experiment.assembly());
  }
}

}  // namespace

std::expected<std::vector<Candidate>, sampling::Error> Experiment::scan_policy(
    ScanCollector& collector, const sampling::ImageView& image, std::span<const Quad> quads, const region_scan::ScanOptions& options) {
  ConnectionBudget remaining = starting_budget(options);
  auto coverage_state = coverage::CoverageState::start(options.check_budget);
  auto first = first_candidates(*this, collector, image, quads, options, remaining);
  if (!first) return std::unexpected(first.error());
  std::vector<Candidate>& candidates = *first;
  LineCount count{0, options.retry_limit, options.unbounded};
  const auto transforms = transforms_of(quads);

  // What the first lines read, claimed before discovery when the budgets asked for allow a
  // verification (the option values: an unbounded scan verifies as its options say).
  const bool early = options.check_budget >= 10'000 && options.sample_budget >= 10'000;
  const std::vector<coverage::Claim> early_claims =
      early ? verify(candidates, coverage_state, image) : std::vector<coverage::Claim>{};

  // Discovery: five lines of each axis across every region, the lines at 0.1, 0.5 and 0.9
  // cut by the early claims.
  const DiscoveryCut cut{early_claims, &coverage_state};
  discovery_lines(*this, collector, image, candidates, transforms, options, count, DiscoveryRules{false, &cut});
  close_discovery(candidates);

  // Plans, each allowed what the path limit leaves, none for a region without structure.
  const auto claims = verify(candidates, coverage_state, image);
  const Plans plans = path_limited_plans(candidates, transforms, claims, coverage_state, options, PlanRules{true});

  path_limited_retries(*this, collector, image, candidates, plans, options, count, coverage_state, remaining,
                       ExtensionRules{true});
  phase_rescue(*this, collector, image, candidates, plans, options, count, remaining);
  return std::move(*first);
}

}  // namespace QUORVEL_NATIVE_NS::experiment
