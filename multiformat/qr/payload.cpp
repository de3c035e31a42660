#include "multiformat/qr/payload.hpp"

#include <string_view>

#include "multiformat/encoding/decode.hpp"

namespace barcode_multiformat::qr {

namespace {

class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t remaining() const { return bytes_.size() * 8 - position_; }

  // Reads count (<= 32) bits, most significant first; the caller checks remaining().
  std::uint32_t read(std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t bit = position_ + i;
      value = (value << 1) | ((bytes_[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    position_ += count;
    return value;
  }

  // Reads count bits into value when that many remain.
  bool take(std::size_t count, std::uint32_t& value) {
    if (remaining() < count) return false;
    value = read(count);
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

enum Mode : std::uint32_t {
  terminator = 0,
  numeric = 1,
  alphanumeric = 2,
  structured_append = 3,
  byte = 4,
  fnc1_first = 5,
  eci = 7,
  kanji = 8,
  fnc1_second = 9,
  hanzi = 13,
};

std::size_t count_bits(std::uint32_t mode, std::size_t version) {
  static constexpr std::size_t numeric_bits[3] = {10, 12, 14};
  static constexpr std::size_t alphanumeric_bits[3] = {9, 11, 13};
  static constexpr std::size_t byte_bits[3] = {8, 16, 16};
  static constexpr std::size_t double_byte_bits[3] = {8, 10, 12};
  const std::size_t cls = version <= 9 ? 0 : version <= 26 ? 1 : 2;
  switch (mode) {
    case numeric: return numeric_bits[cls];
    case alphanumeric: return alphanumeric_bits[cls];
    case byte: return byte_bits[cls];
    case kanji:
    case hanzi: return double_byte_bits[cls];
    default: return 0;
  }
}

constexpr std::string_view alphanumeric_table = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

bool read_numeric(BitReader& in, std::size_t count, std::vector<std::uint8_t>& out) {
  while (count > 0) {
    const std::size_t digits = count < 3 ? count : 3;
    const std::size_t bits = digits == 3 ? 10 : digits == 2 ? 7 : 4;
    const std::uint32_t limit = digits == 3 ? 1000 : digits == 2 ? 100 : 10;
    std::uint32_t value = 0;
    if (!in.take(bits, value) || value >= limit) return false;
    char text[3];
    for (std::size_t i = digits; i-- > 0;) {
      text[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    out.insert(out.end(), text, text + digits);
    count -= digits;
  }
  return true;
}

bool read_alphanumeric(BitReader& in, std::size_t count, bool gs1, std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> segment;
  segment.reserve(count);
  while (count >= 2) {
    std::uint32_t value = 0;
    if (!in.take(11, value) || value > 2024) return false;
    segment.push_back(static_cast<std::uint8_t>(alphanumeric_table[value / 45]));
    segment.push_back(static_cast<std::uint8_t>(alphanumeric_table[value % 45]));
    count -= 2;
  }
  if (count == 1) {
    std::uint32_t value = 0;
    if (!in.take(6, value) || value >= 45) return false;
    segment.push_back(static_cast<std::uint8_t>(alphanumeric_table[value]));
  }
  if (!gs1) {
    out.insert(out.end(), segment.begin(), segment.end());
    return true;
  }
  // Under FNC1 "%%" stands for a percent sign and a lone "%" for the group separator.
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      out.push_back(segment[i]);
    } else if (i + 1 < segment.size() && segment[i + 1] == '%') {
      out.push_back('%');
      ++i;
    } else {
      out.push_back(0x1D);
    }
  }
  return true;
}

bool read_bytes(BitReader& in, std::size_t count, std::vector<std::uint8_t>& out) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t value = 0;
    if (!in.take(8, value)) return false;
    out.push_back(static_cast<std::uint8_t>(value));
  }
  return true;
}

// Kanji and hanzi: 13-bit values compacted from two-byte Shift_JIS or GB2312 codes.
bool read_double_byte(BitReader& in, std::size_t count, bool is_hanzi, std::vector<std::uint8_t>& out) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t v = 0;
    if (!in.take(13, v)) return false;
    std::uint32_t t = 0;
    if (is_hanzi) {
      t = (v / 0x60) * 256 + v % 0x60;
      t += v < 960 ? 0xA1A1 : 0xA6A1;
    } else {
      t = (v / 0xC0) * 256 + v % 0xC0;
      t += t < 0x1F00 ? 0x8140 : 0xC140;
    }
    out.push_back(static_cast<std::uint8_t>((t >> 8) & 0xFF));
    out.push_back(static_cast<std::uint8_t>(t & 0xFF));
  }
  return true;
}

}  // namespace

std::optional<Payload> parse(std::span<const std::uint8_t> codewords, std::size_t version) {
  if (version < 1 || version > 40) return std::nullopt;
  BitReader in(codewords);
  Payload payload;
  std::optional<std::size_t> current_eci;
  std::vector<std::uint8_t> segment;

  while (in.remaining() >= 4) {
    const std::uint32_t mode = in.read(4);
    if (mode == terminator) break;
    std::uint32_t value = 0;
    switch (mode) {
      case structured_append: {
        if (payload.structured_append || !payload.bytes.empty()) return std::nullopt;
        if (!in.take(16, value)) return std::nullopt;
        const std::size_t position = (value >> 12) & 0xF;
        const std::size_t last = (value >> 8) & 0xF;
        if (position > last) return std::nullopt;
        StructuredAppend sa;
        sa.index = position + 1;
        sa.count = last + 1;
        sa.parity = static_cast<std::uint8_t>(value & 0xFF);
        payload.structured_append = std::move(sa);
        continue;
      }
      case fnc1_first:
        payload.gs1 = true;
        continue;
      case fnc1_second:
        if (!in.take(8, value)) return std::nullopt;  // application indicator, not kept
        payload.gs1 = true;
        continue;
      case eci: {
        if (!in.take(8, value)) return std::nullopt;
        std::uint32_t next = 0;
        if (value < 0x80) {
          current_eci = value;
        } else if (value < 0xC0) {
          if (!in.take(8, next)) return std::nullopt;
          current_eci = ((value & 0x3F) << 8) | next;
        } else if (value < 0xE0) {
          if (!in.take(16, next)) return std::nullopt;
          current_eci = ((value & 0x1F) << 16) | next;
        } else {
          return std::nullopt;
        }
        continue;
      }
      case hanzi:
        if (!in.take(4, value) || value != 1) return std::nullopt;  // GB2312 subset only
        break;
      case numeric:
      case alphanumeric:
      case byte:
      case kanji:
        break;
      default:
        return std::nullopt;
    }

    std::uint32_t count = 0;
    if (!in.take(count_bits(mode, version), count)) return std::nullopt;
    segment.clear();
    bool ok = false;
    std::optional<std::string> text;
    switch (mode) {
      case numeric:
        ok = read_numeric(in, count, segment);
        if (ok) text = encoding::decode(segment, true, 3);
        break;
      case alphanumeric:
        ok = read_alphanumeric(in, count, payload.gs1, segment);
        if (ok) text = encoding::decode(segment, true, 3);
        break;
      case byte:
        ok = read_bytes(in, count, segment);
        if (ok) text = encoding::decode(segment, current_eci.has_value(), current_eci.value_or(0));
        break;
      case kanji:
        ok = read_double_byte(in, count, false, segment);
        if (ok) text = encoding::decode(segment, true, 20);
        break;
      case hanzi:
        ok = read_double_byte(in, count, true, segment);
        if (ok) text = encoding::decode(segment, true, 29);
        break;
      default:
        break;
    }
    if (!ok || !text) return std::nullopt;
    payload.text += *text;
    payload.bytes.insert(payload.bytes.end(), segment.begin(), segment.end());
  }

  if (payload.bytes.empty()) return std::nullopt;
  payload.corrected = 0;
  payload.reader_initialization = false;
  return payload;
}

}  // namespace barcode_multiformat::qr
