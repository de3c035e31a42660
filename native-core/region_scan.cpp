/*
 * Turns a set of quads into one scan result after refusing too many regions or options outside
 * their caps. With first lines configured, the experiment code makes the candidates; otherwise
 * each quad becomes a bare candidate whose error flag says whether it has a transform. Any
 * candidate in error is then listed as failed and makes the frame unfinished. The retail mode is
 * state kept between calls: configure it before a scan, since both the collector and the final
 * retail JSON depend on it.
 */
#include "native-core/region_scan.hpp"

#include <limits>

#include "native-core/scan.hpp"

namespace QUORVEL_NATIVE_NS::region_scan {

// Zero is refused for the plan limit alone, and an unbounded scan must still keep every field
// within its cap.
std::expected<void, sampling::Error> check(const ScanOptions& options) {
  if (options.path_limit > ScanOptions::max_path_limit ||
      options.retry_limit > ScanOptions::max_retry_limit ||
      options.check_budget > ScanOptions::max_check_budget ||
      options.sample_budget > ScanOptions::max_sample_budget || options.plan_limit == 0 ||
      options.plan_limit > ScanOptions::max_plan_limit)
    return std::unexpected(sampling::Error::Parameters);
  return {};
}

std::expected<void, sampling::Error> RegionScanner::retail_configure(std::uint32_t mode) {
  // Clearing bits 1 to 3 must leave exactly bit 0: 5 leaves 1 and passes, while 4 leaves 0 and 17
  // leaves 17, so both are refused.
  if ((mode & ~0xEu) != 1u) return std::unexpected(sampling::Error::Parameters);
  retail_mode_ = mode;
  retail_levels_.fill(mode > 3);
  retail_pipeline::Collector& collector = experiment_.collector;
  collector.mode = mode;
  collector.short_runs = collector.peak_passes = collector.extended_peaks = mode > 3;
  collector.reset();
  return {};
}

std::expected<ScanResult, sampling::Error> RegionScanner::scan(const sampling::ImageView& image,
                                                               std::span<const Quad> regions,
                                                               const ScanOptions& options) {
  if (regions.size() > max_regions) return std::unexpected(sampling::Error::Parameters);
  if (auto checked = check(options); !checked) return std::unexpected(checked.error());
  ScanResult result;
  if constexpr (config::region_first_lines) {
    // Each region's first lines; the budgets are the scan's, lifted when unbounded.
    constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();
    experiment::ConnectionBudget budget{options.unbounded ? unlimited : options.check_budget,
                                        options.unbounded ? unlimited : options.sample_budget};
    result.frame.candidates =
        experiment::region_candidates(experiment_, image, regions, experiment::multi_fixed3, budget);
  } else {
    result.frame.candidates.reserve(regions.size());
    for (std::size_t i = 0; i < regions.size(); ++i) {
      experiment::Candidate c;
      c.index = i;
      c.quad = regions[i];
      c.error = !scan::transform(c.quad).has_value();
      result.frame.candidates.push_back(std::move(c));
    }
  }
  for (const experiment::Candidate& c : result.frame.candidates) {
    if (!c.error) continue;
    // The second value tells the failures apart: true means the quad does have a transform, so the
    // error arose elsewhere.
    result.failed.push_back({c.index, scan::transform(c.quad).has_value()});
    result.frame.unfinished = true;
  }
  return result;
}

std::optional<std::string> RegionScanner::retail_finish(const sampling::ImageView&,
                                                        const ScanResult&) {
  // Modes 1 and 3 have neither bit 2 nor bit 3, so they yield nothing, like a scanner never
  // configured.
  if (!retail_mode_ || (*retail_mode_ & 0xCu) == 0) return std::nullopt;
  return std::string(R"({"barcodes":[],"unfinished":false})");
}

}  // namespace QUORVEL_NATIVE_NS::region_scan
