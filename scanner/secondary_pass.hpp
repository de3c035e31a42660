#pragma once
// The secondary stripe pass of the tiers that have one (tier::secondary_stripe_pass): on an
// image whose longer side exceeds 640 pixels, the native secondary detection's first
// proposals join the candidates behind the primary ones, the first of them refined by shear.
// The scanner pass and the region sessions' localisation run it alike.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <vector>

#include QUORVEL_TIER_HEADER
#include "scanner/native.hpp"

namespace quorvel::secondary_pass {

// Images smaller than this on both sides get no secondary pass: up to 640 pixels its plane
// is the image itself, as the primary detection's is.
inline constexpr std::uint64_t min_longer_side = 641;
// The secondary proposals appended, and the first of them refined.
inline constexpr std::size_t max_appended = 8;
inline constexpr std::size_t max_refined = 4;

// What the pass added and what it leaves out.
struct Terms {
  std::uint64_t proposals = 0;  // proposals of the secondary detection
  std::uint64_t added = 0;      // candidates appended: proposals and refinements
  // Secondary proposals neither appended nor refined, with the detection's own omitted count;
  // the proposals appended beyond the refined ones count here too.
  std::uint64_t omitted = 0;
  // The detection failed or reached a limit of its own.
  bool limited = false;
};

inline bool runs_on(const native::sampling::ImageView& image) {
  return std::max(image.width, image.height) >= min_longer_side;
}

// Appends the first max_appended proposals of a secondary detection to `candidates`, then
// what refine(quad) gives for the first max_refined of them. A failed detection adds nothing
// and is limited.
template <typename Refine>
Terms append(const std::expected<native::stripes::Result, Error>& detected,
             std::vector<native::stripes::Proposal>& candidates, Refine&& refine) {
  Terms terms;
  if (!detected) {
    terms.limited = true;
    return terms;
  }
  const auto& proposals = detected->proposals;
  const std::size_t appended = std::min(proposals.size(), max_appended);
  const std::size_t refined = std::min(appended, max_refined);
  candidates.insert(candidates.end(), proposals.begin(),
                    proposals.begin() + static_cast<std::ptrdiff_t>(appended));
  std::uint64_t refinements = 0;
  for (std::size_t i = 0; i < refined; ++i)
    if (auto r = refine(proposals[i].quad)) {
      candidates.push_back(*r);
      ++refinements;
    }
  terms.proposals = proposals.size();
  terms.added = appended + refinements;
  const std::uint64_t left = proposals.size() - refined;
  terms.omitted = detected->omitted > std::numeric_limits<std::uint64_t>::max() - left
                      ? std::numeric_limits<std::uint64_t>::max()
                      : left + detected->omitted;
  terms.limited = detected->work_limited;
  return terms;
}

// The pass on an image, in tiers that have it; nothing elsewhere or on a smaller image.
template <typename Refine>
Terms run(const native::sampling::ImageView& image,
          std::vector<native::stripes::Proposal>& candidates, Refine&& refine) {
  if constexpr (tier::secondary_stripe_pass) {
    if (!runs_on(image)) return {};
    return append(native::stripes::detect_secondary(image), candidates, refine);
  } else {
    (void)image, (void)candidates, (void)refine;
    return {};
  }
}

}  // namespace quorvel::secondary_pass
