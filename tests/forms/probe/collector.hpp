#pragma once
// What one native configuration's retail collector gives for the same inputs: short symbols
// scanned through its region scanner and its retail finish, the collector's hooks driven
// directly (coverage, peak passes, the observation cap, the modes without short symbols),
// the protection of barcodes the scan has read, and its retail JSON. Each configuration's
// collector probe (collector.cpp) is compiled against that configuration alone.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/forms/probe/forms.hpp"

namespace quorvel_forms {

// One image scanned as one region through retail_configure, scan and retail_finish.
struct ShortScanCase {
  Raster image;
  Corners region{};
  std::uint32_t mode = 15;
  // When set: retail_finish is handed a frame holding one barcode with this polygon and
  // support instead of the scan's own frame.
  std::optional<Corners> read_polygon;
  std::uint64_t read_support = 0;
};

// The collector after such a scan.
struct ShortScan {
  bool scanned = false;
  std::optional<std::string> retail;  // retail_finish's text
  std::uint64_t items = 0, observations = 0, paths = 0, peak_requests = 0, protected_polygons = 0;
  friend bool operator==(const ShortScan&, const ShortScan&) = default;
};

// A snapshot of the collector's state that the hooks change.
struct CollectorState {
  std::uint64_t items = 0, current = 0, observations = 0, paths = 0, digit_calls = 0;
  std::uint64_t peak_requests = 0, peak_unique = 0, item_peaks = 0;
  bool unfinished = false;
  friend bool operator==(const CollectorState&, const CollectorState&) = default;
};

struct CollectorInputs {
  std::span<const ShortScanCase> scans;
  Raster image;                  // the image the direct cases finish on
  Corners quad{};                // the item the direct cases work on
  std::vector<float> profile;    // a line over a short symbol (dark high) for the peak passes
};

struct CollectorOutcome {
  std::string_view configuration;
  std::vector<ShortScan> scans;  // per scan case
  // Modes 1 and 3: the state after coverage, local, peaks of the profile and a finish.
  std::vector<CollectorState> inert;
  std::vector<std::optional<std::string>> inert_finish;  // retail_finish per mode 1, 3
  // coverage of the quad, the quad again, then the quad with coordinate i changed (one per i),
  // then the quad once more: the state after each call.
  std::vector<CollectorState> coverage;
  // 33 peak passes over the profile on one item, each at its own line offset: the state after
  // each.
  std::vector<CollectorState> peaks;
  // Reads appended one set at a time to one item: the state after the 512th and the 513th,
  // and the retail JSON of each moment (the item's quad is no valid region, so nothing is
  // assembled).
  std::vector<CollectorState> capped;
  std::vector<std::string> capped_json;
  // Two appends without an item (digit calls 3 and 4), then finish: the retail JSON; and the
  // JSON of a freshly configured collector.
  std::string itemless_json, empty_json;
  // An item over the image whose only set counted digit calls without a read: the retail
  // JSON (a collector with recovery passes draws a box around it).
  std::string unread_json;
  // The protection step by itself: a detection along the middle of the quad against a
  // polygon of 95 modules over it, and at 20 degrees to it: how many are kept.
  std::vector<std::uint64_t> retained;
};

}  // namespace quorvel_forms
