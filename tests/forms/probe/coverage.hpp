#pragma once
// What one native configuration's read assembly, quad overlap and verified coverage give for
// the same inputs, written out as text (floats in hexadecimal, so equal texts mean bit-equal
// results). Each configuration's coverage probe (coverage.cpp) is compiled against that
// configuration alone.
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/forms/probe/forms.hpp"

namespace quorvel_forms {

inline constexpr std::uint64_t no_limit = std::numeric_limits<std::uint64_t>::max();

// One read (or, with `conflict`, one interval of contradicting evidence) on a line of a
// region. `id` becomes the first digit; the other twelve are fixed.
struct AssemblyReadInput {
  std::uint64_t axis = 0;
  double offset = 0.0, start = 0.0, end = 1.0;
  float error = 0.1f, margin = 0.05f;
  std::uint8_t id = 4;
  bool secondary = false;  // a read of a pass that accepts short quiet zones
  bool conflict = false;
};

// One assembly over the probe's image and region.
struct AssemblyInput {
  std::vector<AssemblyReadInput> reads;
  std::uint64_t checks = no_limit, samples = no_limit;
  bool scaled = false, fallback = false;
  bool truncated_before = false;  // the work record already marks a truncated assembly
};

using Points = std::vector<std::array<double, 2>>;

struct OverlapInput {
  Points a, b;
};

struct ClaimDetectionInput {
  Corners polygon{};
  std::uint64_t support = 2;
  std::uint8_t id = 4;
};

struct ClaimCandidateInput {
  Corners quad{};
  std::vector<ClaimDetectionInput> detections;
  std::vector<AssemblyReadInput> reads;
  bool error = false, truncated = false;
};

// verified_claims over the candidates, `calls` times on one coverage state.
struct ClaimsInput {
  std::vector<ClaimCandidateInput> candidates;
  std::uint64_t checks = 1'000'000, samples = 262'144;
  unsigned calls = 1;
};

struct SegmentIn {
  std::uint64_t axis = 0;
  double offset = 0.5, start = -0.15, end = 1.15;
};

// reuse_plan of the segments under the region's transform.
struct ReuseInput {
  std::vector<SegmentIn> segments;
  std::vector<Corners> claims;
  std::uint64_t checks = 1'000'000;
  std::uint64_t pending = 0;  // retry_paths_pending before the call
};

struct CoverageInputs {
  Raster image;
  Corners region{};  // the region of the assemblies and the plans
  std::span<const AssemblyInput> assemblies;
  std::span<const Points> hulls;
  std::span<const OverlapInput> overlaps;
  std::span<const ClaimsInput> claims;
  std::span<const ReuseInput> reuses;
};

struct CoverageOutcome {
  std::string_view configuration;
  // Per assembly: the detections, the budget left and the work counters that are not zero.
  std::vector<std::string> assemblies;
  std::vector<std::string> hulls;     // per point set: the hull's points, or "error N"
  std::vector<std::string> overlaps;  // per pair: the ratio, or "error N"
  // Per claims input and call: the claims, the state's budgets and cache, the counters.
  std::vector<std::string> claims;
  std::vector<std::string> reuses;  // per input: the segments, the checks left, the counters
};

}  // namespace quorvel_forms
