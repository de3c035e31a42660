/*
 * Decodes a module grid in stages, giving up with nothing at the first inconsistency.
 * decode_matrix has the grid stripped of its region borders and walked diagonally into codewords,
 * deals these into blocks for Reed-Solomon correction, and deals the data part back into stream
 * order for decode_data. There a Reader interprets the stream: its ASCII loop dispatches on latch
 * codewords, and the other modes run until they hand control back to it. The modes share one read
 * position and one output buffer, which is converted to text segment by segment, before a change
 * of character set and once at the end.
 */
#include "multiformat/datamatrix/decode.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "multiformat/encoding/decode.hpp"
#include "multiformat/reed_solomon/gf256.hpp"

namespace barcode_multiformat::datamatrix {

namespace {

// Fields follow SymbolSize: rows, columns, region rows, region columns, data codewords, check
// codewords, blocks. The entries must agree with each other: 32 x 32 has 32 / (14 + 2) = 2 regions
// each way, so 28 x 28 = 784 modules, which is 98 codewords, 62 data and 36 check.
constexpr std::array<SymbolSize, 48> sizes{{
    // Rectangular extension sizes.
    {8, 48, 6, 22, 18, 15, 1},
    {8, 64, 6, 14, 24, 18, 1},
    {8, 80, 6, 18, 32, 22, 1},
    {8, 96, 6, 22, 38, 28, 1},
    {8, 120, 6, 18, 49, 32, 1},
    {8, 144, 6, 22, 63, 36, 1},
    {12, 64, 10, 14, 43, 27, 1},
    {12, 88, 10, 20, 64, 36, 1},
    {16, 64, 14, 14, 62, 36, 1},
    {20, 36, 18, 16, 44, 28, 1},
    {20, 44, 18, 20, 56, 34, 1},
    {20, 64, 18, 14, 84, 42, 1},
    {22, 48, 20, 22, 72, 38, 1},
    {24, 48, 22, 22, 80, 41, 1},
    {24, 64, 22, 14, 108, 46, 1},
    {26, 40, 24, 18, 70, 38, 1},
    {26, 48, 24, 22, 90, 42, 1},
    {26, 64, 24, 14, 118, 50, 1},
    // Square sizes.
    {10, 10, 8, 8, 3, 5, 1},
    {12, 12, 10, 10, 5, 7, 1},
    {14, 14, 12, 12, 8, 10, 1},
    {16, 16, 14, 14, 12, 12, 1},
    {18, 18, 16, 16, 18, 14, 1},
    {20, 20, 18, 18, 22, 18, 1},
    {22, 22, 20, 20, 30, 20, 1},
    {24, 24, 22, 22, 36, 24, 1},
    {26, 26, 24, 24, 44, 28, 1},
    {32, 32, 14, 14, 62, 36, 1},
    {36, 36, 16, 16, 86, 42, 1},
    {40, 40, 18, 18, 114, 48, 1},
    {44, 44, 20, 20, 144, 56, 1},
    {48, 48, 22, 22, 174, 68, 1},
    {52, 52, 24, 24, 204, 84, 2},
    {64, 64, 14, 14, 280, 112, 2},
    {72, 72, 16, 16, 368, 144, 4},
    {80, 80, 18, 18, 456, 192, 4},
    {88, 88, 20, 20, 576, 224, 4},
    {96, 96, 22, 22, 696, 272, 4},
    {104, 104, 24, 24, 816, 336, 6},
    {120, 120, 18, 18, 1050, 408, 6},
    {132, 132, 20, 20, 1304, 496, 8},
    {144, 144, 22, 22, 1558, 620, 10},
    // Classic rectangular sizes.
    {8, 18, 6, 16, 5, 7, 1},
    {8, 32, 6, 14, 10, 11, 1},
    {12, 26, 10, 24, 16, 14, 1},
    {12, 36, 10, 16, 22, 18, 1},
    {16, 36, 14, 16, 32, 24, 1},
    {16, 48, 14, 22, 49, 28, 1},
}};

using Positions = std::array<std::array<long, 2>, 8>;

// The standard's module lists: the "utah" shape anchored at (row, col) and the four corner
// shapes, most significant bit first.
Positions utah(long r, long c) {
  // The anchor is the last and least significant bit. The shape reaches two rows up and two
  // columns left, so anchors near the top or left edge give negative positions for Placement::byte
  // to wrap: the first anchor, (4, 0), has columns -2 and -1.
  return {{{r - 2, c - 2}, {r - 2, c - 1}, {r - 1, c - 2}, {r - 1, c - 1}, {r - 1, c}, {r, c - 2}, {r, c - 1}, {r, c}}};
}
Positions corner1(long nr, long nc) {
  return {{{nr - 1, 0}, {nr - 1, 1}, {nr - 1, 2}, {0, nc - 2}, {0, nc - 1}, {1, nc - 1}, {2, nc - 1}, {3, nc - 1}}};
}
Positions corner2(long nr, long nc) {
  return {{{nr - 3, 0}, {nr - 2, 0}, {nr - 1, 0}, {0, nc - 4}, {0, nc - 3}, {0, nc - 2}, {0, nc - 1}, {1, nc - 1}}};
}
Positions corner3(long nr, long nc) {
  return {{{nr - 3, 0}, {nr - 2, 0}, {nr - 1, 0}, {0, nc - 2}, {0, nc - 1}, {1, nc - 1}, {2, nc - 1}, {3, nc - 1}}};
}
Positions corner4(long nr, long nc) {
  return {{{nr - 1, 0}, {nr - 1, nc - 1}, {0, nc - 3}, {0, nc - 2}, {0, nc - 1}, {1, nc - 3}, {1, nc - 2}, {1, nc - 1}}};
}

// Built on the first call and shared afterwards.
const reed_solomon::Field& field() {
  static const reed_solomon::Field f = reed_solomon::Field::create(0x12D);
  return f;
}

// The decoding state of one data stream.
class Reader {
 public:
  // Keeps a view, so the codewords must outlive the Reader.
  explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

  // Good for one call: the position is consumed and the buffers are moved into the payload.
  std::optional<qr::Payload> run(std::size_t corrected) {
    if (!ascii()) return std::nullopt;
    // An Upper Shift still pending here had no character to act on, so the stream is malformed.
    if (bytes_.empty() || upper_shift_) return std::nullopt;
    // The macro's trailer closes the whole message, so it waits until the last codeword is read,
    // and it goes in before the flush so that the text gets it too.
    if (macro_) {
      bytes_.push_back(0x1E);
      bytes_.push_back(0x04);
    }
    if (!flush()) return std::nullopt;
    qr::Payload p;
    p.bytes = std::move(bytes_);
    p.text = std::move(text_);
    p.structured_append = std::move(structured_append_);
    p.corrected = corrected;
    p.reader_initialization = reader_initialization_;
    p.gs1 = gs1_;
    return p;
  }

 private:
  std::size_t left() const { return data_.size() - pos_; }

  // Converts the bytes since the segment start under the current character set.
  bool flush() {
    // Works on the whole segment at once, so a character of several bytes is not split between
    // modes. The text and the segment start change only on success.
    auto text = encoding::decode(std::span<const std::uint8_t>(bytes_).subspan(segment_start_), true, eci_);
    if (!text) return false;
    text_ += *text;
    segment_start_ = bytes_.size();
    return true;
  }

  // ASCII mode until the data ends; false when the stream is malformed.
  bool ascii() {
    while (pos_ < data_.size()) {
      const std::size_t at = pos_;
      const unsigned c = data_[pos_++];
      if (c >= 1 && c <= 128) {
        // The codeword is the character plus one: 66 gives 65, 'A', or 193 after an Upper Shift,
        // which this character uses up.
        bytes_.push_back(static_cast<std::uint8_t>(c - 1 + (upper_shift_ ? 128 : 0)));
        upper_shift_ = false;
      } else if (c == 129) {
        return true;  // pad: the rest is filler
      } else if (c >= 130 && c <= 229) {
        // A pair of digits in one codeword: 142 is 12 above 130 and gives '1' and '2'.
        bytes_.push_back(static_cast<std::uint8_t>('0' + (c - 130) / 10));
        bytes_.push_back(static_cast<std::uint8_t>('0' + (c - 130) % 10));
      } else if (c == 230 || c == 239 || c == 238) {
        if (!triples(c)) return false;
      } else if (c == 231) {
        if (!base256()) return false;
      } else if (c == 232) {
        // The test is on the output, not the position, so FNC1 still marks GS1 after a structured
        // append header or an ECI. Once there is output it is a field separator.
        if (bytes_.empty())
          gs1_ = true;
        else
          bytes_.push_back(0x1D);
      } else if (c == 233) {
        // The header is valid only at the start of the stream, and its three further codewords are
        // read by fixed index below.
        if (at != 0 || data_.size() < 4) return false;
        const unsigned seq = data_[1];
        // The high half is the zero-based position, the low half is 17 minus the symbol count:
        // 0x2E gives 17 - 14 = 3 symbols and position 2, the third. A low half of 0 would mean 17
        // symbols, beyond the limit of 16.
        const unsigned low = seq & 15, high = seq >> 4;
        if (low == 0) return false;
        const unsigned count = 17 - low;
        if (high >= count) return false;
        const unsigned id1 = data_[2], id2 = data_[3];
        if (id1 < 1 || id1 > 254 || id2 < 1 || id2 > 254) return false;
        char id[8];
        // Padding to three digits keeps different pairs apart, 7 and 42 giving "007042"; six
        // digits and the terminator fit the eight chars.
        std::snprintf(id, sizeof id, "%03u%03u", id1, id2);
        structured_append_ = StructuredAppend{std::string(id), high + 1, count, std::nullopt};
        pos_ = 4;
      } else if (c == 234) {
        if (at != 0) return false;
        reader_initialization_ = true;
      } else if (c == 235) {
        upper_shift_ = true;
      } else if (c == 236 || c == 237) {
        const std::uint8_t header[7] = {0x5B, 0x29, 0x3E, 0x1E, 0x30, static_cast<std::uint8_t>(c == 236 ? 0x35 : 0x36),
                                        0x1D};
        bytes_.insert(bytes_.end(), header, header + 7);
        macro_ = true;
      } else if (c == 240) {
        if (!edifact()) return false;
      } else if (c == 241) {
        if (!eci()) return false;
      } else if (c == 254) {
        // An unlatch has nothing to leave in ASCII mode and is accepted only as the last codeword.
        return pos_ == data_.size();
      } else {
        return false;  // 0, 242-253, 255
      }
    }
    return true;
  }

  // Appends one character of the C40, Text or X12 sets; values beyond a byte (possible only
  // through an Upper Shift on the highest shift-3 values) are malformed.
  bool put(unsigned ch, bool& upper) {
    if (upper) {
      ch += 128;
      upper = false;
    }
    // C40 value 39 in the third shift set gives 39 + 96 = 135, and 263 with an Upper Shift.
    if (ch > 255) return false;
    bytes_.push_back(static_cast<std::uint8_t>(ch));
    return true;
  }

  // C40 (230), Text (239) or X12 (238) until an unlatch or the end of the data.
  bool triples(unsigned latch) {
    const bool x12 = latch == 238, text = latch == 239;
    // Both live outside the loop because a shift at the end of one triple applies to the first
    // value of the next.
    unsigned shift = 0;
    bool upper = false;
    while (true) {
      if (pos_ >= data_.size()) return true;
      // Tested before the single-codeword case so that a final unlatch is consumed here. It cannot
      // be mistaken for a pair: the largest triple gives 39 * 1600 + 39 * 40 + 39 + 1 = 64000,
      // whose high byte is 250.
      if (data_[pos_] == 254) {
        ++pos_;
        return true;
      }
      // A lone codeword cannot hold a triple; it is left unread for the ASCII loop.
      if (left() == 1) return true;
      // Two codewords hold 1600 a + 40 b + c + 1. For "ABC" in C40 the values are 14, 15 and 16,
      // so v is 23017, sent as 89 and 233. Zero is rejected because v - 1 would wrap around.
      const unsigned v = 256u * data_[pos_] + data_[pos_ + 1];
      pos_ += 2;
      if (v == 0) return false;
      const unsigned values[3] = {(v - 1) / 1600, ((v - 1) / 40) % 40, (v - 1) % 40};
      for (const unsigned value : values) {
        if (x12) {
          bool none = false;
          if (value == 0) put(13, none);
          else if (value == 1) put('*', none);
          else if (value == 2) put('>', none);
          else if (value == 3) put(' ', none);
          else if (value <= 13) put('0' + value - 4, none);
          else if (value <= 39) put('A' + value - 14, none);
          else return false;
          continue;
        }
        // A shift covers one value, so it is cleared before that value is interpreted, which may
        // set a new one.
        const unsigned set = shift;
        shift = 0;
        bool ok = true;
        switch (set) {
          case 0:
            if (value <= 2) shift = value + 1;
            else if (value == 3) ok = put(' ', upper);
            else if (value <= 13) ok = put('0' + value - 4, upper);
            else if (value <= 39) ok = put((text ? 'a' : 'A') + value - 14, upper);
            else return false;
            break;
          case 1:
            ok = put(value, upper);
            break;
          case 2:
            // Value 27 is FNC1 and bypasses put, so a pending Upper Shift stays for the next
            // character. Value 30 sets that flag, which outlasts further shifts until put uses it.
            if (value <= 14) ok = put(0x21 + value, upper);
            else if (value <= 21) ok = put(0x3A + value - 15, upper);
            else if (value <= 26) ok = put(0x5B + value - 22, upper);
            else if (value == 27) bytes_.push_back(0x1D);
            else if (value == 30) upper = true;
            else return false;
            break;
          default:
            // Text swaps the letter cases of C40: value 1 is 'a' in C40 here and 'A' in Text.
            if (!text) ok = put(value + 96, upper);
            else if (value == 0) ok = put(0x60, upper);
            else if (value <= 26) ok = put('A' + value - 1, upper);
            else if (value <= 31) ok = put(0x7B + value - 27, upper);
            else return false;
            break;
        }
        if (!ok) return false;
      }
    }
  }

  // 255-state unrandomising of the codeword at 0-based stream index i.
  std::uint8_t unrandomise(std::size_t i) const {
    // The offset depends on the place in the whole stream, counted from 1, not on the place in the
    // segment. At index 1, p is 2 and r is 298 % 255 + 1 = 44, so codeword 45 stands for 1. Adding
    // 256 keeps the difference positive before the remainder.
    const unsigned p = static_cast<unsigned>(i + 1);
    const int r = static_cast<int>((149u * p) % 255u + 1u);
    return static_cast<std::uint8_t>((static_cast<int>(data_[i]) - r + 256) % 256);
  }

  // The length codewords are randomised like the data. Zero means up to the end of the stream, 1
  // to 249 is the length itself, and a larger value takes a second codeword: 250 then 50 gives 1 *
  // 250 + 50 = 300.
  bool base256() {
    if (pos_ >= data_.size()) return false;
    const unsigned l1 = unrandomise(pos_++);
    std::size_t length = 0;
    if (l1 == 0) {
      length = left();
    } else if (l1 < 250) {
      length = l1;
    } else {
      if (pos_ >= data_.size()) return false;
      length = static_cast<std::size_t>(l1 - 249) * 250 + unrandomise(pos_++);
    }
    if (length > left()) return false;
    for (std::size_t k = 0; k < length; ++k) bytes_.push_back(unrandomise(pos_++));
    return true;
  }

  bool edifact() {
    std::size_t bit = pos_ * 8;
    const std::size_t end = data_.size() * 8;
    // Rounds up to a whole codeword, dropping the fill bits: an unlatch that ends 12 bits into a
    // group leaves pos_ two codewords on.
    auto boundary = [&] { pos_ = (bit + 7) / 8; };
    while (true) {
      for (int k = 0; k < 4; ++k) {
        if (bit + 6 > end) {
          boundary();
          return true;
        }
        unsigned v = 0;
        for (int b = 0; b < 6; ++b, ++bit) v = (v << 1) | ((data_[bit / 8] >> (7 - bit % 8)) & 1u);
        if (v == 31) {
          boundary();
          return true;
        }
        // Six bits cover 64 to 94 as 0 to 30, and 32 to 63 as themselves: 1 is 'A', 48 is '0'.
        bytes_.push_back(static_cast<std::uint8_t>(v < 32 ? v + 64 : v));
      }
      pos_ = bit / 8;  // a group of four values is three whole codewords
      // One or two codewords cannot hold a full group, so they are read as ASCII without an
      // unlatch.
      if (left() < 3) return true;
    }
  }

  // The three forms continue one another: one codeword ends at 127 - 1 = 126, two start with 128,
  // 1 at 127 and end with 191, 254 at 16382, and three start with 192, 1, 1 at 16383.
  bool eci() {
    if (pos_ >= data_.size()) return false;
    const std::size_t c1 = data_[pos_++];
    std::size_t value = 0;
    if (c1 == 0) return false;
    if (c1 <= 127) {
      value = c1 - 1;
    } else if (c1 <= 191) {
      if (left() < 1) return false;
      const std::size_t c2 = data_[pos_++];
      value = (c1 - 128) * 254 + c2 + 126;
    } else {
      if (left() < 2) return false;
      const std::size_t c2 = data_[pos_++];
      const std::size_t c3 = data_[pos_++];
      value = (c1 - 192) * 64516 + c2 * 254 + c3 + 16383 - 255;
    }
    // The bytes so far belong to the old character set, so they must be converted before eci_
    // changes.
    if (!flush()) return false;
    eci_ = value;
    return true;
  }

  std::span<const std::uint8_t> data_;
  // Index of the next unread codeword; a mode must leave it where ASCII is to resume.
  std::size_t pos_ = 0;
  // Output of all segments; converted bytes stay, as the payload carries them too.
  std::vector<std::uint8_t> bytes_;
  std::string text_;
  std::size_t segment_start_ = 0;
  // ECI 3 is ISO 8859-1, in force until the stream names another.
  std::size_t eci_ = 3;
  std::optional<StructuredAppend> structured_append_;
  // Upper Shift of ASCII mode; triples keeps a flag of its own.
  bool upper_shift_ = false;
  bool macro_ = false;
  bool gs1_ = false;
  bool reader_initialization_ = false;
};

}  // namespace

std::span<const SymbolSize> symbol_sizes() { return sizes; }

// Columns come first here but second in the table. The pointer is into the static table and stays
// valid.
const SymbolSize* find_size(std::size_t columns, std::size_t rows) {
  for (const SymbolSize& s : sizes)
    if (s.columns == columns && s.rows == rows) return &s;
  return nullptr;
}

std::optional<std::uint8_t> Placement::byte(const Positions& positions) {
  const long nr = static_cast<long>(nrow), nc = static_cast<long>(ncol);
  if (modules.size() != nrow * ncol) return std::nullopt;
  // Marks are kept between calls and start afresh only when their count does not match the
  // modules.
  if (visited.size() != modules.size()) visited.assign(modules.size(), 0);
  unsigned value = 0;
  for (auto [r, c] : positions) {
    // The row is wrapped first because its column shift can make c negative, which the next test
    // then handles. In a 10 x 10 matrix the shift is 4 - 14 % 8 = -2, so (-2, 0) becomes (8, -2)
    // and then (6, 8).
    if (r < 0) {
      r += nr;
      c += 4 - ((nr + 4) % 8);
    }
    if (c < 0) {
      c += nc;
      r += 4 - ((nc + 4) % 8);
    }
    // The column wrap can move the row down by up to 4, past the bottom: with 28 columns and 6
    // rows, row 4 becomes 8 and then 2.
    if (r >= nr) r -= nr;
    if (r < 0 || c < 0 || r >= nr || c >= nc) return std::nullopt;
    const std::size_t i = static_cast<std::size_t>(r) * ncol + static_cast<std::size_t>(c);
    visited[i] = 1;
    value = (value << 1) | (modules[i] != 0 ? 1u : 0u);
  }
  return static_cast<std::uint8_t>(value);
}

std::optional<std::vector<std::uint8_t>> read_codewords(Placement& p) {
  std::vector<std::uint8_t> out;
  const long nr = static_cast<long>(p.nrow), nc = static_cast<long>(p.ncol);
  if (nr <= 0 || nc <= 0 || p.modules.size() != p.nrow * p.ncol) return std::nullopt;
  p.visited.assign(p.modules.size(), 0);
  out.reserve(p.modules.size() / 8);
  bool ok = true;
  // After a failure further calls do nothing, so the sweeps need no test of their own and the
  // outer loop stops after the pass.
  auto take = [&](const Positions& pos) {
    if (!ok) return;
    const auto b = p.byte(pos);
    if (!b) ok = false;
    else out.push_back(*b);
  };
  // Needs a position inside the matrix, so callers test the range first.
  auto unvisited = [&](long r, long c) { return p.visited[static_cast<std::size_t>(r * nc + c)] == 0; };
  long row = 4, col = 0;
  do {
    if (row == nr && col == 0) take(corner1(nr, nc));
    // This case and the next exclude each other: 10 columns take the second corner shape, 12 take
    // the third.
    if (row == nr - 2 && col == 0 && nc % 4 != 0) take(corner2(nr, nc));
    if (row == nr - 2 && col == 0 && nc % 8 == 4) take(corner3(nr, nc));
    if (row == nr + 4 && col == 2 && nc % 8 == 0) take(corner4(nr, nc));
    // Up and to the right, then, one row and three columns on, down and to the left. With 8 x 8
    // the anchors are (4, 0), (2, 2), (0, 4), then (1, 7), (3, 5), (5, 3), (7, 1), and in the next
    // pass (6, 6): eight codewords. Anchors that a corner shape already covered are skipped.
    do {
      if (row < nr && col >= 0 && row >= 0 && col < nc && unvisited(row, col)) take(utah(row, col));
      row -= 2;
      col += 2;
    } while (row >= 0 && col < nc);
    row += 1;
    col += 3;
    do {
      if (row >= 0 && col < nc && row < nr && col >= 0 && unvisited(row, col)) take(utah(row, col));
      row += 2;
      col -= 2;
    } while (row < nr && col >= 0);
    row += 3;
    col += 1;
  } while (ok && (row < nr || col < nc));
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> grid_codewords(std::span<const std::uint8_t> modules, std::size_t width,
                                                        std::size_t height) {
  const SymbolSize* size = find_size(width, height);
  if (size == nullptr || modules.size() != width * height) return std::nullopt;
  const std::size_t rr = size->region_rows, rc = size->region_columns;
  Placement p;
  p.nrow = (size->rows / (rr + 2)) * rr;
  p.ncol = (size->columns / (rc + 2)) * rc;
  p.modules.resize(p.nrow * p.ncol);
  for (std::size_t i = 0; i < p.nrow; ++i) {
    // Skips the leading border and two border lines per region passed: with 14-row regions, row 13
    // maps to 14 and row 14 to 17.
    const std::size_t gi = i + 2 * (i / rr) + 1;
    for (std::size_t j = 0; j < p.ncol; ++j)
      p.modules[i * p.ncol + j] = modules[gi * width + j + 2 * (j / rc) + 1] != 0 ? 1 : 0;
  }
  auto codewords = read_codewords(p);
  // Modules may be left over, as in 12 x 12, whose 100 modules hold 12 codewords. decode_matrix
  // relies on this count for its indexing.
  if (!codewords || codewords->size() != size->data_codewords + size->ecc_codewords) return std::nullopt;
  return codewords;
}

std::optional<qr::Payload> decode_data(std::span<const std::uint8_t> data, std::size_t corrected) {
  return Reader(data).run(corrected);
}

std::optional<qr::Payload> decode_matrix(std::span<const std::uint8_t> modules, std::size_t width,
                                         std::size_t height) {
  const auto codewords = grid_codewords(modules, width, height);
  if (!codewords) return std::nullopt;
  // Cannot be null, since grid_codewords succeeded for the same size.
  const SymbolSize& size = *find_size(width, height);
  const std::size_t blocks = size.blocks, data = size.data_codewords, ecc_total = size.ecc_codewords;
  const std::size_t ecc = ecc_total / blocks;
  // Block b: its data codewords, then its check codewords.
  std::vector<std::vector<std::uint8_t>> block(blocks);
  std::vector<std::size_t> data_len(blocks);
  for (std::size_t b = 0; b < blocks; ++b) {
    // The first blocks take the remainder: 1558 data codewords in 10 blocks make eight of 156 and
    // two of 155.
    data_len[b] = data / blocks + (b < data % blocks ? 1 : 0);
    block[b].assign(data_len[b] + ecc, 0);
  }
  for (std::size_t j = 0; j < data; ++j) block[j % blocks][j / blocks] = (*codewords)[j];
  // The largest square symbol interleaves its check codewords with a shift of eight blocks.
  const bool shifted = size.columns == 144;
  for (std::size_t j = 0; j < ecc_total; ++j) {
    // With 1558 data codewords the last one falls in block 7, so the check codewords carry on at
    // block 8: j = 0, 1, 2 go to blocks 8, 9, 0.
    const std::size_t b = shifted ? ((j % blocks) + 8) % blocks : j % blocks;
    block[b][data_len[b] + j / blocks] = (*codewords)[data + j];
  }
  std::size_t corrected = 0;
  for (auto& b : block) {
    const auto r = field().correct(b, ecc, 1);
    // The blocks are interleaved through the message, so one that cannot be corrected spoils the
    // whole symbol.
    if (!r.success) return std::nullopt;
    corrected += r.corrected;
  }
  std::vector<std::uint8_t> stream(data);
  // Undoes the dealing above, leaving the check codewords out.
  for (std::size_t i = 0; i < data; ++i) stream[i] = block[i % blocks][i / blocks];
  return decode_data(stream, corrected);
}

}  // namespace barcode_multiformat::datamatrix
