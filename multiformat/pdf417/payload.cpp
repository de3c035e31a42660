#include "multiformat/pdf417/payload.hpp"

#include <array>
#include <string>
#include <string_view>

#include "multiformat/encoding/decode.hpp"

namespace barcode_multiformat::pdf417 {

namespace {

// The Mixed and Punctuation submode characters; 13 is carriage return, 10 line feed, 9 tab.
constexpr std::array<std::uint8_t, 25> mixed{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '&', '\r', '\t',
                                              ',', ':', '#', '-', '.', '$', '/', '+', '%', '*', '=', '^'};
constexpr std::array<std::uint8_t, 29> punct{';', '<', '>', '@', '[', '\\', ']', '_', '`', '~', '!', '\r', '\t', ',', ':',
                                              '\n', '-', '.', '$', '/', '"', '|', '*', '(', ')', '?', '{', '}', '\''};

constexpr std::size_t text_latch = 900;
constexpr std::size_t byte_latch = 901;
constexpr std::size_t numeric_latch = 902;
constexpr std::size_t byte_shift = 913;
constexpr std::size_t reader_init = 921;
constexpr std::size_t macro_terminator = 922;
constexpr std::size_t macro_optional_field = 923;
constexpr std::size_t byte_latch_six = 924;
constexpr std::size_t eci_single = 927;
constexpr std::size_t macro_control = 928;
// The optional field of a Macro PDF417 control block that holds the number of segments.
constexpr std::size_t macro_segment_count_field = 1;

enum class Mode : std::uint8_t { Text, Byte, ByteSix, Numeric };

// Appends the decimal digits after the leading 1 of a base-900 number (first codeword
// most significant; at most 15 codewords, so up to 45 decimal digits: held in base 10^9
// limbs, least significant first). False when the number does not start with the digit 1.
bool append_numeric_group(std::span<const std::size_t> group, std::vector<std::uint8_t>& bytes) {
  constexpr std::uint64_t limb = 1'000'000'000;
  std::array<std::uint64_t, 6> value{};
  std::size_t used = 1;
  for (const std::size_t c : group) {
    std::uint64_t carry = c;
    for (std::size_t i = 0; i < used; ++i) {
      const std::uint64_t v = value[i] * 900 + carry;
      value[i] = v % limb;
      carry = v / limb;
    }
    if (carry != 0) value[used++] = carry;
  }
  std::string digits = std::to_string(value[used - 1]);
  for (std::size_t i = used - 1; i-- > 0;) {
    const std::string part = std::to_string(value[i]);
    digits.append(9 - part.size(), '0');
    digits += part;
  }
  if (digits.empty() || digits[0] != '1') return false;
  for (std::size_t i = 1; i < digits.size(); ++i) bytes.push_back(static_cast<std::uint8_t>(digits[i]));
  return true;
}

// A number of a Macro PDF417 control block: its codewords in numeric compaction, read as
// the digits after the leading 1 (a segment index or count is "1" and five digits).
std::optional<std::size_t> macro_number(std::span<const std::size_t> group) {
  if (group.empty() || group.size() > 15) return std::nullopt;
  std::vector<std::uint8_t> digits;
  if (!append_numeric_group(group, digits) || digits.empty() || digits.size() > 9) return std::nullopt;
  std::size_t value = 0;
  for (const std::uint8_t d : digits) value = value * 10 + (d - '0');
  return value;
}

// The end of the run of data codewords (below 900) that starts at `from`.
std::size_t run_end(std::span<const std::size_t> block, std::size_t from) {
  while (from < block.size() && block[from] < 900) ++from;
  return from;
}

// The segment of a Macro PDF417 control block (the codewords after 928, up to the end of
// the data): the segment index (two codewords), the file ID (codewords until a function
// codeword, each written as three digits), then optional fields (923 and a designator)
// and the last-segment terminator 922. Reported, as the other 2D readers report structured
// append, with a 1-based index, when the number of segments is known: from the segment
// count field, or from the terminator on the last segment. Nothing otherwise, and for a
// block that does not parse; the symbol's data stands without it.
std::optional<StructuredAppend> macro_segment(std::span<const std::size_t> block) {
  if (block.size() < 2 || block[0] >= 900 || block[1] >= 900) return std::nullopt;
  const auto segment = macro_number(block.first(2));
  if (!segment) return std::nullopt;
  StructuredAppend sa;
  sa.index = *segment + 1;
  std::size_t i = run_end(block, 2);
  std::string id;
  for (std::size_t k = 2; k < i; ++k) {
    const std::string part = std::to_string(block[k]);
    id.append(3 - part.size(), '0');
    id += part;
  }
  if (!id.empty()) sa.id = std::move(id);
  bool last = false;
  while (i < block.size()) {
    if (block[i] == macro_terminator) {
      last = true;
      ++i;
    } else if (block[i] == macro_optional_field && i + 1 < block.size() && block[i + 1] < 900) {
      const std::size_t field = block[i + 1];
      const std::size_t end = run_end(block, i + 2);
      if (field == macro_segment_count_field) {
        const auto count = macro_number(block.subspan(i + 2, end - (i + 2)));
        if (!count) return std::nullopt;
        sa.count = *count;
      }
      i = end;
    } else {
      return std::nullopt;
    }
  }
  if (sa.count == 0 && last) sa.count = sa.index;
  if (sa.count == 0 || sa.index > sa.count) return std::nullopt;
  return sa;
}

bool convert(const std::vector<std::uint8_t>& bytes, std::size_t mark, std::size_t eci, std::string& text) {
  const auto part = encoding::decode(std::span<const std::uint8_t>(bytes).subspan(mark), true, eci);
  if (!part) return false;
  text += *part;
  return true;
}

}  // namespace

bool text_value(std::size_t value, TextState& state, std::vector<std::uint8_t>& bytes) {
  const Submode mode = state.shifted ? state.shift : state.submode;
  state.shifted = false;
  const auto shift_to = [&](Submode to) {
    state.shifted = true;
    state.shift = to;
  };
  switch (mode) {
    case Submode::Alpha:
    case Submode::Lower:
      if (value < 26) {
        bytes.push_back(static_cast<std::uint8_t>((mode == Submode::Alpha ? 'A' : 'a') + value));
      } else if (value == 26) {
        bytes.push_back(' ');
      } else if (value == 27) {
        if (mode == Submode::Alpha)
          state.submode = Submode::Lower;
        else
          shift_to(Submode::Alpha);
      } else if (value == 28) {
        state.submode = Submode::Mixed;
      } else {
        shift_to(Submode::Punct);
      }
      return true;
    case Submode::Mixed:
      if (value < 25)
        bytes.push_back(mixed[value]);
      else if (value == 25)
        state.submode = Submode::Punct;
      else if (value == 26)
        bytes.push_back(' ');
      else if (value == 27)
        state.submode = Submode::Lower;
      else if (value == 28)
        state.submode = Submode::Alpha;
      else
        shift_to(Submode::Punct);
      return true;
    case Submode::Punct:
      if (value < 29)
        bytes.push_back(punct[value]);
      else
        state.submode = Submode::Alpha;
      return true;
  }
  return false;
}

std::optional<Message> parse_payload(std::span<const std::size_t> codewords) {
  if (codewords.empty()) return std::nullopt;
  const std::size_t length = codewords[0];
  if (length < 2 || length > codewords.size()) return std::nullopt;
  Message message;
  auto& bytes = message.bytes;
  Mode mode = Mode::Text;
  TextState text;
  std::size_t eci = 3;
  std::size_t mark = 0;
  std::size_t p = 1;
  while (p < length) {
    const std::size_t c = codewords[p];
    if (mode == Mode::Text || c >= 900) {
      const std::size_t at = p++;
      if (c < 900) {
        text_value(c / 30, text, bytes);
        text_value(c % 30, text, bytes);
        continue;
      }
      switch (c) {
        case text_latch:
          mode = Mode::Text;
          text = TextState{};
          break;
        case byte_latch:
          mode = Mode::Byte;
          break;
        case byte_latch_six:
          mode = Mode::ByteSix;
          break;
        case numeric_latch:
          mode = Mode::Numeric;
          break;
        case byte_shift:
          text.shifted = false;
          if (p >= length || codewords[p] > 255) return std::nullopt;
          bytes.push_back(static_cast<std::uint8_t>(codewords[p++]));
          break;
        case reader_init:
          if (at != 1) return std::nullopt;
          message.reader_initialization = true;
          break;
        case macro_control:
          // The data ends at a Macro PDF417 control block, which runs to the end of the data.
          message.structured_append = macro_segment(codewords.subspan(p, length - p));
          p = length;
          break;
        case eci_single:
          if (!convert(bytes, mark, eci, message.text)) return std::nullopt;
          if (p >= length) return std::nullopt;
          eci = codewords[p++];
          mark = bytes.size();
          break;
        default:
          return std::nullopt;
      }
      continue;
    }
    // A data codeword outside text mode continues the current segment.
    std::size_t end = p;
    while (end < length && codewords[end] < 900) ++end;
    if (mode == Mode::Numeric) {
      while (p < end) {
        const std::size_t size = std::min<std::size_t>(15, end - p);
        if (!append_numeric_group(codewords.subspan(p, size), bytes)) return std::nullopt;
        p += size;
      }
      continue;
    }
    const std::size_t m = end - p;
    if (mode == Mode::ByteSix && m % 5 != 0) return std::nullopt;
    std::size_t grouped = mode == Mode::ByteSix ? m : (m == 0 ? 0 : m - 1);
    grouped -= grouped % 5;
    for (std::size_t g = 0; g < grouped; g += 5) {
      std::uint64_t value = 0;
      for (std::size_t i = 0; i < 5; ++i) value = value * 900 + codewords[p + g + i];
      if (value >= (std::uint64_t{1} << 48)) return std::nullopt;
      for (int shift = 40; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    for (std::size_t i = p + grouped; i < end; ++i) {
      if (codewords[i] > 255) return std::nullopt;
      bytes.push_back(static_cast<std::uint8_t>(codewords[i]));
    }
    p = end;
  }
  if (bytes.empty()) return std::nullopt;
  if (!convert(bytes, mark, eci, message.text)) return std::nullopt;
  return message;
}

}  // namespace barcode_multiformat::pdf417
