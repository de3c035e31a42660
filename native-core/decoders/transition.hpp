#pragma once
// Combining the reads of several decoder passes over one profile, and the repair of bars
// or spaces that noise split into clusters of very short runs.
#include "native-core/native.hpp"

#include <cstdint>
#include <span>

#include "native-core/decoders/multi_profile.hpp"

namespace QUORVEL_NATIVE_NS::transition {

// `into` with `from` folded in: evidence united under the evidence rule, counters and
// flags added, conflict intervals appended; every read overlapping a read of other digits
// is dropped and its interval recorded, every read overlapping a recorded conflict is
// dropped, near-duplicates (same digits, overlap above 80 % of the longer interval) keep
// the first; the reads end sorted by start and capped at `limit`.
multi_profile::Reads merge_reads(multi_profile::Reads into, multi_profile::Reads from, std::uint64_t limit);

struct ClusteredReads {
  multi_profile::Reads reads;          // of the repaired (or unchanged) runs
  std::uint64_t cleanup_examined = 0;  // run transitions examined
  std::uint64_t cleanup_removed_runs = 0;  // runs the repairs removed
  std::uint64_t cleanup_pixels = 0;        // samples of the accepted clusters
};

// Repaints clusters of very short runs as the bar or space around them (or as one bar and
// one space holding the cluster's darkness) and decodes the repaired runs with the strict
// window decoder. `runs` are the profile's own runs at 0.5; `existing`, when given, is an
// earlier strict decode of exactly those runs and is reused when nothing is repaired.
ClusteredReads decode_clustered_runs(std::span<const float> profile, std::uint64_t limit,
                                     const multi_profile::Reads* existing,
                                     std::span<const multi_profile::IntegerRun> runs);

}  // namespace QUORVEL_NATIVE_NS::transition
