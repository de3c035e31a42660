#pragma once
// The switches of the recovery configuration's retail modules (region scanner, decoding
// battery, assembly, reconciliation, retail collector), which the low library's native core
// (those modules compiled under the low name) takes as they are: included by the
// configuration headers of both (recovery-core/config.hpp, tiers/low/config.hpp).

namespace QUORVEL_NATIVE_NS::config {
// The region scanner's option record carries a window mask (retries of single windows).
inline constexpr bool window_retries = false;
// A retail (EAN-8/UPC-E) collector is part of the native region scanner.
inline constexpr bool retail_collector = true;
// The work record also keeps the discovery counters (max_run_count, structural_retry_skipped)
// and the discovery_done mark the decoding battery reads.
inline constexpr bool discovery_counters = true;
// A region's first lines run along axis 0 only, along both axes for the full frame
// (experiment::region_candidate).
inline constexpr bool region_first_lines = true;
// The interior re-normalisation of a segment takes its contrast test and its normalisation
// in single precision.
inline constexpr bool interior_single_precision = true;
// A collision of two different short reads blocks the union of their intervals and removes
// every kept short read that overlaps it, also one kept before the read it collided with
// (otherwise only that read and the later ones).
inline constexpr bool short_block_clears_union = true;
// Reconciliation: a gap probe that finds no pair check left fails its member test and marks
// the frame truncated; grouping then stops at the next comparison. Without it the probe stops
// the grouping at once.
inline constexpr bool reconcile_probe_fails_when_spent = true;
// Read assembly: a track's last read is compared with the reads of the next line (each
// comparison paid from the checks) even when a dropped read between them already closed it.
inline constexpr bool assembly_close_compares_every_read = true;
// Read assembly: the single-read fallback picks the lowest error by the IEEE total order
// (-0 below +0) instead of the first of numerically equal errors.
inline constexpr bool assembly_fallback_total_order = true;
}  // namespace QUORVEL_NATIVE_NS::config
