#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <type_traits>

#include <nlohmann/json.hpp>

#include QUORVEL_TIER_HEADER
#include "scanner/native.hpp"
#include "scanner/recovery/core.hpp"

namespace quorvel {

// The image of one scan: the caller's bytes, with the length the geometry really spans.
struct ImageRef {
  const std::uint8_t* data = nullptr;
  std::size_t length = 0;
  std::size_t width = 0;
  std::size_t height = 0;
  std::uint32_t channels = 0;
  std::size_t stride = 0;
};

// Bits of the flags word of one scan.
namespace scan_flags {
inline constexpr std::uint32_t unbounded = 1u << 0;
inline constexpr std::uint32_t multiple = 1u << 8;
inline constexpr std::uint32_t detailed = 1u << 16;
}  // namespace scan_flags

// EAN/UPC add-on mode of one scan: 0 none, 1 look for add-ons, 2 require them.
using AddonMode = std::uint8_t;

using Error = native::sampling::Error;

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

  native::region_scan::RegionScanner& region_scanner() { return native_; }

 private:
  native::region_scan::RegionScanner native_;
  [[no_unique_address]] std::conditional_t<tier::has_recovery_stage, detail::RecoveryHandle,
                                           detail::NoRecovery> recovery_;
};

}  // namespace quorvel
