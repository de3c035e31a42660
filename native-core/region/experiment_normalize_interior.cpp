/*
 * Normalises a whole line again with gray bounds taken only from its samples inside the region, so
 * that what lies beyond the edges cannot set the contrast. It reads raw_profile, which
 * sample_segment fills on request, and rewrites profile only once the checks have passed.
 */
#include "native-core/native.hpp"

#include "native-core/region/experiment_steps.hpp"

#include <algorithm>
#include <cmath>

namespace QUORVEL_NATIVE_NS::experiment {
using namespace steps;

bool Experiment::normalize_interior(WorkCounters& work, double start, double end) {
  if (start >= 0.0 && end <= 1.0) return false;
  // The search needs an increasing mapping of samples to the line.
  if (!std::isfinite(start) || !std::isfinite(end) || !(start < end)) return false;
  const std::size_t n = raw_profile.size();
  const double step = (end - start) / static_cast<double>(n);
  const auto centre = [&](std::size_t k) { return start + (static_cast<double>(k) + 0.5) * step; };
  // Binary search for the first sample whose centre passes the test; gives n when none does.
  const auto first_where = [&](auto inside) {
    std::size_t lo = 0, hi = n;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (inside(centre(mid))) hi = mid;
      else lo = mid + 1;
    }
    return lo;
  };
  // With start -0.15, end 1.15 and n = 130 the step is 0.01, so a = 15 (centre 0.005) and b = 115
  // (centre 1.005).
  const std::size_t a = first_where([](double c) { return c >= 0.0; });
  const std::size_t b = std::max(a, first_where([](double c) { return c > 1.0; }));
  work.interior_values += b - a;
  if (b - a < min_samples) return false;
  const auto [lo, hi] = interior_bounds(raw_profile, a, b);
  if (!std::isfinite(lo) || !std::isfinite(hi)) return false;
  if constexpr (config::interior_single_precision) {
    const float spread = hi - lo;
    if (!(spread >= static_cast<float>(min_spread))) return false;
    profile.resize(n);
    for (std::size_t i = 0; i < n; ++i)
      profile[i] = std::min(1.0f, std::max(0.0f, (hi - raw_profile[i]) / spread));
  } else {
    if (!(static_cast<double>(hi) - static_cast<double>(lo) >= min_spread)) return false;
    normalise(std::span<const float>(raw_profile), profile, lo, hi);
  }
  work.interior_paths += 1;
  return true;
}

}  // namespace QUORVEL_NATIVE_NS::experiment
