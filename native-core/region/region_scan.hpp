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
#include "native-core/region/records.hpp"
#include "native-core/region/frame.hpp"
#include "native-core/region/retail_pipeline.hpp"
#include "native-core/image/sampling.hpp"

namespace QUORVEL_NATIVE_NS::region_scan {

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

// The region scanner is the experiment seen through its entry operations, with the retail
// collector where the configuration has one, which it hands to the experiment's line calls:
// its lists, scratch and collector persist from scan to scan. Without a collector the retail
// operations accept the same modes and keep none.
class RegionScanner : public experiment::Experiment {
 public:
  [[no_unique_address]] retail_pipeline::ScanCollector collector;

  // Accepts the odd modes 1 to 15; resets the retail collector.
  std::expected<void, sampling::Error> retail_configure(std::uint32_t mode);

  // Scans every quad as a region and reconciles the reads into one frame.
  std::expected<ScanResult, sampling::Error> scan(const sampling::ImageView& image,
                                                  std::span<const Quad> regions,
                                                  const ScanOptions& options);

  // The retail collector's JSON when retail reads were asked for, else nothing (always
  // nothing without a collector).
  std::optional<std::string> retail_finish(const sampling::ImageView& image,
                                           const ScanResult& result);

  // The retail mode word of the last successful retail_configure, if any (none without a
  // collector).
  std::optional<std::uint32_t> retail_mode() const {
    std::optional<std::uint32_t> mode;
    retail_pipeline::with_collector(collector, [&](const auto& c) {
      if (c.mode != 0) mode = c.mode;
    });
    return mode;
  }
  // The collector's three level flags (short runs, peak passes, extended peaks); all off
  // without a collector.
  std::array<bool, 3> retail_levels() const {
    std::array<bool, 3> levels{};
    retail_pipeline::with_collector(collector, [&](const auto& c) {
      levels = {c.short_runs, c.peak_passes, c.extended_peaks};
    });
    return levels;
  }
};
static_assert(config::retail_collector ||
                  sizeof(RegionScanner) == sizeof(experiment::Experiment),
              "a scanner without a collector holds nothing for it");

}  // namespace QUORVEL_NATIVE_NS::region_scan
