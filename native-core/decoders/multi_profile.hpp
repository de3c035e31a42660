#pragma once
// Every EAN-13 / UPC-A read one profile holds, from its runs: a window of 61 runs (left
// quiet zone, the 59 elements of a symbol, right quiet zone) slides along the run list and
// each window that looks like a symbol is decoded by its element widths in both reading
// directions. The records here are shared by every run-based decoder of the native core.
#include "native-core/native.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "native-core/decoders/ean.hpp"
#include "native-core/decoders/profile_error.hpp"

namespace QUORVEL_NATIVE_NS::multi_profile {

// One run of equal darkness, [start, end). Positions are sample indices (runs cut at whole
// samples) or real positions (runs whose boundaries were interpolated between samples); the
// boundary between samples j - 1 and j is position j.
template <class Position>
struct Run {
  Position start{};
  Position end{};
  bool dark = false;  // a bar
  friend bool operator==(const Run&, const Run&) = default;
};
using IntegerRun = Run<std::uint64_t>;
using RealRun = Run<double>;

// One read. The interval is in profile coordinates (sample k covers k - 0.5 to k + 0.5):
// the start of the first bar and the end of the last bar, each minus 0.5.
struct Read {
  double start = 0.0;
  double end = 0.0;
  float error = 0.0f;   // lower is better
  float margin = 0.0f;  // higher is better
  ean::Digits digits{};
  friend bool operator==(const Read&, const Read&) = default;
};

// A decoded digit string kept as what the profile shows, whether its check digit holds
// or not.
struct Evidence {
  double start = 0.0;
  double end = 0.0;
  float error = 0.0f;
  float margin = 0.0f;
  ean::Digits digits{};
  bool valid = false;  // the check digit holds
};

struct Interval {
  double start = 0.0;
  double end = 0.0;
  friend bool operator==(const Interval&, const Interval&) = default;
};

inline constexpr std::size_t evidence_capacity = 512;

// The result of one decoder pass over one profile. The counters carry the names of the
// work counters they feed.
struct Reads {
  std::vector<Evidence> evidence;  // at most evidence_capacity entries, no two equal
  std::vector<Read> reads;         // sorted by start, at most the caller's limit
  std::vector<Interval> conflict_intervals;  // reads dropped for conflicting digits
  std::uint64_t run_windows = 0;       // windows whose first symbol element is a bar
  std::uint64_t quiet_pass = 0;        // of those, module and quiet zones acceptable
  std::uint64_t guard_pass = 0;        // of those, raw guard elements acceptable
  std::uint64_t bias_model_pass = 0;   // widths the ink-spread correction accepted
  std::uint64_t bias_guard_pass = 0;   // of those, corrected guard elements acceptable
  std::uint64_t run_decoder_calls = 0;  // two per window reaching the digit decoder
  std::uint64_t conflicts = 0;          // reads dropped for conflicting digits
  bool evidence_capped = false;  // a hypothesis could not be kept as evidence
  bool truncated = false;        // more distinct reads than the limit
};

// The runs of a (locally normalised) profile cut at 0.5, kept after the strict decodes of
// the local-threshold variants for the passes that read the same runs again (short quiet
// zones, short symbols).
struct PreparedRuns {
  std::vector<IntegerRun> integer_runs;  // boundaries at whole samples
  std::vector<RealRun> real_runs;        // the same runs, boundaries interpolated
  std::uint64_t redundant_decode_calls_avoided = 0;  // decodes skipped: the lists coincide
  bool identical_runs = false;                       // integer_runs equals real_runs
  std::vector<std::uint32_t> changes;                // scratch: where a cut changes side
};

// Offers an entry to the evidence list: an entry with a non-finite interval, error or
// margin, or whose start is not below its end, is never stored; an equal entry (same
// validity, digits and interval) is replaced only by a strictly lower error; a new entry
// beyond the capacity is dropped. Refused and dropped entries set evidence_capped.
void insert_evidence(Reads& reads, const Evidence& entry);

// The runs of a profile of 64 to 4096 samples at darkness 0.5 (a sample of 0.5 is dark),
// replacing the list's contents. `limit` (1 to 64) is the caller's read limit, checked
// here. Length for a profile or limit out of range, Value for a sample that is not finite
// or lies outside [0, 1]; the list is left as it was on error.
std::expected<void, profile::Error> sample_runs(std::span<const float> profile, std::uint64_t limit,
                                                std::vector<IntegerRun>& runs);

// Every read of the run list. Strict (relaxed off): quiet zones of seven modules on both
// sides. Relaxed: only the windows the strict pass refuses whose quiet zones, measured
// against the guards, are still plausible; good reads only. `bias` corrects the widths for
// ink spread first. Never fails; fewer than 61 runs give an empty record.
template <class Position>
Reads decode_positions_mode(std::span<const Run<Position>> runs, std::uint64_t limit, bool bias, bool relaxed);
extern template Reads decode_positions_mode<std::uint64_t>(std::span<const IntegerRun>, std::uint64_t, bool, bool);
extern template Reads decode_positions_mode<double>(std::span<const RealRun>, std::uint64_t, bool, bool);

// sample_runs, then the strict window decoder on those runs.
std::expected<Reads, profile::Error> decode_mode(std::span<const float> profile, std::uint64_t limit, bool bias);

// Lower quartile of the lengths of the runs around run i (runs i - 15 to i + 17, as far as
// the list goes): the element at index m / 4 of the m lengths in ascending order. The
// reference width of a thin run in the repairs of noisy run lists. i must be a run.
std::uint64_t lower_quartile_length(std::span<const IntegerRun> runs, std::size_t i);

// Strict order of reads by start: the IEEE total order of 64-bit floats.
bool start_before(double a, double b);

// Sorts reads by start (stable) and keeps at most `limit`, setting truncated when more
// remain. No allocation.
void sort_and_cap(Reads& reads, std::uint64_t limit);

}  // namespace QUORVEL_NATIVE_NS::multi_profile
