/*
 * Tests whether two quads carry the same barcode by decoding a series of lines between them. check
 * takes the middle line of the first quad as reference, pairs it with a midline of the second and
 * walks to three lines of the second in steps of at most a pixel; decode samples, normalises and
 * reads each line. The first line that fails or reads other digits ends the test. decode
 * overwrites raw_ and profile_, so one Correspondence cannot run two checks at once.
 */
#include "native-core/native.hpp"

#include "native-core/line_scanners/run_continuity.hpp"

#include <algorithm>
#include <cmath>

#include "common/numeric.hpp"
#include "native-core/line_scanners/continuity.hpp"
#include "native-core/decoders/run_profile.hpp"
#include "native-core/image/scan.hpp"

namespace QUORVEL_NATIVE_NS::run_continuity {

namespace {

using sampling::Error;

constexpr double min_ratio = 0.75;
constexpr double max_ratio = 1.333333;
constexpr double min_cosine = 0.95;
constexpr double min_spread = 8.0;
constexpr double min_range = 8.0;
constexpr double min_spread_fraction = 0.75;
// The first and last samples between the line's ends: sample 60 lies at u = 0.0036 and sample 451
// at u = 0.9964.
constexpr std::size_t interior_first = 60;
constexpr std::size_t interior_last = 451;
// Sample positions where the line's own ends fall: i = (u + 0.15) * 512 / 1.3 - 0.5.
constexpr double line_start = 58.57692307692307;
constexpr double line_end = 452.42307692307685;
// In samples. The line covers about 393.8 of them, so each end may be off by about 4 percent of
// its length.
constexpr double max_misalignment = 16.0;

Point lerp(Point a, Point b, double t) { return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)}; }

bool inside(const sampling::ImageView& image, Point p) {
  return p.x >= 0.0 && p.x <= static_cast<double>(image.width - 1) && p.y >= 0.0 &&
         p.y <= static_cast<double>(image.height - 1);
}

struct Station {
  Point p, q;  // ends paired with the reference's left and right ends
  std::uint64_t steps = 0;
};

}  // namespace

LineDecode Correspondence::decode(const sampling::ImageView& image, Point s, Point e, double reference_spread) {
  LineDecode out;
  const double dx = e.x - s.x, dy = e.y - s.y;
  // Sampling runs 15 percent past each end. Testing the two extended ends is enough, as a straight
  // line between them stays in the rectangle.
  if (!inside(image, {s.x - 0.15 * dx, s.y - 0.15 * dy}) || !inside(image, {s.x + 1.15 * dx, s.y + 1.15 * dy})) {
    out.failure = Failure::Extent;
    return out;
  }
  double lowest = 255.0, highest = 0.0;
  for (std::size_t i = 0; i < line_samples; ++i) {
    const double u = (static_cast<double>(i) + 0.5) * 1.3 / 512.0 - 0.15;
    const double v = image.bilinear(s.x + u * dx, s.y + u * dy);
    raw_[i] = v;
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
  }
  constexpr double interior = static_cast<double>(interior_last - interior_first + 1);
  double sum = 0.0;
  // Mean and deviation leave out the margins, so the spread measures the bars and not the quiet
  // zones.
  for (std::size_t i = interior_first; i <= interior_last; ++i) sum += raw_[i];
  const double mean = sum / interior;
  double squares = 0.0;
  for (std::size_t i = interior_first; i <= interior_last; ++i) squares += (raw_[i] - mean) * (raw_[i] - mean);
  const double spread = std::sqrt(squares / interior);
  // The reference line passes 0 and only has to meet the fixed floor of 8. After a reference
  // spread of 40, a later line needs 30. The range test also keeps the division below away from
  // zero.
  if (!(spread >= std::max(min_spread_fraction * reference_spread, min_spread)) || !(highest - lowest >= min_range)) {
    out.failure = Failure::Contrast;
    return out;
  }
  const double range = highest - lowest;
  // Inverted as well as scaled: the darkest sample becomes 1 and the lightest 0.
  for (std::size_t i = 0; i < line_samples; ++i) profile_[i] = static_cast<float>((highest - raw_[i]) / range);

  const auto read = run_profile::decode(profile_);
  if (!read || !*read) {
    out.failure = Failure::NoRead;
    return out;
  }
  const auto& r = **read;
  // A code can read and still not span this line from end to end; such a read is refused.
  if (!(std::fabs(r.start - line_start) <= max_misalignment && std::fabs(r.end - line_end) <= max_misalignment)) {
    out.failure = Failure::Misaligned;
    return out;
  }
  out.digits = r.digits;
  out.spread = spread;
  return out;
}

std::expected<Outcome, Error> Correspondence::check(const sampling::ImageView& image, const Quad& a,
                                                    const Quad& b) {
  // Quads that cannot be used are errors. From the length test on, a negative result is an Outcome
  // with its failure code.
  if (!continuity::corners_inside(image, a) || !continuity::corners_inside(image, b))
    return std::unexpected(Error::Geometry);
  if (auto t = scan::transform(a); !t) return std::unexpected(t.error());
  if (!continuity::acceptable_target(b)) return std::unexpected(Error::Geometry);

  Outcome out;
  const auto& ac = a.corners;
  const auto& bc = b.corners;
  const Point la = continuity::midpoint(ac[0], ac[3]);
  const Point ra = continuity::midpoint(ac[1], ac[2]);
  const double length = continuity::distance(la, ra);
  if (!(length >= min_length)) {
    out.failure = Failure::Geometry;
    return out;
  }

  // The second quad's corners may be numbered a quarter turn round, so both pairs of opposite
  // edges are tried as line ends. The smaller gap wins, and a tie goes to across.
  const auto across = continuity::pair_midline(la, ra, length, continuity::midpoint(bc[0], bc[3]),
                                               continuity::midpoint(bc[1], bc[2]), min_ratio, max_ratio, min_cosine);
  const auto along = continuity::pair_midline(la, ra, length, continuity::midpoint(bc[0], bc[1]),
                                              continuity::midpoint(bc[3], bc[2]), min_ratio, max_ratio, min_cosine);
  if (!across && !along) {
    out.failure = Failure::Geometry;
    return out;
  }
  const bool use_across = across && (!along || across->gap <= along->gap);
  const continuity::Pairing& chosen = use_across ? *across : *along;

  // The station line at s, its ends paired with la and ra as the chosen midline's are.
  const auto station = [&](double s) {
    Point first, second;
    if (use_across) {
      first = lerp(bc[0], bc[3], s);
      second = lerp(bc[1], bc[2], s);
    } else {
      first = lerp(bc[0], bc[1], s);
      second = lerp(bc[3], bc[2], s);
    }
    const bool crossed = chosen.crossed;
    Station st;
    // Swapping the ends of a crossed pairing keeps the line from turning over on its way between
    // the quads.
    st.p = crossed ? second : first;
    st.q = crossed ? first : second;
    return st;
  };
  std::array<Station, 3> stations = {station(0.5), station(0.2), station(0.8)};
  // Step counts are settled before any decoding, so a station too far away is refused without
  // sampling. A gap of 12.3 gives 13 steps, each moving the ends by less than a pixel.
  for (Station& st : stations) {
    const double gap = std::max(continuity::distance(la, st.p), continuity::distance(ra, st.q));
    const double steps = std::max(std::ceil(gap), 1.0);
    if (!(steps <= static_cast<double>(max_steps))) {
      out.failure = Failure::Steps;
      return out;
    }
    st.steps = quorvel::numeric::saturate<std::uint64_t>(steps);
  }

  const LineDecode reference = decode(image, la, ra, 0.0);
  out.decodes = 1;
  if (reference.failure != Failure::None) {
    out.failure = reference.failure;
    return out;
  }
  for (const Station& st : stations) {
    const double n = static_cast<double>(st.steps);
    // Starts at 1 because t = 0 is the reference itself; the last step lands on the station.
    for (std::uint64_t k = 1; k <= st.steps; ++k) {
      const double t = static_cast<double>(k) / n;
      const LineDecode line = decode(image, lerp(la, st.p, t), lerp(ra, st.q, t), reference.spread);
      ++out.decodes;
      if (line.failure != Failure::None) {
        out.failure = line.failure;
        return out;
      }
      if (line.digits != reference.digits) {
        out.failure = Failure::Mismatch;
        return out;
      }
    }
  }
  // Reached only when each line of all three walks read the reference's digits; failures return
  // earlier, without digits but with the decode count so far.
  out.corresponds = true;
  out.digits = reference.digits;
  return out;
}

std::int32_t write_result(const std::expected<Outcome, Error>& outcome, std::span<float> meta,
                          std::span<std::uint8_t> digits) {
  // Returns -1 for an error or for buffers that are too small, with nothing written. Otherwise
  // meta is filled, and digits keeps the caller's content unless the outcome has digits.
  if (!outcome || meta.size() < 2 || digits.size() < ean::digit_count) return -1;
  meta[0] = static_cast<float>(outcome->decodes);
  meta[1] = static_cast<float>(static_cast<std::uint8_t>(outcome->failure));
  if (outcome->digits) std::copy(outcome->digits->begin(), outcome->digits->end(), digits.begin());
  return outcome->corresponds ? 1 : 0;
}

}  // namespace QUORVEL_NATIVE_NS::run_continuity
