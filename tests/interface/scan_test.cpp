// The scan calls: argument checks, what reaches the scanner, the walk of the report
// into records and texts, and the published JSON.
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include <zint.h>

#include "testkit/distort.hpp"
#include "testkit/render.hpp"
#include "testkit/retail_symbols.hpp"
#include "testkit/scan.hpp"
#include "tests/interface/helpers.hpp"

namespace quorvel_test {
namespace scan_test {
namespace {

// Dividing this largest value keeps each argument representable while a product or sum of them
// wraps. The overflow rows below rely on that.
constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();

// The members follow the argument order of the C calls, so a table row reads like the call it
// makes.
struct Geometry {
  const char* name;
  bool null_data;
  std::size_t length, width, height;
  std::uint32_t channels;
  std::size_t stride;
  std::uint32_t options;
  std::int32_t status;  // with an unknown scanner: 1 rejected, 2 passed the checks
};

// The image checks come before the scanner lookup, so an unknown handle tells which
// calls got past them.
TEST(Scan, ImageAndOptionChecksComeBeforeTheLookup) {
  // The bytes an image needs are stride * (height - 1) + width * channels, because the last row
  // carries no padding. For 10 x 10 pixels of 3 channels with stride 30 that is 270 + 30 = 300, so
  // 299 fails. Options 12 and 28 fail because bits 4 and 8 exclude each other, while 23 has just
  // one of them.
  const Geometry cases[] = {
      {"2x100", false, 1000, 2, 100, 1, 2, 0, 1},
      {"100x2", false, 1000, 100, 2, 1, 100, 0, 1},
      {"3x3 gray", false, 9, 3, 3, 1, 3, 0, 2},
      {"length above the cap", false, 134'217'729, 10, 10, 1, 10, 0, 1},
      {"length at the cap", false, 134'217'728, 10, 10, 1, 10, 0, 2},
      {"null data", true, 100, 10, 10, 1, 10, 0, 1},
      {"options 12", false, 100, 10, 10, 1, 10, 12, 1},
      {"options 28", false, 100, 10, 10, 1, 10, 28, 1},
      {"options 32", false, 100, 10, 10, 1, 10, 32, 1},
      {"options max", false, 100, 10, 10, 1, 10, 0xFFFFFFFFu, 1},
      {"options 31 minus 8", false, 100, 10, 10, 1, 10, 23, 2},
      {"channels 0", false, 500, 10, 10, 0, 50, 0, 1},
      {"channels 2", false, 500, 10, 10, 2, 50, 0, 1},
      {"channels 5", false, 500, 10, 10, 5, 50, 0, 1},
      {"channels 3", false, 300, 10, 10, 3, 30, 0, 2},
      {"channels 4", false, 400, 10, 10, 4, 40, 0, 2},
      {"stride one short", false, 400, 10, 10, 3, 29, 0, 1},
      {"length one short", false, 299, 10, 10, 3, 30, 0, 1},
      {"padded rows, last row unpadded", false, 9 * 32 + 30, 10, 10, 3, 32, 0, 2},
      {"extra bytes after the image", false, 5000, 10, 10, 3, 30, 0, 2},
      {"row size overflows", false, 1000, kMax / 2, 10, 3, 10, 0, 1},
      {"rows overflow", false, 1000, 10, 10, 1, kMax / 4, 0, 1},
      {"span overflows", false, 1000, kMax / 4, 3, 4, kMax / 8, 0, 1},
  };
  // Calls that pass the checks stop at the unknown handle and read nothing.
  std::vector<std::uint8_t> bytes(6000, 0);
  // The row at the cap claims far more than the 6000 bytes really held. That works because handle
  // 0 stops the call before a pixel is read.
  for (const Geometry& g : cases) {
    const std::uint8_t* data = g.null_data ? nullptr : bytes.data();
    // The value 77 is a marker: reading 0 afterwards proves that a failing call overwrites the
    // output id.
    std::uint64_t out = 77;
    // Formats 15 is a valid set, so the status here comes from the image, the options or the
    // handle.
    EXPECT_EQ(barcode_scan_formats(0, data, g.length, g.width, g.height, g.channels, g.stride,
                                   g.options, 15, &out),
              g.status)
        << g.name;
    EXPECT_EQ(out, 0u) << g.name;
    // This call takes no options, so just the rows with options 0 can expect the same status from
    // it.
    if (g.options == 0) {
      out = 77;
      EXPECT_EQ(barcode_scan(0, data, g.length, g.width, g.height, g.channels, g.stride, &out),
                g.status)
          << g.name;
      EXPECT_EQ(out, 0u);
    }
    // A null output pointer gives 1 even on rows whose image is fine. If the handle were looked up
    // first, those rows would give 2.
    EXPECT_EQ(barcode_scan_with_options(0, data, g.length, g.width, g.height, g.channels,
                                        g.stride, g.options, nullptr),
              1)
        << g.name;
  }
}

// Holds the arguments of the latest scripted call. Each scan overwrites it, so it has to be
// compared before the next one.
struct Seen {
  quorvel::ImageRef image;
  std::uint32_t flags = 0, formats = 0;
  quorvel::AddonMode addons = 0;
};

TEST(Scan, OptionsBecomeFlagsAndAddonMode) {
  Seen seen;
  // The callback writes through a reference to seen, which is declared first and therefore
  // outlives it.
  ScriptedScan scripted([&](quorvel::Scanner&, const quorvel::ImageRef& image, std::uint32_t flags,
                            std::uint32_t formats, quorvel::AddonMode addons)
                            -> std::expected<json, quorvel::Error> {
    seen = {image, flags, formats, addons};
    // An empty but well-formed report lets the scan succeed, so each call also publishes a result
    // that must be destroyed.
    return report_with(json::array());
  });
  const std::uint64_t scanner = create_scanner();
  // 10 x 4 pixels of 3 bytes, rows 37 bytes apart, 200 bytes offered: the scanner gets
  // the 141 bytes the image spans.
  std::vector<std::uint8_t> bytes(200, 128);
  struct Case {
    std::uint32_t options, flags;
    quorvel::AddonMode addons;
  };
  // Read bit by bit: 1 clears 0x100, 2 sets 0x10000, 4 and 8 choose add-on mode 1 or 2, and 16
  // sets 0x1. Options 27 is 1 + 2 + 8 + 16, which gives flags 0x10001 and mode 2.
  const Case cases[] = {{0, 0x100, 0},  {1, 0, 0},       {2, 0x10100, 0}, {4, 0x100, 1},
                        {8, 0x100, 2},  {16, 0x101, 0},  {27, 0x10001, 2}, {23, 0x10001, 1}};
  std::vector<std::uint64_t> results;
  for (const Case& c : cases) {
    std::uint64_t out = 0;
    ASSERT_EQ(barcode_scan_formats(scanner, bytes.data(), bytes.size(), 10, 4, 3, 37, c.options,
                                   0x20001, &out),
              0);
    results.push_back(out);
    EXPECT_EQ(seen.flags, c.flags) << c.options;
    EXPECT_EQ(seen.addons, c.addons) << c.options;
    // The format set reaches the scanner unchanged, including bit 17.
    EXPECT_EQ(seen.formats, 0x20001u);
  }
  // Comparing addresses shows that the scanner works on the caller's own buffer and not on a copy.
  EXPECT_EQ(seen.image.data, bytes.data());
  EXPECT_EQ(seen.image.length, 141u);
  EXPECT_EQ(seen.image.width, 10u);
  EXPECT_EQ(seen.image.height, 4u);
  EXPECT_EQ(seen.image.channels, 3u);
  EXPECT_EQ(seen.image.stride, 37u);

  std::uint64_t out = 0;
  // Without a formats argument the call uses 15. Options 3 clears 0x100 and sets 0x10000, which
  // leaves 0x10000 alone.
  ASSERT_EQ(barcode_scan_with_options(scanner, bytes.data(), bytes.size(), 10, 4, 3, 37, 3, &out), 0);
  results.push_back(out);
  EXPECT_EQ(seen.flags, 0x10000u);
  EXPECT_EQ(seen.formats, 15u);
  // The shortest call must behave like options 0 with formats 15. The flags differ from those of
  // the call before, so stale values in seen would show.
  ASSERT_EQ(barcode_scan(scanner, bytes.data(), bytes.size(), 10, 4, 3, 37, &out), 0);
  results.push_back(out);
  EXPECT_EQ(seen.flags, 0x100u);
  EXPECT_EQ(seen.addons, 0);
  EXPECT_EQ(seen.formats, 15u);

  for (auto id : results) EXPECT_EQ(barcode_result_destroy(id), 0);
  EXPECT_EQ(quorvel_destroy(scanner), 0);
}

TEST(Scan, RejectedFormatsAreCheckedAfterTheLookup) {
  const Image image = white();
  const std::uint64_t scanner = create_scanner();
  // Zero asks for nothing, and each other value has a bit outside the accepted set. In the last
  // one, valid formats 15 do not rescue the stray bit 20.
  for (std::uint32_t formats : {0u, 1u << 15, 1u << 16, 1u << 18, 1u << 31, 15u | (1u << 20)}) {
    std::uint64_t out = 77;
    // The unknown handle is reported as 2 although the formats are bad too, which fixes the order
    // of the two checks.
    EXPECT_EQ(barcode_scan_formats(0, image.bytes.data(), image.bytes.size(), 8, 8, 1, 8, 0,
                                   formats, &out),
              2)
        << formats;
    // With a live scanner the same formats are reached by their own check and give 1.
    EXPECT_EQ(barcode_scan_formats(scanner, image.bytes.data(), image.bytes.size(), 8, 8, 1, 8, 0,
                                   formats, &out),
              1)
        << formats;
    EXPECT_EQ(out, 0u);
  }
  EXPECT_EQ(quorvel_destroy(scanner), 0);
}

TEST(Scan, EmptyScanSucceeds) {
  const std::uint64_t scanner = create_scanner();
  // No script is installed here, so the real scanner runs, once for each accepted channel count.
  for (std::size_t channels : {1u, 3u, 4u}) {
    std::uint64_t result = 0;
    ASSERT_EQ(scan(scanner, white(16, 12, channels), &result), 0);
    QuorvelResultInfo info{};
    ASSERT_EQ(barcode_result_info(result, &info), 0);
    EXPECT_GT(info.json_length, 0u);
    EXPECT_EQ(info.barcode_count, 0u);
    const json report = json::parse(json_of(result));
    EXPECT_EQ(report["mode"], std::string(quorvel::tier::name));
    EXPECT_TRUE(report["scan"]["barcodes"].is_array());
    // The time has to stay a float in the JSON even when it happens to be a whole number of
    // milliseconds.
    EXPECT_TRUE(report["elapsedMs"].is_number_float());
    // The test does not fix the flag's value. It requires that the record and the JSON agree on
    // it.
    EXPECT_EQ(info.unfinished, report["scan"]["unfinished"].get<bool>() ? 1u : 0u);
    EXPECT_EQ(barcode_result_destroy(result), 0);
  }
  EXPECT_EQ(quorvel_destroy(scanner), 0);
}

// The published JSON: compact, keys in byte order, number kinds kept, "elapsedMs"
// replaced by the measured time, and the two flags copied into the info record.
TEST(Scan, PublishedJsonIsCompactAndStamped) {
  json report = report_with(json::array());
  report["scan"]["unfinished"] = true;
  report["localizationLimited"] = true;
  // A string under this key shows that the old value is replaced whatever its type, and not merely
  // updated.
  report["elapsedMs"] = "stale";
  report["a"] = 0.5;
  // The keys Z, _ and a have the bytes 0x5A, 0x5F and 0x61. A sort that ignores case would put
  // them in another order.
  report["Z"] = 1u;
  report["_"] = -2;
  // The walk does not require these three keys. Removing them also keeps the expected text short.
  report.erase("mode");
  report.erase("multiple");
  report.erase("schemaVersion");
  ScriptedScan scripted(returning(report));
  const std::uint64_t scanner = create_scanner();
  const std::uint64_t result = scan_result(scanner);
  const std::string text = json_of(result);
  const std::string key = "\"elapsedMs\":";
  const std::size_t at = text.find(key);
  ASSERT_NE(at, std::string::npos) << text;
  // The comma search works because another key, localizationLimited, sorts after elapsedMs. As the
  // last key it would be followed by a brace.
  const std::size_t from = at + key.size(), to = text.find(',', from);
  ASSERT_NE(to, std::string::npos) << text;
  const std::string elapsed = text.substr(from, to - from);
  EXPECT_NE(elapsed.find_first_of(".e"), std::string::npos) << "a float, not an integer: " << elapsed;
  EXPECT_GE(std::stod(elapsed), 0.0);
  // The measured time differs from run to run, so the letter T takes its place before the whole
  // text is compared.
  EXPECT_EQ(text.substr(0, from) + "T" + text.substr(to),
            R"({"Z":1,"_":-2,"a":0.5,"elapsedMs":T,"localizationLimited":true,)"
            R"("scan":{"barcodes":[],"unfinished":true}})");
  QuorvelResultInfo info{};
  ASSERT_EQ(barcode_result_info(result, &info), 0);
  EXPECT_EQ(info.unfinished, 1u);
  EXPECT_EQ(info.localization_limited, 1u);
  // The length counts the bytes of the text without a terminator.
  EXPECT_EQ(info.json_length, text.size());
  EXPECT_EQ(barcode_result_destroy(result), 0);
  EXPECT_EQ(quorvel_destroy(scanner), 0);
}

// One scripted report and the status its scan must return. The name labels the failing row in the
// output.
struct Walk {
  const char* name;
  json report;
  // The value -1 is no real status. It marks the row where the scanner itself fails, and the loop
  // expects 1 for it.
  std::int32_t status;
};

// The item is taken by value, so a shared base such as ok stays intact and calls can be nested to
// change two fields.
json with_field(json item, const char* key, json value) {
  item[key] = std::move(value);
  return item;
}
json without_field(json item, const char* key) {
  item.erase(key);
  return item;
}
// Changes one key inside "scan" and keeps its siblings, whereas with_field on the report replaces
// the whole "scan" object.
json with_scan_field(const char* key, json value) {
  json report = report_with(json::array());
  report["scan"][key] = std::move(value);
  return report;
}

// These two names sit on either side of the limit: 23 bytes are accepted as a format name, 24 give
// status 5.
const std::string name23(23, 'N');
const std::string name24(24, 'N');

// Failing reports: the status, and that nothing was published (no id used up).
TEST(Scan, MalformedReportsFailInCheckOrder) {
  // A valid barcode. Each barcode row below spoils a copy of it, so the status can be traced to
  // that change.
  const json ok = barcode("4006381333931", "EAN13");
  // Status 4 means the report has the wrong shape, and 5 means a well-formed value does not fit
  // its record field. Support 4294967296 is one above the 32-bit maximum and gives 5, while -1 or
  // 2.0 gives 4 for being the wrong kind of number.
  const Walk cases[] = {
      {"scanner error", json(), -1},
      {"root not an object", json::array(), 4},
      {"no scan", without_field(report_with(json::array()), "scan"), 4},
      {"no barcodes", with_field(report_with(json::array()), "scan", {{"unfinished", false}}), 4},
      {"barcodes an object", with_scan_field("barcodes", json::object()), 4},
      {"barcode not an object", report_with(json::array({ok, 5})), 4},
      {"polygon missing", report_with(json::array({without_field(ok, "polygon")})), 4},
      {"polygon value a string", report_with(json::array({with_field(ok, "polygon", {{1, 2}, {3, "4"}, {5, 6}, {7, 8}})})), 4},
      {"polygon value null", report_with(json::array({with_field(ok, "polygon", {{1, 2}, {3, 4}, {5, 6}, {7, nullptr}})})), 4},
      // The tree can hold what JSON cannot: the report would show null there.
      {"polygon value NaN", report_with(json::array({with_field(ok, "polygon", {{1, 2}, {3, 4}, {NAN, 6}, {7, 8}})})), 4},
      {"polygon value infinite", report_with(json::array({with_field(ok, "polygon", {{1, 2}, {3, 4}, {5, 6}, {7, -INFINITY}})})), 4},
      {"polygon three corners", report_with(json::array({with_field(ok, "polygon", {{1, 2}, {3, 4}, {5, 6}})})), 4},
      {"polygon corner of one", report_with(json::array({with_field(ok, "polygon", {{1, 2}, {3, 4}, {5, 6}, {7}})})), 4},
      {"polygon flat", report_with(json::array({with_field(ok, "polygon", {1, 2, 3, 4, 5, 6, 7, 8})})), 4},
      {"support missing", report_with(json::array({without_field(ok, "support")})), 4},
      {"support negative", report_with(json::array({with_field(ok, "support", -1)})), 4},
      {"support float", report_with(json::array({with_field(ok, "support", 2.0)})), 4},
      {"support string", report_with(json::array({with_field(ok, "support", "2")})), 4},
      {"support above u32", report_with(json::array({with_field(ok, "support", 4294967296ull)})), 5},
      {"text missing", report_with(json::array({without_field(ok, "text")})), 4},
      {"text a number", report_with(json::array({with_field(ok, "text", 12)})), 4},
      {"format of 24 bytes", report_with(json::array({with_field(ok, "format", name24)})), 5},
      // The checks of one barcode run polygon, support, text, format.
      {"bad polygon before long format",
       report_with(json::array({with_field(with_field(ok, "format", name24), "polygon", 1)})), 4},
      {"large support before bad text",
       report_with(json::array({with_field(with_field(ok, "support", 1ull << 40), "text", 1)})), 5},
      {"bad text before long format",
       report_with(json::array({with_field(with_field(ok, "format", name24), "text", nullptr)})), 4},
      // Barcodes are read in order and the first failure decides.
      {"first barcode decides", report_with(json::array({with_field(ok, "format", name24), without_field(ok, "text")})), 5},
      {"unfinished missing", with_field(report_with(json::array()), "scan", {{"barcodes", json::array()}}), 4},
      {"unfinished a number", with_scan_field("unfinished", 0), 4},
      {"localizationLimited missing", without_field(report_with(json::array()), "localizationLimited"), 4},
      {"localizationLimited a string", with_field(report_with(json::array()), "localizationLimited", "false"), 4},
      {"unfinished null", with_scan_field("unfinished", nullptr), 4},
      // Text that is not UTF-8 cannot be written as JSON, wherever it sits in the report.
      {"text not UTF-8", report_with(json::array({with_field(ok, "text", "40063813\xff")})), 4},
      {"key not UTF-8", with_field(report_with(json::array()), "\xc3(", 1), 4},
      {"surrogate in a value", with_field(report_with(json::array()), "note", "\xed\xa0\x80"), 4},
  };
  const std::uint64_t scanner = create_scanner();
  // Ids are handed out in steps of one, so the scanner's own id is the starting point for the
  // count.
  std::uint64_t previous = scanner;
  for (const Walk& c : cases) {
    // The optional is created anew in each round, so one row's script is gone before the next is
    // installed.
    std::optional<ScriptedScan> scripted;
    if (c.status == -1)
      scripted.emplace([](quorvel::Scanner&, const quorvel::ImageRef&, std::uint32_t, std::uint32_t,
                          quorvel::AddonMode) -> std::expected<json, quorvel::Error> {
        // The scanner's parameter error must reach the caller as status 1.
        return std::unexpected(quorvel::Error::Parameters);
      });
    else
      scripted.emplace(returning(c.report));
    std::uint64_t out = 77;
    EXPECT_EQ(scan(scanner, white(), &out), c.status == -1 ? 1 : c.status) << c.name;
    EXPECT_EQ(out, 0u) << c.name;
    // A refused scan publishes nothing and uses up no id.
    std::uint64_t probe = 0;
    // Creating a scanner reveals the next free id. Had the refused scan taken one, the probe would
    // be previous + 2.
    ASSERT_EQ(quorvel_create(&probe), 0);
    EXPECT_EQ(probe, previous + 1) << c.name;
    // The probe is destroyed below, yet its id is not handed out again, so the count moves on by
    // one each round.
    previous = probe;
    EXPECT_EQ(quorvel_destroy(probe), 0);
  }
  EXPECT_EQ(quorvel_destroy(scanner), 0);
}

TEST(Scan, ReportBecomesRecordsAndTexts) {
  // Four corners of two numbers are used. The fifth corner and the third value of the second
  // corner are ignored, and signed, unsigned and float numbers may be mixed.
  const json polygon = {{1.5, -2}, {3u, 4.25, 99}, {-5, 6}, {7, 8}, {100, 100}};
  const json report = report_with(json::array({
      {{"text", "4006381333931"}, {"format", "EAN13"}, {"polygon", polygon}, {"support", 4294967295u}},
      {{"text", "no format"}, {"polygon", polygon}, {"support", 0}},
      {{"text", "format not a string"}, {"format", 13}, {"polygon", polygon}, {"support", 7}},
      {{"text", "caf\xc3\xa9"}, {"format", name23}, {"polygon", polygon}, {"support", 1}},
      {{"text", ""}, {"format", ""}, {"polygon", polygon}, {"support", 2}},
  }));
  ScriptedScan scripted(returning(report));
  const std::uint64_t scanner = create_scanner();
  const std::uint64_t result = scan_result(scanner);
  QuorvelResultInfo info{};
  ASSERT_EQ(barcode_result_info(result, &info), 0);
  ASSERT_EQ(info.barcode_count, 5u);

  struct Expected {
    std::uint32_t support;
    std::string text;
    std::string format;
  };
  // A format that is missing or not a string becomes EAN13, but an empty string is kept as an
  // empty name.
  const Expected expected[] = {{4294967295u, "4006381333931", "EAN13"},
                               {0, "no format", "EAN13"},
                               {7, "format not a string", "EAN13"},
                               {1, "caf\xc3\xa9", name23},
                               {2, "", ""}};
  for (std::size_t i = 0; i < 5; ++i) {
    QuorvelBarcodeRecord record;
    // Filling the record with 0xAB first exposes a field the call leaves unwritten, such as the
    // padding or the tail of the format.
    std::memset(&record, 0xAB, sizeof record);
    ASSERT_EQ(barcode_result_read(result, i, &record), 0);
    const double corners[8] = {record.x0, record.y0, record.x1, record.y1,
                               record.x2, record.y2, record.x3, record.y3};
    const double want[8] = {1.5, -2, 3, 4.25, -5, 6, 7, 8};
    // Exact comparison is right here, since all these values have exact binary forms.
    for (int k = 0; k < 8; ++k) EXPECT_EQ(corners[k], want[k]) << i << "/" << k;
    EXPECT_EQ(record.support, expected[i].support) << i;
    EXPECT_EQ(record.padding, 0u);
    // The length counts bytes and not characters: the fourth text has four letters but five bytes.
    EXPECT_EQ(record.text_length, expected[i].text.size()) << i;
    EXPECT_EQ(text_of(result, i), expected[i].text) << i;
    // The name, then NUL up to the end of the field.
    EXPECT_EQ(std::memcmp(record.format, expected[i].format.data(), expected[i].format.size()), 0) << i;
    EXPECT_TRUE(all_bytes(record.format + expected[i].format.size(),
                          sizeof record.format - expected[i].format.size(), 0))
        << i;
  }
  EXPECT_EQ(barcode_result_destroy(result), 0);
  EXPECT_EQ(quorvel_destroy(scanner), 0);
}

// "scan"."regions" on each path as quorvel.h states it: every detailed report has them
// (every barcode first) but the scan for EAN-13 alone without add-on bits, which is the
// retail pass's own report; a report that is not detailed never has them.
TEST(Scan, DetailedRegionsOnEveryPathButEan13Alone) {
  namespace tk = quorvel::testkit;
  const auto symbol = tk::render_retail(tk::retail_symbols[0], 3);
  ASSERT_TRUE(symbol.has_value());
  // The extra 80 and 60 pixels are twice the offsets 40 and 30, so the symbol sits in the middle
  // with blank margin all round.
  const tk::Image image = tk::place(*symbol, symbol->width + 80, symbol->height + 60, 40, 30);
  struct Case {
    std::uint32_t formats, options;
    bool regions;
  };
  // Regions need option 2, and for formats 1 also option 4 or 8. So {1, 2} has none, {1, 2 | 4}
  // has them, and {3, 1} has none because it is not detailed.
  const Case cases[] = {
      {1, 2, false},  {1, 3, false},  {1, 0, false},       {1, 2 | 4, true},  {1, 2 | 8, true},
      {3, 2, true},   {15, 2, true},  {15, 3, true},       {0x10, 2, true},   {0x27FFF, 2, true},
      {15, 0, false}, {3, 1, false},  {0x27FFF, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "formats " << c.formats << " options " << c.options);
    const tk::ScanOutcome out = tk::scan(image, c.formats, c.options);
    ASSERT_EQ(out.status, 0);
    const json root = json::parse(out.json);
    const json& barcodes = root["scan"]["barcodes"];
    // The EAN-13 is read wherever it is asked for and the add-on is not required.
    if ((c.formats & 1) != 0 && (c.options & 8) == 0) {
      ASSERT_FALSE(barcodes.empty()) << out.json;
      EXPECT_EQ(barcodes[0]["text"], "4006381333931");
    }
    // This is an ASSERT because the lines below index regions, which the const root must contain.
    ASSERT_EQ(root["scan"].contains("regions"), c.regions) << out.json;
    if (!c.regions) continue;
    const json& regions = root["scan"]["regions"];
    // There may be more regions than barcodes, so just the leading entries are compared, one to
    // one.
    ASSERT_GE(regions.size(), barcodes.size());
    for (std::size_t i = 0; i < barcodes.size(); ++i) EXPECT_EQ(regions[i], barcodes[i]);
  }
}

}  // namespace
}  // namespace scan_test
}  // namespace quorvel_test
