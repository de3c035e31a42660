/*
 * Finds parts of the image whose digits are already settled by detections with support above 1,
 * and cuts planned scan lines so that they skip those parts. verified_claims turns such detections
 * into quads, widens them as far as the grey pattern of their edges persists, and drops a quad
 * when something with other digits touches it. reuse_plan takes the resulting claims, projects
 * them into one region and keeps the uncovered gaps of that region's segments. Both draw on the
 * check budget in CoverageState, and growth also draws on its sample budget and its list of grown
 * quads, so earlier calls leave less for later ones. When checks run out the result leans towards
 * more scanning: no claims at all, or a segment left whole.
 */
#include "native-core/region/verified_coverage.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "common/numeric.hpp"
#include "native-core/region/association.hpp"
#include "native-core/image/scan.hpp"

namespace QUORVEL_NATIVE_NS::multi_scan::verified_coverage {

namespace {

using experiment::Candidate;
using experiment::Detection;
using experiment::Observation;
using experiment::WorkCounters;

// Also the price of one signature in the sample budget, so a larger value makes growth stop
// earlier for the same budget.
constexpr std::size_t signature_length = 192;
constexpr double min_read_pixels = 76.0;  // shorter reads are claimed as they are
constexpr double min_across = 1e-9;
constexpr double max_growth = 128.0;  // pixels per edge
// The factor 2.0 in grown_claim's step count is the inverse of this step; changing one without the
// other changes how far an edge may move.
constexpr double growth_step = 0.5;   // pixels
constexpr double min_range = 8.0;     // grey levels a signature must span
constexpr double min_energy = 1.0;
constexpr double same_pattern = 0.98;
constexpr double near_threshold = 1e-12;

using Signature = std::array<double, signature_length>;

double distance(const Point& a, const Point& b) { return std::hypot(b.x - a.x, b.y - a.y); }

using multi_scan::bounds_of;
// The box of a line, with no width or height when the line is parallel to an axis; intersect still
// works on it because its comparisons include equality.
Bounds bounds_of(const Point& a, const Point& b) {
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

bool intersect(const Bounds& a, const Bounds& b) {
  return a.min_x <= b.max_x && a.max_x >= b.min_x && a.min_y <= b.max_y && a.max_y >= b.min_y;
}

// The limits are the centres of the outermost pixels. Since the area is convex, a line whose two
// ends pass has all its samples inside too.
bool inside(const sampling::ImageView& image, const Point& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && p.x >= 0.0 &&
         p.x <= static_cast<double>(image.width - 1) && p.y >= 0.0 &&
         p.y <= static_cast<double>(image.height - 1);
}

// The grey value of the pixel nearest to p (halves away from zero), limited to the image.
double grey_at(const sampling::ImageView& image, double x, double y) {
  using quorvel::numeric::round_saturate;
  const std::int64_t last_x = static_cast<std::int64_t>(image.width - 1);
  const std::int64_t last_y = static_cast<std::int64_t>(image.height - 1);
  const std::int64_t px = std::clamp(round_saturate<std::int64_t>(x), std::int64_t{0}, last_x);
  const std::int64_t py = std::clamp(round_saturate<std::int64_t>(y), std::int64_t{0}, last_y);
  return image.luma(static_cast<std::uint64_t>(px), static_cast<std::uint64_t>(py));
}

// The grey signature along a -> b, centred on its mean. Its sum of squares, or nothing when it
// spans fewer than 8 grey levels.
std::optional<double> centred_signature(const sampling::ImageView& image, const Point& a,
                                        const Point& b, Signature& out) {
  double lo = 255.0, hi = 0.0, sum = 0.0;
  const double dx = b.x - a.x, dy = b.y - a.y;
  for (std::size_t i = 0; i < signature_length; ++i) {
    // Samples sit in the middle of 192 equal cells, from t = 0.0026 to 0.9974, so the end points
    // themselves are not sampled.
    const double t = (static_cast<double>(i) + 0.5) / static_cast<double>(signature_length);
    const double g = grey_at(image, a.x + t * dx, a.y + t * dy);
    out[i] = g;
    lo = std::min(lo, g);
    hi = std::max(hi, g);
    sum += g;
  }
  // A flat stretch has no pattern to compare: grey levels 100 to 108 pass, 100 to 107 do not.
  if (!(hi - lo >= min_range)) return std::nullopt;
  const double mean = sum / static_cast<double>(signature_length);
  double energy = 0.0;
  for (double& v : out) {
    v -= mean;
    energy += v * v;
  }
  // With the mean removed, the square root of this sum is the signature's norm, which edge_growth
  // divides by.
  return energy;
}

// Takes one signature's samples from the budget, or counts the refusal.
bool take_samples(CoverageState& state, WorkCounters& counters) {
  // A signature is paid in full or not taken: with 500 samples left two fit, and the third is
  // refused with 116 remaining.
  if (state.samples_left < signature_length) {
    counters.extension_capped += 1;
    return false;
  }
  state.samples_left -= signature_length;
  counters.extension_samples += signature_length;
  return true;
}

// How far (pixels) the edge a -> b can move along `direction` while the image keeps its bar
// pattern; 0 when it cannot be grown at all.
double edge_growth(const sampling::ImageView& image, const Point& a, const Point& b,
                   const Point& direction, std::uint64_t steps, CoverageState& state,
                   WorkCounters& counters) {
  // The reference signature is paid for before its contrast is known, so an edge that turns out
  // flat still uses up samples.
  if (!inside(image, a) || !inside(image, b)) return 0.0;
  if (!take_samples(state, counters)) return 0.0;
  Signature reference;
  const auto reference_energy = centred_signature(image, a, b, reference);
  if (!reference_energy || !(*reference_energy >= min_energy)) return 0.0;
  const double reference_norm = std::sqrt(*reference_energy);
  for (double& v : reference) v /= reference_norm;

  Signature shifted;
  double growth = 0.0;
  // Each shifted line is compared with the original edge, not with the previous step, so small
  // changes cannot add up unnoticed. The first step that fails ends the walk: if steps 1 to 5 pass
  // and step 6 does not, the growth is 2.5 pixels, even if the pattern returns further out.
  for (std::uint64_t k = 1; k <= steps; ++k) {
    const double shift = static_cast<double>(k) * growth_step;
    const Point a2{a.x + shift * direction.x, a.y + shift * direction.y};
    const Point b2{b.x + shift * direction.x, b.y + shift * direction.y};
    if (!inside(image, a2) || !inside(image, b2)) break;
    // Running out of samples keeps the growth proved so far instead of discarding it.
    if (!take_samples(state, counters)) break;
    const auto energy = centred_signature(image, a2, b2, shifted);
    if (!energy || !(*energy >= min_energy)) break;
    const double norm = std::sqrt(*energy);
    double dot = 0.0;
    for (std::size_t i = 0; i < signature_length; ++i) dot += shifted[i] * reference[i];
    // Both signatures are centred and scaled to unit length, so this is their correlation
    // coefficient. A uniform change of brightness or contrast along the edge leaves it at 1; a
    // changed pattern lowers it.
    double c = dot / norm;
    if (std::fabs(c - same_pattern) < near_threshold) {
      // Near the threshold the rounding of the division decides: normalise first.
      c = 0.0;
      for (std::size_t i = 0; i < signature_length; ++i) c += reference[i] * (shifted[i] / norm);
    }
    // Written as a negated comparison so that a NaN also ends the growth.
    if (!(c >= same_pattern)) break;
    growth = shift;
  }
  return growth;
}

// Matches the ungrown quad exactly. The pointer leads into the state's list, so the caller copies
// the quad before anything is appended.
const Quad* cached(const CoverageState& state, const Quad& claim) {
  for (const Extension& e : state.extensions)
    if (e.claim == claim) return &e.grown;
  return nullptr;
}

// The claim grown across its bars (or the polygon itself when it is too short to grow or the
// grown quad is no valid region).
Quad grown_claim(const Quad& p, const sampling::ImageView& image, CoverageState& state,
                 WorkCounters& counters) {
  // A hit costs no samples. It also repeats a growth that an exhausted sample budget had cut
  // short, since entries are not recomputed here.
  if (const Quad* g = cached(state, p)) {
    counters.extension_cache_hits += 1;
    return *g;
  }
  const auto& c = p.corners;
  // The shorter of the two opposite edges decides, so a tapered quad is judged by its narrow end.
  const double w = std::fmin(distance(c[0], c[1]), distance(c[3], c[2]));
  // The sum of the two side edges, from corners 0 and 1 towards corners 3 and 2. Normalised, it
  // gives one common direction for both moving edges even when the sides are not parallel.
  const Point across{(c[2].x - c[1].x) + (c[3].x - c[0].x), (c[2].y - c[1].y) + (c[3].y - c[0].y)};
  const double across_length = std::hypot(across.x, across.y);
  if (!(w >= min_read_pixels) || !(across_length >= min_across)) return p;

  const Point d{across.x / across_length, across.y / across_length};
  // Growth is limited to 0.4 of the width and to 128 pixels. A width of 100 gives 40 pixels, hence
  // 80 half-pixel steps; a width of 400 would give 160, is capped at 128 and yields 256 steps.
  const std::uint64_t steps =
      quorvel::numeric::floor_saturate<std::uint64_t>(2.0 * std::min(0.4 * w, max_growth));
  // The edges move apart, the first against d and the second along it. They share the sample
  // budget, so the first can leave too little for the second.
  const double g0 = edge_growth(image, c[0], c[1], {-d.x, -d.y}, steps, state, counters);
  const double g1 = edge_growth(image, c[3], c[2], d, steps, state, counters);

  Quad grown = p;
  grown.corners[0] = {c[0].x - g0 * d.x, c[0].y - g0 * d.y};
  grown.corners[1] = {c[1].x - g0 * d.x, c[1].y - g0 * d.y};
  grown.corners[2] = {c[2].x + g1 * d.x, c[2].y + g1 * d.y};
  grown.corners[3] = {c[3].x + g1 * d.x, c[3].y + g1 * d.y};
  if (!scan::transform(grown)) return p;
  if (!(grown == p)) counters.extension_claims += 1;
  // With the list full the grown quad is still returned, but the same claim will be measured and
  // paid for again next time.
  if (state.extensions.size() < CoverageState::max_extensions) state.extensions.push_back({p, grown});
  return grown;
}

// Borrows the detection from the candidates, which must stay unchanged while the sources are in
// use.
struct ClaimSource {
  const Detection* detection;
  Bounds bounds;
};

struct ObservationSegment {
  const Observation* observation;
  std::array<Point, 2> ends;
  Bounds bounds;
};

// Kept apart because the consequences differ: a rejection costs one claim, running out of checks
// costs the whole result.
enum class Verdict { kept, rejected, out_of_checks };

// Takes one check from the budget, or counts the refusal.
bool take_check(CoverageState& state, WorkCounters& counters) {
  if (state.checks_left == 0) {
    counters.reuse_checks_capped += 1;
    return false;
  }
  state.checks_left -= 1;
  counters.reuse_checks += 1;
  return true;
}

// Compares against the remaining headroom first, because the unsigned sum would wrap round to a
// small number.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

// An overlap that cannot be computed counts as touching, so doubt goes against the claim. A
// measured overlap of zero does not.
bool touches(std::span<const Point> a, std::span<const Point> b) {
  const auto o = association::overlap(a, b);
  return !o || *o > 0.0;
}

}  // namespace

// The pointers lead into the candidates' own detection lists and last as long as those are not
// changed. The order is that of the candidates, then of their detections.
std::vector<const experiment::Detection*> all_detections(
    std::span<const experiment::Candidate> candidates) {
  std::vector<const Detection*> out;
  std::size_t n = 0;
  for (const Candidate& c : candidates) n += c.detections.size();
  out.reserve(n);
  for (const Candidate& c : candidates)
    for (const Detection& d : c.detections) out.push_back(&d);
  return out;
}

// Entry i belongs to detection i; verified_claims relies on the two lists having the same indices.
std::vector<Bounds> claim_bounds(std::span<const experiment::Detection* const> detections) {
  std::vector<Bounds> out;
  out.reserve(detections.size());
  for (const Detection* d : detections) out.push_back(bounds_of(d->polygon));
  return out;
}

// A claim without a projection keeps its place as an empty entry, so indices still match the
// claims.
std::vector<std::optional<Quad>> projected_claims(const sampling::Transform& transform,
                                                  std::span<const Claim> claims) {
  std::vector<std::optional<Quad>> out;
  out.reserve(claims.size());
  for (const Quad& q : claims) out.push_back(project_claim(transform, q));
  return out;
}

std::vector<Claim> verified_claims(std::span<const experiment::Candidate> candidates,
                                  CoverageState& state, experiment::WorkCounters& counters,
                                  const sampling::ImageView& image) {
  // Stage 1: the claims, the reads on every candidate's lines and all detections.
  std::vector<ClaimSource> sources;
  // Candidates with an error or a truncated association supply no claims, yet their detections and
  // reads still count as evidence against the claims of others below.
  for (const Candidate& c : candidates) {
    if (c.detections.empty() || c.error || c.work.association_truncated != 0) continue;
    for (const Detection& d : c.detections)
      if (d.support > 1 && scan::transform(d.polygon)) sources.push_back({&d, bounds_of(d.polygon)});
  }
  std::vector<ObservationSegment> reads;
  for (const Candidate& c : candidates) {
    const auto t = scan::transform(c.quad);
    if (!t) {
      // Reads that cannot be placed in the image could contradict any claim, so none is issued. A
      // region without reads is harmless and is passed over.
      if (!c.observations.empty()) return {};
      continue;
    }
    for (const Observation& o : c.observations) {
      // Consensus entries are evidence against a read, not coverage: passed over before
      // they are mapped.
      if (experiment::is_consensus(o)) continue;
      const auto a = line_point(*t, o.axis, o.start, o.offset);
      const auto b = line_point(*t, o.axis, o.end, o.offset);
      if (!a || !b) return {};
      reads.push_back({&o, {*a, *b}, bounds_of(*a, *b)});
    }
  }
  const auto others = all_detections(candidates);
  const auto other_bounds = claim_bounds(others);

  std::vector<Claim> result;
  for (const ClaimSource& source : sources) {
    // Stage 2: the grown quad.
    const Quad& polygon = source.detection->polygon;
    const Quad g = grown_claim(polygon, image, state, counters);
    const Bounds box = g == polygon ? source.bounds : bounds_of(g);

    // Stage 3: nothing with other digits may touch it.
    Verdict verdict = Verdict::kept;
    const auto& digits = source.detection->digits;
    // The check is paid before the box test, so the budget counts pairs with differing digits, not
    // overlap computations. Three such detections and ten such reads cost a claim up to 13 checks.
    for (std::size_t i = 0; i < others.size() && verdict == Verdict::kept; ++i) {
      const Detection& d = *others[i];
      if (d.digits == digits) continue;
      if (!take_check(state, counters)) {
        verdict = Verdict::out_of_checks;
        break;
      }
      if (intersect(box, other_bounds[i]) && touches(g.corners, d.polygon.corners))
        verdict = Verdict::rejected;
    }
    for (std::size_t i = 0; i < reads.size() && verdict == Verdict::kept; ++i) {
      const ObservationSegment& r = reads[i];
      // A read marked as conflicting is tested even when its digits agree.
      if (!r.observation->conflict && r.observation->digits == digits) continue;
      if (!take_check(state, counters)) {
        verdict = Verdict::out_of_checks;
        break;
      }
      if (intersect(box, r.bounds) && touches(g.corners, r.ends)) verdict = Verdict::rejected;
    }
    // Out of checks: the claims found so far are dropped, not counted.
    if (verdict == Verdict::out_of_checks) return {};
    if (verdict == Verdict::rejected) {
      counters.reuse_claims_rejected += 1;
      continue;
    }
    // Detections of the same symbol from different candidates may end in the same quad; it is kept
    // once, so reuse_plan does not pay for it twice per segment.
    if (std::find(result.begin(), result.end(), g) == result.end()) result.push_back(g);
  }
  // Stage 4.
  counters.reuse_claims += result.size();
  return result;
}

std::vector<Segment> reuse_plan(const sampling::Transform& transform, std::vector<Segment> segments,
                                std::span<const Claim> claims, CoverageState& state,
                                experiment::WorkCounters& counters) {
  if (claims.empty()) return segments;
  const auto projected = projected_claims(transform, claims);

  std::vector<Segment> out;
  out.reserve(segments.size());
  std::vector<Interval> covered;  // reused from segment to segment
  covered.reserve(projected.size());
  std::vector<Segment> pieces;
  for (const Segment& s : segments) {
    covered.clear();
    bool out_of_checks = false;
    for (const auto& q : projected) {
      // Paid for claims without a projection too, so a segment costs as many checks as there are
      // claims.
      if (!take_check(state, counters)) {
        out_of_checks = true;
        break;
      }
      if (!q) continue;
      const auto interval = projected_interval(*q, s.axis, s.offset);
      if (!interval) continue;
      // The claim's interval is clipped to the segment; a mere touch at one end leaves a < b false
      // and covers nothing.
      const double a = std::fmax(s.start, interval->low);
      const double b = std::fmin(s.end, interval->high);
      if (a < b) covered.push_back({a, b});
    }
    // Covered parts found before the checks ran out are ignored, since a partly tested segment is
    // scanned whole. The pending count stays as it is.
    if (out_of_checks || covered.empty()) {
      out.push_back(s);
      continue;
    }
    // The cursor walk below needs the intervals in order of their low ends.
    sort_by_low(covered);

    pieces.clear();
    std::uint64_t short_pieces = 0;
    bool unmapped = false;
    const auto gap = [&](double g0, double g1) {
      const auto a = line_point(transform, s.axis, g0, s.offset);
      const auto b = line_point(transform, s.axis, g1, s.offset);
      if (!a || !b) {
        unmapped = true;
        return;
      }
      const double length = distance(*a, *b);
      // Interval ends are in region units, so the gap is measured in pixels after mapping. Gaps
      // too short to probe are counted and dropped.
      if (length < min_probe_pixels) {
        ++short_pieces;
        return;
      }
      pieces.push_back(probe_segment(s.axis, s.offset, g0, g1, length));
    };
    // Walks the uncovered parts from left to right. For a segment 0 to 1 covered by 0.2-0.5 and
    // 0.4-0.7, the gaps are 0-0.2 and 0.7-1; the second interval starts behind the cursor at 0.5
    // and opens none.
    double cursor = s.start;
    for (const Interval& c : covered) {
      if (c.low > cursor) gap(cursor, c.low);
      if (unmapped) break;
      // The maximum keeps the cursor from moving back when an interval lies within an earlier one.
      cursor = std::max(cursor, c.high);
    }
    if (!unmapped && cursor < s.end) gap(cursor, s.end);

    // The segment's pending line becomes its replacements'.
    const std::uint64_t pending = counters.retry_paths_pending;
    // The segment's own line is taken out, then its pieces are added: 5 pending lines become 6
    // when it splits in two and 4 when it is fully covered. The test for zero prevents an unsigned
    // wrap.
    const std::uint64_t lowered = pending > 0 ? pending - 1 : 0;
    if (unmapped) {
      // A gap end that cannot be mapped: the segment stays whole.
      out.push_back(s);
      counters.retry_paths_pending = lowered + 1;
      continue;
    }
    // Counts each segment that lost some part, including those removed altogether. The split count
    // below adds just the extra lines, so three pieces add 2 and a single shortened piece adds 0.
    counters.reuse_paths_changed += 1;
    if (pieces.empty())
      counters.reuse_paths_removed += 1;
    else
      counters.reuse_paths_split += pieces.size() - 1;
    counters.reuse_short_pieces += short_pieces;
    out.insert(out.end(), pieces.begin(), pieces.end());
    counters.retry_paths_pending = add_saturating(lowered, pieces.size());
  }
  return out;
}

}  // namespace QUORVEL_NATIVE_NS::multi_scan::verified_coverage
