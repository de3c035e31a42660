#pragma once
// Switches of the medium native configuration. Code in native-core/ reads these as
// constexpr values; a routine whose whole body differs lives in its own source file.
#include <cstddef>
#include <string_view>

namespace QUORVEL_NATIVE_NS::config {
inline constexpr std::string_view name = "medium";

// -- Image reconciliation --
// Detections of one place with different EAN-13 texts are arbitrated before grouping: the
// weaker one goes when a re-decode across the stronger gives the stronger's text, or when the
// stronger text's rendered pattern fits the image clearly better.
inline constexpr bool reconcile_arbitration = false;
// The identity tests of one reconciliation keep their row samples for the rest of the call,
// and the frame reports the hits ("source_cache_hits").
inline constexpr bool identity_cache = false;
// -- end of image reconciliation --

// The region scanner's option record carries a window mask (retries of single windows).
inline constexpr bool window_retries = true;
// The stripe detector's two-component magnitudes: square root of the sum of squares
// instead of hypot.
inline constexpr bool stripe_sqrt_magnitudes = false;
// The stripe detector samples the gradient of large unstretched images sparsely and searches
// the band angle coarse to fine (the low-tier detector).
inline constexpr bool stripe_sparse_gradient = false;
// The row scanner tests the digits of a window's element widths through run_ean::decode (the
// form native-core/decoders/run_ean_decode=check_digit) instead of its own check digit test.
inline constexpr bool row_scan_checked_decode = false;
// A retail (EAN-8/UPC-E) collector is part of the native region scanner.
inline constexpr bool retail_collector = true;
// The work record also keeps the discovery counters (max_run_count, structural_retry_skipped)
// and the discovery_done mark the decoding battery reads.
inline constexpr bool discovery_counters = false;
// A region's first lines run along axis 0 only, along both axes for the full frame
// (experiment::region_candidate).
inline constexpr bool region_first_lines = false;
// The interior re-normalisation of a segment takes its contrast test and its normalisation
// in single precision.
inline constexpr bool interior_single_precision = false;
// A collision of two different short reads blocks the union of their intervals and removes
// every kept short read that overlaps it, also one kept before the read it collided with
// (otherwise only that read and the later ones).
inline constexpr bool short_block_clears_union = false;
// Reconciliation: a gap probe that finds no pair check left fails its member test and marks
// the frame truncated; grouping then stops at the next comparison. Without it the probe stops
// the grouping at once.
inline constexpr bool reconcile_probe_fails_when_spent = false;
// Read assembly: a track's last read is compared with the reads of the next line (each
// comparison paid from the checks) even when a dropped read between them already closed it.
inline constexpr bool assembly_close_compares_every_read = false;
// Read assembly: the single-read fallback picks the lowest error by the IEEE total order
// (-0 below +0) instead of the first of numerically equal errors.
inline constexpr bool assembly_fallback_total_order = false;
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
