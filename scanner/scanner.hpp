#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <type_traits>

#include <nlohmann/json.hpp>

#include QUORVEL_TIER_HEADER
#include "common/geom.hpp"
#include "scanner/image.hpp"
#include "scanner/native.hpp"
#include "scanner/recovery/core.hpp"
#include "scanner/result.hpp"
#include "scanner/seams.hpp"

namespace quorvel {

namespace detail {
struct NoRecovery {};
}  // namespace detail

// One scanner per handle: the native region scanner's state and, in tiers with a
// recovery stage, the recovery core's region scanner.
class Scanner {
 public:
  Scanner();

  // One whole scan: returns the report tree.
  std::expected<nlohmann::json, Error> scan_formats_json_with_addons(const ImageRef& image,
                                                                     std::uint32_t flags,
                                                                     std::uint32_t formats,
                                                                     AddonMode addon_mode);

  // The native retail pass: stripe candidates, the region scan over them and the full
  // frame, and, where the tier has them, the retail collector and the recovery stage.
  // `retail` (EAN-8/UPC-E by the collector) is set only in a tier with the native retail
  // pass; `windows` steer the window mask and the recovery stage where those exist.
  std::expected<Result, Error> scan_with_coverage(const ImageRef& image, std::uint32_t flags,
                                                  std::span<const geom::Quad> windows,
                                                  bool merge_primary, bool retail);

  native::region_scan::RegionScanner& region_scanner() { return native_; }

#if defined(QUORVEL_TEST_HOOKS)
  // Test build only: scripted recognisers in place of the real ones.
  void set_seams(Seams seams) { seams_ = std::move(seams); }
#endif

 private:
  using Recovery = std::conditional_t<tier::has_recovery_stage, detail::RecoveryHandle,
                                      detail::NoRecovery>;

  native::region_scan::RegionScanner native_;
  [[no_unique_address]] Recovery recovery_;
  [[no_unique_address]] Seams seams_;
};

// Keeps only the barcode with the largest support (the earliest of equal ones).
void select_one(native::frame::Frame& frame);

}  // namespace quorvel
