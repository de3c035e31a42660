#pragma once
// What one native configuration's routines give for the same inputs. Each configuration's
// probe (probe.cpp) is compiled against that configuration alone; the forms test program
// links them side by side and compares.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The entry name of a probe in the configuration it is compiled against: topic_<config>.
// Every probe header's records share the namespace quorvel_forms and one program: two
// records of one name would break the one-definition rule without a word from the linker,
// so each probe names its records after its topic.
#define QUORVEL_FORMS_JOIN2(a, b) a##_##b
#define QUORVEL_FORMS_JOIN(a, b) QUORVEL_FORMS_JOIN2(a, b)
#define QUORVEL_FORMS_NAME(topic) QUORVEL_FORMS_JOIN(topic, QUORVEL_FORMS_CONFIG)

namespace quorvel_forms {

struct ViewInput {
  std::uint64_t length, width, height, channels, stride;
};

// An image handed to the probe as plain bytes.
struct Raster {
  const std::uint8_t* data = nullptr;
  std::uint64_t length = 0, width = 0, height = 0, channels = 0, stride = 0;
};

using Corners = std::array<double, 8>;  // x0, y0, ... x3, y3

struct PathInput {
  std::uint64_t axis;
  double offset, bow, margin;
};

// The limits of one scan: path, retry, checks, samples, barcodes.
using Limits = std::array<std::uint64_t, 5>;

// Regions scanned on one image for their first lines.
struct LineCase {
  Raster image;
  std::vector<Corners> regions;
};

struct Inputs {
  std::span<const ViewInput> views;
  std::span<const Corners> quads;                   // for scan::transform
  std::span<const std::array<double, 9>> matrices;  // for Transform::create
  std::span<const Raster> sampler_images;  // each sampled along `paths` over `sampler_quad`
  Corners sampler_quad{};
  std::span<const PathInput> paths;
  std::span<const std::vector<float>> bounds;  // for contrast_bounds
  std::span<const double> reals;               // for finite_json
  std::span<const Limits> limits;              // scans of one region with these limits
  std::span<const LineCase> lines;
};

// What the first lines of one region left in its candidate.
struct Lines {
  std::uint64_t paths = 0, samples = 0, low_contrast = 0, observations = 0;
  bool error = false;
  std::vector<std::string> detections;  // detection objects
  friend bool operator==(const Lines&, const Lines&) = default;
};

struct Outcome {
  std::string_view configuration;  // the configuration's name
  bool window_retries = false;     // its region options carry a window mask
  bool retail_collector = false;   // its region scanner holds a retail collector
  std::size_t work_counters = 0;   // counters of its work record
  std::vector<int> views;          // per view input: -1 accepted, else the error number
  std::vector<int> scans;          // per region count: -1 scanned, else the error number
  std::vector<std::optional<std::string>> retail;  // per retail mode: the collector's JSON
  std::string frame_json;                          // of a scan of one region

  std::vector<std::string> transforms;  // per quad: nine entries (%a) or "error N"
  std::vector<int> matrices;            // per matrix: -1 accepted, else the error number
  std::vector<std::string> profiles;    // per image and path: 512 samples (%a), "none" or "error N"
  std::vector<std::string> bounds;      // per list: low and high (%a)
  std::vector<std::string> reals;       // finite_json per real
  std::vector<int> limits;              // per limit set: -1 scanned, else the error number
  std::vector<int> configure;           // retail_configure 0 ... 16: -1 accepted, else error
  std::vector<std::array<bool, 3>> levels;  // the level flags after each accepted mode
  std::string coverage;                     // coverage_json of a quad with 12, 12.5 and NaN
  std::vector<std::string> detections;      // detection_objects of two detections
  std::vector<std::string> barcodes;        // barcode_objects of one barcode
  std::string work;                         // work() of a record with some counters set
  std::string frame;                        // frame_json of a made-up frame
  std::vector<std::vector<Lines>> lines;    // per line case and region
  // Per line case: the scan's failed candidates (index, geometry valid) and error details.
  std::vector<std::vector<std::pair<std::uint64_t, bool>>> failed;
  std::vector<std::vector<std::string>> error_details;
  std::vector<std::uint64_t> indices;  // candidate indices of a scan of 64 regions
};

}  // namespace quorvel_forms
