#pragma once
// Projective transforms (module coordinates to pixels) for one arranged finder triple and
// one candidate version, in four stages: from the finder centres, from a least-squares
// fit to the centre-stone corners, from the stone centres, and from the bottom-right
// alignment pattern. Later stages are computed only when asked for.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "multiformat/qr_detect/finder.hpp"
#include "multiformat/qr_detect/transform.hpp"
#include "multiformat/qr_detect/triples.hpp"

namespace barcode_multiformat::qr_detect {

// Wrong cells (stopping at 21) of a 7 x 7 finder pattern centred at centre with column
// step s and row step t; the pattern passes at 20 or fewer.
int pattern_mismatches(std::span<const std::uint8_t> image, std::size_t width, std::size_t height, PointF centre,
                       PointF s, PointF t);
inline constexpr int max_pattern_mismatches = 20;

// Projective fit to any number of (model point, image point) pairs through the normal
// equations in double precision; nothing when they are singular.
std::optional<Homography> homography_least_squares(std::span<const std::pair<PointF, PointF>> correspondences);

// The state of one (triple, version): whether the three finder patterns pass along the
// predicted module steps, and whether stage 1 or 2 produced a transform.
class TransformCandidates {
 public:
  TransformCandidates(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                      std::span<const Finder* const, 3> triple, const TripleGeometry& geometry, int version);

  bool finders_ok() const { return finders_ok_; }
  bool stage_found() const { return stage_found_; }
  std::vector<Homography> stage(int stage);

 private:
  std::vector<Homography> stage0() const;
  std::vector<Homography> stage1();
  std::vector<Homography> stage2();
  std::vector<Homography> stage3() const;
  bool pattern_ok(PointF centre, PointF s, PointF t) const;

  std::span<const std::uint8_t> image_;
  std::size_t width_;
  std::size_t height_;
  const Finder& c_;
  const Finder& a_;
  const Finder& b_;
  int version_;
  float side_;
  PointF u_;
  PointF w_;
  bool finders_ok_ = false;
  bool stage_found_ = false;
};

// The transforms of one stage (0 to 3) in trial order; possibly empty.
inline std::vector<Homography> transform_candidates(TransformCandidates& state, int stage) {
  return state.stage(stage);
}

}  // namespace barcode_multiformat::qr_detect
