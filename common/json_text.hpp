#pragma once
// Number and string forms shared by every JSON text the library writes, and the
// compact writer of the key-ordered JSON tree.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvel::json_text {

// A string with standard JSON escaping, quotes included. The bytes are written as they
// are, so the text is only valid JSON when they are valid UTF-8.
void append_string(std::string& out, std::string_view text);

// Digit values (0 to 9) as the characters of a JSON string, quotes not included. The
// decoders hold digits as values; a value above 9 would be a fault upstream, and is still
// written as valid JSON (a \u00XX escape) where its character is not printable ASCII.
void append_digit_text(std::string& out, std::span<const std::uint8_t> digits);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text);

// Shortest digits that read back as the same double, always with a fractional part
// (12.0, 0.5), in exponent form when the magnitude is below 1e-4 or at least 1e16
// (1e-5, 1.5e16). Non-finite values are written as null.
void append_float_form(std::string& out, double value);

// As above for a 32-bit float: shortest digits that read back as the same float.
void append_float_form(std::string& out, float value);

// Shortest digits that read back as the same double, never in exponent form, integral
// values without a fractional part (0, 3, 0.75). Non-finite values are written as null.
void append_plain(std::string& out, double value);

// The tree without white space, object keys in ascending byte order; unsigned, signed
// and floating numbers keep their kinds (floating ones in the float form above).
std::string dump_compact(const nlohmann::json& value);

}  // namespace quorvel::json_text
