/*
 * Finds bands of lines across a region that decode to the same digits and turns each into a quad
 * in the image. For both axes, scan samples and decodes evenly spaced lines while keeping at most
 * one band open. extends decides whether a new read continues that band, and finish projects a
 * closed band's outline and stores it. write_band_output flattens the result into doubles. The
 * returned span views bands_, so the next scan replaces its contents.
 */
#include "native-core/native.hpp"

#include "native-core/line_scanners/bands.hpp"

#include <algorithm>
#include <new>

#include "native-core/line_scanners/read_entry.hpp"
#include "native-core/image/scan.hpp"

namespace QUORVEL_NATIVE_NS::bands {

namespace {

using sampling::Error;

// Share of the longer of two intervals that their overlap must exceed.
constexpr double min_overlap = 0.8;
// Half the height of the thin reference quad around a band's last line, in region units.
constexpr double reference_half_height = 1e-5;
constexpr double path_margin = 0.15;

}  // namespace

std::expected<void, Error> BandScanner::finish(const sampling::Transform& transform, std::uint64_t axis,
                                               const Open& band) {
  // A single line has equal first and last offsets, so its quad would have no height.
  if (band.lines < 2) return {};
  // A full list is not an error: the band is dropped, the flag records it and scanning continues.
  if (bands_.size() >= max_bands) {
    limited_ = true;
    return {};
  }
  const bool across = axis == 1;
  // The order runs along the first line and back along the last, so the corners go round the
  // outline. Pairing start with start would cross the sides and fail the convexity test below.
  const double s[4] = {band.first_start, band.first_end, band.last_end, band.last_start};
  const double c[4] = {band.first_offset, band.first_offset, band.last_offset, band.last_offset};
  Band out;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto p = scan::project(transform, across, s[i], c[i]);
    if (!p) return std::unexpected(Error::Geometry);
    out.quad.corners[i] = *p;
  }
  // Built as a check and then discarded: a band whose corners form no valid quad makes the whole
  // scan fail.
  if (auto t = scan::transform(out.quad); !t) return std::unexpected(t.error());
  out.first_offset = band.first_offset;
  out.first_start = band.first_start;
  out.first_end = band.first_end;
  out.last_offset = band.last_offset;
  out.last_start = band.last_start;
  out.last_end = band.last_end;
  out.axis = axis;
  out.error = band.error;
  out.margin = band.margin;
  out.digits = band.digits;
  bands_.push_back(out);  // room for max_bands was reserved
  return {};
}

std::expected<bool, Error> BandScanner::extends(const sampling::ImageView& image, const sampling::Transform& transform,
                                                std::uint64_t axis, const Open& band, double offset, double start,
                                                double end) {
  // For 100 ... 300 against 110 ... 310 the overlap is 190, above 0.8 * 200 = 160, and passes;
  // against 150 ... 350 it is 150 and fails. Disjoint intervals give a negative overlap and fail
  // too.
  const double common = std::min(band.last_end, end) - std::max(band.last_start, start);
  if (!(common > min_overlap * std::max(band.last_end - band.last_start, end - start))) return false;

  const bool across = axis == 1;
  const double lo = band.last_offset - reference_half_height, hi = band.last_offset + reference_half_height;
  const double s[6] = {band.last_start, band.last_end, band.last_end, band.last_start, start, end};
  const double c[6] = {lo, lo, hi, hi, offset, offset};
  Point p[6];
  for (std::size_t i = 0; i < 6; ++i) {
    const auto q = scan::project(transform, across, s[i], c[i]);
    if (!q) return std::unexpected(Error::Geometry);
    p[i] = *q;
  }
  const Quad reference{{p[0], p[1], p[2], p[3]}};
  // The new line is passed as a quad of zero height, its two ends repeated in reverse order.
  const Quad segment{{p[4], p[5], p[5], p[4]}};
  const auto outcome = continuity_.check(image, reference, segment);
  // A failed continuity check counts as not continuous, so the caller starts a new band; a failed
  // projection above ends the scan instead.
  return outcome && outcome->continuous;
}

std::expected<std::span<const Band>, Error> BandScanner::scan(const sampling::ImageView& image, const Quad& quad) {
  bands_.clear();
  paths_ = 0;
  limited_ = false;
  const auto transform = scan::transform(quad);
  if (!transform) return std::unexpected(transform.error());
  try {
    bands_.reserve(max_bands);
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error::Allocation);
  }

  // Drops the bands found so far, so a failed scan leaves no partial list.
  const auto fail = [&](Error e) -> std::expected<std::span<const Band>, Error> {
    bands_.clear();
    return std::unexpected(e);
  };
  for (std::uint64_t axis = 0; axis < 2; ++axis) {
    // Declared per axis, so a band cannot continue from one axis into the other.
    Open open;
    bool is_open = false;
    for (std::uint64_t k = 0; k < lines_per_axis; ++k) {
      // Counted before sampling, so lines that yield no profile or no read are included.
      ++paths_;
      // Lines sit at the middle of equal strips: with n lines the first is at 0.5 / n, and none
      // runs along the region's edge.
      const double offset = (static_cast<double>(k) + 0.5) / static_cast<double>(lines_per_axis);
      const auto profile = sampler_.sample(image, *transform, sampling::Path{axis, offset, 0.0, path_margin});
      if (!profile) return fail(profile.error());
      // An empty profile, like an empty read below, skips the line without closing the open band,
      // so a band may bridge unreadable lines.
      if (!*profile) continue;
      // A fresh record for each line; the interval list keeps its storage.
      stats_.conflict_intervals.clear();
      stats_.profile_boundary_pairs = stats_.profile_digit_hypotheses = 0;
      stats_.forward_blur_windows = stats_.forward_blur_model_attempts = 0;
      stats_.forward_blur_accepted_windows = stats_.forward_blur_conflicts = 0;
      const auto read = profile::decode_fixed(**profile, stats_);
      if (!read) return fail(Error::Parameters);
      if (!*read) continue;
      const auto& r = **read;
      // A reversed read counts from the far end of the line. Mirroring 100 ... 300 gives 211 ...
      // 411, which keeps start before end and makes reads of both directions comparable.
      const double start = r.reversed ? 511.0 - static_cast<double>(r.end) : static_cast<double>(r.start);
      const double end = r.reversed ? 511.0 - static_cast<double>(r.start) : static_cast<double>(r.end);

      if (is_open && open.digits == r.digits) {
        const auto extended = extends(image, *transform, axis, open, offset, start, end);
        if (!extended) return fail(extended.error());
        if (*extended) {
          // The first line's fields stay put while the last line's move on, so the next read is
          // compared with its nearest predecessor. Error and margin are those of the latest line.
          open.lines += 1;
          open.last_offset = offset;
          open.last_start = start;
          open.last_end = end;
          open.error = r.error;
          open.margin = r.margin;
          continue;
        }
      }
      // Reached when the digits differ or the line does not extend the band; the old band must be
      // stored before it is overwritten.
      if (is_open)
        if (auto f = finish(*transform, axis, open); !f) return fail(f.error());
      open = Open{1, offset, start, end, offset, start, end, r.error, r.margin, r.digits};
      is_open = true;
    }
    // The last band of an axis has no later line to close it.
    if (is_open)
      if (auto f = finish(*transform, axis, open); !f) return fail(f.error());
  }
  return std::span<const Band>(bands_);
}

std::int64_t write_band_output(std::span<double> out, std::span<const Band> bands, std::uint64_t paths,
                               bool limited) {
  if (out.size() < output_length || bands.size() > BandScanner::max_bands) return -1;
  // Zeroing first leaves 0 in the leading slot of unused records, where a filled one has 1.
  std::fill(out.begin(), out.begin() + output_length, 0.0);
  for (std::size_t b = 0; b < bands.size(); ++b) {
    const Band& band = bands[b];
    // Records are 32 doubles apart, so band 2 starts at 64; eight of them end where the totals at
    // 256 begin.
    double* e = out.data() + 32 * b;
    e[0] = 1.0;
    read_entry::write(e, band.digits, band.quad, band.error, band.margin, band.axis,
                      {band.first_offset, band.first_start, band.first_end},
                      {band.last_offset, band.last_start, band.last_end});
  }
  out[256] = static_cast<double>(paths);
  out[257] = limited ? 1.0 : 0.0;
  return static_cast<std::int64_t>(bands.size());
}

}  // namespace QUORVEL_NATIVE_NS::bands
