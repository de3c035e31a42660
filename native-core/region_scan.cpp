#include "native-core/region_scan.hpp"

#include "native-core/scan.hpp"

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
  retail_mode_ = mode;
  retail_levels_.fill(mode > 3);
  return {};
}

std::expected<ScanResult, sampling::Error> RegionScanner::scan(const sampling::ImageView&,
                                                               std::span<const Quad> regions,
                                                               const ScanOptions& options) {
  if (regions.size() > max_regions) return std::unexpected(sampling::Error::Parameters);
  if (auto checked = check(options); !checked) return std::unexpected(checked.error());
  ScanResult result;
  result.frame.candidates.reserve(regions.size());
  for (std::size_t i = 0; i < regions.size(); ++i) {
    experiment::Candidate c;
    c.index = i;
    c.quad = regions[i];
    c.error = !scan::transform(c.quad).has_value();
    if (c.error) {
      result.failed.push_back({c.index, false});
      result.frame.unfinished = true;
    }
    result.frame.candidates.push_back(std::move(c));
  }
  return result;
}

std::optional<std::string> RegionScanner::retail_finish(const sampling::ImageView&,
                                                        const ScanResult&) {
  if (!retail_mode_ || (*retail_mode_ & 0xCu) == 0) return std::nullopt;
  return std::string(R"({"barcodes":[],"unfinished":false})");
}

}  // namespace QUORVEL_NATIVE_NS::region_scan
