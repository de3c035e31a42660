/*
 * Turns line profiles into short-symbol observations grouped by region, under caps that set
 * `unfinished` when observations or gray rechecks run out. coverage selects the current region,
 * and the local, peak and gray passes then hand their reads to append, which maps sample positions
 * to fractions of the region and stores them. The mode decides which passes run, and configure
 * clears what earlier scans left. The geometric test at the end keeps short reads off barcodes
 * already known, both for single segments and for finished detections.
 */
#include "native-core/native.hpp"

#include "native-core/region/retail_pipeline.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/numeric.hpp"
#include "multiformat/linear/retail_gray.hpp"
#include "native-core/region/records.hpp"

namespace QUORVEL_NATIVE_NS::retail_pipeline {

namespace rs = multi_profile::retail_short;

Collector::Collector() = default;
Collector::~Collector() = default;
Collector::Collector(const Collector&) = default;
Collector::Collector(Collector&&) noexcept = default;
Collector& Collector::operator=(const Collector&) = default;
Collector& Collector::operator=(Collector&&) noexcept = default;

// Inverts the profile: 1 gives 0, 0 gives 255, and 0.5 gives 127.5, rounded up to 128.
std::uint8_t profile_byte(float v) {
  const int b = ::quorvel::numeric::round_saturate<int>((1.0f - v) * 255.0f);
  return static_cast<std::uint8_t>(std::clamp(b, 0, 255));
}

void profile_bytes(std::span<const float> in, std::span<std::uint8_t> out) {
  assert(in.size() >= out.size());
  const std::size_t m = std::min(in.size(), out.size());
  std::size_t i = 0;
#if defined(__SSE2__)
  // x = (1 - v) 255 as profile_byte forms it. In [0, 2^30) truncation is the floor and the
  // fraction is exact, so the nearest integer (halves up) is the floor plus (fraction >= 0.5),
  // at most 255 once clamped; from 2^30 on the byte is 255, and below 0 (where the nearest
  // integer is 0 or negative) and for NaN it is 0, as the saturating rounding and the clamp
  // give them.
  const __m128 one = _mm_set1_ps(1.0f), scale = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
  // Below 2^30 the truncation fits a 32-bit integer. Other lanes may convert to a meaningless
  // value, which the `inside` mask discards.
  const __m128 zero = _mm_setzero_ps(), big = _mm_set1_ps(1073741824.0f);
  const __m128i top = _mm_set1_epi32(255);
  for (; i + 4 <= m; i += 4) {
    const __m128 x = _mm_mul_ps(_mm_sub_ps(one, _mm_loadu_ps(in.data() + i)), scale);
    const __m128 inside = _mm_and_ps(_mm_cmpge_ps(x, zero), _mm_cmplt_ps(x, big));
    const __m128i whole = _mm_cvttps_epi32(x);
    const __m128 fraction = _mm_sub_ps(x, _mm_cvtepi32_ps(whole));
    // whole - (-1 where the fraction reaches one half), at most 255.
    __m128i nearest = _mm_sub_epi32(whole, _mm_castps_si128(_mm_cmpge_ps(fraction, half)));
    // SSE2 has no 32-bit integer minimum, so the limit is a compare and select.
    const __m128i over = _mm_cmpgt_epi32(nearest, top);
    nearest = _mm_or_si128(_mm_and_si128(over, top), _mm_andnot_si128(over, nearest));
    const __m128i saturated = _mm_and_si128(_mm_castps_si128(_mm_cmpge_ps(x, big)), top);
    const __m128i in_mask = _mm_castps_si128(inside);
    const __m128i bytes32 = _mm_or_si128(_mm_and_si128(in_mask, nearest), _mm_andnot_si128(in_mask, saturated));
    // Values are already 0 to 255, so the saturating packs only narrow them.
    const __m128i words = _mm_packs_epi32(bytes32, bytes32);
    const __m128i bytes = _mm_packus_epi16(words, words);
    const int packed = _mm_cvtsi128_si32(bytes);
    std::memcpy(out.data() + i, &packed, 4);
  }
#endif
  // Takes the last samples, or the whole row without SSE2; both ways must give the same bytes.
  for (; i < m; ++i) out[i] = profile_byte(in[i]);
}

// Keeps the mode and the level flags. The three per-region vectors are cleared together because
// they share one index. `current` keeps its old value, which is why its users check it against the
// region count.
void Collector::reset() {
  regions.clear();
  known_barcodes.clear();
  region_digit_calls.clear();
  region_peaks.clear();
  protection_skips = 0;
  recovery_profile_calls = 0;
  gray_calls = 0;
  protection_rejects = 0;
  recovery_boxes = 0;
  recovery_paths = 0;
  recovery_samples = 0;
  peak_requests = 0;
  peak_unique = 0;
  peak_cached = 0;
  paths = 0;
  digit_calls = 0;
  unfinished = false;
}

void Collector::configure(std::uint32_t retail_mode) {
  mode = retail_mode;
  // Modes 1 and 3 leave the three levels off; from 5 on they are switched on together.
  const bool levels = retail_mode >= 4;
  short_runs = levels;
  peak_passes = levels;
  extended_peaks = levels;
  reset();
}

void Collector::coverage(const Quad& quad) {
  if (!wants_short()) return;
  // Plain equality of all eight values: a NaN never finds its region again.
  for (std::size_t i = 0; i < regions.size(); ++i)
    if (regions[i].quad == quad) {
      current = i;
      return;
    }
  // The index is taken before the push, so it names the new entry. The counters must grow with
  // `regions`, as append and peaks index them with `current`.
  current = regions.size();
  regions.push_back(RetailRegion{quad, {}});
  region_digit_calls.push_back(0);
  region_peaks.push_back(0);
}

namespace {

experiment::Observation read_observation(const rs::ShortRead& r, std::uint64_t axis, double offset,
                                         double t0, double t1) {
  experiment::Observation o;
  o.axis = axis;
  o.offset = offset;
  o.start = t0;
  o.end = t1;
  o.error = r.error;
  o.margin = r.margin;
  // Kind 4 becomes tag 14. The eight digits go to slots 5 to 12, and the slots between keep their
  // default.
  o.digits[0] = static_cast<std::uint8_t>(r.kind + 10);
  for (std::size_t i = 0; i < 8; ++i) o.digits[5 + i] = r.digits[i];
  o.secondary = r.external;
  o.conflict = false;
  return o;
}

// Two reads match when axis, offset and digits agree and they overlap by more than 90% of the
// longer one. Against a stored 0.20 to 0.60, a read at 0.21 to 0.61 overlaps by 0.39, above 0.36,
// and is dropped; one at 0.25 to 0.65 overlaps by 0.35 and is kept.
bool duplicate(std::span<const experiment::Observation> stored, const experiment::Observation& o) {
  for (const experiment::Observation& s : stored) {
    if (s.axis != o.axis || !(std::fabs(s.offset - o.offset) < 1e-9) || s.digits != o.digits) continue;
    const double overlap = std::fmin(s.end, o.end) - std::fmax(s.start, o.start);
    if (overlap > 0.9 * std::fmax(s.end - s.start, o.end - o.start)) return true;
  }
  return false;
}

// Strict overlap of (a, b) with a read or conflict interval of the line.
bool overlaps_line(const multi_profile::Reads& line, double a, double b) {
  for (const multi_profile::Read& r : line.reads)
    if (b > r.start && r.end > a) return true;
  for (const multi_profile::Interval& c : line.conflict_intervals)
    if (b > c.start && c.end > a) return true;
  return false;
}

}  // namespace

void Collector::append(rs::ShortReads&& set, std::uint64_t axis, std::uint64_t n, double offset,
                       double start, double end) {
  // Counted before the region checks, so lines decoded without a region still show in the totals.
  paths += 1;
  digit_calls += set.digit_calls;
  unfinished = unfinished || set.capped;
  if (regions.empty()) return;
  assert(current < regions.size());
  if (current >= regions.size()) return;
  region_digit_calls[current] += set.digit_calls;
  // A line without samples has no positions to map to.
  if (n == 0) return;
  const double span = end - start;
  const double samples = static_cast<double>(n);
  // Maps a sample position to a fraction of the region. For 100 samples from -0.1 to 1.1, position
  // 49.5 gives 50 * 1.2 / 100 - 0.1 = 0.5.
  const auto map = [&](double p) { return (p + 0.5) * span / samples + start; };
  std::vector<experiment::Observation>& stored = regions[current].observations;

  for (const rs::ShortRead& r : set.reads) {
    const experiment::Observation o = read_observation(r, axis, offset, map(r.start), map(r.end));
    // Tested before the cap, so a repeat on a full region does not mark the result unfinished.
    if (duplicate(stored, o)) continue;
    if (stored.size() >= max_observations) {
      unfinished = true;
      return;  // the set's blocked intervals are not stored either
    }
    stored.push_back(o);
  }
  // Blocked intervals come after the reads, which so get the remaining room first. They are stored
  // as conflicts without digits and are not checked for repeats.
  for (const multi_profile::Interval& b : set.blocked) {
    if (stored.size() >= max_observations) {
      unfinished = true;
      return;
    }
    experiment::Observation o;
    o.axis = axis;
    o.offset = offset;
    o.start = map(b.start);
    o.end = map(b.end);
    o.conflict = true;
    stored.push_back(o);
  }
}

void Collector::local(const local_signal::Scratch& scratch, const multi_profile::Reads& line,
                      std::uint64_t axis, std::uint64_t n, double offset, double start, double end) {
  if (!wants_short()) return;
  append(local_reads(scratch, line), axis, n, offset, start, end);
}

rs::ShortReads Collector::local_reads(const local_signal::Scratch& scratch, const multi_profile::Reads& line) {
  rs::ShortReads set = multi_profile::short_from_existing(scratch, mode, read_cap, line, index_scratch);
  // Extremum runs that were cut short or are ambiguous are not decoded. Otherwise their reads join
  // the set already built from the scratch.
  if (!scratch.extrema_capped && !scratch.extrema_ambiguous)
    rs::decode_runs(std::span<const multi_profile::RealRun>(scratch.extremum_runs), mode, read_cap, line,
                    set);
  return set;
}

void Collector::peaks(std::span<const float> profile, std::uint64_t n, const multi_profile::Reads& line,
                      std::uint64_t axis, double offset, double start, double end) {
  if (!wants_short() || !peak_passes || regions.empty()) return;
  assert(current < regions.size());
  if (current >= regions.size()) return;
  const std::uint64_t c = region_peaks[current];
  // The count belongs to the region, so one region cannot use up the passes of another. finish
  // sets it to 0 for the duration of its recovery lines.
  if (c >= (extended_peaks ? extended_peak_cap : peak_cap)) return;
  peak_requests += 1;
  region_peaks[current] = c + 1;
  peak_unique += 1;

  const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(n, profile.size()));
  peak_bytes.resize(m);
  profile_bytes(profile, peak_bytes);
  // The span points into peak_scratch and holds until the next runs_of call.
  const std::span<const multi_profile::RealRun> runs = peak_scratch.runs_of(peak_bytes);

  rs::ShortReads set;
  rs::decode_runs(runs, mode, read_cap, line, set);
  // A fallback for when the first decoding found nothing; the mask passes on just mode bits 2 and
  // 3.
  if (set.reads.empty()) rs::legacy_runs(runs, mode & 0b1100u, read_cap, line, set);
  append(std::move(set), axis, n, offset, start, end);
}

void Collector::recovery_profile(std::span<const float> profile, std::uint64_t n,
                                 const multi_profile::Reads& line, std::uint64_t axis, double offset,
                                 double start, double end) {
  // Runs for modes with bit 2 set, such as 5, but not for 9.
  if ((mode & 0b0100u) == 0) return;
  // The budget covers everything since the last reset, not one line. The remainder is passed on
  // below so that the call knows its limit.
  if (gray_calls >= gray_budget) {
    unfinished = true;
    return;
  }
  recovery_profile_calls += 1;
  // The peak pass is over for this line; its byte buffer serves the gray row.
  const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(n, profile.size()));
  peak_bytes.resize(m);
  profile_bytes(profile, peak_bytes);
  const barcode_multiformat::RecoveryResult gray =
      barcode_multiformat::recovery_gray(peak_bytes, static_cast<std::size_t>(gray_budget - gray_calls));
  gray_calls += gray.rechecks;
  if (gray_calls >= gray_budget) unfinished = true;

  rs::ShortReads set;
  for (const barcode_multiformat::RecoveryRead& g : gray.reads) {
    // A gray read that overlaps a read or conflict already on the line gives way to it.
    if (overlaps_line(line, g.start, g.end)) continue;
    rs::ShortRead r;
    bool digits = true;
    for (std::size_t i = 0; i < r.digits.size() && i < g.text.size(); ++i) {
      const char ch = g.text[i];
      digits = digits && ch >= '0' && ch <= '9';
      r.digits[i] = static_cast<std::uint8_t>(ch - '0');
    }
    assert(digits && "gray recovery reads hold decimal digits");
    // Without asserts, text with another character is dropped here, before its bad digit values
    // can be stored.
    if (!digits) continue;
    r.start = g.start;
    r.end = g.end;
    // Gray reads are stored as EAN-8 (tag 14) with one fixed error and no margin. `external`
    // becomes the observation's `secondary` flag.
    r.kind = 4;
    r.error = 0.12f;
    r.margin = 0.0f;
    r.external = true;
    rs::insert(set, r, read_cap);
  }
  append(std::move(set), axis, n, offset, start, end);
}

// Tells whether the segment p to q, taken as a symbol `modules` wide, could be part of a known
// barcode: similar module size, nearly parallel, and inside the quad. Segments under 8 pixels or
// of NaN length are not protected.
bool Collector::protected_segment(std::span<const Quad> quads, Point p, Point q, double modules) {
  const double dx = q.x - p.x, dy = q.y - p.y;
  const double len = std::hypot(dx, dy);
  if (!(len >= 8.0) || quads.empty()) return false;
  const auto inside = [](const Quad& quad, double x, double y) {
    // A point is inside when the cross products with the four edges share a sign, so either
    // winding of a convex quad works. The small tolerance admits points on an edge.
    bool all_below = true, all_above = true;
    for (std::size_t k = 0; k < 4; ++k) {
      const Point& a = quad.corners[k];
      const Point& b = quad.corners[(k + 1) % 4];
      const double cross = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
      all_below = all_below && cross <= 1e-6;
      all_above = all_above && cross >= -1e-6;
    }
    return all_below || all_above;
  };
  for (const Quad& quad : quads) {
    const auto& c = quad.corners;
    // Mean of the edges 0 to 1 and 3 to 2, the reading direction of the quad.
    const double wx = ((c[1].x + c[2].x) - c[0].x - c[3].x) / 2.0;
    const double wy = ((c[1].y + c[2].y) - c[0].y - c[3].y) / 2.0;
    const double w = std::hypot(wx, wy);
    // Compares module sizes, taking the known barcode as 95 modules wide, the EAN-13 width. A
    // segment of 134 pixels with 67 modules and a quad 190 wide both have 2 pixels per module, a
    // ratio of 1. A quad of zero width gives infinity and fails the range test.
    const double ratio = (len / modules) / (w / 95.0);
    if (!(ratio >= 0.8 && ratio <= 1.25)) continue;
    // The cosine of the angle must reach 0.97, about 14 degrees; the absolute value accepts the
    // opposite direction too.
    if (!(std::fabs(wx * dx + wy * dy) >= len * 0.97 * w)) continue;
    bool all = true;
    // Samples at 10%, 50% and 90% let the ends stick out a little.
    for (const double f : {0.1, 0.5, 0.9}) all = all && inside(quad, p.x + f * dx, p.y + f * dy);
    if (all) return true;
  }
  return false;
}

void retain_unprotected(std::vector<experiment::Detection>& detections, const Collector& collector) {
  std::erase_if(detections, [&](const experiment::Detection& d) {
    const auto& s = d.polygon.corners;
    // The segment joins the midpoints of the two short sides, running through the middle of the
    // polygon along the reading direction. A tag other than 14 is measured as UPC-E with 51
    // modules.
    const Point start{(s[0].x + s[3].x) / 2.0, (s[0].y + s[3].y) / 2.0};
    const Point end{(s[1].x + s[2].x) / 2.0, (s[1].y + s[2].y) / 2.0};
    const double modules = d.digits[0] == 14 ? 67.0 : 51.0;
    return Collector::protected_segment(collector.known_barcodes, start, end, modules);
  });
}

// Conflicts and observations added by recovery lines count as well.
std::uint64_t Collector::observation_count() const {
  std::uint64_t total = 0;
  for (const RetailRegion& r : regions) total += r.observations.size();
  return total;
}

}  // namespace QUORVEL_NATIVE_NS::retail_pipeline
