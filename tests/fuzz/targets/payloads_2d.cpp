// The high-level decoding of the 2D symbologies from corrected data: Data Matrix
// codewords (ASCII, C40, Text, X12, EDIFACT, Base 256, ECI, FNC1, structured append, the
// macros), Aztec data bits (the character modes, FLG(n), structured append) and PDF417
// codewords (text, byte and numeric compaction, ECI). Every payload's text is strict UTF-8.
//
// Input: selector u8, then the codewords (Data Matrix: bytes; Aztec: one bit per input
// bit; PDF417: u16 values reduced modulo 929).
#include <cstdint>
#include <string>
#include <vector>

#include "common/json_text.hpp"
#include "multiformat/aztec/decode.hpp"
#include "multiformat/datamatrix/decode.hpp"
#include "multiformat/pdf417/payload.hpp"
#include "tests/fuzz/bits.hpp"
#include "tests/fuzz/fuzz.hpp"

using quorvel::json_text::valid_utf8;
namespace mf = barcode_multiformat;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorvel_fuzz::Reader in(data, size);
  const std::uint8_t selector = in.take<std::uint8_t>();
  switch (selector % 3) {
    case 0: {
      const auto codewords = in.bytes(2048);
      const auto p = mf::datamatrix::decode_data(codewords, selector);
      if (p) FUZZ_CHECK(valid_utf8(p->text) && p->corrected == selector);
      break;
    }
    case 1: {
      std::vector<std::uint8_t> bits;
      for (std::uint8_t byte : in.bytes(1024))
        for (int i = 7; i >= 0; --i) bits.push_back(static_cast<std::uint8_t>((byte >> i) & 1));
      const auto p = mf::aztec::decode_bits(bits);
      if (p) FUZZ_CHECK(valid_utf8(p->text));
      break;
    }
    default: {
      std::vector<std::size_t> codewords;
      while (in.left() >= 2 && codewords.size() < 1024) codewords.push_back(in.take<std::uint16_t>() % 929);
      const auto m = mf::pdf417::parse_payload(codewords);
      if (m) FUZZ_CHECK(valid_utf8(m->text) && !m->bytes.empty());
      break;
    }
  }
  return 0;
}

QUORVEL_FUZZ_SEEDS(sink) {
  auto dm = [&](const std::string& name, std::vector<std::uint8_t> cw) {
    quorvel_fuzz::Writer w;
    w.put<std::uint8_t>(0).append(cw);
    sink.add("dm_" + name, std::move(w.bytes()));
  };
  auto ascii = [](const std::string& s) {
    std::vector<std::uint8_t> out;
    for (unsigned char c : s) out.push_back(static_cast<std::uint8_t>(c + 1));
    return out;
  };
  dm("ascii", ascii("Hello"));
  {
    auto v = ascii("A");
    v.insert(v.end(), {130 + 12, 130 + 34, 235, 'a' + 1, 129, 0x5C});  // digit pairs, upper shift, pad
    dm("ascii_pairs_shift_pad", v);
  }
  dm("fnc1", {232, 130 + 1, 130 + 95, 232, 'A' + 1});
  dm("eci", {241, 27, 'x' + 1, 0xC3 + 1});
  dm("c40", {230, 0x5D, 0x39, 0x19, 0x5E, 254, 'Z' + 1});
  dm("text", {239, 0x5D, 0x39, 0x19, 0x5E, 254});
  dm("x12", {238, 0x59, 0xBF, 0x0B, 0xC0, 254});
  dm("edifact", {240, 0x10, 0x41, 0x0C, 0x7C});
  dm("base256", {231, 0x2C, 0xF0, 0x5A, 0x10});
  dm("structured_append", {233, 0x21, 1, 1, 'Q' + 1});
  dm("macro05", {236, 'A' + 1, 'B' + 1});
  dm("macro06", {237, '1' + 1});
  dm("reader_programming", {234, 'R' + 1});

  auto az = [&](const std::string& name, const quorvel_fuzz::BitWriter& bits) {
    quorvel_fuzz::Writer w;
    w.put<std::uint8_t>(1).append(bits.bytes());
    sink.add("aztec_" + name, std::move(w.bytes()));
  };
  {
    quorvel_fuzz::BitWriter b;  // upper "AB", L/L "c", D/L "12", P/S "!"
    b.put(2, 5).put(3, 5).put(28, 5).put(4, 5).put(30, 5).put(4, 4).put(5, 4).put(14, 4).put(0, 5).put(7, 5);
    az("modes", b);
  }
  {
    quorvel_fuzz::BitWriter b;  // P/S FLG(0) = FNC1, P/S FLG(2) ECI 26, B/S 1 byte
    b.put(0, 5).put(0, 5).put(0, 3).put(0, 5).put(0, 5).put(2, 3).put(2, 4).put(6, 4).put(31, 5).put(1, 5).put(0xE9, 8);
    az("flg_byte", b);
  }
  {
    quorvel_fuzz::BitWriter b;  // M/L U/L header "AC" + space, then text
    b.put(29, 5).put(29, 5).put(2, 5).put(4, 5).put(1, 5).put(2, 5);
    az("structured_append", b);
  }

  auto pdf = [&](const std::string& name, std::vector<std::uint16_t> cw) {
    quorvel_fuzz::Writer w;
    w.put<std::uint8_t>(2);
    cw.insert(cw.begin(), static_cast<std::uint16_t>(cw.size() + 1));
    for (std::uint16_t c : cw) w.put(c);
    sink.add("pdf417_" + name, std::move(w.bytes()));
  };
  pdf("text", {1, 67, 869, 28 * 30 + 1, 27 * 30 + 5, 29 * 30 + 9});
  pdf("byte6", {901, 1, 2, 3, 4, 5, 100});
  pdf("byte924", {924, 100, 200, 300, 400, 500});
  pdf("numeric", {902, 1, 624, 434, 632, 282, 200});
  pdf("eci", {927, 26, 901, 0xC3, 0xA9});
  pdf("shift", {913, 200, 1, 2});
  pdf("reader_init", {921, 1, 2});
}
