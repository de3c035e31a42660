#pragma once
// The visual-evidence veto: a digit string whose check digit fails but that fits the bars
// of a place on a scan line better than every valid string decoded there makes the valid
// read at that place doubtful. The evidence of every decoder pass of one line is pooled;
// at the end of the line the reads under such better-fitting strings are removed from the
// line's observations and the contradiction is kept as a conflict observation.
#include "native-core/native.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "native-core/region/records.hpp"
#include "native-core/decoders/multi_profile.hpp"

namespace QUORVEL_NATIVE_NS::invalid_visual {

// The pool of one scan line is the `evidence` list and `evidence_capped` flag of a
// multi_profile::Reads that holds nothing else, so it fills under the decoders' own
// insertion rule. Start each line with an empty one.
using Pool = multi_profile::Reads;

// Adds the evidence of one pass to the pool; lost evidence (refused or beyond the capacity)
// sets the pool's flag.
void collect(Pool& pool, const multi_profile::Reads& reads);

// Applies the pool to the observations of one line: those at index `first` onward. `checked`
// are the line's checked reads (profile coordinates); a profile position x maps to the
// region coordinate (x + 0.5) * (end - start) / n + start. A pool that lost evidence vetoes
// nothing. With config::consensus_evidence every strong invalid entry that no valid entry
// outweighs is then appended as a consensus entry (interval and consensus flags, its digits),
// in pool order after the vetoes, vetoing or not.
void apply(const Pool& pool, std::span<const multi_profile::Read> checked,
           std::vector<experiment::Observation>& observations, std::size_t first, std::uint64_t axis,
           double offset, double start, double end, std::uint64_t n, experiment::WorkCounters& work);

// Two intervals overlap strongly when their common part is at least 80 % of the longer one.
bool strongly_overlap(double s1, double e1, double s2, double e2);

}  // namespace QUORVEL_NATIVE_NS::invalid_visual
