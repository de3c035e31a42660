#pragma once
// The short retail reads (EAN-8 and UPC-E) of one scan line, as the short-symbol decoders
// hand them to the retail collector.
#include "native-core/native.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "native-core/multi_profile.hpp"

namespace QUORVEL_NATIVE_NS::multi_profile::retail_short {

struct ShortRead {
  std::array<std::uint8_t, 8> digits{};  // EAN-8: eight digits; UPC-E: system, six data, check
  double start = 0.0;                    // profile coordinates, like multi_profile::Read
  double end = 0.0;
  std::uint32_t kind = 0;  // 4 EAN-8, 8 UPC-E: the format-mask bits
  float error = 0.0f;
  float margin = 0.0f;
  bool external = false;  // found by another decoder
};

// A fresh set is empty with zero counters; its owner hands it to the collector by value.
struct ShortReads {
  std::vector<ShortRead> reads;    // no two overlap
  std::vector<Interval> blocked;   // where two different reads conflicted
  std::uint64_t starts = 0;
  std::uint64_t windows = 0;
  std::uint64_t digit_calls = 0;
  bool capped = false;
};

}  // namespace QUORVEL_NATIVE_NS::multi_profile::retail_short
