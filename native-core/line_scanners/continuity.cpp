/*
 * Compares brightness profiles taken at steps of about one pixel between a reference quad's
 * midline and a midline of the target, and stops at the first profile that is too flat or too
 * unlike the reference. The full check runs that sweep on the target as a whole, then on two of
 * its cross lines, adding up the profiles and keeping the lowest score. Each sweep refills the
 * same two scratch profiles, so one object cannot serve two checks at once. Unusable geometry is
 * returned as an error, while a mismatch is an ordinary outcome with continuous false.
 */
#include "native-core/native.hpp"

#include "native-core/line_scanners/continuity.hpp"

#include <algorithm>
#include <cmath>

#include "common/numeric.hpp"
#include "native-core/image/scan.hpp"

namespace QUORVEL_NATIVE_NS::continuity {

namespace {

using sampling::Error;

// A target midline may differ from the reference by 10 % in length and, at cosine 0.995, by about
// 5.7 degrees in direction.
constexpr double min_ratio = 0.9;
constexpr double max_ratio = 1.1;
constexpr double min_cosine = 0.995;
// Correlation ignores amplitude, so a faded copy of the bars would still score high; this fraction
// of the reference spread rejects it.
constexpr double min_spread_fraction = 0.75;
// A station line whose ends lie this close to the midline's ends has no extent of its own.
constexpr double station_tolerance = 1e-9;

Point lerp(Point a, Point b, double t) { return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)}; }

// Samples the line s -> e at its profile_samples centres, stores the values without their
// mean and returns their spread.
double sample_line(const sampling::ImageView& image, Point s, Point e, LineProfile& out) {
  const double dx = e.x - s.x, dy = e.y - s.y;
  double sum = 0.0;
  for (std::size_t i = 0; i < profile_samples; ++i) {
    // The half-step offset keeps the samples off both end points: the first lies at t = 0.5 / 285,
    // and number 142 exactly at 0.5.
    const double t = (static_cast<double>(i) + 0.5) / static_cast<double>(profile_samples);
    const double v = image.bilinear(s.x + t * dx, s.y + t * dy);
    out[i] = v;
    sum += v;
  }
  const double mean = sum / static_cast<double>(profile_samples);
  double squares = 0.0;
  for (double& v : out) {
    v -= mean;
    squares += v * v;
  }
  // This is the standard deviation. With the mean already removed, check_with_contrast needs only
  // a sum of products and two spreads for a correlation.
  return std::sqrt(squares / static_cast<double>(profile_samples));
}

Outcome not_continuous(std::uint64_t profiles, double score) { return {profiles, score, false}; }

}  // namespace

Point midpoint(Point a, Point b) { return {(a.x + b.x) * 0.5, (a.y + b.y) * 0.5}; }

double distance(Point a, Point b) { return std::hypot(b.x - a.x, b.y - a.y); }

bool corners_inside(const sampling::ImageView& image, const Quad& quad) {
  const double max_x = static_cast<double>(image.width - 1);
  const double max_y = static_cast<double>(image.height - 1);
  for (const Point& c : quad.corners) {
    // The comparisons are false for NaN; infinities fail the bounds.
    if (!(c.x >= 0.0 && c.x <= max_x && c.y >= 0.0 && c.y <= max_y)) return false;
  }
  return true;
}

bool is_segment(const Quad& quad) {
  const auto& c = quad.corners;
  // Corners may coincide, as in a segment stored as start, end, end, start, so the corner farthest
  // from corner 0 gives the line its direction.
  std::size_t far = 1;
  double far_distance = distance(c[0], c[1]);
  for (std::size_t i = 2; i < 4; ++i) {
    const double d = distance(c[0], c[i]);
    if (d > far_distance) {
      far_distance = d;
      far = i;
    }
  }
  if (!(far_distance >= 1.0)) return false;
  const double fx = c[far].x - c[0].x, fy = c[far].y - c[0].y;
  for (const Point& p : c) {
    // The cross product is far_distance times the corner's distance from the line, so the limit
    // allows 1e-7 pixels whatever the length. The negated comparison also refuses NaN.
    const double cross = fx * (p.y - c[0].y) - fy * (p.x - c[0].x);
    if (!(std::fabs(cross) <= 1e-7 * far_distance)) return false;
  }
  return true;
}

bool acceptable_target(const Quad& quad) { return scan::transform(quad).has_value() || is_segment(quad); }

Pairing pair_ends(Point la, Point ra, Point first, Point second) {
  const double straight = distance(la, first) + distance(ra, second);
  const double crossed = distance(la, second) + distance(ra, first);
  Pairing out;
  if (straight > crossed) {
    out.crossed = true;
    out.p = second;
    out.q = first;
  } else {
    out.p = first;
    out.q = second;
  }
  // The larger end distance sets the number of steps, so neither end moves more than about a pixel
  // per step.
  out.gap = std::max(distance(la, out.p), distance(ra, out.q));
  return out;
}

std::optional<Pairing> pair_midline(Point la, Point ra, double length, Point first, Point second,
                                    double ratio_low, double ratio_high, double min_cos) {
  const Pairing pairing = pair_ends(la, ra, first, second);
  const double own = distance(pairing.p, pairing.q);
  const double ratio = own / length;
  // With a positive ratio_low this also refuses a zero-length candidate before own becomes a
  // divisor below. For a reference of 100, a candidate of 108 passes and one of 112 does not under
  // the limits used here.
  if (!(ratio >= ratio_low && ratio <= ratio_high)) return std::nullopt;
  const double dot = (pairing.q.x - pairing.p.x) * (ra.x - la.x) + (pairing.q.y - pairing.p.y) * (ra.y - la.y);
  const double cosine = dot / (own * length);
  if (!(cosine >= min_cos)) return std::nullopt;
  return pairing;
}

std::expected<Outcome, Error> Continuity::check_with_contrast(const sampling::ImageView& image,
                                                              const Quad& a, const Quad& b) {
  if (!corners_inside(image, a) || !corners_inside(image, b)) return std::unexpected(Error::Geometry);
  if (auto t = scan::transform(a); !t) return std::unexpected(t.error());
  if (!acceptable_target(b)) return std::unexpected(Error::Geometry);

  const auto& ac = a.corners;
  const auto& bc = b.corners;
  // Corners 0 and 3 bound one end of the reference and 1 and 2 the other, so la -> ra runs halfway
  // between edges 0-1 and 3-2.
  const Point la = midpoint(ac[0], ac[3]);
  const Point ra = midpoint(ac[1], ac[2]);
  const double length = distance(la, ra);
  if (!(length >= min_length)) return not_continuous(0, 0.0);

  // The corner order of b need not match that of a, so both of its midlines are candidates. If
  // both pass, the one with the smaller gap wins, and a tie keeps this one.
  const auto across = pair_midline(la, ra, length, midpoint(bc[0], bc[3]), midpoint(bc[1], bc[2]),
                                   min_ratio, max_ratio, min_cosine);
  const auto along = pair_midline(la, ra, length, midpoint(bc[0], bc[1]), midpoint(bc[3], bc[2]),
                                  min_ratio, max_ratio, min_cosine);
  std::optional<Pairing> chosen = across;
  if (across) {
    if (along && along->gap < across->gap) chosen = along;
  } else {
    chosen = along;
  }
  if (!chosen) return not_continuous(0, 0.0);

  // At least one step is taken, so coinciding midlines are still compared and nd is never zero. A
  // gap of 12.3 gives 13 steps and, with the reference, 14 profiles.
  const double steps = std::max(std::ceil(chosen->gap), 1.0);
  if (!(steps <= static_cast<double>(max_steps))) return not_continuous(0, 0.0);
  const auto n = quorvel::numeric::saturate<std::uint64_t>(steps);

  const double reference_spread = sample_line(image, la, ra, reference_);
  if (!(reference_spread >= min_spread)) return not_continuous(1, 0.0);

  // A reference spread of 40 requires 30 from each swept line; one of 30 would give 22.5, so the
  // absolute minimum of 25 applies.
  const double floor = std::max(min_spread_fraction * reference_spread, min_spread);
  double score = 1.0;
  const double nd = static_cast<double>(n);
  for (std::uint64_t k = 1; k <= n; ++k) {
    const double t = static_cast<double>(k) / nd;
    const double spread = sample_line(image, lerp(la, chosen->p, t), lerp(ra, chosen->q, t), current_);
    if (!(spread >= floor)) return not_continuous(k + 1, 0.0);
    double sum = 0.0;
    for (std::size_t i = 0; i < profile_samples; ++i) sum += reference_[i] * current_[i];
    // Neither spread can be zero here, since both have passed a limit of at least 25.
    const double c = sum / (static_cast<double>(profile_samples) * reference_spread * spread);
    // Updated before the test, so a sweep stopped by correlation reports the value that stopped
    // it, while one stopped by contrast reports 0.
    score = std::min(score, c);
    if (!(c >= min_correlation)) return not_continuous(k + 1, score);
  }
  return Outcome{n + 1, std::clamp(score, -1.0, 1.0), true};
}

std::expected<Outcome, Error> Continuity::check(const sampling::ImageView& image, const Quad& a,
                                                const Quad& b) {
  auto first = check_with_contrast(image, a, b);
  if (!first || !first->continuous) return first;

  const auto& ac = a.corners;
  const auto& bc = b.corners;
  const Point a_left = midpoint(ac[0], ac[3]), a_right = midpoint(ac[1], ac[2]);
  const double dax = a_right.x - a_left.x, day = a_right.y - a_left.y;
  // Length of a's midline projected on the given direction. It is not divided by a's length
  // because the two results are only compared with each other; a line shorter than 1 counts as 0.
  const auto along_component = [&](Point from, Point to) {
    const double d = distance(from, to);
    if (!(d >= 1.0)) return 0.0;
    return std::fabs(dax * (to.x - from.x) / d + day * (to.y - from.y) / d);
  };
  const double gv = along_component(midpoint(bc[0], bc[1]), midpoint(bc[3], bc[2]));
  const double gu = along_component(midpoint(bc[0], bc[3]), midpoint(bc[1], bc[2]));

  // The cross line of b at station s, from one of its edges to the opposite one.
  const auto station = [&](double s) -> std::pair<Point, Point> {
    if (gv > gu) return {lerp(bc[0], bc[1], s), lerp(bc[3], bc[2], s)};
    return {lerp(bc[0], bc[3], s), lerp(bc[1], bc[2], s)};
  };
  const auto [mid_start, mid_end] = station(0.5);

  Outcome total = *first;
  for (double s : {0.2, 0.8}) {
    const auto [start, end] = station(s);
    // When b is itself a segment given as start, end, end, start, both stations fall on the
    // midline already swept, and the first outcome stands alone.
    if (distance(start, mid_start) <= station_tolerance && distance(end, mid_end) <= station_tolerance)
      continue;
    // Doubling the ends makes a flat quad whose 0-3 and 1-2 midpoints are exactly start and end;
    // is_segment lets it through as a target.
    const Quad line{{start, end, end, start}};
    auto swept = check_with_contrast(image, a, line);
    if (!swept) return swept;
    total.profiles += swept->profiles;
    total.score = std::min(total.score, swept->score);
    if (!swept->continuous) {
      total.continuous = false;
      return total;
    }
  }
  return total;
}

// A continuous outcome scores at least 0.85, so it cannot be confused with 0 or -1.
double export_value(const std::expected<Outcome, Error>& outcome) {
  if (!outcome) return -1.0;
  return outcome->continuous ? outcome->score : 0.0;
}

}  // namespace QUORVEL_NATIVE_NS::continuity
