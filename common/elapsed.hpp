#pragma once
// The one elapsed-time reading of the reports ("elapsedMs", "extraMs"): milliseconds since
// start on the steady clock, whole seconds and the nanosecond rest added as doubles.
#include <chrono>

namespace quorvel::timing {

inline double elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
  return (static_cast<double>(seconds.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

}  // namespace quorvel::timing
