#pragma once
// The records a region scan passes among its stages: the observations read on scan lines,
// the detections assembled from them, the budget pair of the connection tests, the work
// counters, the per-region candidate that holds them all, the line policy of the first
// lines, and the options and limits of the scan. Every group of native-core/region/
// includes this header for them; the battery itself is experiment.hpp.
#include "native-core/native.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <string_view>
#include <type_traits>
#include <vector>

#include "native-core/image/sampling.hpp"

namespace QUORVEL_NATIVE_NS::experiment {

// EAN-13/UPC-A: the 13 digit values. Short retail reads: byte 0 the format tag (14 EAN-8,
// 18 UPC-E), bytes 1-4 zero, bytes 5-12 the eight digits.
using Digits = std::array<std::uint8_t, 13>;

namespace detail {
struct ConsensusFlag {
  // A consensus entry of the visual veto: strong invalid evidence that no valid read
  // outweighed, kept with its digits as an interval (config::consensus_evidence).
  bool consensus = false;
};
struct NoConsensusFlag {};
}  // namespace detail

// One read, or one interval of conflicting evidence, on one scan line. Positions are region
// units: `offset` across the region (0 ... 1), `start` and `end` along the line (-0.15 ...
// 1.15 for a full line, where sample x of n sits at ((x + 0.5) * 1.3) / n - 0.15).
struct Observation : std::conditional_t<config::consensus_evidence, detail::ConsensusFlag,
                                         detail::NoConsensusFlag> {
  std::uint64_t axis = 0;  // 0: along u at constant v; 1: along v at constant u
  double offset = 0.0;
  double start = 0.0;
  double end = 0.0;
  float error = 0.0f;   // lower is better
  float margin = 0.0f;  // higher is better
  Digits digits{};
  // One byte each. The recovery configuration's names: `short_quiet` (1 for a read of a pass
  // that accepts short quiet zones) is `secondary`, `kind` (0 a read, 1 an interval) is
  // `conflict`.
  bool secondary = false;  // ranks below unflagged reads in assembly
  bool conflict = false;   // an interval, not a read: digits zero
};
static_assert(sizeof(bool) == 1);

// Whether an observation is a consensus entry of the visual veto; never in configurations
// without consensus evidence.
template <class O = Observation>
constexpr bool is_consensus(const O& o) {
  if constexpr (requires { o.consensus; }) return o.consensus;
  else return false;
}

// One assembled symbol of a candidate. Polygon corners: start of the first read, end of the
// first read, end of the last read, start of the last read.
struct Detection {
  Quad polygon;
  std::uint64_t support = 0;  // observations in the group
  std::uint64_t axis = 0;
  Digits digits{};  // those of the group's first observation
};

// A work budget or count that has no limit (and the value a saturating sum stops at).
inline constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();

// What the connection tests may still spend; the owner passes it by reference and it only
// decreases. The largest value means unlimited.
struct ConnectionBudget {
  std::uint64_t checks = 0;   // one is taken before each comparison
  std::uint64_t samples = 0;  // n are taken before each uncached sampling of n samples
};

namespace detail {
// What configurations with a discovery stage keep besides the shared counters.
struct DiscoveryCounters {
  // Largest run count of a line decoded while discovery_done is false.
  std::uint64_t max_run_count = 0;
  // Retries the scan policy skipped for the structure of the candidate's reads.
  std::uint64_t structural_retry_skipped = 0;
  // Set by the scan policy once the candidate's discovery lines are done (or skipped).
  bool discovery_done = false;
};
struct NoDiscoveryCounters {};
// What configurations with consensus evidence count of it.
struct ConsensusCounters {
  std::uint64_t invalid_consensus_observations = 0;  // consensus entries the veto appended
  std::uint64_t invalid_consensus_blocks = 0;        // consensus entries kept as blockers
};
struct NoConsensusCounters {};
// What configurations with coverage-cut discovery and phase rescue count of them.
struct RescueCounters {
  std::uint64_t discovery_requests = 0;  // discovery lines asked for before coverage cut them
  std::uint64_t phase_rescue_paths = 0;  // half-pixel-shifted lines over unread candidates
};
struct NoRescueCounters {};
}  // namespace detail

// The work counters of one candidate, in record order; stages add to them by name. The
// region JSON writes them in the order of `work_keys`. Configurations with a discovery
// stage (config::discovery_counters) keep two counters more and the discovery_done mark;
// those with consensus evidence, coverage-cut discovery or a selected line allowance keep
// those counters (the switch table, tiers/table.hpp).
struct WorkCounters
    : std::conditional_t<config::discovery_counters, detail::DiscoveryCounters,
                         detail::NoDiscoveryCounters>,
      std::conditional_t<config::consensus_evidence, detail::ConsensusCounters,
                         detail::NoConsensusCounters>,
      std::conditional_t<config::rescue_counters, detail::RescueCounters, detail::NoRescueCounters> {
  // The line allowance (set). Written as a counter only with config::selected_retry_limits;
  // the policies of the other configurations allow every candidate the path limit and leave
  // it as the shared policy steps use it.
  std::uint64_t selected_retry_limit = 0;
  std::uint64_t invalid_visual_seen = 0;     // invalid hypotheses seen by the visual veto
  std::uint64_t invalid_veto_intervals = 0;  // veto intervals that removed reads or met a read
  std::uint64_t invalid_veto_reads = 0;      // observations removed by veto intervals
  std::uint64_t invalid_soft_conflicts = 0;  // veto intervals overlapping a final read
  std::uint64_t invalid_veto_capped = 0;     // lines whose evidence list overflowed
  std::uint64_t extrema_calls = 0;           // extrema decoder calls
  std::uint64_t extrema_examined = 0;        // extrema examined
  std::uint64_t extrema_capped = 0;          // extrema lists cut at their cap
  std::uint64_t extrema_ambiguous = 0;       // ambiguous extrema cases
  std::uint64_t extrema_decoder_calls = 0;   // digit decoder calls of the extrema decoder
  std::uint64_t redundant_decode_calls_avoided = 0;  // decodes skipped by the local-signal decoder
  std::uint64_t continuity_cache_hits = 0;           // cached connection outcomes used
  std::uint64_t forward_blur_calls = 0;              // grid decoder calls
  std::uint64_t forward_blur_windows = 0;            // hypotheses passed to the blur model
  std::uint64_t forward_blur_model_attempts = 0;     // blur-model attempts
  std::uint64_t forward_blur_accepted_windows = 0;   // blur-model decodes that succeeded
  std::uint64_t forward_blur_conflicts = 0;          // sharp and blurred decodes that disagreed
  std::uint64_t extension_cache_hits = 0;            // verification (first candidate only)
  std::uint64_t extension_samples = 0;               // verification (first candidate only)
  std::uint64_t extension_claims = 0;                // verification (first candidate only)
  std::uint64_t extension_capped = 0;                // verification (first candidate only)
  std::uint64_t reuse_claims = 0;                    // verification (first candidate only)
  std::uint64_t reuse_claims_rejected = 0;           // verification (first candidate only)
  std::uint64_t reuse_checks = 0;            // conflict checks of verification and plan cutting
  std::uint64_t reuse_checks_capped = 0;     // checks refused for an empty check budget
  std::uint64_t reuse_paths_changed = 0;     // planned segments cut by verified claims
  std::uint64_t reuse_paths_removed = 0;     // planned segments removed by them
  std::uint64_t reuse_paths_split = 0;       // extra pieces from splitting segments
  std::uint64_t reuse_short_pieces = 0;      // pieces too short to keep
  std::uint64_t paths = 0;                   // scan lines sampled
  std::uint64_t samples = 0;                 // profile samples taken on them
  std::uint64_t low_contrast = 0;            // lines without a profile for lack of contrast
  std::uint64_t run_windows = 0;             // 61-run windows examined
  std::uint64_t quiet_pass = 0;              // windows passing the module and quiet-zone tests
  std::uint64_t guard_pass = 0;              // windows whose guards pass
  std::uint64_t run_decoder_calls = 0;       // digit decoder calls of the window decoder
  std::uint64_t accepted_paths = 0;          // lines that added a read
  std::uint64_t conflicts = 0;               // reads dropped or vetoed for conflicting digits
  std::uint64_t continuity_samples = 0;      // image samples spent on connection tests
  std::uint64_t continuity_rejects = 0;      // connection tests refused
  std::uint64_t capped_paths = 0;            // lines sampled below their pixel length (over 4,096)
  std::uint64_t profile_boundary_pairs = 0;  // edge pairs examined by the grid decoder
  std::uint64_t profile_digit_hypotheses = 0;  // grid hypotheses decoded
  std::uint64_t truncated_paths = 0;           // lines whose reads exceeded the read limit
  std::uint64_t retry_paths = 0;               // discovery, planned and cleanup lines run
  std::uint64_t retry_paths_pending = 0;       // planned lines not (yet) run
  std::uint64_t sampling_plan_capped = 0;      // plans and cleanup lists cut at their cap
  std::uint64_t discovery_paths = 0;           // discovery lines run
  std::uint64_t scale_hint_used = 0;           // 1 when the reads gave a scale hint (set)
  std::uint64_t unresolved_probe_paths = 0;    // probe segments run
  std::uint64_t sparse_normalizations = 0;     // probe segments re-normalised after low contrast
  std::uint64_t association_checks = 0;        // pairwise connection checks spent
  std::uint64_t association_truncated =
      0;  // non-zero when an assembly stopped for budget or an over-long link
  std::uint64_t continuity_capped_links = 0;  // links too long to test
  std::uint64_t retained_initial_detections =
      0;                            // detections kept from before a truncated final assembly (set)
  std::uint64_t cleanup_paths = 0;  // clustered-run passes
  std::uint64_t cleanup_examined = 0;      // runs they examined
  std::uint64_t cleanup_removed_runs = 0;  // runs they removed
  std::uint64_t cleanup_pixels = 0;        // samples they cleaned
  std::uint64_t interior_paths = 0;        // successful interior re-normalisations
  std::uint64_t interior_values = 0;       // samples examined for them
  std::uint64_t bias_paths = 0;            // ink-spread passes run
  std::uint64_t bias_model_pass = 0;  // windows whose widths the ink-spread correction accepted
  std::uint64_t bias_guard_pass = 0;  // of those, windows passing the guard test
};

// A counter's JSON key and its field.
struct WorkKey {
  std::string_view key;
  std::uint64_t WorkCounters::*field;
};

// The work counters in JSON order: the one table of keys that the writer and every reader by
// name use. A configuration with more counters (or without one of these) adds its fields to
// the record behind its configuration switch and its entries here at their JSON places; the
// checks below keep the table and the record in step.
namespace detail {
inline constexpr auto shared_work_keys = std::to_array<WorkKey>({
    WorkKey{"paths", &WorkCounters::paths},
    WorkKey{"samples", &WorkCounters::samples},
    WorkKey{"low_contrast", &WorkCounters::low_contrast},
    WorkKey{"run_windows", &WorkCounters::run_windows},
    WorkKey{"quiet_pass", &WorkCounters::quiet_pass},
    WorkKey{"guard_pass", &WorkCounters::guard_pass},
    WorkKey{"run_decoder_calls", &WorkCounters::run_decoder_calls},
    WorkKey{"accepted_paths", &WorkCounters::accepted_paths},
    WorkKey{"conflicts", &WorkCounters::conflicts},
    WorkKey{"continuity_samples", &WorkCounters::continuity_samples},
    WorkKey{"continuity_rejects", &WorkCounters::continuity_rejects},
    WorkKey{"capped_paths", &WorkCounters::capped_paths},
    WorkKey{"profile_boundary_pairs", &WorkCounters::profile_boundary_pairs},
    WorkKey{"profile_digit_hypotheses", &WorkCounters::profile_digit_hypotheses},
    WorkKey{"truncated_paths", &WorkCounters::truncated_paths},
    WorkKey{"retry_paths", &WorkCounters::retry_paths},
    WorkKey{"retry_paths_pending", &WorkCounters::retry_paths_pending},
    WorkKey{"sampling_plan_capped", &WorkCounters::sampling_plan_capped},
    WorkKey{"discovery_paths", &WorkCounters::discovery_paths},
    WorkKey{"scale_hint_used", &WorkCounters::scale_hint_used},
    WorkKey{"unresolved_probe_paths", &WorkCounters::unresolved_probe_paths},
    WorkKey{"sparse_normalizations", &WorkCounters::sparse_normalizations},
    WorkKey{"association_checks", &WorkCounters::association_checks},
    WorkKey{"association_truncated", &WorkCounters::association_truncated},
    WorkKey{"continuity_capped_links", &WorkCounters::continuity_capped_links},
    WorkKey{"retained_initial_detections", &WorkCounters::retained_initial_detections},
    WorkKey{"cleanup_paths", &WorkCounters::cleanup_paths},
    WorkKey{"cleanup_examined", &WorkCounters::cleanup_examined},
    WorkKey{"cleanup_removed_runs", &WorkCounters::cleanup_removed_runs},
    WorkKey{"cleanup_pixels", &WorkCounters::cleanup_pixels},
    WorkKey{"interior_paths", &WorkCounters::interior_paths},
    WorkKey{"interior_values", &WorkCounters::interior_values},
    WorkKey{"bias_paths", &WorkCounters::bias_paths},
    WorkKey{"bias_model_pass", &WorkCounters::bias_model_pass},
    WorkKey{"bias_guard_pass", &WorkCounters::bias_guard_pass},
    WorkKey{"invalid_visual_seen", &WorkCounters::invalid_visual_seen},
    WorkKey{"invalid_veto_intervals", &WorkCounters::invalid_veto_intervals},
    WorkKey{"invalid_veto_reads", &WorkCounters::invalid_veto_reads},
    WorkKey{"invalid_soft_conflicts", &WorkCounters::invalid_soft_conflicts},
    WorkKey{"invalid_veto_capped", &WorkCounters::invalid_veto_capped},
    WorkKey{"continuity_cache_hits", &WorkCounters::continuity_cache_hits},
    WorkKey{"extension_cache_hits", &WorkCounters::extension_cache_hits},
    WorkKey{"extension_samples", &WorkCounters::extension_samples},
    WorkKey{"extension_claims", &WorkCounters::extension_claims},
    WorkKey{"extension_capped", &WorkCounters::extension_capped},
    WorkKey{"reuse_claims", &WorkCounters::reuse_claims},
    WorkKey{"reuse_claims_rejected", &WorkCounters::reuse_claims_rejected},
    WorkKey{"reuse_checks", &WorkCounters::reuse_checks},
    WorkKey{"reuse_checks_capped", &WorkCounters::reuse_checks_capped},
    WorkKey{"reuse_paths_changed", &WorkCounters::reuse_paths_changed},
    WorkKey{"reuse_paths_removed", &WorkCounters::reuse_paths_removed},
    WorkKey{"reuse_paths_split", &WorkCounters::reuse_paths_split},
    WorkKey{"reuse_short_pieces", &WorkCounters::reuse_short_pieces},
    WorkKey{"forward_blur_calls", &WorkCounters::forward_blur_calls},
    WorkKey{"forward_blur_windows", &WorkCounters::forward_blur_windows},
    WorkKey{"forward_blur_model_attempts", &WorkCounters::forward_blur_model_attempts},
    WorkKey{"forward_blur_accepted_windows", &WorkCounters::forward_blur_accepted_windows},
    WorkKey{"forward_blur_conflicts", &WorkCounters::forward_blur_conflicts},
    WorkKey{"redundant_decode_calls_avoided", &WorkCounters::redundant_decode_calls_avoided},
    WorkKey{"extrema_calls", &WorkCounters::extrema_calls},
    WorkKey{"extrema_examined", &WorkCounters::extrema_examined},
    WorkKey{"extrema_capped", &WorkCounters::extrema_capped},
    WorkKey{"extrema_ambiguous", &WorkCounters::extrema_ambiguous},
    WorkKey{"extrema_decoder_calls", &WorkCounters::extrema_decoder_calls},
});

// The discovery counters and the key they follow in JSON order; none without them.
template <class Work>
consteval auto discovery_work_keys() {
  if constexpr (requires { &Work::max_run_count; })
    return std::to_array<WorkKey>({
        WorkKey{"max_run_count", &Work::max_run_count},
        WorkKey{"structural_retry_skipped", &Work::structural_retry_skipped},
    });
  else
    return std::array<WorkKey, 0>{};
}
inline constexpr std::string_view discovery_keys_follow = "forward_blur_conflicts";

// The rescue and consensus counters, which follow bias_guard_pass in that order; none
// without them.
template <class Work>
consteval auto rescue_work_keys() {
  if constexpr (requires { &Work::discovery_requests; })
    return std::to_array<WorkKey>({
        WorkKey{"discovery_requests", &Work::discovery_requests},
        WorkKey{"phase_rescue_paths", &Work::phase_rescue_paths},
    });
  else
    return std::array<WorkKey, 0>{};
}
template <class Work>
consteval auto consensus_work_keys() {
  if constexpr (requires { &Work::invalid_consensus_observations; })
    return std::to_array<WorkKey>({
        WorkKey{"invalid_consensus_observations", &Work::invalid_consensus_observations},
        WorkKey{"invalid_consensus_blocks", &Work::invalid_consensus_blocks},
    });
  else
    return std::array<WorkKey, 0>{};
}
inline constexpr std::string_view rescue_keys_follow = "bias_guard_pass";

// The selected line allowance, the last key; none where it is no counter.
consteval auto allowance_work_keys() {
  if constexpr (config::selected_retry_limits)
    return std::to_array<WorkKey>(
        {WorkKey{"selected_retry_limit", &WorkCounters::selected_retry_limit}});
  else
    return std::array<WorkKey, 0>{};
}

template <std::size_t N, std::size_t M>
consteval std::array<WorkKey, N + M> join_keys(const std::array<WorkKey, N>& a,
                                               const std::array<WorkKey, M>& b) {
  std::array<WorkKey, N + M> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = a[i];
  for (std::size_t j = 0; j < M; ++j) out[N + j] = b[j];
  return out;
}

template <std::size_t N, std::size_t M>
consteval std::array<WorkKey, N + M> insert_keys(const std::array<WorkKey, N>& keys,
                                                 std::string_view after,
                                                 const std::array<WorkKey, M>& extra) {
  std::array<WorkKey, N + M> out{};
  std::size_t k = 0;
  for (std::size_t i = 0; i < N; ++i) {
    out[k++] = keys[i];
    if (keys[i].key == after)
      for (std::size_t j = 0; j < M; ++j) out[k++] = extra[j];
  }
  return out;
}
}  // namespace detail

inline constexpr auto work_keys = detail::join_keys(
    detail::insert_keys(
        detail::insert_keys(detail::shared_work_keys, detail::rescue_keys_follow,
                            detail::join_keys(detail::rescue_work_keys<WorkCounters>(),
                                              detail::consensus_work_keys<WorkCounters>())),
        detail::discovery_keys_follow, detail::discovery_work_keys<WorkCounters>()),
    detail::allowance_work_keys());

// The recovery configuration's name for the same record.
using Work = WorkCounters;

// Runs `f` on the record in configurations that keep the discovery counters
// (max_run_count, structural_retry_skipped, discovery_done); nothing elsewhere. `f` takes
// `auto&`, so shared code names those counters without a configuration test of its own.
template <class Record, class F>
constexpr void with_discovery(Record& work, F&& f) {
  if constexpr (requires { work.discovery_done; }) f(work);
}

namespace detail {
consteval bool every_counter_once() {
  for (std::size_t i = 0; i < work_keys.size(); ++i)
    for (std::size_t j = i + 1; j < work_keys.size(); ++j)
      if (work_keys[i].field == work_keys[j].field || work_keys[i].key == work_keys[j].key)
        return false;
  return true;
}
}  // namespace detail
static_assert(work_keys.size() == 64 + (config::discovery_counters ? 2 : 0) +
                                      (config::consensus_evidence ? 2 : 0) +
                                      (config::rescue_counters ? 2 : 0) +
                                      (config::selected_retry_limits ? 1 : 0));
static_assert(work_keys.size() * sizeof(std::uint64_t) +
                      (config::discovery_counters ? sizeof(std::uint64_t) : 0) +
                      (config::selected_retry_limits ? 0 : sizeof(std::uint64_t)) ==
                  sizeof(WorkCounters),
              "every work counter has a key");
static_assert(detail::every_counter_once(), "no counter or key twice");

// Everything the scan knows about one input region.
struct Candidate {
  std::vector<Observation> observations;  // every read and conflict interval of its lines
  std::vector<Detection> detections;      // replaced, never merged, by each assembly
  std::uint64_t index = 0;                // position in the scan's input list
  Quad quad;                              // the input quad as given
  WorkCounters work;
  double ms = 0.0;     // the scan reads no clock: stays 0
  bool error = false;  // a line failed to sample, or the quad is not a valid region
};

// The line policy a scan hands to the per-region step: a label and four bytes (decoding
// mode, sampler switch, two position switches). Only multi_fixed3 is used: the battery and
// the budgeted assembly on 512-sample lines at 0.2, 0.5 and 0.8.
struct LinePolicy {
  std::string_view label;
  std::array<std::uint8_t, 4> bytes{};
};
inline constexpr LinePolicy multi_fixed3{"multi_fixed3", {3, 0, 0, 1}};

}  // namespace QUORVEL_NATIVE_NS::experiment

namespace QUORVEL_NATIVE_NS::region_scan {

namespace detail {
struct WindowMask {
  // Bit i (candidate index mod 64): candidate i keeps its retry plan even when none of its
  // first lines was accepted.
  std::uint64_t window_mask = 0;
};
struct NoWindowMask {};
}  // namespace detail

// Options of one region scan, read and never written by the scan. Configurations without
// window retries have no mask.
//
// Other names for the same fields: window_mask = candidate mask = uncovered mask;
// retry_limit = retry line limit; check_budget = pair check budget; plan_limit = barcode
// limit; switches = local_signal_pass, reconcile_flag, interior_retry, bias_pass,
// single_read_detections (indices in `Switch`).
struct ScanOptions
    : std::conditional_t<config::window_retries, detail::WindowMask, detail::NoWindowMask> {
  std::uint64_t path_limit = 0;     // per-candidate line limit, at most 4096
  std::uint64_t retry_limit = 0;    // discovery and retry lines of the scan, at most 65,536
  std::uint64_t check_budget = 0;   // pairwise connection checks, at most 2,000,000
  std::uint64_t sample_budget = 0;  // connection samples, at most 16,000,000
  std::uint64_t plan_limit = 1;     // image-level barcodes kept, 1 to 4096
  bool unbounded = false;           // lifts retry_limit, check_budget and sample_budget
  std::array<bool, 5> switches{};

  enum Switch : std::size_t {
    local_signal_pass,       // decoder battery of retried lines: local-signal pass
    reconcile_flag,          // reconciliation may join same digits by image identity
    interior_retry,          // retried lines are decoded again over their interior
    bias_pass,               // decoder battery of retried lines: ink-spread pass
    single_read_detections,  // final assembly may keep a support-1 detection
  };

  static constexpr std::uint64_t max_path_limit = 4096;
  static constexpr std::uint64_t max_retry_limit = 65'536;
  static constexpr std::uint64_t max_check_budget = 2'000'000;
  static constexpr std::uint64_t max_sample_budget = 16'000'000;
  static constexpr std::uint64_t max_plan_limit = 4096;
};

// Parameters when a limit of the options is out of its bound (a plan limit of 0 included);
// `unbounded` does not excuse an out-of-bound value.
std::expected<void, sampling::Error> check(const ScanOptions& options);

// The most regions one scan takes.
inline constexpr std::size_t max_regions = 64;

}  // namespace QUORVEL_NATIVE_NS::region_scan
