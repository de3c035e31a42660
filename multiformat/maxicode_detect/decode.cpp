/*
 * Turns a grid of module values into codewords, corrects them block by block and reads the message
 * out as raw bytes and converted text. The first block is corrected before the rest because its
 * mode decides how many check codewords the two interleaved halves carry. Corrected halves are
 * written back in place, so the message can then be cut out as one contiguous run. The message
 * decoder is a state machine over a latched set, a temporary shift and a current ECI. In modes 2
 * and 3 the first block holds the carrier fields instead of message codes, and their text is
 * inserted afterwards. A failed step gives no payload, not a partial one.
 */
#include "multiformat/maxicode_detect/decode.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "multiformat/encoding/decode.hpp"
#include "multiformat/maxicode_detect/layout.hpp"
#include "multiformat/reed_solomon/gf2m.hpp"

namespace barcode_multiformat::maxicode {

namespace {

// Unscoped so that a value indexes code_sets directly; the order must match the table's rows and
// the numbering of code_set_byte.
enum Set : std::size_t { A = 0, B = 1, C = 2, D = 3, E = 4 };

// The characters of the five code sets; -1 marks the control codes.
// clang-format off
constexpr std::array<std::array<std::int16_t, 64>, 5> code_sets{{
    // A: CR, capitals, FS GS RS, space, punctuation and digits.
    {13, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87,
     88, 89, 90, -1, 28, 29, 30, -1, 32, -1, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,
     48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, -1, -1, -1, -1, -1},
    // B: small letters and the remaining printable ASCII.
    {96, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115,
     116, 117, 118, 119, 120, 121, 122, -1, 28, 29, 30, -1, 123, -1, 125, 126, 127, 59, 60, 61, 62,
     63, 91, 92, 93, 94, 95, 32, 44, 46, 47, 58, 64, 33, 124, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    // C: Latin-1 capitals with accents, and symbols.
    {192, 193, 194, 195, 196, 197, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210,
     211, 212, 213, 214, 215, 216, 217, 218, -1, 28, 29, 30, -1, 219, 220, 221, 222, 223, 170, 172,
     177, 178, 179, 181, 185, 186, 188, 189, 190, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137,
     -1, 32, -1, -1, -1, -1},
    // D: Latin-1 small letters with accents, and symbols.
    {224, 225, 226, 227, 228, 229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239, 240, 241, 242,
     243, 244, 245, 246, 247, 248, 249, 250, -1, 28, 29, 30, -1, 251, 252, 253, 254, 255, 161, 168,
     171, 175, 176, 180, 183, 184, 187, 191, 138, 139, 140, 141, 142, 143, 144, 145, 146, 147, 148,
     -1, 32, -1, -1, -1, -1},
    // E: the C0 controls and the remaining high bytes.
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
     -1, -1, -1, 27, -1, 28, 29, 30, 31, 159, 160, 162, 163, 164, 165, 166, 167, 169, 173, 174, 182,
     149, 150, 151, 152, 153, 154, 155, 156, 157, 158, -1, 32, -1, -1, -1, -1},
}};
// clang-format on

constexpr std::uint16_t eci_code = 27;
constexpr std::uint16_t numeric_shift = 31;
// The pad depends on the set: 33 is a character in C, D and E, and 28 is one in A to D.
constexpr std::uint16_t pad_ab = 33;
constexpr std::uint16_t pad_e = 28;
constexpr std::uint8_t group_separator = 0x1D;

// The bytes are kept as read, whatever the ECI; the text holds the same content converted piece by
// piece.
struct Decoded {
  std::vector<std::uint8_t> bytes;
  std::string text;
};

// Converts the pending bytes under the current ECI and appends them to the text.
bool flush(std::vector<std::uint8_t>& pending, std::size_t eci, std::string& text) {
  // The bytes are converted as one run, so a character made of several bytes is not split between
  // calls.
  const std::optional<std::string> converted = encoding::decode(pending, eci);
  if (!converted) return false;
  text += *converted;
  pending.clear();
  return true;
}

// Each code is looked up in the set in force first, and the control handling sees just those
// marked -1 there. The same number can therefore be a character in one set and a control in
// another: 59 is a space in C but a shift in A.
std::optional<Decoded> decode_message(std::span<const std::uint16_t> message) {
  Decoded out;
  std::vector<std::uint8_t> pending;
  std::size_t eci = 3;
  Set latched = A;
  Set shift_set = A;
  std::size_t shift_left = 0;
  const std::size_t n = message.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint16_t code = message[i];
    // Must come before the table lookup, which has 64 entries per set.
    if (code > 63) return std::nullopt;
    Set set = latched;
    // The count drops before the code is examined, so a control code uses up a shifted place too.
    // A whole ECI or numeric sequence costs one place, since its further codewords are consumed
    // inside the loop pass.
    if (shift_left > 0) {
      set = shift_set;
      --shift_left;
    }
    const std::int16_t byte = code_sets[set][code];
    if (byte >= 0) {
      out.bytes.push_back(static_cast<std::uint8_t>(byte));
      pending.push_back(static_cast<std::uint8_t>(byte));
      continue;
    }
    if (code == eci_code) {
      // Bytes gathered so far belong to the old ECI and must be converted before it is replaced.
      if (!flush(pending, eci, out.text)) return std::nullopt;
      if (i + 1 >= n) return std::nullopt;
      const std::uint16_t v = message[++i];
      std::size_t follow = 0;
      std::size_t value = 0;
      // The leading codeword's range gives the length: 5 bits alone, or 4, 3 or 2 bits followed by
      // one, two or three codewords of 6 bits. For example 33 then 5 gives (1 << 6) | 5 = 69.
      if (v < 32) {
        value = v;
      } else if (v < 48) {
        value = v & 15;
        follow = 1;
      } else if (v < 56) {
        value = v & 7;
        follow = 2;
      } else if (v < 60) {
        value = v & 3;
        follow = 3;
      } else {
        return std::nullopt;
      }
      if (n - 1 - i < follow) return std::nullopt;
      for (std::size_t k = 0; k < follow; ++k) {
        const std::uint16_t next = message[++i];
        if (next > 63) return std::nullopt;
        value = (value << 6) | next;
      }
      // The longest form has 20 bits and could reach 1,048,575.
      if (value > 999'999) return std::nullopt;
      eci = value;
      continue;
    }
    if (code == numeric_shift) {
      // Here i is below n, so the subtraction cannot wrap.
      if (n - 1 - i < 5) return std::nullopt;
      std::uint32_t value = 0;
      for (std::size_t k = 0; k < 5; ++k) {
        const std::uint16_t next = message[++i];
        if (next > 63) return std::nullopt;
        value = (value << 6) | next;
      }
      // Five codewords make 30 bits, which can exceed nine digits.
      if (value > 999'999'999) return std::nullopt;
      char digits[10];
      // Filled from the right with leading zeros kept: 42 becomes 000000042.
      for (int k = 8; k >= 0; --k) {
        digits[k] = static_cast<char>('0' + value % 10);
        value /= 10;
      }
      for (int k = 0; k < 9; ++k) {
        out.bytes.push_back(static_cast<std::uint8_t>(digits[k]));
        pending.push_back(static_cast<std::uint8_t>(digits[k]));
      }
      continue;
    }
    // Padding ends the message, and the rest must repeat the same pad. A pad read inside a longer
    // shift leaves places open and is rejected after the loop.
    if ((code == pad_ab && (set == A || set == B)) || (code == pad_e && set == E)) {
      for (std::size_t k = i + 1; k < n; ++k)
        if (message[k] != code) return std::nullopt;
      break;
    }
    switch (code) {
      case 56:
      case 57:
        if (set != B) return std::nullopt;
        shift_set = A;
        shift_left = code == 56 ? 2 : 3;
        break;
      case 58:
        if (set == A || set == B) return std::nullopt;
        latched = A;
        shift_left = 0;
        break;
      case 59:
        if (set != A && set != B) return std::nullopt;
        shift_set = set == A ? B : A;
        shift_left = 1;
        break;
      case 60:
      case 61:
      case 62: {
        const Set target = code == 60 ? C : code == 61 ? D : E;
        // One code shifts a single character, the same code twice latches: 60 60 stays in C, while
        // 60 5 reads one character from it.
        if (i + 1 < n && message[i + 1] == code) {
          ++i;
          latched = target;
          shift_left = 0;
        } else {
          shift_set = target;
          shift_left = 1;
        }
        break;
      }
      case 63:
        // Goes by the set in force for this code, shifted or latched; C, D and E also lead to B.
        latched = set == B ? A : B;
        shift_left = 0;
        break;
      default:
        return std::nullopt;
    }
  }
  // A shift still waiting for its characters means the message was cut short.
  if (shift_left > 0) return std::nullopt;
  if (!flush(pending, eci, out.text)) return std::nullopt;
  return out;
}

// Postal code, country code and service class of modes 2 and 3, as the carrier text
// "postal GS country GS service GS".
std::optional<std::string> carrier_text(std::span<const std::uint16_t, 10> c, unsigned mode) {
  // Ten bits spread over three codewords, lowest bits in the lowest codeword. With c[8] = 7, c[7]
  // = 18 and c[6] below 16, the country is 768 + 72 + 0 = 840 and the service, with c[9] = 0, is
  // 1.
  const unsigned country = ((c[8] & 3u) << 8) | (unsigned{c[7]} << 2) | (c[6] >> 4);
  const unsigned service = (unsigned{c[9]} << 4) | (c[8] >> 2);
  if (country > 999 || service > 999) return std::nullopt;
  std::string postal;
  if (mode == 2) {
    const unsigned length = ((c[6] & 15u) << 2) | (c[5] >> 4);
    if (length < 1 || length > 9) return std::nullopt;
    // Thirty bits, from the low four of c[5] down to the top two of c[0], whose low four hold the
    // mode.
    std::uint32_t value = ((c[5] & 15u) << 26) | (std::uint32_t{c[4]} << 20) | (std::uint32_t{c[3]} << 14) |
                          (std::uint32_t{c[2]} << 8) | (std::uint32_t{c[1]} << 2) | (c[0] >> 4);
    postal.assign(length, '0');
    // The stated length restores leading zeros: length 5 and value 2139 give 02139. Anything left
    // over means the number does not fit that length.
    for (std::size_t k = length; k-- > 0;) {
      postal[k] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    if (value != 0) return std::nullopt;
  } else {
    // Six characters of set A, first one highest, each joining the low four bits of one codeword
    // to the top two of the one below.
    for (std::size_t k = 6; k >= 1; --k) {
      const unsigned code = ((c[k] & 15u) << 2) | (c[k - 1] >> 4);
      const std::int16_t byte = code_sets[A][code];
      // Refuses non-characters as well as control characters, among them the separator that
      // delimits the carrier fields.
      if (byte < 32) return std::nullopt;
      postal.push_back(static_cast<char>(byte));
    }
    while (!postal.empty() && postal.back() == ' ') postal.pop_back();
  }
  // Relies on the limit of 999 checked above; 7 becomes 007.
  auto three = [](unsigned v) {
    return std::string{static_cast<char>('0' + v / 100), static_cast<char>('0' + v / 10 % 10),
                       static_cast<char>('0' + v % 10)};
  };
  const char gs = static_cast<char>(group_separator);
  return postal + gs + three(country) + gs + three(service) + gs;
}

// Works in place on the block and adds to the caller's running total.
bool corrects(const reed_binary::Field& field, std::span<std::uint16_t> block, std::size_t ecc,
              std::size_t& corrected) {
  const reed_binary::Correction result = field.correct(block, ecc, 1);
  if (!result.ok) return false;
  corrected += result.corrected;
  return true;
}

}  // namespace

int code_set_byte(std::size_t set, std::uint16_t code) {
  if (set >= code_sets.size() || code >= 64) return -1;
  return code_sets[set][code];
}

std::vector<std::uint16_t> interleaved_codewords(std::span<const std::uint16_t> codewords, std::size_t start,
                                                 std::size_t count, std::size_t step) {
  std::vector<std::uint16_t> out;
  out.reserve(count);
  // Stops at the end of the input, so the result can be shorter than count.
  for (std::size_t k = 0; k < count && start + k * step < codewords.size(); ++k)
    out.push_back(codewords[start + k * step]);
  return out;
}

std::optional<qr::Payload> decode_matrix(std::span<const std::uint8_t> modules) {
  if (modules.size() != grid_modules) return std::nullopt;
  std::array<std::uint16_t, codeword_count> cw{};
  for (std::size_t k = 0; k < grid_modules; ++k) {
    const std::uint16_t v = module_map[k];
    if (v == 0 || modules[k] == 0) continue;
    // Map entries number the bits from 1, highest bit of a codeword first: entry 8 is codeword 1,
    // value 16.
    cw[(v - 1) / 6] |= static_cast<std::uint16_t>(1u << (5 - (v - 1) % 6));
  }

  // Built once, on first use; the static's initialisation is thread-safe.
  static const reed_binary::Field field = reed_binary::Field::create(6, 0x43);
  std::size_t corrected = 0;
  if (!corrects(field, std::span(cw).first(20), 10, corrected)) return std::nullopt;
  const unsigned mode = cw[0] & 15u;
  if (mode < 2 || mode > 6) return std::nullopt;
  // The upper two bits carry postal data in modes 2 and 3 and must be zero in the others.
  if (mode >= 4 && cw[0] >= 16) return std::nullopt;

  // Counted per half of 62 codewords, so it has to agree with the data length below: 2 * (62 - 28)
  // = 68 and 2 * (62 - 20) = 84.
  const std::size_t ecc = mode == 5 ? 28 : 20;
  for (std::size_t start : {std::size_t{20}, std::size_t{21}}) {
    std::vector<std::uint16_t> half = interleaved_codewords(cw, start, 62, 2);
    if (!corrects(field, half, ecc, corrected)) return std::nullopt;
    // Puts the halves back in alternating order, which leaves the data first and the check
    // codewords behind it.
    for (std::size_t k = 0; k < half.size(); ++k) cw[start + 2 * k] = half[k];
  }

  const std::size_t secondary = mode == 5 ? 68 : 84;
  std::vector<std::uint16_t> message;
  message.reserve(9 + secondary);
  if (mode >= 4) message.insert(message.end(), cw.begin() + 1, cw.begin() + 10);
  message.insert(message.end(), cw.begin() + 20, cw.begin() + 20 + static_cast<std::ptrdiff_t>(secondary));

  qr::Payload payload{};
  std::span<const std::uint16_t> body = message;
  // A pad in first place announces structured append and must be removed here, or decode_message
  // would take it for the end. The next codeword holds the index and the count less one: 10 is
  // index 1 and 2, so symbol 2 of 3.
  if (!message.empty() && message[0] == pad_ab) {
    if (message.size() < 2) return std::nullopt;
    const std::size_t position = message[1] >> 3;
    const std::size_t total = message[1] & 7u;
    if (total == 0 || position > total) return std::nullopt;
    payload.structured_append.emplace(StructuredAppend{std::nullopt, position + 1, total + 1, std::nullopt});
    body = body.subspan(2);
  }

  std::optional<Decoded> decoded = decode_message(body);
  if (!decoded) return std::nullopt;

  if (mode == 2 || mode == 3) {
    const std::optional<std::string> carrier = carrier_text(std::span(cw).first<10>(), mode);
    if (!carrier) return std::nullopt;
    static constexpr std::array<std::uint8_t, 7> header{0x5B, 0x29, 0x3E, 0x1E, 0x30, 0x31, 0x1D};
    const std::vector<std::uint8_t>& b = decoded->bytes;
    const bool after_header = b.size() >= 9 && std::equal(header.begin(), header.end(), b.begin()) &&
                              b[7] >= '0' && b[7] <= '9' && b[8] >= '0' && b[8] <= '9';
    // One offset serves both bytes and text, which agrees while the nine leading bytes convert to
    // one text byte each.
    const std::size_t offset = after_header ? 9 : 0;
    // An ECI switch among the first nine bytes can make the text's ninth byte fall inside a
    // character, or past the end of the text: the carrier text would then break the text apart.
    std::string& text = decoded->text;
    if (offset > text.size()) return std::nullopt;
    if (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0u) == 0x80u) return std::nullopt;
    decoded->bytes.insert(decoded->bytes.begin() + static_cast<std::ptrdiff_t>(offset), carrier->begin(),
                          carrier->end());
    text.insert(offset, *carrier);
  }

  payload.bytes = std::move(decoded->bytes);
  payload.text = std::move(decoded->text);
  // The sum over the first block and both halves.
  payload.corrected = corrected;
  payload.reader_initialization = mode == 6;
  payload.gs1 = false;
  return payload;
}

}  // namespace barcode_multiformat::maxicode
