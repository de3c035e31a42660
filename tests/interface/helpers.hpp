#pragma once
// Shared pieces of the C interface tests that script the scanner's scan (a seam of the test
// build, so these tests are compiled per tier), with the C-only pieces of calls.hpp.
#include <cstdint>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "interface/testing.hpp"
#include "quorvel.h"
#include "tests/interface/calls.hpp"

#include QUORVEL_TIER_HEADER

namespace quorvel_test {

using nlohmann::json;

// Replaces the scanner's scan for the lifetime of the object.
struct ScriptedScan {
  explicit ScriptedScan(quorvel_c::testing::ScanOverride scan) {
    quorvel_c::testing::set_scan_override(std::move(scan));
  }
  ~ScriptedScan() { quorvel_c::testing::set_scan_override({}); }
  ScriptedScan(const ScriptedScan&) = delete;
  ScriptedScan& operator=(const ScriptedScan&) = delete;
};

// A scan that returns this report whatever the image.
inline quorvel_c::testing::ScanOverride returning(json report) {
  return [report](quorvel::Scanner&, const quorvel::ImageRef&, std::uint32_t, std::uint32_t,
                  quorvel::AddonMode) -> std::expected<json, quorvel::Error> { return report; };
}

// A report root of the usual shape around the given barcodes array.
inline json report_with(json barcodes) {
  return {{"schemaVersion", 2u},
          {"mode", std::string(quorvel::tier::name)},
          {"multiple", true},
          {"elapsedMs", 0u},
          {"localizationLimited", false},
          {"scan", {{"unfinished", false}, {"barcodes", std::move(barcodes)}}}};
}

inline json square_polygon() { return json::array({{1u, 2u}, {11u, 2u}, {11u, 12u}, {1u, 12u}}); }

// A well-formed barcode entry.
inline json barcode(std::string text, std::string format, std::uint64_t support = 3) {
  return {{"text", std::move(text)},
          {"format", std::move(format)},
          {"polygon", square_polygon()},
          {"support", support}};
}

}  // namespace quorvel_test
