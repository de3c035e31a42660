#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "native-core/frame.hpp"
#include "native-core/sampling.hpp"

namespace QUORVEL_NATIVE_NS::region_scan {

namespace detail {
struct WindowMask {
  std::uint64_t window_mask = 0;  // bit i: window i may be retried
};
struct NoWindowMask {};
}  // namespace detail

// Options of one region scan. Configurations without window retries have no mask.
struct ScanOptions
    : std::conditional_t<config::window_retries, detail::WindowMask, detail::NoWindowMask> {
  std::uint64_t path_limit = 0;     // at most 4096
  std::uint64_t retry_limit = 0;    // at most 65,536
  std::uint64_t check_budget = 0;   // at most 2,000,000
  std::uint64_t sample_budget = 0;  // at most 16,000,000
  std::uint64_t plan_limit = 1;     // 1 to 4096
  bool unbounded = false;           // lifts the global budgets
  std::array<bool, 5> switches{};

  static constexpr std::uint64_t max_path_limit = 4096;
  static constexpr std::uint64_t max_retry_limit = 65'536;
  static constexpr std::uint64_t max_check_budget = 2'000'000;
  static constexpr std::uint64_t max_sample_budget = 16'000'000;
  static constexpr std::uint64_t max_plan_limit = 4096;
};

// What one scanned quad produced.
struct Candidate {
  Quad quad;
};

struct ScanResult {
  std::vector<Candidate> candidates;  // one per scanned quad, in order
  frame::Frame frame;
};

inline constexpr std::size_t max_regions = 64;

class RegionScanner {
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

  std::optional<std::uint32_t> retail_mode() const { return retail_mode_; }

 private:
  std::optional<std::uint32_t> retail_mode_;
  std::array<bool, 3> retail_levels_{};
};

}  // namespace QUORVEL_NATIVE_NS::region_scan
