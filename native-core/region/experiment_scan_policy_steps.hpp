#pragma once
// The steps of a region scan's line policy, shared by the policies of every configuration:
// the per-line retry, the discovery lines, the discovery assembly, a candidate's plan from
// its scale hint, the retry sweeps, the extension lines beside every read, the verification
// hand-over and the final assembly. A policy file is the order in which it runs these and
// how it chooses its line allowances. Internal to native-core/.
#include "native-core/native.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "native-core/region/experiment.hpp"
#include "native-core/region/multi_scan.hpp"
#include "native-core/region/records.hpp"
#include "native-core/image/sampling.hpp"
#include "native-core/region/verified_coverage.hpp"

namespace QUORVEL_NATIVE_NS::experiment::policy {

using multi_scan::Segment;
using Options = region_scan::ScanOptions;
namespace coverage = multi_scan::verified_coverage;

// a - b, 0 when b is larger (counters and budgets never wrap).
constexpr std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Takes what an assembly used from a budget pair, stopping at 0.
void take(ConnectionBudget& budget, std::uint64_t checks, std::uint64_t samples);

// ⌈length⌉ limited to 64 ... 4,096 (NaN and negatives give 64).
std::uint64_t sample_count(double length);

// The region point at `position` along a line of `axis` at `offset`, in pixels.
std::optional<Point> line_point(const sampling::Transform& t, std::uint64_t axis, double offset,
                                double position);

double distance(const Point& a, const Point& b);

// Whether the quad's corners lie, in order, within `tolerance` (in x and in y) of the image's
// corners (0, 0), (w - 1, 0), (w - 1, h - 1), (0, h - 1).
bool is_full_frame(const Quad& q, const sampling::ImageView& image, double tolerance);

// Reserve kept back from a line allowance of `limit` lines.
constexpr std::uint64_t reserve_for(std::uint64_t limit) {
  return limit >= 129 && limit <= 256 ? 16 : limit >= 24 && limit <= 128 ? 8 : limit >= 16 && limit <= 23 ? 4 : 0;
}

// The three decoding switches every retried line takes from the options.
struct LineSwitches {
  bool local_signal_pass = false;
  bool interior_retry = false;
  bool bias_pass = false;
};
LineSwitches line_switches(const Options& options);

// The scan's count of retried lines against its limit.
struct LineCount {
  std::uint64_t lines = 0;
  std::uint64_t limit = 0;
  bool unbounded = false;
  bool room() const { return unbounded || lines < limit; }
};

// The budget pair a scan starts with: the options', or unlimited when unbounded.
ConnectionBudget starting_budget(const Options& options);

// Each quad's transform, absent for a quad that is not a valid region.
std::vector<std::optional<sampling::Transform>> transforms_of(std::span<const Quad> quads);

// Claims that cut the discovery lines at 0.1, 0.5 and 0.9 down to what they leave uncovered.
struct DiscoveryCut {
  std::span<const coverage::Claim> claims;
  coverage::CoverageState* state = nullptr;
};

// How the discovery lines treat a region.
struct DiscoveryRules {
  // Axis-1 lines only for the full frame or a candidate with a read on axis 1; the full
  // frame (corners within a pixel of the image's) without the local-signal and interior
  // passes.
  bool gated = false;
  // When set, the lines at 0.1, 0.5 and 0.9 lose what these claims cover (the lines at 0.3
  // and 0.7 stay whole, so a region read already is still crossed), and every line due is
  // counted as a request (discovery_requests) before the cut.
  const DiscoveryCut* cut = nullptr;
};

// Ten passes of full lines over every candidate: axis r mod 2 at 0.1 + 0.2·⌊r/2⌋. A line due
// when the scan's or the candidate's limit is reached counts as pending, and so does every
// piece of a cut line that a limit stops; a line whose ends do not map marks the candidate's
// error.
void discovery_lines(Experiment& experiment, ScanCollector& collector, const sampling::ImageView& image,
                     std::span<Candidate> candidates,
                     std::span<const std::optional<sampling::Transform>> transforms,
                     const Options& options, LineCount& count, DiscoveryRules rules);

// Verified claims over every candidate with counters of their own, handed to the first
// candidate (the eight verification counters only).
std::vector<coverage::Claim> verify(std::span<Candidate> candidates, coverage::CoverageState& state,
                                    const sampling::ImageView& image);

// The detections of the candidates' discovery reads, assembled under a tenth of each budget
// (at most 2,000 checks and 32,768 samples per candidate) when both remaining budgets hold
// at least 10,000; used only to tell how many symbols there are. Assemblies cut short give
// nothing.
std::vector<Detection> discovery_assembly(Experiment& experiment, const sampling::ImageView& image,
                                          std::span<Candidate> candidates,
                                          std::span<const std::optional<sampling::Transform>> transforms,
                                          const Options& options, ConnectionBudget& remaining);

// The planned segments of one candidate: the scaled density plan (hint `width` when given,
// `loose` when the strict check fails) and, for a hint above 288 pixels, the unresolved
// probes in front of it. Geometry when a planning step cannot map the region.
std::expected<std::vector<Segment>, sampling::Error> planned_segments(const sampling::Transform& t,
                                                                      Candidate& c,
                                                                      std::uint64_t allowance,
                                                                      std::optional<double> width,
                                                                      bool discovery, bool loose);

// Marks every candidate's discovery done: from here on the battery no longer tracks the
// longest run list (configurations with the discovery counters).
void close_discovery(std::span<Candidate> candidates);

// Runs that many of a line at most mean no symbol structure.
inline constexpr std::uint64_t structureless_runs = 29;

// Whether a candidate's discovery lines saw no symbol structure: it ran one of `line_counts`
// discovery lines, none was accepted and none had more than 29 runs. Never in configurations
// without the discovery counters.
bool saw_no_structure(const WorkCounters& work, std::initializer_list<std::uint64_t> line_counts);

// Per-candidate plans; absent: no planned lines at all.
using Plans = std::vector<std::optional<multi_scan::Plan>>;

// How one series of sweeps runs.
struct SweepRules {
  std::uint64_t passes = 0;  // sweeps k = 0 ... passes - 1
  // A candidate is retried while its retry_paths is below this (0: its selected_retry_limit).
  std::uint64_t candidate_limit = 0;
  // Runs after every sweep with its index (also after the sweep the line limit stopped).
  std::function<void(std::uint64_t)> after_sweep;
};

// Sweep k retries segment k of every candidate's list in turn (`lists` null: the plans'
// own segments), one pending line less each; the sweeps stop when the scan's line limit is
// reached.
void sweeps(Experiment& experiment, ScanCollector& collector, const sampling::ImageView& image, std::span<Candidate> candidates,
            const Plans& plans, const std::vector<std::vector<Segment>>* lists, LineSwitches switches,
            LineCount& count, const SweepRules& rules);

// How extension lists are cut.
struct ExtensionRules {
  // Stop examining reads once a read has filled the list (else only the next refused
  // segment stops it).
  bool stop_when_full = false;
};

// The short segments one and two pixels beside every read of the candidate, best reads
// first, at most 64; counted as pending.
std::vector<Segment> extension_list(Candidate& c, const sampling::Transform& t, ExtensionRules rules);

// Extension lists of every candidate with a plan, each paid (observations + 64)² from a
// local copy of the remaining checks, then cut by the claims.
std::vector<std::vector<Segment>> extension_lists(std::span<Candidate> candidates, const Plans& plans,
                                                  std::uint64_t remaining_checks,
                                                  std::span<const coverage::Claim> claims,
                                                  coverage::CoverageState& state, ExtensionRules rules);

// The phase-rescue lines of one axis: the five discovery lines (0.1 ... 0.9), each moved by
// half a pixel back and then forth along itself (±0.5 / M, M the pixel length of the axis's
// middle line), so that their samples fall between those of the lines already run. None when
// the middle line does not map or is not 76 ... 384 pixels long (nearest-pixel sampling); an
// entry is empty where the line's ends do not map.
std::optional<std::array<std::optional<Segment>, 10>> rescue_lines(const sampling::Transform& t,
                                                                   std::uint64_t axis);

// Every candidate with a plan and a retried line gets its detections from all its reads
// under the remaining budget; an assembly cut short keeps the detections it had.
void final_assembly(Experiment& experiment, const sampling::ImageView& image, std::span<Candidate> candidates,
                    const Plans& plans, ConnectionBudget& remaining, bool single_read_fallback);

// Whether candidate `index` keeps its plan although none of its lines was accepted: its bit
// of the window mask; configurations without window retries keep every plan.
template <class O>
bool keeps_plan_without_reads(const O& options, std::uint64_t index) {
  if constexpr (requires { options.window_mask; }) {
    return ((options.window_mask >> (index % 64)) & 1u) != 0;
  } else {
    (void)options;
    (void)index;
    return true;
  }
}

// How a candidate's plan is cut after the claims.
struct PlanRules {
  // A candidate whose ten discovery lines all ran and saw no structure takes no planned
  // lines; they count as structural_retry_skipped.
  bool structural_skip = false;
};

// A candidate's plan of `allowance` lines: the scale hint (scale_hint_used), the planned
// segments cut by the claims, the structural skip when the rules ask for it, none kept
// without an accepted line unless its window bit is set. Absent, with the candidate's error
// set, when a planning step cannot map the region.
std::optional<multi_scan::Plan> candidate_plan(const sampling::Transform& t, Candidate& c, std::uint64_t allowance,
                                               std::span<const coverage::Claim> claims,
                                               coverage::CoverageState& state, const Options& options,
                                               PlanRules rules = {});

// The checks every policy makes before any work (Parameters for too many quads or an option
// out of its bound), then each quad's candidate with its first lines under the scan's budget.
std::expected<std::vector<Candidate>, sampling::Error> first_candidates(Experiment& experiment, ScanCollector& collector,
                                                                        const sampling::ImageView& image,
                                                                        std::span<const Quad> quads,
                                                                        const Options& options,
                                                                        ConnectionBudget& remaining);

// Every candidate's plan of what the path limit leaves it (none without a transform).
Plans path_limited_plans(std::span<Candidate> candidates,
                         std::span<const std::optional<sampling::Transform>> transforms,
                         std::span<const coverage::Claim> claims, coverage::CoverageState& state,
                         const Options& options, PlanRules rules);

// The lines after the plans, every candidate allowed the path limit: the sweeps over the
// plans, the lines beside every read (paid from a local share of the remaining checks, cut
// by the claims verified after the sweeps) and their sweeps, then the final assembly.
void path_limited_retries(Experiment& experiment, ScanCollector& collector, const sampling::ImageView& image, std::span<Candidate> candidates,
                          const Plans& plans, const Options& options, LineCount& count,
                          coverage::CoverageState& coverage_state, ConnectionBudget& remaining,
                          ExtensionRules extension_rules);

// The plain line policy (first lines of both axes, untargeted discovery, allowances from the
// supports found, probe grants, cleanup lines).
std::expected<std::vector<Candidate>, sampling::Error> plain_policy(Experiment& experiment, ScanCollector& collector,
                                                                    const sampling::ImageView& image,
                                                                    std::span<const Quad> quads,
                                                                    const Options& options);

}  // namespace QUORVEL_NATIVE_NS::experiment::policy
