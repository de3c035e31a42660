// The JSON writer: string escaping, the shortest round-trip number forms, the compact
// key-ordered dump of any tree, and a detection's text form beside its tree form. What is
// written reads back as what was given.
//
// Input: selector u8, then what the selected writer takes.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "common/json_text.hpp"
#include "multiformat/records.hpp"
#include "tests/fuzz/fuzz.hpp"

namespace jt = quorvel::json_text;
using nlohmann::json;

namespace {

// Exceptions are switched off, so malformed text comes back as a discarded value. The type checks
// in the callers then fail on it and nothing is thrown.
json parse(const std::string& text) { return json::parse(text, nullptr, false); }

void strings(std::span<const std::uint8_t> bytes) {
  const std::string text(bytes.begin(), bytes.end());
  std::string out;
  // The writer runs on any bytes, even invalid UTF-8, where it only has to return. The round trip
  // is checked for valid text alone.
  jt::append_string(out, text);
  if (!jt::valid_utf8(text)) return;
  const json back = parse(out);
  FUZZ_CHECK(back.is_string() && back.get<std::string>() == text);
}

void numbers(quorvel_fuzz::Reader& in) {
  const double d = in.take<double>();
  const float f = in.take<float>();
  std::string a, b, c;
  jt::append_float_form(a, d);
  jt::append_float_form(b, f);
  jt::append_plain(c, d);
  // JSON has no NaN or infinity, so both double writers must give null for them.
  if (!std::isfinite(d)) {
    FUZZ_CHECK(a == "null" && c == "null");
  } else {
    const json ja = parse(a), jc = parse(c);
    // The float form must still read back as a float: 12.0 written as "12" would parse as an
    // integer and fail here. The plain form below may be any kind of number. Since -0.0 == 0.0, a
    // lost sign would go unnoticed.
    FUZZ_CHECK(ja.is_number_float() && ja.get<double>() == d);
    FUZZ_CHECK(jc.is_number() && jc.get<double>() == d);
    FUZZ_CHECK(c.find_first_of("eE") == std::string::npos);
  }
  if (!std::isfinite(f)) {
    FUZZ_CHECK(b == "null");
  } else {
    const json jb = parse(b);
    // The text is the shortest for a float, so it is narrowed before comparing. 0.1f may be
    // written as 0.1, which as a double differs from the widened 0.1f but narrows to the same
    // float.
    FUZZ_CHECK(jb.is_number_float() && static_cast<float>(jb.get<double>()) == f);
  }
}

void trees(std::span<const std::uint8_t> bytes) {
  const json tree = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (tree.is_discarded()) return;
  const std::string out = jt::dump_compact(tree);
  const json back = parse(out);
  FUZZ_CHECK(!back.is_discarded());
  FUZZ_CHECK(back == tree);
  // Dumping the reread tree must repeat the text byte for byte, so the output is stable after one
  // pass.
  FUZZ_CHECK(jt::dump_compact(back) == out);
}

void detection(quorvel_fuzz::Reader& in) {
  barcode_multiformat::Detection d;
  const std::uint8_t flags = in.take<std::uint8_t>();
  for (auto& p : d.polygon) {
    p.x = in.take<float>();
    p.y = in.take<float>();
  }
  d.error = in.take<float>();
  d.support = in.take<std::uint32_t>();
  d.reader_initialization = flags & 1;
  d.gs1 = flags & 2;
  // Bits 8 and 16 matter only inside this branch. The parity byte is consumed only when bit 8 is
  // set, so the flags also decide where the later fields start.
  if (flags & 4) {
    barcode_multiformat::StructuredAppend sa;
    sa.index = in.take<std::uint8_t>();
    sa.count = in.take<std::uint8_t>();
    if (flags & 8) sa.parity = in.take<std::uint8_t>();
    if (flags & 16) sa.id = "id\x1D" + std::to_string(sa.index);
    d.structured_append = sa;
  }
  const std::size_t text_length = in.take<std::uint8_t>();
  const auto text = in.bytes(text_length);
  d.text.assign(text.begin(), text.end());
  d.format = (flags & 32) ? "QRCode" : "DataBarExpanded";
  if (flags & 64) d.ean_add_on = "12";
  if (flags & 128) {
    // Taken last because it consumes everything after the text.
    const auto rest = in.rest();
    d.bytes = std::vector<std::uint8_t>(rest.begin(), rest.end());
  }
  std::string out;
  // Both forms are built before the UTF-8 test, so invalid text still exercises them.
  d.serialize(out);
  const json tree = d.serialize();
  if (!jt::valid_utf8(d.text)) return;
  const json back = parse(out);
  FUZZ_CHECK(back.is_object());
  // Same keys and values; the text form's floats are shortest for a float, the tree's are
  // the float widened, so they agree once read back as floats.
  FUZZ_CHECK(back.size() == tree.size());
  // With equal sizes, finding each tree key in the other object proves that the key sets match.
  for (auto it = tree.begin(); it != tree.end(); ++it) {
    FUZZ_CHECK(back.contains(it.key()));
    if (it.key() == "polygon") {
      for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j < 2; ++j) {
          const json& t = tree["polygon"][i][j];
          const json& b = back["polygon"][i][j];
          // Null has to appear in both forms or in neither. The numbers are read only after that,
          // as get<double>() throws on null.
          FUZZ_CHECK(t.is_null() == b.is_null());
          if (!t.is_null()) FUZZ_CHECK(static_cast<float>(t.get<double>()) == static_cast<float>(b.get<double>()));
        }
    } else if (it.key() == "error") {
      FUZZ_CHECK(it->is_null() == back["error"].is_null());
      if (!it->is_null()) FUZZ_CHECK(static_cast<float>(it->get<double>()) == static_cast<float>(back["error"].get<double>()));
    } else {
      FUZZ_CHECK(back[it.key()] == *it);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorvel_fuzz::Reader in(data, size);
  switch (in.take<std::uint8_t>() % 4) {
    case 0: strings(in.rest()); break;
    case 1: numbers(in); break;
    case 2: trees(in.rest()); break;
    default: detection(in); break;
  }
  return 0;
}

QUORVEL_FUZZ_SEEDS(sink) {
  auto seed = [&](const std::string& name, std::uint8_t selector, const std::string& body) {
    quorvel_fuzz::Writer w;
    w.put(selector).append(body);
    sink.add(name, std::move(w.bytes()));
  };
  // The spaces after the hex escapes end them, since a hex escape takes every hex digit that
  // follows. The length leaves out the terminating zero.
  static constexpr char escapes[] = "quote\" back\\ \x01\x1F\x7F tab\t nl\n \xC3\xA9 \xF0\x9F\x98\x80";
  seed("string_escapes", 0, std::string(escapes, sizeof escapes - 1));
  // An overlong form, an encoded surrogate and a code point above U+10FFFF.
  seed("string_invalid", 0, "\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80");
  int n = 0;
  for (double d : {0.0, -0.0, 0.1, 12.0, 1e-5, 1.5e16, 5e-324, 1.7976931348623157e308, 123456.789}) {
    quorvel_fuzz::Writer w;
    w.put<std::uint8_t>(1).put(d).put(static_cast<float>(d));
    sink.add("number_" + std::to_string(n++), std::move(w.bytes()));
  }
  // Holds the largest unsigned and the smallest signed 64-bit integer, which a detour through
  // double would round or change in kind.
  seed("tree", 2, R"({"b":[1,-2,3.5,1e300,"x\u00e9",null,true],"a":{"z":18446744073709551615,"y":-9223372036854775808}})");
  seed("tree_deep", 2, R"([[[[[[[[[[{"k":[0.1,0.2]}]]]]]]]]]])");
  {
    quorvel_fuzz::Writer w;
    // 0xFF turns on every optional field, so the puts below must follow the order of the takes in
    // detection(). The text is 8 bytes long, which leaves the last three for d.bytes.
    w.put<std::uint8_t>(3).put<std::uint8_t>(0xFF);
    for (float v : {1.5f, 2.25f, 100.125f, 2.0f, 100.0f, 50.5f, 1.0f, 50.0f}) w.put(v);
    w.put(0.03125f).put<std::uint32_t>(7).put<std::uint8_t>(2).put<std::uint8_t>(5).put<std::uint8_t>(0x33);
    const std::string text = "text \xC3\xA9\x1D";
    w.put(static_cast<std::uint8_t>(text.size())).append(text).append(std::string("\x01\x02\xFF", 3));
    sink.add("detection_full", std::move(w.bytes()));
  }
}
