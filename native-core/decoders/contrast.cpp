/*
 * Rescales each profile value by the extremes of its neighbourhood. The input is checked
 * completely before out_ is written, then one pass slides the window while two index queues carry
 * its minimum and maximum along, so the work stays linear in the length.
 */
#include "native-core/decoders/contrast.hpp"

#include <algorithm>
#include <cmath>

namespace QUORVEL_NATIVE_NS::contrast {

std::expected<sampling::Profile, profile::Error> Normalizer::normalize(
    std::span<const float> profile) {
  constexpr std::size_t n = sampling::profile_length;
  if (profile.size() != n) return std::unexpected(profile::Error::Length);
  for (float v : profile)
    if (!std::isfinite(v) || !(v >= 0.0f) || !(v <= 1.0f)) return std::unexpected(profile::Error::Value);

  // Monotone queues of indices: front is the window's minimum (maximum). Each index enters
  // once, at the moment the window's right end reaches it.
  std::size_t min_head = 0, min_tail = 0, max_head = 0, max_tail = 0;
  std::size_t next = 0;
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t end = std::min(n - 1, j + radius);
    for (; next <= end; ++next) {
      // An older index with no better value leaves the window first and can never be the extreme
      // again, so it is dropped. The newest index always stays, so neither queue runs empty.
      const float v = profile[next];
      while (min_tail > min_head && profile[min_queue_[min_tail - 1]] >= v) --min_tail;
      min_queue_[min_tail++] = next;
      while (max_tail > max_head && profile[max_queue_[max_tail - 1]] <= v) --max_tail;
      max_queue_[max_tail++] = next;
    }
    const std::size_t start = j > radius ? j - radius : 0;
    while (min_queue_[min_head] < start) ++min_head;
    while (max_queue_[max_head] < start) ++max_head;
    const float lo = profile[min_queue_[min_head]];
    const float hi = profile[max_queue_[max_head]];
    const float v = profile[j];
    // With lo 0.2, hi 0.6 and v 0.5 the output is 0.75. The positive min_range also rules out
    // division by zero.
    const float range = hi - lo;
    out_[j] = range >= min_range ? std::min(1.0f, std::max(0.0f, (v - lo) / range)) : v;
  }
  return sampling::Profile(out_);
}

}  // namespace QUORVEL_NATIVE_NS::contrast
