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
  retail_pipeline::with_collector(collector, [&](auto& c) { c.configure(mode); });
  return {};
}

std::expected<ScanResult, sampling::Error> RegionScanner::scan(const sampling::ImageView& image,
                                                               std::span<const Quad> regions,
                                                               const ScanOptions& options) {
  auto candidates = scan_policy(collector, image, regions, options);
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
  std::optional<std::string> json;
  retail_pipeline::with_collector(collector, [&](auto& c) {
    if (!c.wants_short()) return;
    // Short reads are kept off the barcodes the scan read with support 3 or more.
    for (const frame::Barcode& b : result.frame.barcodes)
      if (b.support > 2) c.known_barcodes.push_back(b.polygon);
    json = c.finish(image, [&](const Quad& quad, std::uint64_t axis, double position) {
      return diagnostic_profile(image, quad, axis, true, position);
    });
  });
  // The anchor lines went through the battery's kept line bounds; like the scan's own lines
  // they are this image's.
  forget_lines();
  return json;
}

}  // namespace QUORVEL_NATIVE_NS::region_scan
