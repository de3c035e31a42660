#pragma once
// What one native configuration's tier switches give: the grid decoder's length rule, the
// battery's grid stage by line length, the consensus entries of the visual veto, coverage
// verification over consensus entries and the work keys. Each configuration's probe
// (tiered.cpp) is compiled against that configuration alone.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel_forms {

struct TieredOutcome {
  std::string_view configuration;
  std::size_t variable_profile_max = 0;
  bool consensus_evidence = false;
  std::vector<std::string> work_keys;  // in JSON order
  // Per length of `tiered_lengths`: "read DIGITS start end", "none", or "refused"; then
  // " calls=N" (grid decodes counted) and " conflicts_left=N" (the conflict list after it).
  std::vector<std::string> profile_decodes;
  // decode_impl_length with the length flag set, per length of `tiered_lengths` (empty
  // where the configuration decodes 512 samples only): "ok", "Length" or "Value".
  std::vector<std::string> length_rule;
  // decode_impl_length (flag set, 300 samples) on the value cases: -0, NaN, inf, -0.25, 1.0001.
  std::vector<std::string> value_rule;
  // At 512 samples: the fixed decode's text and decode_impl_length's with the flag set.
  std::string fixed_512, flagged_512;
  // The edge bounds at 1,000 and 512 samples (start limit, end from).
  std::string bounds_1000, bounds_512;
  // The battery's grid decodes on lines of 300, 385 and 1,600 samples holding a symbol.
  std::vector<unsigned long long> battery_grid_calls;
  // invalid_visual::apply over the veto table: per case the observations after it and the
  // counters "seen veto_intervals veto_reads consensus".
  std::vector<std::string> vetoes;
  // verified_claims with an unmappable observation: claims count, flagged and unflagged.
  std::size_t claims_flagged = 0, claims_unflagged = 0;
  // A scan of one region without retries (path limit 0): its lines, retried lines and
  // pending lines.
  unsigned long long first_paths = 0, first_retry_paths = 0, first_pending = 0;
  // The same scan refused or not: 64 and 65 regions, path limit 4,096 and 4,097, plan limit 1
  // and 0 ("ok" or "Parameters", the latter with nothing scanned).
  std::vector<std::string> option_checks;
  // invalid_track_spaced where the configuration has it: lines 10 px apart, two of them half
  // a pixel apart, a support of 2, an empty check budget ("1"/"0", then "t" when the budget
  // ran out).
  std::vector<std::string> spaced;
};

inline constexpr std::size_t tiered_lengths[] = {75, 76, 300, 384, 385, 511, 512, 513, 1000, 1536, 1537};

}  // namespace quorvel_forms
