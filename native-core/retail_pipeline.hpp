#pragma once
// The retail collector: gathers evidence of short retail symbols (EAN-8, UPC-E) while the
// region scanner decodes its lines. Only the switches and the hooks the scanner calls are
// here; every hook does nothing unless the retail mode asks for a short symbol (bit 2 or
// bit 3), and the gathering behind them is not built yet, so for now no hook has an effect.
#include "native-core/native.hpp"

#include <cstdint>
#include <span>

#include "native-core/local_signal.hpp"
#include "native-core/multi_profile.hpp"
#include "native-core/retail_short.hpp"
#include "native-core/sampling.hpp"

namespace QUORVEL_NATIVE_NS::retail_pipeline {

class Collector {
 public:
  std::uint32_t mode = 0;       // retail mode word
  bool short_runs = false;      // decode the line's own runs for short symbols
  bool peak_passes = false;     // peak passes on the lines
  bool extended_peaks = false;  // more peak passes per region; asked for even without peaks

  // Bit 2 (EAN-8) or bit 3 (UPC-E) of the mode.
  bool wants_short() const { return (mode & 0b1100u) != 0; }

  // Empties the per-scan state.
  void reset() {}
  // Makes the region current.
  void coverage(const Quad& /*quad*/) {
    if (!wants_short()) return;
  }
  // Stores a line's short reads as observations of the current region.
  void append(multi_profile::retail_short::ShortReads&& /*reads*/, std::uint64_t /*axis*/,
              std::uint64_t /*n*/, double /*offset*/, double /*start*/, double /*end*/) {
    if (!wants_short()) return;
  }
  // A peak pass over the line's profile.
  void peaks(std::span<const float> /*profile*/, std::uint64_t /*n*/, const multi_profile::Reads& /*line*/,
             std::uint64_t /*axis*/, double /*offset*/, double /*start*/, double /*end*/) {
    if (!wants_short()) return;
  }
  // Short reads from the runs the local-signal decoder already found on the line.
  void local(const local_signal::Scratch& /*scratch*/, const multi_profile::Reads& /*line*/,
             std::uint64_t /*axis*/, std::uint64_t /*n*/, double /*offset*/, double /*start*/,
             double /*end*/) {
    if (!wants_short()) return;
  }
};

}  // namespace QUORVEL_NATIVE_NS::retail_pipeline
