#pragma once
// Decoding a profile sampled under uneven light: each sample is re-normalised against the
// minimum and maximum of its neighbourhood (sized from the profile's own run lengths), the
// result is cut and decoded by the local-threshold variants, the profile as given by the
// extrema decoder, and the runs are kept for a second pass with relaxed quiet zones.
#include "native-core/native.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "native-core/decoders/multi_profile.hpp"
#include "native-core/decoders/profile_error.hpp"

namespace QUORVEL_NATIVE_NS::local_signal {

struct Extremum {
  std::uint64_t position = 0;
  bool maximum = false;
  friend bool operator==(const Extremum&, const Extremum&) = default;
};

// Per-experiment scratch: the lists keep their storage from one scan line to the next.
// The counters carry the names of the work counters they feed. Its prepared runs are those
// of the local-threshold variants (local_profile cut at 0.5).
struct Scratch : multi_profile::PreparedRuns {
  // Extrema decoder.
  std::vector<Extremum> extrema;                         // confirmed extrema of the last profile
  std::vector<multi_profile::RealRun> extremum_runs;     // runs of the current segment
  std::uint64_t extrema_examined = 0;                    // samples stepped over, at most 8192
  std::uint64_t extrema_decoder_calls = 0;               // run_decoder_calls of its result
  bool extrema_calls = false;                            // enough transitions for the analysis
  bool extrema_capped = false;                           // the step budget ran out
  bool extrema_ambiguous = false;                        // split into segments, or given up
  // Local normalisation.
  std::vector<float> local_profile;                      // the last prepared profile
  std::vector<std::array<float, 4>> window_extremes;     // per sample: min, max from its block's
                                                         // start; min, max to its block's end
  std::vector<float> window_low, window_range;           // per sample: its window's minimum, range

  // local_profile becomes the profile normalised against each sample's window minimum
  // and maximum where that range is at least 0.25 (elsewhere the sample as it is), or a
  // plain copy of a profile of one sample or with fewer than 20 transitions. Samples must
  // lie in [0, 1]; an empty profile leaves both lists empty.
  void prepare_validated(std::span<const float> profile);
};

// Prepares the scratch, decodes local_profile with the local-threshold variants and the
// profile as given with the extrema decoder, and merges the two. The error is never
// produced; it is passed up from the variant decoder's result type.
std::expected<multi_profile::Reads, profile::Error> decode_reusing_validated(std::span<const float> profile,
                                                                             std::uint64_t limit, bool bias,
                                                                             Scratch& scratch);

// The relaxed-quiet-zone pass over the runs the last decode_reusing_validated left in the
// scratch; on a fresh scratch, an empty record.
multi_profile::Reads prepared_short(Scratch& scratch, std::uint64_t limit, bool bias);

}  // namespace QUORVEL_NATIVE_NS::local_signal
