#pragma once
// Whether the bar pattern seen across one quad runs on, unbroken and with the same look,
// into a second quad or line segment: intensity profiles swept pixel by pixel from the
// reference midline to the other's are correlated with the reference. Nothing is decoded.
#include "native-core/native.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>

#include "native-core/image/sampling.hpp"

namespace QUORVEL_NATIVE_NS::continuity {

inline constexpr std::size_t profile_samples = 285;
using LineProfile = std::array<double, profile_samples>;

struct Outcome {
  std::uint64_t profiles = 0;  // profiles taken, reference included, summed over the sweeps
  double score = 0.0;          // lowest correlation met; 0 when geometry or contrast stopped it
  bool continuous = false;
};

// Geometry shared with the run correspondence test, which matches midlines the same way
// with wider tolerances.

// Every corner finite and inside [0, width - 1] x [0, height - 1].
bool corners_inside(const sampling::ImageView& image, const Quad& quad);

// A quad whose corners lie on one line of length at least 1 (a line segment given as a quad).
bool is_segment(const Quad& quad);

// A quad accepted as the second argument of a test: one with a transform, or a segment.
bool acceptable_target(const Quad& quad);

// A candidate midline of the target paired with the reference midline la -> ra.
struct Pairing {
  Point p;  // end paired with la
  Point q;  // end paired with ra
  double gap = 0.0;
  bool crossed = false;  // the second end is paired with la
};

// Pairs the ends first and second with la and ra by distance (crossed only when straight
// pairing costs strictly more) and accepts the pairing when its length ratio to the
// reference (length `length`) lies in [ratio_low, ratio_high] and the cosine of the angle
// between the two midlines is at least min_cosine.
std::optional<Pairing> pair_midline(Point la, Point ra, double length, Point first, Point second,
                                    double ratio_low, double ratio_high, double min_cosine);

// The pairing of the ends first and second with la and ra (no acceptance test).
Pairing pair_ends(Point la, Point ra, Point first, Point second);

Point midpoint(Point a, Point b);
double distance(Point a, Point b);

// The scratch of the test; its owner keeps it so that no check allocates.
class Continuity {
 public:
  // The full test: one sweep from a to b, then sweeps to two cross lines of b, at 20 % and
  // 80 % of its extent.
  std::expected<Outcome, sampling::Error> check(const sampling::ImageView& image, const Quad& a,
                                                const Quad& b);

  // One sweep from a's midline to the matching midline of b (a quad or a segment).
  std::expected<Outcome, sampling::Error> check_with_contrast(const sampling::ImageView& image,
                                                              const Quad& a, const Quad& b);

  static constexpr double min_length = 95.0;
  static constexpr std::uint64_t max_steps = 512;
  static constexpr double min_spread = 25.0;
  static constexpr double min_correlation = 0.85;

 private:
  LineProfile reference_{};
  LineProfile current_{};
};

// The value the session export returns: -1 for an error, 0 when not continuous, the
// score otherwise.
double export_value(const std::expected<Outcome, sampling::Error>& outcome);

}  // namespace QUORVEL_NATIVE_NS::continuity
