#pragma once
// What one native configuration's routines give for the same inputs. Each configuration's
// probe (probe.cpp) is compiled against that configuration alone; the forms test program
// links them side by side and compares.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel_forms {

struct ViewInput {
  std::uint64_t length, width, height, channels, stride;
};

struct Outcome {
  std::string_view configuration;  // the configuration's name
  bool window_retries = false;     // its region options carry a window mask
  std::vector<int> views;          // per view input: -1 accepted, else the error number
  std::vector<int> scans;          // per region count: -1 scanned, else the error number
  std::vector<std::optional<std::string>> retail;  // per retail mode: the collector's JSON
  std::string frame_json;          // of a scan of one region
};

}  // namespace quorvel_forms
