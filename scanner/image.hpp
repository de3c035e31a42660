#pragma once
// The plain records of one scan that every front-end file shares, including the recovery
// stage, which is compiled against another native configuration: nothing here may depend
// on a native namespace.
#include <cstddef>
#include <cstdint>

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

}  // namespace quorvel
