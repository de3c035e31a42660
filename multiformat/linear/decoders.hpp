#pragma once
// The symbology decoders the run decoder tries at one start. Each returns a complete
// read, an incomplete one (only when `sweep` is set) or nothing; `s` is always a bar.
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "multiformat/linear/decode.hpp"

namespace barcode_multiformat::linear {

// EAN-13, UPC-A, EAN-8, UPC-E with add-ons; s >= 1.
std::optional<Read> ean_upc(std::span<const float> runs, std::size_t s, FormatMask formats, bool sweep);

// Code 128 (s >= 1). Sets `cap` when no stop came within 255 codes after the start.
std::optional<Read> code128(std::span<const float> runs, std::size_t s, bool sweep, bool& cap);

struct C128Match {
  std::size_t code = 0;
  float error = 0.0f;
};
// The best of the table entries first .. first + count - 1 for six widths.
std::optional<C128Match> c128_match(std::span<const float> widths, std::size_t first, std::size_t count);

struct C128Text {
  std::string text;  // UTF-8
  bool gs1 = false;
};
// The start code and the data codes (check code excluded) as text.
std::optional<C128Text> c128_text(std::span<const std::size_t> codes);

// Code 39 (any s; at s = 0 no quiet zone is needed before it). Sets `cap` at 128 characters.
std::optional<Read> code39(std::span<const float> runs, std::size_t s, bool& cap);
// One Code 39 attempt with the bar gain g in pixels (bars narrowed, spaces widened by g).
std::optional<Read> code39_with_gain(std::span<const float> runs, std::size_t s, bool& cap, float g);

// Code 93 (s >= 1). Sets `cap` at 256 characters without a stop.
std::optional<Read> code93(std::span<const float> runs, std::size_t s, bool sweep, bool& cap);

// ITF (s >= 1). Sets `cap` beyond 78 digits.
std::optional<Read> itf(std::span<const float> runs, std::size_t s, bool& cap);

struct CodabarChar {
  std::size_t value = 0;  // 0-19: "0123456789-$:/.+ABCD"
  float error = 0.0f;
};
// One Codabar character from seven widths, with two or three wide elements.
std::optional<CodabarChar> codabar_one(std::span<const float> widths);

// Codabar (s >= 1). Sets `cap` at 128 data characters.
std::optional<Read> codabar(std::span<const float> runs, std::size_t s, bool& cap);

}  // namespace barcode_multiformat::linear
