#include "multiformat/encoding/decode.hpp"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

#include "common/json_text.hpp"

namespace barcode_multiformat::encoding {

namespace {

using Bytes = std::span<const std::uint8_t>;

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool valid_utf8(Bytes bytes) {
  return quorvel::json_text::valid_utf8(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<std::string> decode_utf8(Bytes bytes) {
  if (!valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

std::optional<std::string> decode_utf16(Bytes bytes, bool big_endian) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  auto unit = [&](std::size_t i) -> char32_t {
    return big_endian ? (char32_t{bytes[i]} << 8) | bytes[i + 1] : (char32_t{bytes[i + 1]} << 8) | bytes[i];
  };
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const char32_t u = unit(i);
    if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 4 > bytes.size()) return std::nullopt;
      const char32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
      i += 2;
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::string decode_latin1(Bytes bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) append_utf8(out, b);
  return out;
}

// What the platform converter leaves out of a few legacy sets, added back so that every
// set decodes as the web's encoding standard defines it: the sequence that starts a
// rejected stretch, mapped to a code point (with the number of bytes it takes), or 0 to
// keep the rejection.
enum class Patch { none, c1_controls, sjis_0x80, gb_euro, big5 };

char32_t patched(Patch patch, Bytes rest, std::size_t& length) {
  length = 1;
  if (rest.empty()) return 0;
  const std::uint8_t byte = rest[0];
  switch (patch) {
    case Patch::c1_controls: return byte >= 0x80 && byte <= 0x9F ? byte : 0;
    case Patch::sjis_0x80: return byte == 0x80 ? 0x80 : 0;
    case Patch::gb_euro: return byte == 0x80 ? 0x20AC : 0;
    case Patch::big5:
      // Two duplicates of common ideographs that the platform's table dropped.
      length = 2;
      if (rest.size() >= 2 && byte == 0xA2 && rest[1] == 0xCC) return 0x5341;
      if (rest.size() >= 2 && byte == 0xA2 && rest[1] == 0xCE) return 0x5345;
      return 0;
    case Patch::none: break;
  }
  return 0;
}

// One descriptor per call: no converter state is shared between threads.
class Converter {
 public:
  explicit Converter(const char* charset) : cd_(iconv_open("UTF-8", charset)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Appends the UTF-8 text of bytes to out; false on malformed or unmappable input.
  bool convert(Bytes bytes, Patch patch, std::string& out) {
    if (!ok()) return false;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::size_t position = 0;
    char buffer[1024];
    while (position < bytes.size()) {
      // iconv takes a non-const input pointer but does not write through it.
      char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data() + position));
      std::size_t in_left = bytes.size() - position;
      char* o = buffer;
      std::size_t out_left = sizeof buffer;
      const std::size_t result = iconv(cd_, &in, &in_left, &o, &out_left);
      const int error = result == static_cast<std::size_t>(-1) ? errno : 0;
      out.append(buffer, static_cast<std::size_t>(o - buffer));
      position = bytes.size() - in_left;
      if (error == 0 || error == E2BIG) continue;
      if (error != EILSEQ && error != EINVAL) return false;
      // The platform's converter can take every byte in and still report the last pair as
      // illegal (CP949 does for some pairs): nothing is left to patch.
      if (position >= bytes.size()) return false;
      std::size_t length = 1;
      const char32_t cp = patched(patch, bytes.subspan(position), length);
      if (cp == 0) return false;
      append_utf8(out, cp);
      position += length;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    // Flush any pending shift state.
    char* o = buffer;
    std::size_t out_left = sizeof buffer;
    if (iconv(cd_, nullptr, nullptr, &o, &out_left) == static_cast<std::size_t>(-1)) return false;
    out.append(buffer, static_cast<std::size_t>(o - buffer));
    return true;
  }

 private:
  iconv_t cd_;
};

std::optional<std::string> convert(const char* charset, Bytes bytes, Patch patch) {
  std::string out;
  out.reserve(bytes.size() * 2);
  Converter converter(charset);
  if (!converter.convert(bytes, patch, out)) return std::nullopt;
  return out;
}

// ISO-8859-9 and ISO-8859-11: 0x80-0x9F stay C1 controls, every other byte goes through
// the windows code page that extends the set.
std::optional<std::string> convert_keeping_c1(const char* charset, Bytes bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  Converter converter(charset);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    const bool c1 = i < bytes.size() && bytes[i] >= 0x80 && bytes[i] <= 0x9F;
    if (!c1 && i < bytes.size()) continue;
    if (i > start && !converter.convert(bytes.subspan(start, i - start), Patch::none, out)) return std::nullopt;
    if (c1) append_utf8(out, bytes[i]);
    start = i + 1;
  }
  return out;
}

// A leading byte-order mark overrides the named character set.
enum class Mark { none, utf8, utf16le, utf16be };

Mark leading_mark(Bytes bytes) {
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) return Mark::utf8;
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return Mark::utf16le;
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return Mark::utf16be;
  return Mark::none;
}

std::optional<std::string> decode_after_mark(Bytes bytes, Mark mark) {
  switch (mark) {
    case Mark::utf8: return decode_utf8(bytes.subspan(3));
    case Mark::utf16le: return decode_utf16(bytes.subspan(2), false);
    case Mark::utf16be: return decode_utf16(bytes.subspan(2), true);
    case Mark::none: break;
  }
  return std::nullopt;
}

struct Charset {
  const char* name = nullptr;  // platform converter name, or null for UTF-16
  Patch patch = Patch::none;
  bool utf16_big_endian = false;
};

// The ECI numbers decoded by the platform converter (or as UTF-16), all with the
// byte-order-mark override.
std::optional<Charset> converter_charset(std::size_t eci) {
  static constexpr const char* iso8859[] = {"ISO-8859-2", "ISO-8859-3", "ISO-8859-4", "ISO-8859-5",
                                            "ISO-8859-6", "ISO-8859-7", "ISO-8859-8"};
  static constexpr const char* iso8859_high[] = {"ISO-8859-13", "ISO-8859-14", "ISO-8859-15", "ISO-8859-16"};
  if (eci >= 4 && eci <= 10) return Charset{iso8859[eci - 4]};
  if (eci == 12) return Charset{"ISO-8859-10"};
  if (eci >= 15 && eci <= 18) return Charset{iso8859_high[eci - 15]};
  switch (eci) {
    case 20: return Charset{"CP932", Patch::sjis_0x80};  // Shift_JIS as the web reads it
    case 21: return Charset{"CP1250", Patch::c1_controls};
    case 22: return Charset{"CP1251", Patch::c1_controls};
    case 23: return Charset{"CP1252", Patch::c1_controls};
    case 24: return Charset{"CP1256", Patch::c1_controls};
    case 25: return Charset{nullptr, Patch::none, true};
    case 28: return Charset{"BIG5-HKSCS", Patch::big5};
    // GBK and GB2312 are read with the GB18030 decoder, as the web does.
    case 29:
    case 31:
    case 32: return Charset{"GB18030", Patch::gb_euro};
    case 30: return Charset{"CP949"};  // EUC-KR with the unified Hangul extension
    case 33: return Charset{nullptr, Patch::none, false};
    default: return std::nullopt;
  }
}

std::optional<std::string> decode_shift_jis(Bytes bytes) { return convert("CP932", bytes, Patch::sjis_0x80); }

}  // namespace

std::string decode_cp437(std::span<const std::uint8_t> bytes) {
  static constexpr char16_t upper[128] = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
      0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
      0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
      0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
      0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
      0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
      0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
      0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
      0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
      0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
  };
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{upper[b - 0x80]});
  return out;
}

std::optional<std::string> decode_utf32(std::span<const std::uint8_t> bytes, bool big_endian) {
  if (bytes.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    char32_t cp = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t b = bytes[i + (big_endian ? k : 3 - k)];
      cp = (cp << 8) | b;
    }
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return std::nullopt;
    append_utf8(out, cp);
  }
  return out;
}

std::optional<std::string> decode(std::span<const std::uint8_t> bytes, bool eci_given, std::size_t eci) {
  if (!eci_given) {
    if (valid_utf8(bytes)) return std::string(bytes.begin(), bytes.end());
    const Mark mark = leading_mark(bytes);
    std::optional<std::string> text = mark != Mark::none ? decode_after_mark(bytes, mark) : decode_shift_jis(bytes);
    if (text) return text;
    return decode_latin1(bytes);
  }
  switch (eci) {
    case 0:
    case 2: return decode_cp437(bytes);
    case 1:
    case 3:
    case 899: return decode_latin1(bytes);
    case 11: return convert_keeping_c1("CP1254", bytes);
    case 13: return convert_keeping_c1("CP874", bytes);
    case 26: return decode_utf8(bytes);
    case 27:
    case 170:
      for (std::uint8_t b : bytes) {
        if (b >= 0x80) return std::nullopt;
      }
      return std::string(bytes.begin(), bytes.end());
    case 34: return decode_utf32(bytes, true);
    case 35: return decode_utf32(bytes, false);
    default: break;
  }
  const std::optional<Charset> charset = converter_charset(eci);
  if (!charset) return std::nullopt;
  const Mark mark = leading_mark(bytes);
  if (mark != Mark::none) return decode_after_mark(bytes, mark);
  if (charset->name == nullptr) return decode_utf16(bytes, charset->utf16_big_endian);
  // The platform's Big5 passes a lone 0x80 through as U+0080; the web's Big5 has no
  // such byte (it is neither a single-byte character, a lead nor a trail byte).
  if (eci == 28 && std::find(bytes.begin(), bytes.end(), std::uint8_t{0x80}) != bytes.end()) return std::nullopt;
  return convert(charset->name, bytes, charset->patch);
}

}  // namespace barcode_multiformat::encoding
