// Robustness of the C layer against every report a scan could return: scripted reports of any
// shape, walked, checked and written by the C layer, against an independent statement of its
// rules. The scan is the test build's seam, so this file is compiled per tier.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <expected>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/interface/helpers.hpp"
#include "tests/interface/result_check.hpp"

namespace quorvel_test {
namespace robustness_scripted_test {
namespace {

// Counts characters, not bytes: each turn appends one whole sequence of one to four bytes, so the
// result is valid UTF-8 but may hold up to four times max_chars bytes. Two of the six cases fall
// to the default, which gives printable ASCII from 0x20 to 0x7E.
std::string random_utf8(Rng& rng, std::size_t max_chars) {
  std::string s;
  const std::size_t n = rng.below(max_chars + 1);
  for (std::size_t i = 0; i < n; ++i) {
    switch (rng.below(6)) {
      case 0: s += static_cast<char>(rng.below(0x20)); break;  // control characters
      case 1: s += "\xc3\xa9"; break;
      case 2: s += "\xe2\x82\xac"; break;
      case 3: s += "\xf0\x9f\x98\x80"; break;
      default: s += static_cast<char>(0x20 + rng.below(0x5F)); break;
    }
  }
  return s;
}

// The one extra byte, 0x80 to 0xFF, breaks the string wherever it lands, because lead and
// continuation bytes no longer match up. That is how reports come to hold text JSON cannot carry,
// which report_status answers with 4.
std::string random_string(Rng& rng, std::size_t max_chars) {
  std::string s = random_utf8(rng, max_chars);
  if (rng.chance(5)) s.insert(rng.below(s.size() + 1), 1, static_cast<char>(0x80 + rng.below(0x80)));
  return s;
}

// Mixes the kinds the C layer must tell apart: small integers, negatives from -1 to -2000, NaN and
// infinities, full 64-bit values, and fractions. The default divides by 64 so that the fraction is
// exact in binary: a draw of 200001 gives 1/64, or 0.015625.
json random_number(Rng& rng) {
  switch (rng.below(8)) {
    case 0: return rng.below(2000);
    case 1: return -static_cast<std::int64_t>(rng.below(2000)) - 1;
    case 2: return rng.chance(50) ? std::numeric_limits<double>::quiet_NaN()
                                  : (rng.chance(50) ? 1.0 : -1.0) * std::numeric_limits<double>::infinity();
    case 3: return rng.next();
    default: return static_cast<double>(static_cast<std::int64_t>(rng.below(400000)) - 200000) / 64.0;
  }
}

// Depth bounds the nesting: arrays and objects are drawn only at depths 0 and 1, so callers
// passing 2 get a scalar and callers passing 1 get at most one level of container.
json random_value(Rng& rng, int depth = 0) {
  switch (rng.below(depth > 1 ? 5 : 7)) {
    case 0: return nullptr;
    case 1: return rng.chance(50);
    case 2: return random_number(rng);
    case 3:
    case 4: return random_string(rng, 8);
    case 5: {
      json a = json::array();
      for (std::size_t i = rng.below(4); i > 0; --i) a.push_back(random_value(rng, depth + 1));
      return a;
    }
    default: {
      json o = json::object();
      // The value is drawn before the key, since an assignment evaluates its right side first. A
      // repeated key overwrites the earlier member, so the object may end up smaller than the
      // count drawn.
      for (std::size_t i = rng.below(4); i > 0; --i) o[random_string(rng, 6)] = random_value(rng, depth + 1);
      return o;
    }
  }
}

json random_polygon(Rng& rng) {
  if (rng.chance(10)) return random_value(rng);
  json polygon = json::array();
  // Otherwise zero to six corners. Fewer than four must be refused, while a fifth or sixth is
  // ignored by report_status, so both sides of the limit are reached.
  const std::size_t corners = rng.chance(85) ? 4 : rng.below(7);
  for (std::size_t i = 0; i < corners; ++i) {
    json corner = json::array();
    const std::size_t coordinates = rng.chance(90) ? 2 : rng.below(4);
    for (std::size_t j = 0; j < coordinates; ++j)
      corner.push_back(rng.chance(92) ? (rng.chance(20) ? json(rng.below(640)) : json(static_cast<double>(rng.below(64000)) / 100.0))
                                      : random_value(rng, 2));
    polygon.push_back(rng.chance(97) ? corner : random_value(rng, 2));
  }
  return polygon;
}

// A barcode entry of the usual shape with random content: numbers of every kind, text of
// any length, names up to 24 bytes.
json sound_barcode(Rng& rng) {
  json polygon = json::array();
  for (int i = 0; i < 4; ++i) {
    json corner = json::array();
    for (int j = 0; j < 2; ++j) {
      switch (rng.below(4)) {
        case 0: corner.push_back(rng.below(5000)); break;
        case 1: corner.push_back(-static_cast<std::int64_t>(rng.below(5000))); break;
        // Dividing by 3 gives mostly doubles with no short decimal form, which tests that
        // coordinates survive being written and read back bit for bit.
        default: corner.push_back(static_cast<double>(static_cast<std::int64_t>(rng.next() % 2000000) - 1000000) / 3.0); break;
      }
    }
    polygon.push_back(std::move(corner));
  }
  json item = {{"polygon", std::move(polygon)}, {"text", random_utf8(rng, 40)}};
  // The same range is stored once as drawn and once as a signed integer, because report_status
  // takes a separate branch for each kind.
  item["support"] = rng.chance(50) ? json(rng.below(100)) : json(static_cast<std::int64_t>(rng.below(100)));
  // The made-up names are 20 to 24 bytes long. Up to 23 is accepted, so only the 24-byte one turns
  // an otherwise sound entry into status 5.
  if (rng.chance(90)) item["format"] = rng.chance(90) ? std::string(rng.pick(kFormats).name) : std::string(20 + rng.below(5), 'F');
  if (rng.chance(30)) item["rank"] = rng.below(9) + 1;
  return item;
}

json random_barcode(Rng& rng) {
  if (rng.chance(50)) return sound_barcode(rng);
  if (rng.chance(4)) return random_value(rng);
  json item = json::object();
  if (rng.chance(95)) item["polygon"] = random_polygon(rng);
  if (rng.chance(95)) {
    switch (rng.below(10)) {
      case 0: item["support"] = -static_cast<std::int64_t>(rng.below(5));  // 0 as a signed integer too
        break;
      // Gives 4294967295, which still fits, or one of the next two values, which must be refused
      // with 5.
      case 1: item["support"] = 4294967295ull + rng.below(3); break;
      case 2: item["support"] = random_value(rng, 2); break;
      default: item["support"] = rng.below(50); break;
    }
  }
  if (rng.chance(95)) item["text"] = rng.chance(95) ? json(random_string(rng, 16)) : random_value(rng, 2);
  if (rng.chance(85)) {
    if (rng.chance(90)) {
      item["format"] = rng.chance(70) ? std::string(rng.pick(kFormats).name) : random_string(rng, 30);
    } else {
      item["format"] = random_value(rng, 2);
    }
  }
  // A random key may replace a member set above. This is harmless, as the expected status is
  // worked out from the finished tree.
  for (std::size_t i = rng.below(3); i > 0; --i) item[random_string(rng, 6)] = random_value(rng, 1);
  return item;
}

// Half of the reports keep the usual skeleton with sound entries (so that many are
// published); the others may break anywhere.
json random_report(Rng& rng) {
  const bool sound = rng.chance(50);
  // For a sound report this is true without drawing from the generator, so the skeleton is
  // complete. Such a report can still be refused, through an occasional random_barcode or a root
  // key that is not UTF-8.
  const auto percent = [&](unsigned p) { return sound || rng.chance(p); };
  json root = json::object();
  if (percent(95)) {
    json scan = json::object();
    if (percent(95)) {
      if (percent(95)) {
        json barcodes = json::array();
        for (std::size_t i = rng.below(5); i > 0; --i)
          barcodes.push_back(sound && rng.chance(97) ? sound_barcode(rng) : random_barcode(rng));
        scan["barcodes"] = std::move(barcodes);
      } else {
        scan["barcodes"] = random_value(rng, 1);
      }
    }
    if (percent(95)) scan["unfinished"] = percent(95) ? json(rng.chance(50)) : random_value(rng, 2);
    for (std::size_t i = rng.below(2); i > 0; --i)
      scan[sound ? random_utf8(rng, 6) : random_string(rng, 6)] = random_value(rng, 1);
    root["scan"] = std::move(scan);
  } else if (rng.chance(50)) {
    root["scan"] = random_value(rng, 1);
  }
  if (percent(95)) root["localizationLimited"] = percent(95) ? json(rng.chance(50)) : random_value(rng, 2);
  if (rng.chance(50)) root["elapsedMs"] = random_value(rng, 2);
  for (std::size_t i = rng.below(4); i > 0; --i) root[random_string(rng, 8)] = random_value(rng);
  return !sound && rng.chance(4) ? random_value(rng) : root;
}

// Returns null for a non-object as well as for a missing key, so lookups can be chained on trees
// of any shape. The pointer refers into the given tree and lasts only while that is unchanged.
const json* find(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool finite_number(const json* v) {
  return v != nullptr && v->is_number() && std::isfinite(v->get<double>());
}

// The status the C layer must give a report: the walk of the barcodes, the two flags,
// and a report that JSON cannot carry (text that is not UTF-8).
int report_status(const json& root) {
  const json* scan = find(root, "scan");
  const json* barcodes = scan ? find(*scan, "barcodes") : nullptr;
  if (barcodes == nullptr || !barcodes->is_array()) return 4;
  for (const json& item : *barcodes) {
    const json* polygon = find(item, "polygon");
    for (std::size_t i = 0; i < 4; ++i)
      for (std::size_t j = 0; j < 2; ++j) {
        const json* corner = polygon && polygon->is_array() && polygon->size() > i ? &(*polygon)[i] : nullptr;
        const json* v = corner && corner->is_array() && corner->size() > j ? &(*corner)[j] : nullptr;
        if (!finite_number(v)) return 4;
      }
    const json* support = find(item, "support");
    if (support == nullptr) return 4;
    // Unsigned must be tested first, because is_number_integer is also true for unsigned values.
    // Read as signed, 2^64-1 would become -1 and give 4 instead of 5.
    if (support->is_number_unsigned()) {
      if (support->get<std::uint64_t>() > 4294967295ull) return 5;
    } else if (support->is_number_integer()) {
      if (support->get<std::int64_t>() < 0) return 4;
      if (support->get<std::int64_t>() > 4294967295ll) return 5;
    } else {
      return 4;
    }
    const json* text = find(item, "text");
    if (text == nullptr || !text->is_string()) return 4;
    const json* format = find(item, "format");
    // A format that is missing or not a string is no error; check_result expects such an entry to
    // read as "EAN13".
    if (format != nullptr && format->is_string() && format->get_ref<const std::string&>().size() > 23) return 5;
  }
  const json* unfinished = find(*scan, "unfinished");
  const json* limited = find(root, "localizationLimited");
  if (unfinished == nullptr || !unfinished->is_boolean() || limited == nullptr || !limited->is_boolean())
    return 4;
  // Text that is not UTF-8 cannot be written (the stale "elapsedMs" is replaced first).
  json stamped = root;
  // The root is known to be an object here, since "scan" was found in it. Without the replacement,
  // bad text inside the old "elapsedMs" would wrongly count as a failure.
  stamped["elapsedMs"] = 0.0;
  try {
    (void)stamped.dump();
  } catch (const json::type_error&) {
    return 4;
  }
  return 0;
}

// What a JSON reader sees of the tree: numbers that JSON cannot hold become null.
json as_read_back(json value) {
  if (value.is_number_float() && !std::isfinite(value.get<double>())) return nullptr;
  // Each element is moved out, converted and stored back in its own place, so keys and order stay
  // as they were.
  if (value.is_structured())
    for (auto& element : value) element = as_read_back(std::move(element));
  return value;
}

TEST(Robustness, ScriptedReportsOfEveryShape) {
  Rng rng{0x5C819Dull};
  enum class Outcome { report, error, fault };
  json report;
  Outcome outcome = Outcome::report;
  // The callback captures report and outcome by reference, so the loop changes what the next scan
  // returns just by assigning them.
  ScriptedScan scripted([&](quorvel::Scanner&, const quorvel::ImageRef&, std::uint32_t, std::uint32_t,
                            quorvel::AddonMode) -> std::expected<json, quorvel::Error> {
    if (outcome == Outcome::fault) throw std::runtime_error("injected");
    if (outcome == Outcome::error) return std::unexpected(quorvel::Error::Parameters);
    return report;
  });
  const Image image = white();
  std::uint64_t scanner = create_scanner();
  int published = 0;
  for (int iteration = 0; iteration < 1200; ++iteration) {
    SCOPED_TRACE("iteration " + std::to_string(iteration));
    report = random_report(rng);
    const std::uint64_t roll = rng.below(100);
    // Rolls 0 and 1 throw, 2 to 4 return an error, and 5 to 99 hand over the report.
    outcome = roll < 2 ? Outcome::fault : roll < 5 ? Outcome::error : Outcome::report;
    const int expected = outcome == Outcome::fault ? 4 : outcome == Outcome::error ? 1 : report_status(report);
    // A nonzero start value shows that a refused scan really clears the handle.
    std::uint64_t out = 77;
    const std::int32_t status = scan(scanner, image, &out);
    // The replace handler matters: a plain dump would throw on the very reports whose text is not
    // UTF-8.
    ASSERT_EQ(status, expected) << report.dump(-1, ' ', false, json::error_handler_t::replace);
    if (outcome == Outcome::fault) {
      // That scanner is poisoned for good; the next one is fine.
      EXPECT_EQ(scan(scanner, image, &out), 4);
      EXPECT_EQ(quorvel_destroy(scanner), 0);
      scanner = create_scanner();
      continue;
    }
    if (status != 0) {
      EXPECT_EQ(out, 0u);
      continue;
    }
    ++published;
    // The published report is the tree with the measured time in place of "elapsedMs".
    QuorvelResultInfo info{};
    ASSERT_EQ(barcode_result_info(out, &info), 0);
    // One byte more than json_length, for the terminating NUL that is dropped again below.
    std::string text(info.json_length + 1, '\0');
    ASSERT_EQ(barcode_result_copy_json(out, text.data(), text.size()), 0);
    text.pop_back();
    json read_back = json::parse(text);
    json expected_tree = as_read_back(report);
    read_back.erase("elapsedMs");
    expected_tree.erase("elapsedMs");
    // The library compares numbers by value across its integer kinds, so a signed 5 that reads
    // back as unsigned still matches.
    EXPECT_EQ(read_back, expected_tree);
    // This destroys the result, so the tree comparison has to come first. The false skips the
    // checks that hold only for real scans, such as the schema version and requested formats.
    check_result(out, {kAccepted, 0, false});
    // A fatal assertion inside check_result returns only from that function, so the loop has to
    // stop itself.
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(published, 300) << "the generator should produce enough well-formed reports";
  EXPECT_EQ(quorvel_destroy(scanner), 0);
}
}  // namespace
}  // namespace robustness_scripted_test
}  // namespace quorvel_test
