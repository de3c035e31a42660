#pragma once
// The entry of the QR reader: one pass per binarisation of the cache (finder search,
// single-finder recovery, finder triples through staged transforms and grid offsets,
// decoding with a mirror retry), then the two-finder recovery over every pass.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "multiformat/binarization.hpp"
#include "multiformat/qr_detect/finder.hpp"
#include "multiformat/records.hpp"
#include "multiformat/regions.hpp"

namespace barcode_multiformat::qr_detect {

struct QrDetections {
  std::vector<Detection> detections;  // in the order found
  bool unfinished = false;            // a budget stopped work
};

// (transform, grid offset) trials per call, over all passes.
inline constexpr int max_trials = 1'200;
// Calls of the bent-symbol recovery per call.
inline constexpr int max_curved_calls = 24;

// dark_class 1 adds the passes over the dark-class images 4 and 5 (when the image has
// that contrast); extended enables the bent-symbol recovery. Adds "QRCode" regions for
// QR-like grids that do not decode and may set the regions' limited flag. Never fails.
QrDetections detect_with_recovery(std::size_t width, std::size_t height, regions::Regions& regions,
                                  binarization::Images& images, std::uint32_t dark_class, bool extended);

namespace detail {
// What one call spent of its budgets.
struct Counters {
  int trials = 0;
  int curved_calls = 0;
  bool curved_limited = false;  // a bent-symbol call was due after the last allowed one
};

// detect_with_recovery with another trial budget, reporting its counters (when not null).
// Lets tests observe the budgets' edges.
QrDetections detect_with_trial_budget(std::size_t width, std::size_t height, regions::Regions& regions,
                                      binarization::Images& images, std::uint32_t dark_class, bool extended,
                                      int trial_budget, Counters* counters);
}  // namespace detail

// Removes (keeping order) every finder lying within twice the smaller module of a used
// finder's centre.
void keep_unused_finders(std::vector<Finder>& finders, std::span<const Finder> used);

// The grid with rows and columns exchanged: the mirror-image retry.
std::vector<std::uint8_t> transposed(std::span<const std::uint8_t> grid, std::size_t n);

}  // namespace barcode_multiformat::qr_detect
