#include "native-core/region/region_scan.hpp"

#include "native-core/region/frame.hpp"
#include "native-core/image/scan.hpp"

namespace QUORVEL_NATIVE_NS::region_scan {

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
  if ((mode & ~0xEu) != 1u) return std::unexpected(sampling::Error::Parameters);
  collector.mode = mode;
  const bool levels = mode >= 4;
  collector.short_runs = levels;
  collector.peak_passes = levels;
  collector.extended_peaks = levels;
  collector.reset();
  return {};
}

std::expected<ScanResult, sampling::Error> RegionScanner::scan(const sampling::ImageView& image,
                                                               std::span<const Quad> regions,
                                                               const ScanOptions& options) {
  auto candidates = scan_policy(image, regions, options);
  // The kept line results are this image's lines (up to 16 lines of samples and reads): a
  // later image seldom repeats one, so they are not held between scans.
  forget_lines();
  if (!candidates) return std::unexpected(candidates.error());
  ScanResult result{frame::reconcile_image(image, std::move(*candidates), options), {}};
  for (const experiment::Candidate& c : result.frame.candidates)
    if (c.error) result.failed.push_back({c.index, scan::transform(c.quad).has_value()});
  return result;
}

std::optional<std::string> RegionScanner::retail_finish(const sampling::ImageView& image,
                                                        const ScanResult& result) {
  if (!collector.wants_short()) return std::nullopt;
  // Short reads are kept off the barcodes the scan read with support 3 or more.
  for (const frame::Barcode& b : result.frame.barcodes)
    if (b.support > 2) collector.known_barcodes.push_back(b.polygon);
  return collector.finish(image);
}

}  // namespace QUORVEL_NATIVE_NS::region_scan
