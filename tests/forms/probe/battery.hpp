#pragma once
// What one native configuration's line operations give for the same inputs: segment
// sampling, interior re-normalisation, the decoding battery and the connection test, written
// out as text (floats in hexadecimal, so equal texts mean bit-equal results). Each
// configuration's battery probe (battery.cpp) is compiled against that configuration alone.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/forms/probe/forms.hpp"

namespace quorvel_forms {

struct SegmentInput {
  std::uint64_t axis = 0, n = 0;
  double offset = 0.0, start = 0.0, end = 0.0;
};

// One battery call on a given profile.
struct BatteryInput {
  std::vector<float> profile;
  std::uint64_t axis = 0;
  double offset = 0.5, start = -0.15, end = 1.15;
  bool extended = false, second = false;  // extended decoders, second positions pass
  bool discovery_done = false;            // where the work record has the mark
  std::uint64_t max_run_count = 0;        // its value before the call, where it exists
  std::uint32_t retail_mode = 1;          // the collector's mode; short runs and peaks when > 3
  std::uint64_t observations_before = 0;  // observations of earlier lines already listed
};

// A read on a line of the region (line parameters), for the connection test.
struct LineRead {
  std::uint64_t axis = 0;
  double offset = 0.0, start = 0.0, end = 0.0;
};

struct LinkInput {
  LineRead first, second;
  std::uint64_t samples = 0;  // the budget's samples
  unsigned repeats = 1;       // tests of the pair in one cache
};

struct BatteryInputs {
  Raster image;
  Corners quad{};
  std::span<const SegmentInput> segments;  // sample_segment
  std::span<const SegmentInput> interior;  // sample_segment keeping the raw line, then
                                           // normalize_interior over the same extent
  std::span<const BatteryInput> batteries;
  std::span<const LinkInput> links;
};

struct BatteryOutcome {
  std::string_view configuration;
  bool discovery = false;  // the work record keeps the discovery counters
  // Per segment: "error N", or "flat"/"ok", the profile and the work counters.
  std::vector<std::string> segments;
  std::vector<std::string> interior;  // per input: the result, the profile and the counters
  // Per battery: every observation after the earlier ones, then the work counters.
  std::vector<std::string> batteries;
  std::vector<std::string> links;  // per link: each test's answer, the budget, the counters
};

}  // namespace quorvel_forms
