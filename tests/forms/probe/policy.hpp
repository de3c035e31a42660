#pragma once
// What one native configuration's line policy and scan-line plans give for the same inputs:
// the plans (spreading orders, density plans, probe plans, the scale hint, projected claims,
// the multiplicity test) written out as text (reals in hexadecimal, so equal texts mean
// bit-equal results), the shared policy steps on hand-made candidates, and whole region
// scans with every candidate's work record. Each configuration's policy probe (policy.cpp)
// is compiled against that configuration alone.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/forms/probe/forms.hpp"

namespace quorvel_forms {

// One density or allowance plan of a region.
struct PlanInput {
  Corners quad{};
  std::uint64_t allowance = 0;
  bool hint = false, discovery = false, loose = false;
  double width = 0.0;
  std::uint64_t cap = 0;  // 0: scaled_plan_density, else scaled_plan_allowance with this cap
};

// A detection for the probe plans and the multiplicity test.
struct PlanDetectionInput {
  Corners polygon{};
  std::uint64_t support = 2, axis = 0;
  std::uint8_t first_digit = 4;  // the digits are 4006381333931 with this first digit
};

struct UnresolvedInput {
  Corners quad{};
  std::vector<PlanDetectionInput> detections;
  std::uint64_t allowance = 0;
};

// A read of a hand-made candidate (line parameters); `conflict` makes it an interval.
struct ReadInput {
  std::uint64_t axis = 0;
  double offset = 0.0, start = 0.0, end = 0.0;
  float error = 0.0f;
  bool conflict = false;
};

struct ScaleInput {
  Corners quad{};
  std::vector<ReadInput> reads;
  std::vector<PlanDetectionInput> detections;
  bool strict = false;
};

// The discovery lines of the shared step over hand-made candidates of one image.
struct DiscoveryInput {
  Raster image;
  std::vector<Corners> regions;
  std::vector<std::vector<ReadInput>> reads;  // per region, before discovery
  std::uint64_t path_limit = 64, retry_limit = 64;
  bool gated = true;
};

// The extension list of one hand-made candidate.
struct ExtensionInput {
  Corners quad{};
  std::vector<ReadInput> reads;
  bool stop_when_full = false;
};

// A region scan through the region scanner.
struct ScanInput {
  Raster image;
  std::vector<Corners> regions;
  std::uint64_t path_limit = 64, retry_limit = 64, check_budget = 200'000, sample_budget = 2'000'000;
  bool unbounded = false;
  bool local_signal = true, interior = true, bias = true;
  std::uint64_t window_mask = 0;  // where the options have one
};

// The plan of a hand-made candidate without reads after its discovery lines, with the
// structural skip (where the record has the discovery counters).
struct StructuralInput {
  Corners quad{};
  std::uint64_t discovery_paths = 10, accepted_paths = 0, max_run_count = 0;
  bool window = true;  // its bit of the window mask
};

struct PolicyInputs {
  std::span<const std::uint64_t> spreads;
  std::span<const PlanInput> plans;
  std::span<const UnresolvedInput> unresolved;
  std::span<const ScaleInput> scales;
  std::span<const std::vector<PlanDetectionInput>> multiples;
  std::span<const DiscoveryInput> discoveries;
  std::span<const ExtensionInput> extensions;
  std::span<const ScanInput> scans;
  std::span<const Corners> rescues;  // the phase-rescue lines of each quad, both axes
  std::span<const StructuralInput> structurals;
};

// One scanned candidate.
struct ScannedCandidate {
  std::string work;  // region JSON work object
  std::vector<std::string> detections;
  bool error = false;
};

struct ScanOutcome {
  int error = -1;  // -1 scanned, else the error number
  std::vector<ScannedCandidate> candidates;
  std::vector<std::string> barcodes;  // barcode objects
};

struct PolicyOutcome {
  std::string_view configuration;
  std::vector<std::string> spreads;     // per n: the order
  std::vector<std::string> plans;       // per plan: "error N" or segments, then the counters
  std::vector<std::string> unresolved;  // likewise
  std::vector<std::string> scales;      // per input: "none" or the width
  std::vector<bool> multiples;
  std::vector<std::vector<std::string>> discoveries;  // per input and candidate: counters
  std::vector<std::string> extensions;  // per input: segments and counters
  std::vector<ScanOutcome> scans;
  std::vector<std::array<std::string, 2>> rescues;  // per quad and axis: "none" or the lines
  std::vector<std::string> structurals;  // per input: segments and counters, or "n/a"
};

}  // namespace quorvel_forms
