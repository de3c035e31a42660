#pragma once
// Every value in which the tiers differ, one table per layer: a row per constant, a column per
// tier (or native configuration), each comment once. Read across a row to see what a tier does
// differently from medium; what else a tier is, its manifest (tiers/<tier>/tier.cmake) says:
// the routines it takes in another form and the exports it leaves out.
//
// - Constants<tier, native>: the front end's constants (interface/, scanner/), compiled once
//   per tier as `quorvel::tier`. The tier's header, written by its manifest, picks its column.
// - Switches<configuration>: the native switches (native-core/), compiled once per native
//   configuration as `config` (native-core/native.hpp picks the column the build names).
//
// A switch that exists only for a routine's form is not a row: it is whether the manifest
// names that form (Forms<configuration>, written from the manifests into the build tree as
// manifests/forms.hpp), so the manifest alone says it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace quorvel::tiers {

// The tiers, in the order of their code (barcode_mode).
enum class Tier : std::int32_t { low, medium, high, very_high };
// The native configurations: one per tier and the recovery stage's.
enum class Native { low, medium, high, very_high, recovery };

// Per native configuration, for every form file of native-core/ (<routine>.<form>.cpp):
// whether its manifest names that form, as `<routine>_<form>`.
template <Native>
struct Forms;

namespace detail {
template <class E>
inline constexpr std::size_t columns = 0;
template <>
inline constexpr std::size_t columns<Tier> = 4;
template <>
inline constexpr std::size_t columns<Native> = 5;
}  // namespace detail

// The value in column c of a row given as its values, one per column in the enumeration's order.
template <auto c, class... V>
constexpr auto of(V... values) {
  static_assert(sizeof...(V) == detail::columns<decltype(c)>, "a value for every column");
  return std::array{values...}[static_cast<std::size_t>(std::to_underlying(c))];
}

}  // namespace quorvel::tiers

#include "manifests/forms.hpp"

namespace quorvel::tiers {

// clang-format off
template <Tier t, Native native>
struct Constants {
  // The front end of one tier and its native configuration (the manifest's NATIVE).
  //                                                            low    medium high   very-high
  static constexpr std::int32_t code = std::to_underlying(t);
  static constexpr std::string_view name                = of<t>("low", "medium", "high", "very-high");
  // The front end's recovery stage re-scans unread candidates with the recovery core.
  static constexpr bool has_recovery_stage              = of<t>(false, true,  true,  true);
  // Efforts of the multi-format reader for the linear and the two-dimensional groups (0: lines
  // at two angles, coarse spacing; 1: four angles; 2: eight angles; 3: eight angles and bent QR
  // symbols). The two-dimensional group takes `other_effort_with_qr` when QR Code is requested.
  static constexpr std::uint32_t linear_effort          = of<t>(0,     1,     2,     2);
  static constexpr std::uint32_t other_effort           = of<t>(1,     1,     1,     1);
  static constexpr std::uint32_t other_effort_with_qr   = of<t>(0,     1,     2,     3);
  // EAN-8 and UPC-E requested without add-ons are read by the native region scanner's retail
  // collector (on a packed four-channel copy of the image, and on the recovery stage's crops),
  // not by the multi-format reader. Without it they always go to the multi-format reader and the
  // native pass runs only for EAN-13 and UPC-A.
  static constexpr bool native_retail_pass              = of<t>(false, true,  false, false);
  // Confident linear reads of the multi-format reader become search windows of the native pass:
  // candidates inside one are not retried, and the recovery stage leaves them alone.
  static constexpr bool search_windows                  = of<t>(false, true,  true,  true);
  // Stripe proposals (the first ones, in the detector's order) the shear refinement refines;
  // each refined quad is scanned as one more candidate. The proposals after these count as
  // omitted, and their presence makes the localisation limited.
  static constexpr std::size_t refined_proposals        = of<t>(0,     1,     4,     1);
  // Most stripe candidates (after shear refinement) the native retail pass accepts.
  static constexpr std::size_t max_candidates           = of<t>(32,    32,    32,    63);
  // Probe orientations the recovery stage accepts per texture cell (0: no recovery stage).
  static constexpr std::size_t recovery_probes_per_cell = of<t>(0,     1,     2,     2);
  // Images whose longer side exceeds 640 pixels also get the secondary stripe detection
  // (native stripes::detect_secondary), whose proposals join the candidates: where the tier's
  // native configuration has that detection (the form localizers/stripes_secondary=bilinear).
  static constexpr bool secondary_stripe_pass = Forms<native>::stripes_secondary_bilinear;
};

template <Native c>
struct Switches {
  // Which forms the configuration's manifest names.
  using forms = Forms<c>;
  //                                                               low    medium high   very_high recovery
  static constexpr std::string_view name                   = of<c>("low", "medium", "high", "very_high", "recovery");

  // -- Localisation --
  // The stripe detector's two-component magnitudes: square root of the sum of squares
  // instead of hypot.
  static constexpr bool stripe_sqrt_magnitudes             = of<c>(false, false, false, true,     false);
  // The stripe detector samples the gradient of large unstretched images sparsely and searches
  // the band angle coarse to fine (the low-tier detector).
  static constexpr bool stripe_sparse_gradient             = of<c>(true,  false, false, false,    true);

  // -- Decoding and the region scanner --
  // Profiles of several lengths: the longest the battery's grid decoder takes (from 76 samples;
  // 0: only 512-sample lines, with the fixed-length decoder). Not 0 exactly where the manifest
  // names the grid decoder of several lengths (decoders/profile=length).
  static constexpr std::size_t variable_profile_max        = of<c>(0,     0,     384,   1536,     0);
  // The region scanner's option record carries a window mask (retries of single windows).
  static constexpr bool window_retries                     = of<c>(false, true,  true,  true,     false);
  // A retail (EAN-8/UPC-E) collector is part of the native region scanner.
  static constexpr bool retail_collector                   = of<c>(true,  true,  false, false,    true);
  // First lines of a region per axis: 3 (at 0.2, 0.5, 0.8) or 5 (also at 0.35 and 0.65).
  static constexpr std::size_t first_lines_per_axis        = of<c>(3,     3,     5,     5,        3);
  // The interior re-normalisation of a segment takes its contrast test and its normalisation
  // in single precision.
  static constexpr bool interior_single_precision          = of<c>(true,  false, true,  true,     true);
  // A collision of two different short reads blocks the union of their intervals and removes
  // every kept short read that overlaps it, also one kept before the read it collided with
  // (otherwise only that read and the later ones).
  static constexpr bool short_block_clears_union           = of<c>(true,  false, false, false,    true);
  // Read assembly: a track's last read is compared with the reads of the next line (each
  // comparison paid from the checks) even when a dropped read between them already closed it.
  static constexpr bool assembly_close_compares_every_read = of<c>(true,  false, true,  true,     true);
  // Read assembly: the single-read fallback picks the lowest error by the IEEE total order
  // (-0 below +0) instead of the first of numerically equal errors.
  static constexpr bool assembly_fallback_total_order      = of<c>(true,  false, true,  true,     true);

  // -- Image reconciliation --
  // Detections of one place with different EAN-13 texts are arbitrated before grouping: the
  // weaker one goes when a re-decode across the stronger gives the stronger's text, or when the
  // stronger text's rendered pattern fits the image clearly better.
  static constexpr bool reconcile_arbitration              = of<c>(false, false, false, true,     false);
  // The identity tests of one reconciliation keep their row samples for the rest of the call,
  // and the frame reports the hits ("source_cache_hits").
  static constexpr bool identity_cache                     = of<c>(false, false, false, true,     false);
  // A gap probe that finds no pair check left fails its member test and marks the frame
  // truncated; grouping then stops at the next comparison. Without it the probe stops the
  // grouping at once.
  static constexpr bool reconcile_probe_fails_when_spent   = of<c>(true,  false, false, false,    true);

  // -- What the forms bring: whether the manifest names the form --
  // The row scanner tests the digits of a window's element widths through run_ean::decode
  // (decoders/run_ean_decode=check_digit) instead of its own check digit test.
  static constexpr bool row_scan_checked_decode = forms::run_ean_decode_check_digit;
  // The visual veto also keeps strong invalid evidence that no valid read outweighs as consensus
  // observations (flagged `consensus`), for the read assembly that keeps them as blockers
  // (region/assembly_inner=consensus); coverage verification passes over them and the work
  // record counts them (invalid_consensus_*).
  static constexpr bool consensus_evidence = forms::assembly_inner_consensus;
  // The work record also keeps the discovery counters (max_run_count, structural_retry_skipped)
  // and the discovery_done mark the decoding battery reads: for the line policies that gate on
  // what discovery read (region/experiment_scan_policy=discovery_gated or =phase_rescue).
  static constexpr bool discovery_counters =
      forms::experiment_scan_policy_discovery_gated || forms::experiment_scan_policy_phase_rescue;
  // The work record counts the coverage-cut discovery lines asked for and the phase-rescue
  // lines (discovery_requests, phase_rescue_paths): for the rescue policy
  // (region/experiment_scan_policy=phase_rescue).
  static constexpr bool rescue_counters = forms::experiment_scan_policy_phase_rescue;
  // The work record keeps the line allowance the scan policy selects per candidate
  // (selected_retry_limit); the policies that allow every candidate the path limit
  // (region/experiment_scan_policy=path_limited or =phase_rescue) keep none.
  static constexpr bool selected_retry_limits =
      !forms::experiment_scan_policy_path_limited && !forms::experiment_scan_policy_phase_rescue;

  static_assert((variable_profile_max != 0) == forms::profile_length,
                "profiles of several lengths are the form decoders/profile=length");
};
// clang-format on

}  // namespace quorvel::tiers
