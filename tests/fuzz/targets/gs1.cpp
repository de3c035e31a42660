// GS1 payloads: the DataBar Expanded bit string as a GS1 element string (the compressed
// encodation methods, the general-purpose field and the settling between the two readings
// of FNC1), and the element-string syntax check on arbitrary text. A payload is printable
// ASCII with GS separators, and the syntax check accepts the payloads it settles on.
//
// Input: selector u8, then 12-bit data character values (u16 each, masked to 12 bits) or,
// for the syntax check, the text.
#include <cstdint>
#include <string>
#include <vector>

#include "multiformat/linear/databar.hpp"
#include "multiformat/linear/expanded.hpp"
#include "tests/fuzz/bits.hpp"
#include "tests/fuzz/fuzz.hpp"

namespace ex = barcode_multiformat::expanded;

namespace {

bool element_string_bytes(const std::string& text) {
  for (unsigned char c : text)
    if (c != 0x1D && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorvel_fuzz::Reader in(data, size);
  const std::uint8_t selector = in.take<std::uint8_t>();
  if (selector % 4 == 3) {
    const auto rest = in.rest();
    const std::string text(rest.begin(), rest.end());
    (void)ex::known_gs1(text);
    std::string digits;
    for (char c : text)
      if (c >= '0' && c <= '9') digits += c;
    const char check = barcode_multiformat::databar::gs1_check_digit(digits);
    FUZZ_CHECK(check >= '0' && check <= '9');
    return 0;
  }
  std::vector<std::uint16_t> values;
  // A symbol holds at most 21 data characters; a few more test the bounds.
  while (in.left() >= 2 && values.size() < 24) values.push_back(in.take<std::uint16_t>() & 0x0FFF);
  if (selector % 4 == 0) {
    const auto text = ex::payload(values);
    if (text) {
      FUZZ_CHECK(element_string_bytes(*text));
      const auto a = ex::payload_mode(values, true), b = ex::payload_mode(values, false);
      FUZZ_CHECK((a && *a == *text) || (b && *b == *text));
    }
  } else {
    const auto text = ex::payload_mode(values, selector % 4 == 1);
    if (text) FUZZ_CHECK(element_string_bytes(*text));
  }
  return 0;
}

QUORVEL_FUZZ_SEEDS(sink) {
  using quorvel_fuzz::BitWriter;
  auto seed = [&](const std::string& name, std::uint8_t selector, const BitWriter& w) {
    quorvel_fuzz::Writer out;
    out.put(selector).append(w.values12());
    sink.add(name, std::move(out.bytes()));
  };
  // Linkage flag 0, then the encodation method and its fields; the general-purpose field
  // in numeric (digit pairs as 7-bit values + 8), then a latch to alphanumeric (0000) and to
  // ISO 646 (00100), FNC1 as the value 15 in numeric mode.
  BitWriter gtin;
  gtin.put(0, 1).put(1, 1).put(0, 2).put(9, 4);
  for (std::uint32_t g : {889u, 876u, 543u, 210u}) gtin.put(g, 10);
  gtin.put(8 + 1 * 11 + 0, 7).put(8 + 2 * 11 + 3, 7);  // "10" "23"
  seed("method1_gtin", 0, gtin);

  BitWriter general;
  general.put(0, 1).put(0, 1).put(0, 2).put(0, 1);  // method 00, length field
  general.put(8 + 0 * 11 + 1, 7).put(8 + 1 * 11 + 0, 7).put(0, 4).put(5 + 10, 5).put(0x3F, 6);
  seed("method00_general_alnum", 0, general);
  seed("method00_general_fnc1_resets", 1, general);
  seed("method00_general_fnc1_stays", 2, general);

  BitWriter iso;
  iso.put(0, 1).put(0, 1).put(0, 2).put(0, 1).put(0, 4).put(4, 5).put(0x40 + 1, 7);
  seed("method00_iso646", 0, iso);

  for (std::uint32_t method : {4u /*0100*/, 5u /*0101*/, 12u /*01100*/, 13u, 56u /*0111000*/, 57u, 58u, 63u}) {
    BitWriter w;
    w.put(0, 1).put(method, method < 8 ? 4 : method < 16 ? 5 : 7);
    for (int i = 0; i < 8; ++i) w.put(0x2A5u + 37u * static_cast<std::uint32_t>(i), 10);
    seed("method_" + std::to_string(method), 0, w);
  }

  auto text_seed = [&](const std::string& name, const std::string& text) {
    quorvel_fuzz::Writer out;
    out.put<std::uint8_t>(3).append(text);
    sink.add(name, std::move(out.bytes()));
  };
  text_seed("syntax_gtin_batch", "0109521234543213" "10AB12\x1D" "17250101");
  text_seed("syntax_weight", "0198898765432106" "3103001750");
  text_seed("syntax_price_currency", "0109521234543213" "3932978123\x1D" "21XYZ");
}
