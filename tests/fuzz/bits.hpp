#pragma once
// A most-significant-first bit writer for building seeds of the bit-stream decoders.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel_fuzz {

struct BitWriter {
  std::vector<std::uint8_t> bits;  // one bit per entry
  BitWriter& put(std::uint32_t value, std::size_t count) {
    for (std::size_t i = count; i-- > 0;) bits.push_back(static_cast<std::uint8_t>((value >> i) & 1u));
    return *this;
  }
  // Packed into bytes, the last one padded with zeros.
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out((bits.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i)
      if (bits[i]) out[i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
    return out;
  }
  // Packed into 12-bit values (little-endian u16 each), the last one padded with zeros.
  std::vector<std::uint8_t> values12() const {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < bits.size(); i += 12) {
      std::uint16_t v = 0;
      for (std::size_t j = 0; j < 12; ++j) v = static_cast<std::uint16_t>((v << 1) | (i + j < bits.size() ? bits[i + j] : 0));
      out.push_back(static_cast<std::uint8_t>(v & 0xFF));
      out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return out;
  }
};

}  // namespace quorvel_fuzz
