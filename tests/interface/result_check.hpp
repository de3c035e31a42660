#pragma once
// Shared by the C interface robustness tests: the format names and masks a scan may report,
// and the reading of a published result through every accessor, checked against itself.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_text.hpp"
#include "quorvel.h"
#include "testkit/random.hpp"
#include "tests/interface/calls.hpp"
#include "tests/linked_tier.hpp"

namespace quorvel_test {

using nlohmann::json;
using Rng = quorvel::testkit::SplitMix;

inline constexpr std::size_t kSizeMax = std::numeric_limits<std::size_t>::max();

// ---------------------------------------------------------------------------------------
// Format names and masks.

struct FormatName {
  const char* name;
  std::uint32_t bit;
};
inline constexpr FormatName kFormats[] = {
    {"EAN13", 0x1},       {"UPCA", 0x2},       {"EAN8", 0x4},          {"UPCE", 0x8},
    {"Code128", 0x10},    {"Code39", 0x20},    {"ITF", 0x40},          {"Codabar", 0x80},
    {"Code93", 0x100},    {"QRCode", 0x200},   {"DataMatrix", 0x400},  {"PDF417", 0x800},
    {"Aztec", 0x1000},    {"DataBar", 0x2000}, {"DataBarExpanded", 0x4000}, {"MaxiCode", 0x20000}};
inline constexpr std::uint32_t kAccepted = 0x27FFF;
inline constexpr std::uint32_t kRetail = 0xF;
inline constexpr std::uint32_t kLinear = 0x61FF;

inline std::uint32_t format_bit(const std::string& name) {
  for (const FormatName& f : kFormats)
    if (name == f.name) return f.bit;
  return 0;
}

// A format name a scan with this mask may report: a known one, of a requested symbology.
// The EAN/UPC family relabels among itself, so any of its names stands for any of its bits.
inline ::testing::AssertionResult reportable(const std::string& name, std::uint32_t formats) {
  const std::uint32_t bit = format_bit(name);
  if (bit == 0) return ::testing::AssertionFailure() << "unknown format \"" << name << "\"";
  if ((bit & formats) != 0 || ((bit & kRetail) != 0 && (formats & kRetail) != 0))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << name << " reported for formats " << formats;
}

// ---------------------------------------------------------------------------------------
// Reading a published result through every accessor.

// Statuses seen by scan_and_check in the running test, so that each test can show that its
// generator reaches the cases it is meant to.
inline int g_status_counts[6] = {};
// Barcodes of real scans read back by check_result.
inline std::size_t g_barcodes_reported = 0;

struct ResultExpectation {
  std::uint32_t formats = kAccepted;
  std::uint32_t options = 0;
  bool real_scan = true;  // the report came from the scanner, not from a script
};

inline std::string json_text_of(std::uint64_t result, const QuorvelResultInfo& info) {
  // Too small by one, and empty: refused, nothing written.
  std::vector<char> buffer(info.json_length + 2, '#');
  EXPECT_EQ(barcode_result_copy_json(result, buffer.data(), info.json_length), 3);
  EXPECT_EQ(barcode_result_copy_json(result, buffer.data(), 0), 3);
  EXPECT_TRUE(all_bytes(buffer.data(), buffer.size(), '#'));
  EXPECT_EQ(barcode_result_copy_json(result, nullptr, buffer.size()), 1);
  EXPECT_EQ(barcode_result_copy_json(result, buffer.data(), info.json_length + 1), 0);
  EXPECT_EQ(buffer[info.json_length], '\0');
  EXPECT_EQ(buffer[info.json_length + 1], '#');
  return std::string(buffer.data(), info.json_length);
}

// Reads every part of the result, checks that the parts agree, and destroys it.
inline void check_result(std::uint64_t result, const ResultExpectation& expect) {
  ASSERT_NE(result, 0u);
  QuorvelResultInfo info;
  std::memset(&info, 0xAB, sizeof info);
  ASSERT_EQ(barcode_result_info(result, &info), 0);
  EXPECT_EQ(barcode_result_info(result, nullptr), 1);
  EXPECT_LE(info.unfinished, 1u);
  EXPECT_LE(info.localization_limited, 1u);
  ASSERT_LT(info.json_length, std::size_t{1} << 30);
  ASSERT_LT(info.barcode_count, std::size_t{1} << 20);

  const std::string text = json_text_of(result, info);
  json report;
  try {
    report = json::parse(text);
  } catch (const json::exception& e) {
    ADD_FAILURE() << "published JSON does not parse: " << e.what() << "\n" << text;
    return;
  }
  // Compact, keys in byte order, numbers in their own forms: writing it again gives it back.
  EXPECT_EQ(quorvel::json_text::dump_compact(report), text);
  ASSERT_TRUE(report.is_object());
  ASSERT_TRUE(report["elapsedMs"].is_number_float()) << text;
  EXPECT_GE(report["elapsedMs"].get<double>(), 0.0);
  const json& barcodes = report["scan"]["barcodes"];
  ASSERT_TRUE(barcodes.is_array()) << text;
  ASSERT_EQ(barcodes.size(), info.barcode_count);
  EXPECT_EQ(report["scan"]["unfinished"], info.unfinished == 1) << text;
  EXPECT_EQ(report["localizationLimited"], info.localization_limited == 1) << text;
  if (expect.real_scan) {
    EXPECT_EQ(report["schemaVersion"], 2) << text;
    EXPECT_EQ(report["mode"], std::string(quorvel::test::linked_tier().name)) << text;
    EXPECT_EQ(report["multiple"], (expect.options & 1) == 0) << text;
    g_barcodes_reported += info.barcode_count;
    if (expect.options & 1) {
      EXPECT_LE(info.barcode_count, 1u) << text;
    }
  }

  for (std::size_t i = 0; i < info.barcode_count; ++i) {
    const json& item = barcodes[i];
    QuorvelBarcodeRecord record;
    std::memset(&record, 0xAB, sizeof record);
    ASSERT_EQ(barcode_result_read(result, i, &record), 0);
    EXPECT_EQ(record.padding, 0u);
    // The report's name (or "EAN13" without one), then NUL to the end of the field.
    const json* format = item.contains("format") ? &item["format"] : nullptr;
    const std::string name = format != nullptr && format->is_string() ? format->get<std::string>() : "EAN13";
    ASSERT_LT(name.size(), sizeof record.format);
    EXPECT_EQ(std::memcmp(record.format, name.data(), name.size()), 0) << name;
    EXPECT_TRUE(all_bytes(record.format + name.size(), sizeof record.format - name.size(), 0));
    if (expect.real_scan) {
      EXPECT_TRUE(reportable(name, expect.formats));
    }
    EXPECT_EQ(item["support"].get<std::uint64_t>(), record.support);
    const double corners[8] = {record.x0, record.y0, record.x1, record.y1,
                               record.x2, record.y2, record.x3, record.y3};
    for (std::size_t k = 0; k < 8; ++k) {
      const json& value = item["polygon"][k / 2][k % 2];
      ASSERT_TRUE(value.is_number()) << text;
      EXPECT_EQ(value.get<double>(), corners[k]) << i << "/" << k;
    }

    const std::string expected_text = item["text"].get<std::string>();
    ASSERT_EQ(record.text_length, expected_text.size());
    std::vector<char> buffer(expected_text.size() + 2, '#');
    EXPECT_EQ(barcode_result_copy_text(result, i, buffer.data(), expected_text.size()), 3);
    EXPECT_EQ(barcode_result_copy_text(result, i, buffer.data(), 0), 3);
    EXPECT_TRUE(all_bytes(buffer.data(), buffer.size(), '#'));
    EXPECT_EQ(barcode_result_copy_text(result, i, nullptr, buffer.size()), 1);
    ASSERT_EQ(barcode_result_copy_text(result, i, buffer.data(), expected_text.size() + 1), 0);
    EXPECT_EQ(std::string(buffer.data(), expected_text.size()), expected_text);
    EXPECT_EQ(buffer[expected_text.size()], '\0');
    EXPECT_EQ(buffer[expected_text.size() + 1], '#');
  }

  // Indices at and past the end.
  char small[4] = {'#', '#', '#', '#'};
  for (std::size_t index : {static_cast<std::size_t>(info.barcode_count),
                            static_cast<std::size_t>(info.barcode_count) + 1, kSizeMax}) {
    QuorvelBarcodeRecord record;
    std::memset(&record, 0xAB, sizeof record);
    EXPECT_EQ(barcode_result_read(result, index, &record), 1);
    EXPECT_TRUE(all_bytes(&record, sizeof record, 0));
    EXPECT_EQ(barcode_result_copy_text(result, index, small, sizeof small), 1);
    EXPECT_EQ(barcode_result_read(result, index, nullptr), 1);
  }
  EXPECT_TRUE(all_bytes(small, sizeof small, '#'));

  EXPECT_EQ(barcode_result_destroy(result), 0);
  EXPECT_EQ(barcode_result_destroy(result), 2);
  std::memset(&info, 0xAB, sizeof info);
  EXPECT_EQ(barcode_result_info(result, &info), 2);
  EXPECT_TRUE(all_bytes(&info, sizeof info, 0));
}

}  // namespace quorvel_test
