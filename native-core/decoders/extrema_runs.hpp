#pragma once
// Two other cuts of a profile into runs for the window decoder, for profiles where the
// fixed threshold of 0.5 splits or swallows bars: boundaries halfway in level between
// consecutive local extrema, and the local-threshold variants (whole-sample and
// interpolated cuts of a locally normalised profile, and a cut with thin noise runs
// removed).
#include "native-core/native.hpp"

#include <cstdint>
#include <expected>
#include <span>

#include "native-core/decoders/local_signal.hpp"
#include "native-core/decoders/multi_profile.hpp"
#include "native-core/decoders/profile_error.hpp"

namespace QUORVEL_NATIVE_NS::multi_profile::extrema_runs {

// Runs between the crossings of the mid levels of consecutive extrema (hysteresis 0.04),
// decoded strictly; where the extrema give no single clean crossing the profile is decoded
// in segments and only good reads are kept. Profiles with fewer than 44 or more than 511
// transitions at 0.5 are not analysed. At most 8192 samples are stepped over: beyond, an
// empty record with truncated set. Samples must lie in [0, 1].
Reads decode_extrema_validated(std::span<const float> profile, std::uint64_t limit, bool bias,
                               local_signal::Scratch& scratch);

// The record with only its good reads (error at most 0.06, margin at least 0.1), in order;
// everything else unchanged.
Reads extremum_filter(Reads reads);

// `start` with the good reads of every segment merged in, in order; the segments are
// consumed.
Reads merge_confident_reads(std::span<Reads> segments, Reads start, std::uint64_t limit);

}  // namespace QUORVEL_NATIVE_NS::multi_profile::extrema_runs

namespace QUORVEL_NATIVE_NS::multi_profile {

// The profile (in practice the scratch's local_profile) cut at 0.5 at whole samples and at
// interpolated crossings, both decoded strictly (once when they coincide), and a variant of
// the whole-sample runs without thin weak runs near 0.5. Rewrites the prepared runs (the
// local-signal scratch's). The error is never produced; an empty profile gives an empty
// record.
std::expected<Reads, profile::Error> decode_local_variants_validated(std::span<const float> profile,
                                                                     std::uint64_t limit, bool bias,
                                                                     PreparedRuns& prepared);

// The short-quiet-zone pass over the prepared runs: both cuts (once when they coincide), and
// with `bias` both again corrected. Only redundant_decode_calls_avoided changes; prepared
// runs that were never filled give an empty record.
Reads decode_prepared_short(PreparedRuns& prepared, std::uint64_t limit, bool bias);

}  // namespace QUORVEL_NATIVE_NS::multi_profile
