/*
 * Turns an upright, sampled module matrix into a payload. decode_matrix sends size 11 to
 * decode_rune and tries other sizes as compact, then as full range, through decode_as. There the
 * order is fixed: read_mode checks the marks and gives the layer and codeword counts, the layers
 * are read into words, the words are error-corrected, unstuff drops the stuffed bits, and
 * decode_bits runs the character sets as a state machine. Each stage relies on the checks of the
 * one before, and a stage that fails ends that attempt with an empty optional.
 */
#include "multiformat/aztec/decode.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "multiformat/encoding/decode.hpp"
#include "multiformat/reed_solomon/gf2m.hpp"

namespace barcode_multiformat::aztec {

namespace {

// The character set in force until an ECI escape changes it, and the one used for the
// structured-append header.
constexpr std::size_t latin1 = 3;

// Largest symbol: 32 full-range layers.
constexpr std::size_t max_size = 151;

// The bound on size is tested before the product, so size * size cannot overflow.
bool valid_matrix(std::span<const std::uint8_t> matrix, std::size_t size) {
  return size != 0 && size <= max_size && matrix.size() == size * size;
}

// Does no bounds check, so the matrix must have been validated first. The result is folded to 0 or
// 1 because callers compare it with expected marks and shift it into words.
std::uint8_t module(std::span<const std::uint8_t> matrix, std::size_t size, std::size_t col, std::size_t row) {
  return matrix[row * size + col] != 0 ? 1 : 0;
}

// The Mixed set, codes 1..27.
constexpr std::array<std::uint8_t, 27> mixed_table{' ', 1,   2,   3,   4,   5,   6,   7,   8,   9,
                                                   10,  11,  12,  13,  27,  28,  29,  30,  31,  '@',
                                                   '\\', '^', '_', '`', '|', '~', 127};
// The Punct set's single characters, codes 6..30.
constexpr std::string_view punct_single = "!\"#$%&'()*+,-./:;<=>?[]{}";
// Codes 6 to 30 are 25 values, which keeps the lookup at v - 6 inside the string.
static_assert(punct_single.size() == 25);

enum class Set : std::uint8_t { upper, lower, mixed, punct, digit, binary };

class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bits) : bits_(bits) {}
  std::size_t remaining() const { return bits_.size() - pos_; }
  // All or nothing: when fewer than n bits are left, the position does not move.
  std::optional<std::uint32_t> read(std::size_t n) {
    if (remaining() < n) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 1) | (bits_[pos_++] != 0 ? 1u : 0u);
    return v;
  }

 private:
  std::span<const std::uint8_t> bits_;
  std::size_t pos_ = 0;
};

// The whole data stream in progress: raw bytes, converted text, and the segment still
// waiting for its character set.
struct Stream {
  std::vector<std::uint8_t> bytes;
  std::string text;
  std::size_t pending = 0;
  std::size_t eci = latin1;
  bool gs1 = false;

  // Converts only the bytes added since the last flush. It must run before eci changes, or earlier
  // bytes would be decoded with the later character set; on failure text and pending stay as they
  // were.
  bool flush() {
    const auto segment = encoding::decode(std::span(bytes).subspan(pending), eci);
    if (!segment) return false;
    text += *segment;
    pending = bytes.size();
    return true;
  }
};

// The optional " identifier " and the two letters that follow M/L U/L at the start of the
// data. Removes them from bytes and text.
std::optional<StructuredAppend> strip_structured_append(Stream& s) {
  const std::vector<std::uint8_t>& b = s.bytes;
  if (b.empty()) return std::nullopt;
  StructuredAppend sa;
  std::size_t letters = 0;
  // The bytes " 7 AC" give end = 2, id "7" and letters = 3, so the index is 1, the count is 3 and
  // five bytes are removed. Without a leading space the letters are looked for at position 0.
  if (b[0] == ' ') {
    if (b.size() == 1) return std::nullopt;
    const auto close = std::find(b.begin() + 1, b.end(), std::uint8_t{' '});
    if (close == b.end()) return std::nullopt;
    const auto end = static_cast<std::size_t>(close - b.begin());
    auto id = encoding::decode(std::span(b).subspan(1, end - 1), latin1);
    if (!id) return std::nullopt;
    sa.id = std::move(*id);
    letters = end + 1;
  }
  if (b.size() < letters + 2) return std::nullopt;
  const std::uint8_t first = b[letters];
  const std::uint8_t second = b[letters + 1];
  // The count letter starts at 'B' because a sequence has at least two symbols, and the index may
  // not exceed the count.
  if (first < 'A' || first > 'Z' || second < 'B' || second > 'Z' || second < first) return std::nullopt;
  const std::size_t header_length = letters + 2;
  const auto header = encoding::decode(std::span(b).first(header_length), latin1);
  // The header is cut from the text by its decoded size and from the bytes by its raw size, since
  // the two need not be equal.
  if (!header || !s.text.starts_with(*header)) return std::nullopt;
  s.text.erase(0, header->size());
  s.bytes.erase(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(header_length));
  sa.index = static_cast<std::size_t>(first - 64);
  sa.count = static_cast<std::size_t>(second - 64);
  return sa;
}

// 4-bit words, first bit most significant.
std::vector<std::uint16_t> pack_words(const std::vector<std::uint8_t>& bits) {
  std::vector<std::uint16_t> words;
  // A remainder of fewer than four bits is dropped; the mode ring yields 28 or 40 bits, so nothing
  // is left over there.
  for (std::size_t i = 0; i + 4 <= bits.size(); i += 4)
    words.push_back(static_cast<std::uint16_t>(bits[i] << 3 | bits[i + 1] << 2 | bits[i + 2] << 1 | bits[i + 3]));
  return words;
}

// Built on first use, then shared by mode messages and runes.
const reed_binary::Field& mode_field() {
  static const reed_binary::Field field = reed_binary::Field::create(4, 0x13);
  return field;
}

// read_mode computes the symbol's capacity with this size and decode_as cuts the codewords with
// it, so both must use the same thresholds.
std::size_t word_size(std::size_t layers) {
  if (layers <= 2) return 6;
  if (layers <= 8) return 8;
  if (layers <= 22) return 10;
  return 12;
}

std::uint32_t word_polynomial(std::size_t w) {
  switch (w) {
    case 6: return 0x43;
    case 8: return 0x12D;
    case 10: return 0x409;
    // word_size returns 6, 8, 10 or 12, so this is the 12-bit case.
    default: return 0x1069;
  }
}

// One interpretation (compact or full range) of a whole-symbol matrix.
std::optional<qr::Payload> decode_as(std::span<const std::uint8_t> matrix, std::size_t size, bool compact) {
  const auto mode = read_mode(matrix, size, compact);
  if (!mode) return std::nullopt;
  const std::size_t layers = mode->layers;
  const std::size_t c = size / 2;

  // Module coordinates of the data area: full-range symbols skip the reference-grid lines.
  std::size_t base = size;
  std::vector<std::size_t> map(size);
  if (compact) {
    // One layer needs size 15 and four need 27. A layer count that does not fit the matrix is
    // refused here, which keeps the ring coordinates below in range.
    if (size != 4 * layers + 11) return std::nullopt;
    for (std::size_t i = 0; i < size; ++i) map[i] = i;
  } else {
    base = 4 * layers + 14;
    const std::size_t half = base / 2;
    // Five layers give base 34 and half 17, so size is 34 + 1 + 2 * (16 / 15) = 37: the centre
    // line plus one grid line on either side.
    if (size != base + 1 + 2 * ((half - 1) / 15)) return std::nullopt;
    map.resize(base);
    // i / 15 adds an extra step after every 15 data modules. With c = 18, i = 14 maps to column 3
    // and i = 15 to column 1, stepping over the grid line at 2.
    for (std::size_t i = 0; i < half; ++i) {
      map[half - 1 - i] = c - 1 - i - i / 15;
      map[half + i] = c + 1 + i + i / 15;
    }
  }

  // The layers' bits, outermost layer first, each layer as four runs of two-module columns
  // (left side down, bottom rightwards, right side up, top leftwards).
  std::vector<std::uint8_t> bits;
  const std::size_t total_bits = ((compact ? 88 : 112) + 16 * layers) * layers;
  bits.reserve(total_bits);
  for (std::size_t i = 0; i < layers; ++i) {
    // s is two less than the side of the ring, so each run leaves its last corner to the next run
    // and no module is read twice. One compact layer has side 15 and s = 13, giving 4 * 13 * 2 =
    // 104 bits.
    const std::size_t s = (layers - i) * 4 + (compact ? 9 : 12);
    const std::size_t low = 2 * i;
    const std::size_t high = base - 1 - 2 * i;
    for (std::size_t j = 0; j < s; ++j)
      for (std::size_t k = 0; k < 2; ++k) bits.push_back(module(matrix, size, map[low + k], map[low + j]));
    for (std::size_t j = 0; j < s; ++j)
      for (std::size_t k = 0; k < 2; ++k) bits.push_back(module(matrix, size, map[low + j], map[high - k]));
    for (std::size_t j = 0; j < s; ++j)
      for (std::size_t k = 0; k < 2; ++k) bits.push_back(module(matrix, size, map[high - k], map[high - j]));
    for (std::size_t j = 0; j < s; ++j)
      for (std::size_t k = 0; k < 2; ++k) bits.push_back(module(matrix, size, map[high - j], map[low + k]));
  }

  const std::size_t w = word_size(layers);
  const std::size_t count = bits.size() / w;
  // Bits that do not fill a word lie at the start of the stream: 104 bits in 6-bit words leave 2
  // to skip and 17 words.
  const std::size_t skip = bits.size() % w;
  // At least one check word must remain; this also keeps the subtraction and the first() call
  // below in range.
  if (count <= mode->data_codewords) return std::nullopt;
  std::vector<std::uint16_t> words(count);
  for (std::size_t n = 0; n < count; ++n) {
    std::uint16_t v = 0;
    for (std::size_t b = 0; b < w; ++b) v = static_cast<std::uint16_t>((v << 1) | bits[skip + n * w + b]);
    words[n] = v;
  }
  const reed_binary::Field field = reed_binary::Field::create(static_cast<unsigned>(w), word_polynomial(w));
  // Correction has to precede unstuffing, because a single wrong bit can change how many data bits
  // a word carries.
  const reed_binary::Correction fixed = field.correct(words, count - mode->data_codewords, 1);
  if (!fixed.ok) return std::nullopt;

  const auto data = unstuff(std::span(words).first(mode->data_codewords), w);
  if (!data) return std::nullopt;
  auto payload = decode_bits(*data);
  if (!payload) return std::nullopt;
  // Counts the data codewords only; corrections made to the mode message are not included.
  payload->corrected = fixed.corrected;
  payload->reader_initialization = mode->reader_initialization;
  return payload;
}

}  // namespace

bool orientation_valid(std::span<const std::uint8_t> matrix, std::size_t size, bool compact, unsigned rotation,
                       bool mirror) {
  const std::size_t r = compact ? 5 : 7;
  // The second test keeps c - r and c + r inside the matrix. Size 11 just passes as compact, with
  // c = 5 and marks at 0 and 10.
  if (!valid_matrix(matrix, size) || size <= 2 * r) return false;
  const std::size_t c = size / 2;
  // Corners top-left, top-right, bottom-right, bottom-left; per corner the corner module,
  // its horizontal and its vertical neighbour towards the centre.
  struct Corner {
    int dx, dy;
    std::array<std::uint8_t, 3> expected;
  };
  // Clockwise from the top-left the corners hold three, two, one and no dark modules, which tells
  // the four rotations apart.
  constexpr std::array<Corner, 4> corners{Corner{-1, -1, {1, 1, 1}}, Corner{1, -1, {1, 0, 1}},
                                          Corner{1, 1, {0, 0, 1}}, Corner{-1, 1, {0, 0, 0}}};
  const auto ci = static_cast<long>(c);
  const auto ri = static_cast<long>(r);
  std::size_t wrong = 0;
  for (const Corner& k : corners) {
    const std::array<std::array<long, 2>, 3> points{
        std::array<long, 2>{ci + k.dx * ri, ci + k.dy * ri},
        std::array<long, 2>{ci + k.dx * (ri - 1), ci + k.dy * ri},
        std::array<long, 2>{ci + k.dx * ri, ci + k.dy * (ri - 1)}};
    for (std::size_t p = 0; p < 3; ++p) {
      auto x = static_cast<std::size_t>(points[p][0]);
      auto y = static_cast<std::size_t>(points[p][1]);
      // The exchange must come before the turns. In size 11, (0, 10) becomes (10, 0) and then,
      // after one turn, (10, 10); turning first would end at (0, 0).
      if (mirror) std::swap(x, y);
      for (unsigned t = 0; t < rotation % 4; ++t) {
        const std::size_t nx = size - 1 - y;
        y = x;
        x = nx;
      }
      if (module(matrix, size, x, y) != k.expected[p] && ++wrong > 2) return false;
    }
  }
  return true;
}

std::optional<std::vector<std::uint16_t>> mode_words(std::span<const std::uint8_t> matrix, std::size_t size,
                                                     bool compact) {
  // Besides the marks, this establishes that the matrix is complete and has room for the ring, so
  // the subtractions from c below cannot wrap.
  if (!orientation_valid(matrix, size, compact, 0, false)) return std::nullopt;
  const std::size_t c = size / 2;

  // The bull's-eye: dark on even Chebyshev rings, light on odd ones; up to a tenth may differ.
  const std::size_t radius = compact ? 4 : 6;
  std::size_t wrong = 0;
  for (std::size_t row = c - radius; row <= c + radius; ++row) {
    for (std::size_t col = c - radius; col <= c + radius; ++col) {
      const std::size_t ring = std::max(row > c ? row - c : c - row, col > c ? col - c : c - col);
      if (module(matrix, size, col, row) != (ring % 2 == 0 ? 1 : 0)) ++wrong;
    }
  }
  const std::size_t side = 2 * radius + 1;
  // Of 81 compact modules 8 may be wrong, and of 169 full-range modules 16.
  if (10 * wrong > side * side) return std::nullopt;

  // The ring just outside, clockwise from the top-left; full-range symbols skip the
  // middle module of each side, where the reference grid crosses.
  const std::size_t ring = compact ? 5 : 7;
  const std::size_t reach = compact ? 3 : 5;
  std::vector<std::size_t> along;
  // Gives 7 positions per side for compact, and 11 less the middle one, so 10, for full range.
  for (std::size_t o = c - reach; o <= c + reach; ++o)
    if (compact || o != c) along.push_back(o);
  std::vector<std::uint8_t> bits;
  bits.reserve(4 * along.size());
  for (const std::size_t o : along) bits.push_back(module(matrix, size, o, c - ring));
  for (const std::size_t o : along) bits.push_back(module(matrix, size, c + ring, o));
  // The bottom and left sides are walked backwards to keep the bits in clockwise order.
  for (auto it = along.rbegin(); it != along.rend(); ++it) bits.push_back(module(matrix, size, *it, c + ring));
  for (auto it = along.rbegin(); it != along.rend(); ++it) bits.push_back(module(matrix, size, c - ring, *it));
  return pack_words(bits);
}

std::optional<Mode> read_mode(std::span<const std::uint8_t> matrix, std::size_t size, bool compact) {
  auto words = mode_words(matrix, size, compact);
  if (!words) return std::nullopt;
  if (!mode_field().correct(*words, compact ? 5 : 6, 1).ok) return std::nullopt;
  std::uint32_t value = 0;
  // Only the leading words carry data: 2 before 5 check words in compact symbols, 4 before 6 in
  // full range.
  for (std::size_t i = 0; i < (compact ? 2u : 4u); ++i) value = (value << 4) | (*words)[i];
  Mode mode;
  // Layers and codewords are both stored as one less than their value. A compact 0x49 has 1 in the
  // top two bits and 9 in the low six, so 2 layers and 10 codewords.
  mode.layers = (compact ? value >> 6 : value >> 11) + 1;
  std::size_t count = compact ? value & 0x3F : value & 0x7FF;
  const std::size_t w = word_size(mode.layers);
  const std::size_t total = ((compact ? 88 : 112) + 16 * mode.layers) * mode.layers / w;
  const std::size_t top = compact ? 32 : 1024;
  // The top count bit is a flag only where the symbol is too small to need it as a count. One
  // compact layer holds 17 codewords, so 36 reads as the flag plus 4, giving 5 codewords; two
  // layers hold 40, so there the bit stays part of the count.
  if ((count & top) != 0 && total <= top) {
    mode.reader_initialization = true;
    count &= ~top;
  }
  mode.data_codewords = count + 1;
  return mode;
}

std::optional<qr::Payload> decode_rune(std::span<const std::uint8_t> matrix, std::size_t size) {
  if (size != 11) return std::nullopt;
  auto words = mode_words(matrix, size, true);
  if (!words) return std::nullopt;
  // Copied before the XOR, since the ambiguity test below needs the words as they were read.
  std::vector<std::uint16_t> as_mode = *words;
  for (std::uint16_t& w : *words) w ^= 0xA;
  const reed_binary::Correction fixed = mode_field().correct(*words, 5, 1);
  if (!fixed.ok) return std::nullopt;
  // The XOR pattern lies only four words away from a mode-message codeword, so the core of a
  // compact symbol read with two wrong modules can pass as a rune. Words that also correct as
  // a compact mode message are ambiguous and read as nothing rather than as a rune.
  if (mode_field().correct(as_mode, 5, 1).ok) return std::nullopt;
  // Corrected words 2 and 5 give 37, written as "037"; two 4-bit words cannot exceed 255, so three
  // digits suffice.
  const unsigned value = 16u * (*words)[0] + (*words)[1];
  qr::Payload payload;
  payload.text = {static_cast<char>('0' + value / 100), static_cast<char>('0' + value / 10 % 10),
                  static_cast<char>('0' + value % 10)};
  payload.bytes.assign(payload.text.begin(), payload.text.end());
  payload.corrected = fixed.corrected;
  return payload;
}

std::optional<qr::Payload> decode_matrix(std::span<const std::uint8_t> matrix, std::size_t size) {
  if (size == 11) return decode_rune(matrix, size);
  // An even size has no middle module for the bull's-eye, and 15 is the one-layer compact size.
  if (size % 2 == 0 || size < 15 || size > max_size || matrix.size() != size * size) return std::nullopt;
  if (auto compact = decode_as(matrix, size, true)) return compact;
  return decode_as(matrix, size, false);
}

std::optional<std::vector<std::uint8_t>> unstuff(std::span<const std::uint16_t> words, std::size_t w) {
  // With at most 16 bits the all-ones value still fits the word type.
  if (w < 2 || w > 16) return std::nullopt;
  const auto ones = static_cast<std::uint16_t>((1u << w) - 1);
  std::vector<std::uint8_t> data;
  data.reserve(words.size() * w);
  for (const std::uint16_t v : words) {
    if (v == 0 || v >= ones) return std::nullopt;
    // With w = 6, 000001 yields five zeros and 111110 five ones; the last bit was stuffed to avoid
    // a uniform word.
    if (v == 1 || v == ones - 1) {
      data.insert(data.end(), w - 1, v >= 2 ? 1 : 0);
    } else {
      for (std::size_t b = w; b-- > 0;) data.push_back(static_cast<std::uint8_t>((v >> b) & 1));
    }
  }
  return data;
}

std::optional<qr::Payload> decode_bits(std::span<const std::uint8_t> bits) {
  BitReader in(bits);
  // Looks ahead with its own reader, so the main loop still consumes both codes. They latch to
  // mixed and back to upper, adding no bytes.
  const bool structured_append = [&] {
    BitReader head(bits);
    const auto a = head.read(5);
    const auto b = head.read(5);
    return a && b && *a == 29 && *b == 29;
  }();

  Stream s;
  Set mode = Set::upper;
  Set back = Set::upper;
  // Returning to back ends a shift after one code, even if that code stands for two characters.
  // After a latch back equals mode, so the set stays.
  const auto put = [&](std::string_view chars) {
    s.bytes.insert(s.bytes.end(), chars.begin(), chars.end());
    mode = back;
  };
  const auto latch = [&](Set target) { mode = back = target; };
  const auto shift = [&](Set target) {
    back = mode;
    mode = target;
  };

  while (in.remaining() > 0) {
    if (mode == Set::binary) {
      const auto length5 = in.read(5);
      if (!length5) break;
      std::size_t length = *length5;
      // A zero length announces the long form: an 11-bit value of 1 means 32 bytes.
      if (length == 0) {
        const auto length11 = in.read(11);
        if (!length11) break;
        length = *length11 + 31;
      }
      const std::size_t available = in.remaining() / 8;
      // A run that claims more bytes than remain keeps the whole bytes present and ends the stream
      // without failing it.
      const std::size_t take = std::min(length, available);
      for (std::size_t i = 0; i < take; ++i) s.bytes.push_back(static_cast<std::uint8_t>(*in.read(8)));
      mode = back;
      if (length > available) break;
      continue;
    }
    const auto code = in.read(mode == Set::digit ? 4 : 5);
    // A tail too short for a code is dropped as padding, not treated as an error.
    if (!code) break;
    const std::uint32_t v = *code;
    switch (mode) {
      case Set::upper:
      case Set::lower:
        // The two letter sets share their codes except 28, which latches from upper to lower but
        // only shifts from lower to upper.
        if (v == 0) shift(Set::punct);
        else if (v == 1) put(" ");
        else if (v <= 27) put(std::string(1, static_cast<char>((mode == Set::upper ? 'A' : 'a') + (v - 2))));
        else if (v == 28) mode == Set::upper ? latch(Set::lower) : shift(Set::upper);
        else if (v == 29) latch(Set::mixed);
        else if (v == 30) latch(Set::digit);
        else shift(Set::binary);
        break;
      case Set::mixed:
        if (v == 0) shift(Set::punct);
        else if (v <= 27) put(std::string(1, static_cast<char>(mixed_table[v - 1])));
        else if (v == 28) latch(Set::lower);
        else if (v == 29) latch(Set::upper);
        else if (v == 30) latch(Set::punct);
        else shift(Set::binary);
        break;
      case Set::digit:
        if (v == 0) shift(Set::punct);
        else if (v == 1) put(" ");
        else if (v <= 11) put(std::string(1, static_cast<char>('0' + (v - 2))));
        else if (v == 12) put(",");
        else if (v == 13) put(".");
        else if (v == 14) latch(Set::upper);
        else shift(Set::upper);
        break;
      case Set::punct:
        if (v == 0) {
          const auto n = in.read(3);
          if (!n || *n == 7) return std::nullopt;
          if (*n == 0) {
            s.gs1 = true;
            // A separator byte is stored only between data; a leading FNC1 just sets the flag.
            if (!s.bytes.empty()) s.bytes.push_back(0x1D);
          } else {
            std::size_t eci = 0;
            for (std::uint32_t d = 0; d < *n; ++d) {
              const auto digit = in.read(4);
              // ECI digits use the digit-set codes, 2 for '0' to 11 for '9', so 4 and 8 give 26.
              if (!digit || *digit < 2 || *digit > 11) return std::nullopt;
              eci = eci * 10 + (*digit - 2);
            }
            if (!s.flush()) return std::nullopt;
            s.eci = eci;
          }
          // An escape counts as one punct code, so a shifted set ends here while a latched one
          // stays.
          mode = back;
        } else if (v == 1) put("\r");
        else if (v == 2) put("\r\n");
        else if (v == 3) put(". ");
        else if (v == 4) put(", ");
        else if (v == 5) put(": ");
        else if (v <= 30) put(punct_single.substr(v - 6, 1));
        else latch(Set::upper);
        break;
      case Set::binary: break;
    }
  }
  // The last segment is converted here, before the header is stripped, because stripping compares
  // against the finished text.
  if (s.bytes.empty() || !s.flush()) return std::nullopt;

  qr::Payload payload;
  if (structured_append) {
    payload.structured_append = strip_structured_append(s);
    if (!payload.structured_append) return std::nullopt;
  }
  payload.bytes = std::move(s.bytes);
  payload.text = std::move(s.text);
  payload.gs1 = s.gs1;
  return payload;
}

}  // namespace barcode_multiformat::aztec
