#pragma once
// The decoded payload of a 2D symbol and the QR segment parser that produces it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "multiformat/records.hpp"

namespace barcode_multiformat::qr {

struct Payload {
  std::vector<std::uint8_t> bytes;  // all data segments, after the GS1 rewrite
  std::string text;                 // UTF-8
  std::optional<StructuredAppend> structured_append;
  std::size_t corrected = 0;  // codewords changed by error correction
  bool reader_initialization = false;
  bool gs1 = false;  // an FNC1 mode indicator was read
};

// Parses the corrected data codewords of a QR symbol of the given version (1..40).
// Absent when the stream is malformed, a segment's text cannot be converted, or no data
// byte results.
std::optional<Payload> parse(std::span<const std::uint8_t> codewords, std::size_t version);

}  // namespace barcode_multiformat::qr
