#pragma once
// Byte-to-text conversion of decoded 2D data segments: the character set an ECI number
// names, or without one a fixed guess order (UTF-8, byte-order mark, Shift_JIS, Latin-1).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace barcode_multiformat::encoding {

// UTF-8 text of the bytes; absent when the bytes are not valid in the character set the
// ECI names or the ECI is not supported. Without an ECI the result is never absent.
std::optional<std::string> decode(std::span<const std::uint8_t> bytes, bool eci_given, std::size_t eci);

inline std::optional<std::string> decode(std::span<const std::uint8_t> bytes, std::optional<std::size_t> eci) {
  return decode(bytes, eci.has_value(), eci.value_or(0));
}

// IBM code page 437; never fails.
std::string decode_cp437(std::span<const std::uint8_t> bytes);

// UTF-32 without byte-order-mark handling; absent for a length that is not a multiple of
// 4, a surrogate or a value above U+10FFFF.
std::optional<std::string> decode_utf32(std::span<const std::uint8_t> bytes, bool big_endian);

}  // namespace barcode_multiformat::encoding
