// Character-set decoding of 2D data segments: the ECI-named character sets, the guess
// order without an ECI, code page 437 and UTF-32. Whatever comes back is strict UTF-8, and
// without an ECI something always comes back.
//
// Input: selector u8, ECI u32, then the segment bytes.
#include <cstdint>
#include <string>

#include "common/json_text.hpp"
#include "multiformat/encoding/decode.hpp"
#include "tests/fuzz/fuzz.hpp"

namespace enc = barcode_multiformat::encoding;
using quorvel::json_text::valid_utf8;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorvel_fuzz::Reader in(data, size);
  const std::uint8_t selector = in.take<std::uint8_t>();
  const std::uint32_t raw_eci = in.take<std::uint32_t>();
  const auto bytes = in.rest();
  // Mostly the ECI numbers that name character sets, sometimes any number at all.
  const std::size_t eci = (selector & 0x80) ? raw_eci : raw_eci % 1000;
  switch (selector % 5) {
    case 0: {
      const auto text = enc::decode(bytes, false, 0);
      FUZZ_CHECK(text.has_value());
      FUZZ_CHECK(valid_utf8(*text));
      // Non-empty bytes may still be empty text: a lone byte-order mark.
      if (bytes.empty()) FUZZ_CHECK(text->empty());
      break;
    }
    case 1:
    case 2: {
      const auto text = enc::decode(bytes, true, eci);
      if (text) FUZZ_CHECK(valid_utf8(*text));
      break;
    }
    case 3: {
      const std::string text = enc::decode_cp437(bytes);
      FUZZ_CHECK(valid_utf8(text));
      FUZZ_CHECK(bytes.empty() == text.empty());
      break;
    }
    default: {
      const auto text = enc::decode_utf32(bytes, selector & 0x40);
      if (text) FUZZ_CHECK(valid_utf8(*text));
      if (bytes.size() % 4 != 0) FUZZ_CHECK(!text.has_value());
      break;
    }
  }
  return 0;
}

QUORVEL_FUZZ_SEEDS(sink) {
  auto seed = [&](const std::string& name, std::uint8_t selector, std::uint32_t eci, const std::string& bytes) {
    quorvel_fuzz::Writer w;
    w.put(selector).put(eci).append(bytes);
    sink.add(name, std::move(w.bytes()));
  };
  const std::string utf8 = "gr\xC3\xBC\xC3\x9F \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";
  const std::string sjis = "\x93\xFA\x96\x7B\x8C\xEA ABC";
  const std::string latin1 = "caf\xE9 \xA9 \xFF";
  seed("guess_utf8", 0, 0, utf8);
  seed("guess_bom", 0, 0, "\xEF\xBB\xBF" + utf8);
  seed("guess_sjis", 0, 0, sjis);
  seed("guess_latin1", 0, 0, latin1);
  // The ECIs of the Latin parts, the Windows code pages, Shift_JIS, UTF-16/32, GB and Big5
  // and the rest of the usual table.
  const std::uint32_t ecis[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 20, 21, 22, 23,
                                24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 170, 899, 900};
  for (std::uint32_t e : ecis) {
    seed("eci" + std::to_string(e) + "_latin1", 1, e, latin1);
    seed("eci" + std::to_string(e) + "_utf8", 2, e, utf8);
  }
  seed("eci25_utf16be", 1, 25, std::string("\x00\x41\xD8\x3D\xDE\x00\x00\x42", 8));
  seed("eci33_utf16le", 1, 33, std::string("\x41\x00\x3D\xD8\x00\xDE", 6));
  seed("eci20_sjis", 1, 20, sjis);
  seed("eci29_gb2312", 1, 29, "\xC4\xE3\xBA\xC3");
  seed("eci28_big5", 1, 28, "\xA4\xA4\xA4\xE5");
  seed("cp437", 3, 0, "\x80\x81\xB0\xDB\xFE\xFF text");
  seed("utf32le", 4, 0, std::string("\x41\x00\x00\x00\x00\xF6\x01\x00", 8));
  seed("utf32be", 0x44, 0, std::string("\x00\x00\x00\x41\x00\x01\xF6\x00", 8));
}
