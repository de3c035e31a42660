/*
 * Samples five lines per axis in each region and accepts a symbol only when two parallel lines
 * decode to the same digits over nearly the same stretch. Each region first gets a pass on the
 * plain profiles; if that ends without a read or an error, at most one second chance follows, on
 * normalised profiles or with the run-based decoder. The records are then ranked and can be
 * flattened into a numeric output. Sampler, normaliser and decode statistics are shared by all
 * lines and regions, so a scanner handles one call at a time.
 */
#include "native-core/native.hpp"

#include "native-core/line_scanners/five_line.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#include "native-core/line_scanners/read_entry.hpp"
#include "native-core/decoders/run_profile.hpp"
#include "native-core/image/scan.hpp"

namespace QUORVEL_NATIVE_NS::scan {

namespace {

using sampling::Error;

constexpr double path_margin = 0.15;
constexpr double min_overlap = 0.8;
// Lines two or more steps apart, for the run-based pairs.
constexpr double min_pair_distance = 0.299999;

// One decoded line. A slot stays unfilled when its line gave no profile or no read, and start and
// end are sample positions in the line's own direction.
struct LineRead {
  bool filled = false;
  double position = 0.0;
  double start = 0.0;
  double end = 0.0;
  float error = 0.0f;
  float margin = 0.0f;
  ean::Digits digits{};
};

// The two intervals share more than 0.8 of the longer one; a NaN bound is passed over.
bool overlaps(const LineRead& a, const LineRead& b) {
  // For 100 to 400 and 120 to 410 the common part is 280, above 0.8 * 300 = 240, so they match.
  // Disjoint intervals give a negative common part and fail.
  const double common = std::fmin(a.end, b.end) - std::fmax(a.start, b.start);
  return common > min_overlap * std::fmax(a.end - a.start, b.end - b.start);
}

// The polygon of a pair: the later line's start and end, then the earlier line's end and
// start, checked to be a valid quad. The error is the region's failure.
std::expected<Quad, Error> pair_polygon(const sampling::Transform& t, std::uint64_t axis, const LineRead& first,
                                        const LineRead& second) {
  const bool across = axis == 1;
  // Going out along the second line and back along the first keeps the outline from crossing
  // itself.
  const double s[4] = {second.start, second.end, first.end, first.start};
  const double c[4] = {second.position, second.position, first.position, first.position};
  Quad polygon;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto p = project(t, across, s[i], c[i]);
    if (!p) return std::unexpected(Error::Geometry);
    polygon.corners[i] = *p;
  }
  if (auto checked = transform(polygon); !checked) return std::unexpected(checked.error());
  return polygon;
}

// Copies only the geometry; error, margin, digits and status are left to the callers, which choose
// them differently.
void fill_pair(RegionResult& out, const Quad& polygon, std::uint64_t axis, const LineRead& first,
               const LineRead& second) {
  out.polygon = polygon;
  out.first_position = first.position;
  out.first_start = first.start;
  out.first_end = first.end;
  out.second_position = second.position;
  out.second_start = second.start;
  out.second_end = second.end;
  out.axis = axis;
}

}  // namespace

// Ends at the first matching pair, so the second axis is sampled only when the first has none. On
// an error the status is left as it was, and scan_regions_options sets it to NoRead afterwards.
void Scanner::scan_one(RegionResult& out, const sampling::ImageView& image, const Quad& quad,
                       std::uint64_t& profiles, bool normalize) {
  const auto t = transform(quad);
  if (!t) {
    out.error_kind = t.error();
    return;
  }
  for (std::uint64_t axis = 0; axis < 2; ++axis) {
    // New slots for each axis, because only parallel lines may be paired.
    std::array<LineRead, line_positions.size()> slots{};
    for (std::size_t k = 0; k < line_positions.size(); ++k) {
      const auto sampled = sampler_.sample(image, *t, sampling::Path{axis, line_positions[k], 0.0, path_margin});
      if (!sampled) {
        out.error_kind = sampled.error();
        return;
      }
      // An empty result is just a line without a profile: it is skipped and not counted, whereas
      // an error ends the whole region.
      if (!*sampled) continue;
      ++profiles;
      std::span<const float> profile = **sampled;
      if (normalize) {
        const auto normalized = normalizer_.normalize(profile);
        if (!normalized) {
          out.error_kind = Error::Parameters;
          return;
        }
        profile = *normalized;
      }
      // A fresh record for each line; the interval list keeps its storage.
      stats_.conflict_intervals.clear();
      stats_.profile_boundary_pairs = stats_.profile_digit_hypotheses = 0;
      stats_.forward_blur_windows = stats_.forward_blur_model_attempts = 0;
      stats_.forward_blur_accepted_windows = stats_.forward_blur_conflicts = 0;
      const auto decoded = profile::decode_fixed(profile, stats_);
      if (!decoded) {
        out.error_kind = Error::Parameters;
        return;
      }
      if (!*decoded) continue;
      const auto& r = **decoded;
      LineRead line;
      line.filled = true;
      line.position = line_positions[k];
      // A reversed read is mapped back to the line's own direction, so that reads made either way
      // can be compared: 100 to 400 becomes 111 to 411.
      line.start = r.reversed ? 511.0 - static_cast<double>(r.end) : static_cast<double>(r.start);
      line.end = r.reversed ? 511.0 - static_cast<double>(r.start) : static_cast<double>(r.end);
      line.error = r.error;
      line.margin = r.margin;
      line.digits = r.digits;

      // Any earlier line will do, even the neighbour 0.15 away; the run-based pass demands a wider
      // distance.
      for (std::size_t j = 0; j < k; ++j) {
        const LineRead& earlier = slots[j];
        if (!earlier.filled || earlier.digits != line.digits || !overlaps(earlier, line)) continue;
        const auto polygon = pair_polygon(*t, axis, earlier, line);
        if (!polygon) {
          out.error_kind = polygon.error();
          return;
        }
        fill_pair(out, *polygon, axis, earlier, line);
        // These come from the later line alone, the one that completed the pair.
        out.error = line.error;
        out.margin = line.margin;
        out.digits = line.digits;
        out.run_profile_read = false;
        out.status = normalize ? RegionStatus::NormalizedRead : RegionStatus::Read;
        return;
      }
      slots[k] = line;
    }
  }
  out.status = RegionStatus::NoRead;
}

// Unlike scan_one, this decodes all ten lines before judging any, so that a conflicting read on
// either axis can veto the result. Its profiles are added to those of the first pass.
void Scanner::run_profile_chance(RegionResult& out, const sampling::ImageView& image) {
  const auto t = transform(out.quad);
  if (!t) {
    out.error_kind = t.error();
    return;
  }
  constexpr std::size_t per_axis = line_positions.size();
  std::array<LineRead, 2 * per_axis> slots{};
  bool any = false;
  for (std::uint64_t axis = 0; axis < 2; ++axis) {
    for (std::size_t k = 0; k < per_axis; ++k) {
      const auto sampled = sampler_.sample(image, *t, sampling::Path{axis, line_positions[k], 0.0, path_margin});
      if (!sampled) {
        out.error_kind = sampled.error();
        return;
      }
      if (!*sampled) continue;
      ++out.profiles;
      const auto decoded = run_profile::decode(**sampled);
      if (!decoded) {
        out.error_kind = Error::Parameters;
        return;
      }
      if (!*decoded) continue;
      const auto& r = **decoded;
      // Axis 0 fills slots 0 to 4 and axis 1 slots 5 to 9; the pair search below relies on this
      // layout to stay within one axis.
      LineRead& slot = slots[per_axis * axis + k];
      slot = {true, line_positions[k], r.start, r.end, r.error, r.margin, r.digits};
      any = true;
    }
  }
  // Set before the checks, so that every way out below without a pair reports no read.
  out.status = RegionStatus::NoRead;
  if (!any) return;
  const ean::Digits* digits = nullptr;
  for (const LineRead& s : slots) {
    if (!s.filled) continue;
    // A single differing read among the ten lines discards them all, even if two others agree.
    if (digits && *digits != s.digits) return;
    digits = &s.digits;
  }
  for (std::uint64_t axis = 0; axis < 2; ++axis) {
    for (std::size_t i = 0; i < per_axis; ++i) {
      for (std::size_t j = i + 1; j < per_axis; ++j) {
        const LineRead& a = slots[per_axis * axis + i];
        const LineRead& b = slots[per_axis * axis + j];
        if (!a.filled || !b.filled) continue;
        // Positions 0.2 and 0.5 are far enough apart, 0.2 and 0.35 are not. The limit sits just
        // under 0.3 so that rounding in the subtraction cannot reject a two-step pair.
        if (!(b.position - a.position >= min_pair_distance) || !overlaps(a, b)) continue;
        const auto polygon = pair_polygon(*t, axis, a, b);
        if (!polygon) {
          out.error_kind = polygon.error();
          return;
        }
        fill_pair(out, *polygon, axis, a, b);
        // The pair is reported with the larger error and the smaller margin of its two lines.
        out.error = std::max(a.error, b.error);
        out.margin = std::min(a.margin, b.margin);
        out.digits = a.digits;
        out.run_profile_read = true;
        out.status = RegionStatus::Read;
        return;
      }
    }
  }
}

std::expected<std::span<const RegionResult>, Error> Scanner::scan_regions_options(const sampling::ImageView& image,
                                                                                 std::span<const Quad> quads,
                                                                                 std::size_t count,
                                                                                 bool normalize_retry,
                                                                                 bool run_profile_retry) {
  // Cleared before the arguments are checked, so a refused call leaves no results from the
  // previous one.
  results_.clear();
  if (count > max_regions || count > quads.size()) return std::unexpected(Error::Parameters);
  if (results_.capacity() < count) {
    try {
      // Capacity at least doubles when it grows: from 4, a request for 5 regions reserves 8.
      // Reserving here keeps the later push_back from allocating.
      results_.reserve(std::max({count, 2 * results_.capacity(), std::size_t{4}}));
    } catch (const std::bad_alloc&) {
      return std::unexpected(Error::Allocation);
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    RegionResult record;
    record.quad = quads[i];
    record.index = i;
    scan_one(record, image, record.quad, record.profiles, false);
    // Only a region without a read and without an error gets a second chance; if both options are
    // set, normalisation is used and the run-based pass is not.
    if (!record.error_kind && record.status == RegionStatus::NoRead) {
      if (normalize_retry) {
        scan_one(record, image, record.quad, record.profiles, true);
      } else if (run_profile_retry) {
        run_profile_chance(record, image);
      }
    }
    // A failed region keeps its error but counts as unread, which places it in the second rank
    // group. The loop goes on with the next region.
    if (record.error_kind) record.status = RegionStatus::NoRead;
    results_.push_back(record);  // room was reserved
  }
  std::uint64_t with_read = 0;
  for (const RegionResult& r : results_) with_read += r.status != RegionStatus::NoRead;
  // Reads are numbered from 1 and the rest continue after them, with the records left in input
  // order. For no read, read, no read, read the ranks are 3, 1, 4, 2.
  std::uint64_t next_read = 1, next_other = with_read + 1;
  for (RegionResult& r : results_) r.rank = r.status != RegionStatus::NoRead ? next_read++ : next_other++;
  return std::span<const RegionResult>(results_);
}

std::int64_t write_scan_output(std::span<double> out, std::span<const RegionResult> results) {
  // 64 regions of 32 values fill the 2048 exactly, so the two limits together keep each entry
  // inside the output.
  if (out.size() < output_length || results.size() > Scanner::max_regions) return -1;
  std::fill(out.begin(), out.begin() + output_length, 0.0);
  for (std::size_t j = 0; j < results.size(); ++j) {
    const RegionResult& r = results[j];
    double* e = out.data() + 32 * j;
    // Written before the status is looked at, so failed and unread regions report their profiles
    // too.
    e[1] = static_cast<double>(r.profiles);
    if (r.error_kind) {
      e[0] = -1.0;
      continue;
    }
    // The entry's first value is already 0 from the fill, which is the code for no read.
    if (r.status == RegionStatus::NoRead) continue;
    // The run-based flag is tested first because that pass also sets the status Read and would
    // otherwise be written as 1.
    e[0] = r.run_profile_read ? 3.0 : r.status == RegionStatus::NormalizedRead ? 2.0 : 1.0;
    read_entry::write(e, r.digits, r.polygon, r.error, r.margin, r.axis,
                      {r.first_position, r.first_start, r.first_end},
                      {r.second_position, r.second_start, r.second_end});
  }
  return static_cast<std::int64_t>(results.size());
}

}  // namespace QUORVEL_NATIVE_NS::scan
