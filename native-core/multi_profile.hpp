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

#include "native-core/ean.hpp"
#include "native-core/profile_error.hpp"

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

}  // namespace QUORVEL_NATIVE_NS::multi_profile
