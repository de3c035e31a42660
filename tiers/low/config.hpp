#pragma once
// Switches of the low native configuration. Code in native-core/ reads these as
// constexpr values; a routine whose whole body differs lives in its own source file.
// The low library's own retail modules are the recovery configuration's, so their switches
// are the recovery configuration's (recovery-core/switches.hpp); the name, the stripe
// detector's switches and the row scanner's checked decode (shared with the high
// configuration) are low's own.
#include <cstddef>
#include <string_view>

#include "recovery-core/switches.hpp"

namespace QUORVEL_NATIVE_NS::config {
inline constexpr std::string_view name = "low";

// -- Image reconciliation --
// Detections of one place with different EAN-13 texts are arbitrated before grouping: the
// weaker one goes when a re-decode across the stronger gives the stronger's text, or when the
// stronger text's rendered pattern fits the image clearly better.
inline constexpr bool reconcile_arbitration = false;
// The identity tests of one reconciliation keep their row samples for the rest of the call,
// and the frame reports the hits ("source_cache_hits").
inline constexpr bool identity_cache = false;
// -- end of image reconciliation --

// The stripe detector's two-component magnitudes: square root of the sum of squares
// instead of hypot.
inline constexpr bool stripe_sqrt_magnitudes = false;
// The stripe detector samples the gradient of large unstretched images sparsely and searches
// the band angle coarse to fine (the low-tier detector).
inline constexpr bool stripe_sparse_gradient = true;
// The row scanner tests the digits of a window's element widths through run_ean::decode (the
// form native-core/decoders/run_ean_decode=check_digit) instead of its own check digit test.
inline constexpr bool row_scan_checked_decode = true;
// Profiles of several lengths: the longest the battery's grid decoder takes (from 76 samples;
// 0: only 512-sample lines, with the fixed-length decoder).
inline constexpr std::size_t variable_profile_max = 0;
// The visual veto also keeps strong invalid evidence that no valid read outweighs as consensus
// observations (flagged `consensus`), which the assembly may keep as blockers and coverage
// verification passes over; the work record counts them (invalid_consensus_*).
inline constexpr bool consensus_evidence = false;
// The work record keeps the line allowance the scan policy selects per candidate
// (selected_retry_limit); without it a policy allows every candidate the path limit.
inline constexpr bool selected_retry_limits = true;
// The work record counts the coverage-cut discovery lines asked for and the phase-rescue
// lines (discovery_requests, phase_rescue_paths).
inline constexpr bool rescue_counters = false;
// First lines of a region per axis: 3 (at 0.2, 0.5, 0.8) or 5 (also at 0.35 and 0.65).
inline constexpr std::size_t first_lines_per_axis = 3;
}  // namespace QUORVEL_NATIVE_NS::config
