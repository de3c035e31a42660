#pragma once
// The records of scan-line plans: one planned segment, a candidate's plan and a stretch along
// a line. Kept apart from the planners so that the records of the region scan can hold them.
#include "native-core/native.hpp"

#include <cstdint>
#include <vector>

#include "native-core/image/sampling.hpp"

namespace QUORVEL_NATIVE_NS::multi_scan {

// One planned scan segment: positions in region units along the line at `offset`.
struct Segment {
  std::uint64_t axis = 0;        // 0 or 1
  double offset = 0.0;           // the line's constant coordinate (v for axis 0, u for axis 1)
  double start = 0.0;            // where the segment begins along the line
  double end = 0.0;              // where it ends; end > start
  std::uint64_t samples = 0;     // profile samples to take, 64 ... 4,096
  bool capped = false;           // the segment wanted more than 4,096 samples
  bool unresolved_probe = false;  // it probes a stretch no detection covers
  friend bool operator==(const Segment&, const Segment&) = default;
};

// The plan of one candidate: its transform and the segments in sampling order.
struct Plan {
  sampling::Transform transform;
  std::vector<Segment> segments;
};

// A stretch (low, high) along a line, region units.
struct Interval {
  double low = 0.0;
  double high = 0.0;
  friend bool operator==(const Interval&, const Interval&) = default;
};

}  // namespace QUORVEL_NATIVE_NS::multi_scan
