#pragma once
#include "native-core/native.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "native-core/region/experiment.hpp"
#include "native-core/region/frame.hpp"
#include "native-core/image/sampling.hpp"

namespace QUORVEL_NATIVE_NS::region_scan {

namespace detail {
struct WindowMask {
  // Bit i (candidate index mod 64): candidate i keeps its retry plan even when none of its
  // first lines was accepted.
  std::uint64_t window_mask = 0;
};
struct NoWindowMask {};
}  // namespace detail

// Options of one region scan, read and never written by the scan. Configurations without
// window retries have no mask.
//
// Other names for the same fields: window_mask = candidate mask = uncovered mask;
// retry_limit = retry line limit; check_budget = pair check budget; plan_limit = barcode
// limit; switches = local_signal_pass, reconcile_flag, interior_retry, bias_pass,
// single_read_detections (indices in `Switch`).
struct ScanOptions
    : std::conditional_t<config::window_retries, detail::WindowMask, detail::NoWindowMask> {
  std::uint64_t path_limit = 0;     // per-candidate line limit, at most 4096
  std::uint64_t retry_limit = 0;    // discovery and retry lines of the scan, at most 65,536
  std::uint64_t check_budget = 0;   // pairwise connection checks, at most 2,000,000
  std::uint64_t sample_budget = 0;  // connection samples, at most 16,000,000
  std::uint64_t plan_limit = 1;     // image-level barcodes kept, 1 to 4096
  bool unbounded = false;           // lifts retry_limit, check_budget and sample_budget
  std::array<bool, 5> switches{};

  enum Switch : std::size_t {
    local_signal_pass,       // decoder battery of retried lines: local-signal pass
    reconcile_flag,          // reconciliation may join same digits by image identity
    interior_retry,          // retried lines are decoded again over their interior
    bias_pass,               // decoder battery of retried lines: ink-spread pass
    single_read_detections,  // final assembly may keep a support-1 detection
  };

  static constexpr std::uint64_t max_path_limit = 4096;
  static constexpr std::uint64_t max_retry_limit = 65'536;
  static constexpr std::uint64_t max_check_budget = 2'000'000;
  static constexpr std::uint64_t max_sample_budget = 16'000'000;
  static constexpr std::uint64_t max_plan_limit = 4096;
};

// Parameters when a limit of the options is out of its bound (a plan limit of 0 included);
// `unbounded` does not excuse an out-of-bound value.
std::expected<void, sampling::Error> check(const ScanOptions& options);

// A candidate whose error flag is set, and whether its quad was a valid region (else the
// error came from the quad itself).
struct FailedCandidate {
  std::uint64_t index = 0;
  bool geometry_valid = false;
};

struct ScanResult {
  frame::Frame frame;                   // owns the candidates, one per scanned quad
  std::vector<FailedCandidate> failed;  // in candidate order
};

inline constexpr std::size_t max_regions = 64;

// The region scanner is the experiment seen through its entry operations: its lists,
// scratch and retail collector persist from scan to scan.
class RegionScanner : public experiment::Experiment {
 public:
  // Accepts the odd modes 1 to 15; resets the retail collector.
  std::expected<void, sampling::Error> retail_configure(std::uint32_t mode);

  // Scans every quad as a region and reconciles the reads into one frame.
  std::expected<ScanResult, sampling::Error> scan(const sampling::ImageView& image,
                                                  std::span<const Quad> regions,
                                                  const ScanOptions& options);

  // The retail collector's JSON when retail reads were asked for, else nothing.
  std::optional<std::string> retail_finish(const sampling::ImageView& image,
                                           const ScanResult& result);

  // The retail mode word of the last successful retail_configure, if any.
  std::optional<std::uint32_t> retail_mode() const {
    return collector.mode != 0 ? std::optional<std::uint32_t>(collector.mode) : std::nullopt;
  }
  // The collector's three level flags (short runs, peak passes, extended peaks).
  std::array<bool, 3> retail_levels() const {
    return {collector.short_runs, collector.peak_passes, collector.extended_peaks};
  }
};

}  // namespace QUORVEL_NATIVE_NS::region_scan
