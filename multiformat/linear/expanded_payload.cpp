// The DataBar Expanded bit string as a GS1 element string: the compressed encodation
// methods, the general-purpose field, and the syntax check that settles between the two
// readings of FNC1 in alphanumeric mode.
#include <cctype>

#include "multiformat/linear/expanded.hpp"
#include "multiformat/linear/databar.hpp"

namespace barcode_multiformat::expanded {

namespace {

// Stands for FNC1 in the decoded text and ends a variable-length field.
constexpr char gs = '\x1D';

// Pads with zeros on the left and drops digits that do not fit: 42 in 3 digits becomes 042.
void append_number(std::string& out, std::uint64_t value, std::size_t digits) {
  std::string s(digits, '0');
  for (std::size_t i = digits; i-- > 0;) {
    s[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out += s;
}

// True for an empty string, so callers check the length themselves.
bool all_digits(std::string_view s) {
  for (const char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// Either consumes all n bits or none. The limit of 32 is the width of the result.
std::optional<std::uint32_t> Bits::take(std::size_t n) {
  if (n > 32 || left() < n) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 1) | bits[position + i];
  position += n;
  return v;
}

// Takes 40 bits as four groups of three digits. Ten bits reach 1023, so values from 1000 up are
// invalid. With the first digit these make 13 digits, then the check digit is added and the result
// starts with the identifier 01.
std::optional<std::string> gtin(Bits& bits, std::uint32_t first_digit) {
  if (first_digit >= 10) return std::nullopt;
  std::string digits(1, static_cast<char>('0' + first_digit));
  for (int g = 0; g < 4; ++g) {
    const auto v = bits.take(10);
    if (!v || *v >= 1000) return std::nullopt;
    append_number(digits, *v, 3);
  }
  return "01" + digits + databar::gs1_check_digit(digits);
}

// Decodes the remaining bits, starting in numeric mode. Each round reads one code or one mode
// switch. Too few bits for a further code normally end the text, but a code cut off after its
// first five bits fails the whole read. Separators at the end are removed, as nothing follows
// them.
std::optional<std::string> general(Bits& bits, bool fnc1_resets) {
  enum class Mode { numeric, alphanumeric, iso646 };
  Mode mode = Mode::numeric;
  std::string out;
  while (bits.left() > 0) {
    if (mode == Mode::numeric) {
      if (bits.left() < 7) {
        if (bits.left() < 4) break;
        const auto v = *bits.take(4);
        if (v >= 12) return std::nullopt;
        // The short tail holds at most one digit, stored plus one: 6 gives the digit 5. The values
        // 0 and 11 add nothing.
        if (v >= 1 && v <= 10) out.push_back(static_cast<char>('0' + v - 1));
        break;
      }
      Bits peek = bits;
      // Four zero bits switch to alphanumeric. The test works on a copy, so the bits stay unread
      // when they belong to a digit pair.
      if (*peek.take(4) == 0) {
        bits.position += 4;
        mode = Mode::alphanumeric;
        continue;
      }
      // Cannot wrap below zero: the first four bits are not all zero here, so the seven-bit value
      // is at least 8. Two base 11 digits are packed in it: 67 - 8 = 59 gives 5 and 4, and a digit
      // of 10 is FNC1.
      const auto v = *bits.take(7) - 8;
      for (const std::uint32_t d : {v / 11, v % 11}) out.push_back(d == 10 ? gs : static_cast<char>('0' + d));
      continue;
    }
    if (bits.left() >= 3) {
      Bits peek = bits;
      // Must come before the five-bit read. Three zero bits return to numeric, and they are also
      // the start of the five-bit values 0 to 3.
      if (*peek.take(3) == 0) {
        bits.position += 3;
        mode = Mode::numeric;
        continue;
      }
    }
    if (bits.left() < 5) break;
    const std::uint32_t v = *bits.take(5);
    if (v == 4) {
      // The same code switches both ways, so a run of it at the end adds no text.
      mode = mode == Mode::alphanumeric ? Mode::iso646 : Mode::alphanumeric;
      continue;
    }
    if (v == 15) {
      out.push_back(gs);
      // The only place where the two readings differ: after FNC1 the text either goes on in
      // numeric mode or stays in the current one.
      if (fnc1_resets) mode = Mode::numeric;
      continue;
    }
    if (v >= 5 && v <= 14) {
      out.push_back(static_cast<char>('0' + v - 5));
      continue;
    }
    if (mode == Mode::alphanumeric) {
      const auto extra = bits.take(1);
      if (!extra) return std::nullopt;
      // The first five bits are 16 or more here, so the six-bit value is 32 to 63: 32 is A, 57 is
      // Z, 58 to 62 are the five signs, and 63 is invalid.
      const std::uint32_t w = (v << 1) | *extra;
      if (w >= 32 && w <= 57) out.push_back(static_cast<char>('A' + w - 32));
      else if (w >= 58 && w <= 62) out.push_back("*,-./"[w - 58]);
      else return std::nullopt;
      continue;
    }
    if (v >= 16 && v <= 28) {
      const auto extra = bits.take(2);
      if (!extra) return std::nullopt;
      // Seven-bit letters: 64 to 89 are A to Z and 90 to 115 are a to z.
      const std::uint32_t w = (v << 2) | *extra;
      if (w >= 64 && w <= 89) out.push_back(static_cast<char>('A' + w - 64));
      else if (w >= 90 && w <= 115) out.push_back(static_cast<char>('a' + w - 90));
      else return std::nullopt;
      continue;
    }
    if (v >= 29 && v <= 31) {
      const auto extra = bits.take(3);
      if (!extra) return std::nullopt;
      const std::uint32_t w = (v << 3) | *extra;
      static constexpr char punctuation[] = "!\"%&'()*+,-./:;<=>?_ ";
      // The 21 signs match 232 to 252 in order; 253 to 255 are invalid.
      if (w >= 232 && w <= 252) out.push_back(punctuation[w - 232]);
      else return std::nullopt;
      continue;
    }
    return std::nullopt;  // values 0-3 only occur as the numeric latch
  }
  while (!out.empty() && out.back() == gs) out.pop_back();
  return out;
}

// Joins the 12-bit values, highest bit first, and picks the method from the leading bits. The
// methods are prefix codes, so the order of the tests matters. The caller's flag only affects the
// general field.
std::optional<std::string> payload_mode(std::span<const std::uint16_t> values, bool fnc1_resets) {
  Bits bits;
  bits.bits.reserve(values.size() * 12);
  for (const std::uint16_t v : values)
    for (int i = 11; i >= 0; --i) bits.bits.push_back(static_cast<std::uint8_t>((v >> i) & 1));
  const std::size_t symbols = values.size() + 1;
  // The symbol repeats its size as two bits: the higher one is set for an odd character count, the
  // lower for more than 14 characters. Seven characters give 2 and sixteen give 1. The count
  // includes the check character, hence the plus one above. A mismatch rejects the read.
  const std::uint32_t length_field = 2 * (symbols % 2) + (symbols > 14 ? 1 : 0);

  bits.position = 1;  // the linkage flag is not part of the text
  const auto b1 = bits.take(1);
  if (!b1) return std::nullopt;
  if (*b1 == 1) {
    // Method 1: a GTIN whose first digit is stored in four bits, followed by general text.
    const auto v = bits.take(2);
    if (!v || *v != length_field) return std::nullopt;
    const auto first = bits.take(4);
    if (!first) return std::nullopt;
    auto item = gtin(bits, *first);
    if (!item) return std::nullopt;
    auto rest = general(bits, fnc1_resets);
    if (!rest) return std::nullopt;
    return *item + *rest;
  }
  const auto b2 = bits.take(1);
  if (!b2) return std::nullopt;
  if (*b2 == 0) {
    const auto v = bits.take(2);
    if (!v || *v != length_field) return std::nullopt;
    auto text = general(bits, fnc1_resets);
    // This method has no GTIN, so empty text would leave nothing to report.
    if (!text || text->empty()) return std::nullopt;
    return text;
  }
  const auto b34 = bits.take(2);
  if (!b34) return std::nullopt;
  if (*b34 == 0 || *b34 == 1) {  // 0100 and 0101: weight in kilograms or pounds
    // The first digit is not stored in this method; it is fixed at 9.
    auto item = gtin(bits, 9);
    if (!item) return std::nullopt;
    const auto w = bits.take(15);
    if (!w) return std::nullopt;
    std::string out = *item;
    if (*b34 == 0) {
      out += "3103";
      append_number(out, *w, 6);
    } else if (*w < 10000) {
      out += "3202";
      append_number(out, *w, 6);
    } else {
      out += "3203";
      append_number(out, *w - 10000, 6);
    }
    return out;
  }
  if (*b34 == 2) {  // 0110c: price with or without currency
    const auto c = bits.take(1);
    if (!c) return std::nullopt;
    const auto v = bits.take(2);
    if (!v || *v != length_field) return std::nullopt;
    auto item = gtin(bits, 9);
    if (!item) return std::nullopt;
    const auto x = bits.take(2);
    if (!x) return std::nullopt;
    // The last digit of the identifier is the number of decimals from x. Without currency and with
    // x = 2 this gives 3922, and the amount itself comes from the general field.
    std::string out = *item + "39" + (*c ? "3" : "2") + static_cast<char>('0' + *x);
    if (*c) {
      const auto currency = bits.take(10);
      if (!currency || *currency > 999) return std::nullopt;
      // The three currency digits come before the amount, right after the identifier.
      append_number(out, *currency, 3);
    }
    auto rest = general(bits, fnc1_resets);
    if (!rest) return std::nullopt;
    return out + *rest;
  }
  // 0111pqr: weight with an optional date.
  const auto pqr = bits.take(3);
  if (!pqr) return std::nullopt;
  auto item = gtin(bits, 9);
  if (!item) return std::nullopt;
  const auto weight = bits.take(20);
  if (!weight || *weight >= 1'000'000) return std::nullopt;
  const auto date = bits.take(16);
  if (!date || *date > 38'400) return std::nullopt;
  std::string out = *item + ((*pqr & 1) ? "320" : "310");
  // The top digit of the six-digit weight becomes the last digit of the identifier, and the other
  // five are padded to six: 312345 gives 3103012345.
  out.push_back(static_cast<char>('0' + *weight / 100'000));
  append_number(out, *weight % 100'000, 6);
  // The value 38400 is 100 * 384, one past the last year, and means that there is no date.
  if (*date != 38'400) {
    // The two upper bits choose the kind of date: 11, 13, 15 or 17.
    append_number(out, 11 + 4 * ((*pqr >> 2) & 1) + 2 * ((*pqr >> 1) & 1), 2);
    // Packed as year * 384 + (month - 1) * 32 + day. For example, 8143 gives year 21, month 3 and
    // day 15.
    append_number(out, *date / 384, 2);
    append_number(out, (*date / 32) % 12 + 1, 2);
    append_number(out, *date % 32, 2);
  }
  return out;
}

// Tries both readings of FNC1. A lone second reading must pass the syntax check, while the first
// is accepted unchecked if it stands alone or both agree. If they differ, exactly one must pass;
// otherwise the result is ambiguous and nothing is returned.
std::optional<std::string> payload(std::span<const std::uint16_t> values) {
  auto a = payload_mode(values, true);
  auto b = payload_mode(values, false);
  if (!a && !b) return std::nullopt;
  if (!a) return known_gs1(*b) ? b : std::nullopt;
  if (!b || *a == *b) return a;
  const bool a_ok = known_gs1(*a), b_ok = known_gs1(*b);
  if (a_ok && !b_ok) return a;
  if (b_ok && !a_ok) return b;
  return std::nullopt;
}

// Walks the text identifier by identifier and fails at the first one that is not listed or has
// data of the wrong form. Empty text passes.
bool known_gs1(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  // The data of a variable field: up to the next GS or the end.
  auto variable = [&](std::size_t from, std::size_t max, bool digits) -> std::optional<std::size_t> {
    // Stops at the separator without consuming it; the main loop skips it.
    std::size_t end = text.find(gs, from);
    if (end == std::string_view::npos) end = n;
    const std::size_t len = end - from;
    if (len == 0 || len > max) return std::nullopt;
    if (digits && !all_digits(text.substr(from, len))) return std::nullopt;
    return end;
  };
  // Fixed fields need no separator, so the next identifier may follow at once.
  auto fixed = [&](std::size_t from, std::size_t len) -> std::optional<std::size_t> {
    if (from + len > n || !all_digits(text.substr(from, len))) return std::nullopt;
    return from + len;
  };
  while (i < n) {
    if (text[i] == gs) {
      ++i;
      continue;
    }
    std::optional<std::size_t> next;
    bool matched = false;
    // Longer identifiers are tried first. Here the fourth digit is the decimal position and may be
    // any digit, so only three are compared.
    if (n - i >= 4 && all_digits(text.substr(i, 4))) {
      const std::string_view ai = text.substr(i, 3);
      if (ai == "310" || ai == "320") {
        next = fixed(i + 4, 6);
        matched = true;
      } else if (ai == "392") {
        next = variable(i + 4, 15, true);
        matched = true;
      } else if (ai == "393") {
        next = variable(i + 4, 18, true);
        matched = true;
      }
    }
    if (!matched && n - i >= 3) {
      const std::string_view ai = text.substr(i, 3);
      if (ai == "422") {
        next = fixed(i + 3, 3);
        matched = true;
      } else if (ai == "414") {
        next = fixed(i + 3, 13);
        matched = true;
      } else if (ai == "423") {
        next = variable(i + 3, 15, true);
        matched = true;
      } else if (ai == "420") {
        next = variable(i + 3, 20, false);
        matched = true;
      }
    }
    if (!matched) {
      if (n - i < 2) return false;
      const std::string_view ai = text.substr(i, 2);
      if (ai == "00") next = fixed(i + 2, 18);
      else if (ai == "01" || ai == "02") next = fixed(i + 2, 14);
      else if (ai == "11" || ai == "12" || ai == "13" || ai == "15" || ai == "16" || ai == "17") next = fixed(i + 2, 6);
      else if (ai == "10" || ai == "21") next = variable(i + 2, 20, false);
      else if (ai == "20") next = fixed(i + 2, 2);
      else if (ai == "22") next = variable(i + 2, 29, false);
      else if (ai == "30" || ai == "37") next = variable(i + 2, 8, true);
      else return false;
    }
    // Reached with a listed identifier whose data is too short, too long or not numeric. Otherwise
    // next lies beyond i, so the loop always ends.
    if (!next) return false;
    i = *next;
  }
  return true;
}

}  // namespace barcode_multiformat::expanded
