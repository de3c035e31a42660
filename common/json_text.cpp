/*
 * Writes JSON text by appending to a string the caller owns, so nested values build up in one
 * buffer. Finite nonzero floating values are first split into sign, digits and decimal exponent,
 * then laid out again in positional or exponent form. The tree writer walks its input recursively
 * and sends strings, keys and floats through the same appenders that outside callers use, so both
 * give the same forms. No mutable state is shared. The UTF-8 check stands apart: no writer here
 * calls it.
 */
#include "common/json_text.hpp"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace quorvel::json_text {
namespace {

// Shortest scientific digits of a finite value: sign, digit string, decimal exponent
// of the first digit.
struct Digits {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

// Splits the scientific text of std::to_chars: -1250.0 prints as "-1.25e+03" and becomes negative,
// digits "125", exponent 3. The value must be finite, because the text of an infinity or NaN has
// no exponent part to split at; both callers test that first.
template <typename Float>
Digits shortest(Float value) {
  // The shortest scientific form of a double takes at most 24 characters, so the conversion cannot
  // run out of room and its error code is ignored.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)ec;
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  Digits d;
  std::size_t i = 0;
  if (text[i] == '-') {
    d.negative = true;
    ++i;
  }
  std::size_t e = text.find('e');
  for (; i < e; ++i)
    if (text[i] != '.') d.digits.push_back(text[i]);
  // std::from_chars accepts a minus sign but not a plus, so a '+' after the 'e' has to be stepped
  // over.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  d.exponent);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// Places the decimal point by the exponent; the caller has already written the sign. With digits
// "125", exponent -3 gives 0.00125, exponent 4 gives 12500 (or 12500.0 with force_fraction) and
// exponent 1 gives 12.5.
void append_positional(std::string& out, const Digits& d, bool force_fraction) {
  const int n = static_cast<int>(d.digits.size());
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += d.digits;
    return;
  }
  if (d.exponent + 1 >= n) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.exponent + 1 - n), '0');
    if (force_fraction) out += ".0";
    return;
  }
  out.append(d.digits, 0, static_cast<std::size_t>(d.exponent + 1));
  out += '.';
  out.append(d.digits, static_cast<std::size_t>(d.exponent + 1));
}

template <typename Float>
void append_float_form_impl(std::string& out, Float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Zero has to leave here: it lies below the 1e-4 limit and would otherwise come out in exponent
  // form. Since -0.0 == 0, only signbit tells the two zeros apart.
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  const Digits d = shortest(value);
  if (d.negative) out += '-';
  const Float magnitude = std::fabs(value);
  // The limits are rounded to the value's own type, so the float nearest 1e-4 equals its limit and
  // is written as 0.0001.
  if (magnitude < Float(1e-4) || magnitude >= Float(1e16)) {
    out += d.digits[0];
    if (d.digits.size() > 1) {
      out += '.';
      out.append(d.digits, 1);
    }
    out += 'e';
    out += std::to_string(d.exponent);
    return;
  }
  append_positional(out, d, true);
}

// Recurses once per nesting level, so stack use grows with the depth of the tree.
void dump_into(std::string& out, const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded:
      out += "null";
      return;
    case T::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    // Integers are printed from their 64-bit form and never pass through a double, which would
    // lose digits above 2^53.
    case T::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return;
    case T::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return;
    case T::number_float:
      append_float_form(out, value.get<double>());
      return;
    case T::string:
      append_string(out, value.get_ref<const std::string&>());
      return;
    // JSON has no form for raw bytes, so a binary value keeps its place as null and its content is
    // dropped.
    case T::binary:
      out += "null";
      return;
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        dump_into(out, element);
      }
      out += ']';
      return;
    }
    case T::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, element] : value.items()) {
        if (!first) out += ',';
        first = false;
        append_string(out, key);
        out += ':';
        dump_into(out, element);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

void append_digit_text(std::string& out, std::span<const std::uint8_t> digits) {
  static constexpr char hex[] = "0123456789abcdef";
  for (const std::uint8_t d : digits) {
    assert(d <= 9 && "reads hold digit values 0 to 9");
    const auto c = static_cast<std::uint8_t>(d + 48);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
}

void append_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The test uses the unsigned byte: where char is signed, UTF-8 bytes from 0x80 up are
        // negative and would be taken for control characters.
        if (u < 0x20) {
          out += "\\u00";
          out += hex[u >> 4];
          out += hex[u & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      // The narrowed second byte does the strict part: after 0xE0 and 0xF0 it shuts out overlong
      // forms, after 0xED the surrogates from U+D800, and after 0xF4 anything past U+10FFFF.
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // Must come before the reads below, so that a sequence cut off by the end of the text fails
    // instead of reading past it.
    if (n - i < length) return false;
    const auto second = static_cast<std::uint8_t>(text[i + 1]);
    if (second < lo || second > hi) return false;
    for (std::size_t k = 2; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      if (next < 0x80 || next > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

void append_float_form(std::string& out, double value) { append_float_form_impl(out, value); }
void append_float_form(std::string& out, float value) { append_float_form_impl(out, value); }

// Large and small magnitudes are written out in full: 1e20 becomes a 1 with twenty zeros, 1e-7
// becomes 0.0000001.
void append_plain(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0" : "0";
    return;
  }
  const Digits d = shortest(value);
  if (d.negative) out += '-';
  append_positional(out, d, false);
}

std::string dump_compact(const nlohmann::json& value) {
  std::string out;
  dump_into(out, value);
  return out;
}

}  // namespace quorvel::json_text
