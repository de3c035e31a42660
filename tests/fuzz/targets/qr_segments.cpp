// The QR segment parser: numeric, alphanumeric, byte, Kanji and Hanzi segments, ECI
// designators, FNC1 in both positions and the structured-append header, over the count
// widths of every version. A parsed payload has bytes, and its text is strict UTF-8.
//
// Input: version selector u8 (1 + value % 40), then the corrected data codewords.
#include <cstdint>
#include <string>

#include "common/json_text.hpp"
#include "multiformat/qr/payload.hpp"
#include "tests/fuzz/bits.hpp"
#include "tests/fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorvel_fuzz::Reader in(data, size);
  // Values below 250 wrap onto the valid versions: 39 gives 40 and 40 gives 1 again.
  const std::uint8_t selector = in.take<std::uint8_t>();
  // Now and then a version outside 1..40, which must be refused.
  const std::size_t version = selector >= 250 ? (selector == 255 ? 0 : 41) : 1 + selector % 40;
  const auto codewords = in.rest();
  const auto payload = barcode_multiformat::qr::parse(codewords, version);
  if (version < 1 || version > 40) FUZZ_CHECK(!payload.has_value());
  // Refusing a malformed stream is a normal result; the checks below bind only accepted payloads.
  if (!payload) return 0;
  FUZZ_CHECK(!payload->bytes.empty());
  FUZZ_CHECK(quorvel::json_text::valid_utf8(payload->text));
  // A loose ceiling against runaway output. Numeric mode packs three digits into ten bits, which
  // is only about 2.4 characters per codeword.
  FUZZ_CHECK(payload->bytes.size() <= codewords.size() * 8);
  if (payload->structured_append) {
    const auto& sa = *payload->structured_append;
    FUZZ_CHECK(sa.index >= 1 && sa.index <= sa.count && sa.count <= 16);
  }
  return 0;
}

namespace {

using quorvel_fuzz::BitWriter;

// Width of the character count field, which grows at versions 10 and 27. Modes 8 and 13 share the
// last row. Byte mode (4) at version 10 takes row 2, group 1, so 16 bits.
std::size_t count_bits(std::uint32_t mode, std::size_t version) {
  const std::size_t group = version <= 9 ? 0 : version <= 26 ? 1 : 2;
  static constexpr std::size_t widths[4][3] = {{10, 12, 14}, {9, 11, 13}, {8, 16, 16}, {8, 10, 12}};
  const std::size_t row = mode == 1 ? 0 : mode == 2 ? 1 : mode == 4 ? 2 : 3;
  return widths[row][group];
}

// A character's position is its code: 'A' is 10 and ':' is 44.
const char alnum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
std::uint32_t alnum_value(char c) {
  for (std::uint32_t i = 0; i < 45; ++i)
    if (alnum[i] == c) return i;
  // A character outside the table is coded as '0'.
  return 0;
}

// Takes decimal digits only. "0123456789" becomes 12, 345 and 678 in ten bits each, then 9 in
// four; the count and the fixed group widths let a reader restore the leading zero.
void numeric(BitWriter& w, const std::string& digits, std::size_t version) {
  w.put(1, 4).put(static_cast<std::uint32_t>(digits.size()), count_bits(1, version));
  std::size_t i = 0;
  for (; i + 3 <= digits.size(); i += 3) w.put(static_cast<std::uint32_t>(std::stoul(digits.substr(i, 3))), 10);
  if (digits.size() - i == 2) w.put(static_cast<std::uint32_t>(std::stoul(digits.substr(i, 2))), 7);
  if (digits.size() - i == 1) w.put(static_cast<std::uint32_t>(digits[i] - '0'), 4);
}

void alphanumeric(BitWriter& w, const std::string& text, std::size_t version) {
  w.put(2, 4).put(static_cast<std::uint32_t>(text.size()), count_bits(2, version));
  std::size_t i = 0;
  // "HE" gives 17 * 45 + 14 = 779. The largest pair, 44 * 45 + 44 = 2024, still fits 11 bits.
  for (; i + 2 <= text.size(); i += 2) w.put(alnum_value(text[i]) * 45 + alnum_value(text[i + 1]), 11);
  if (i < text.size()) w.put(alnum_value(text[i]), 6);
}

void bytes(BitWriter& w, const std::string& text, std::size_t version) {
  w.put(4, 4).put(static_cast<std::uint32_t>(text.size()), count_bits(4, version));
  // The unsigned type keeps bytes such as 0xC3 from being sign-extended when widened.
  for (unsigned char c : text) w.put(c, 8);
}

}  // namespace

QUORVEL_FUZZ_SEEDS(sink) {
  auto seed = [&](const std::string& name, std::size_t version, const BitWriter& w) {
    quorvel_fuzz::Writer out;
    // Undoes the selector mapping: version 40 is stored as 39.
    out.put(static_cast<std::uint8_t>(version - 1)).append(w.bytes());
    sink.add(name, std::move(out.bytes()));
  };
  // Versions 1, 10 and 27 open the three count-width groups; 40 is the last valid one.
  for (std::size_t version : {1, 10, 27, 40}) {
    const std::string v = "_v" + std::to_string(version);
    BitWriter mixed;
    numeric(mixed, "0123456789", version);
    alphanumeric(mixed, "HELLO WORLD $%*+-./:", version);
    bytes(mixed, "bytes \xC3\xA9", version);
    // Mode 0 is the terminator. The other seeds stop right after their data.
    mixed.put(0, 4);
    seed("mixed" + v, version, mixed);

    BitWriter eci;
    // Designators below 128 fit one byte; 26 announces UTF-8.
    eci.put(7, 4).put(26, 8);
    bytes(eci, "\xE6\x97\xA5\xE6\x9C\xAC", version);
    eci.put(7, 4).put(0x80 | 3, 8).put(0x84, 8);  // two-byte designator 899
    bytes(eci, "raw", version);
    seed("eci" + v, version, eci);

    BitWriter gs1;
    gs1.put(5, 4);
    // After FNC1, a '%' in alphanumeric data stands for the group separator 0x1D.
    alphanumeric(gs1, "01095212345432131%10AB", version);
    seed("fnc1_first" + v, version, gs1);

    BitWriter second;
    second.put(9, 4).put(37, 8);
    bytes(second, "app", version);
    seed("fnc1_second" + v, version, second);

    BitWriter sa;
    // Position and total are each stored less one, so 0x13 is the second symbol of four; 0x5A is
    // the parity byte.
    sa.put(3, 4).put(0x13, 8).put(0x5A, 8);
    bytes(sa, "part", version);
    seed("structured_append" + v, version, sa);

    BitWriter kanji;
    // The count is in characters of 13 bits each. 0x0D9F is 0x12 * 0xC0 + 0x1F, which stands for
    // Shift JIS 0x935F.
    kanji.put(8, 4).put(2, count_bits(8, version)).put(0x0D9F, 13).put(0x1AAA, 13);
    seed("kanji" + v, version, kanji);

    BitWriter hanzi;
    // Hanzi has a four-bit subset field between mode and count.
    hanzi.put(13, 4).put(1, 4).put(1, count_bits(13, version)).put(0x03C1, 13);
    seed("hanzi" + v, version, hanzi);
  }
}
