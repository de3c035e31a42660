/*
 * Thresholds the profile into alternating dark and light runs, then slides a 61-run window over
 * them and passes the inner 59 widths to the element-width decoder. The best read so far is
 * carried across windows and directions, and a contradicting one ends the search with no result.
 */
#include "native-core/native.hpp"

#include "native-core/decoders/run_profile.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "native-core/decoders/run_ean.hpp"

namespace QUORVEL_NATIVE_NS::run_profile {
namespace {

constexpr std::size_t window_runs = 61;  // quiet zone, 59 elements, quiet zone

struct Run {
  std::uint16_t start;
  std::uint16_t end;
  bool dark;
};

}  // namespace

std::expected<std::optional<multi_profile::Read>, profile::Error> decode(std::span<const float> profile) {
  if (profile.size() != profile_length) return std::unexpected(profile::Error::Length);
  for (const float v : profile)
    if (!ean::valid_value(v)) return std::unexpected(profile::Error::Value);

  std::array<Run, profile_length> runs;
  std::size_t count = 0;
  runs[0] = Run{0, 0, profile[0] >= 0.5f};
  for (std::size_t j = 1; j < profile_length; ++j) {
    const bool dark = profile[j] >= 0.5f;
    if (dark == runs[count].dark) continue;
    runs[count].end = static_cast<std::uint16_t>(j);
    // The new run's end stays 0 until the next change, or the end of the profile, closes it.
    runs[++count] = Run{static_cast<std::uint16_t>(j), 0, dark};
  }
  runs[count++].end = static_cast<std::uint16_t>(profile_length);

  std::optional<multi_profile::Read> best;
  if (count < window_runs) return best;
  for (std::size_t w = 0; w + window_runs <= count; ++w) {
    const Run* r = runs.data() + w;
    // Runs alternate, so every second window starts its symbol on a space and is skipped.
    if (!r[1].dark) continue;
    const double module = (static_cast<double>(r[59].end) - static_cast<double>(r[1].start)) / 95.0;
    if (!(module >= 0.8)) continue;
    const double quiet = 7.0 * module;
    if (!(static_cast<double>(r[0].end - r[0].start) >= quiet && static_cast<double>(r[60].end - r[60].start) >= quiet))
      continue;

    run_ean::Widths widths;
    for (std::size_t k = 0; k < run_ean::element_count; ++k)
      widths[k] = static_cast<float>(r[1 + k].end - r[1 + k].start);
    for (const bool reversed : {false, true}) {
      // Reverses in place, so the forward pass has to come first.
      if (reversed) std::reverse(widths.begin(), widths.end());
      const auto read = run_ean::decode_visual_evidence(widths);
      if (!read || !ean::check_digit_holds(read->digits)) continue;
      if (best && best->digits != read->digits) return std::optional<multi_profile::Read>{};
      // On equal errors the earlier read stays.
      if (best && best->error <= read->error) continue;
      // Run edges lie half a sample before the index: a run starting at sample 10 begins at 9.5.
      best = multi_profile::Read{static_cast<double>(r[1].start) - 0.5, static_cast<double>(r[59].end) - 0.5,
                                 read->error, read->margin, read->digits};
    }
  }
  return best;
}

}  // namespace QUORVEL_NATIVE_NS::run_profile
