#pragma once
// The high-level encodation of a corrected PDF417 codeword block: text, byte and numeric
// compaction, the byte shift, reader initialisation, single-codeword ECI and the segment of
// a Macro PDF417 control block.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "multiformat/records.hpp"

namespace barcode_multiformat::pdf417 {

struct Message {
  std::vector<std::uint8_t> bytes;
  std::string text;
  bool reader_initialization = false;
  // The symbol's place in a Macro PDF417 file, when its control block tells it.
  std::optional<StructuredAppend> structured_append;
};

enum class Submode : std::uint8_t { Alpha, Lower, Mixed, Punct };

struct TextState {
  Submode submode = Submode::Alpha;
  bool shifted = false;
  Submode shift = Submode::Alpha;
};

// One text value 0 … 29: appends at most one byte and updates the submode and shift.
bool text_value(std::size_t value, TextState& state, std::vector<std::uint8_t>& bytes);

// The message of a corrected block (codeword 0 is the length descriptor); nothing when
// the data cannot be decoded, use unsupported functions or decode to no byte at all. The
// data ends at a Macro PDF417 control block (codeword 928).
std::optional<Message> parse_payload(std::span<const std::size_t> codewords);

}  // namespace barcode_multiformat::pdf417
