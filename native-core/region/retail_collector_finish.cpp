/*
 * Builds the retail result of one image from the observations gathered during the scan, then
 * spends a bounded number of extra samples on regions that gave no detection. The steps run in a
 * fixed order, because the flags returned by the first assembly choose the boxes and limit the
 * anchors. Both recovery passes feed their lines to decode_recovery_line, which stores reads in
 * the region that `current` names, so `current` has to be set before a line is decoded. One
 * Assembly carries the check and sample budget, the work counters and the detections from the
 * first step to the closing one, so later assemblies get what earlier ones left.
 */
#include "native-core/native.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <optional>

#include "common/numeric.hpp"
#include "native-core/region/assembly.hpp"
#include "native-core/region/frame.hpp"
#include "native-core/region/retail_collector_finish_steps.hpp"
#include "native-core/region/retail_pipeline.hpp"
#include "native-core/image/scan.hpp"

namespace QUORVEL_NATIVE_NS::retail_pipeline {

namespace {

namespace numeric = ::quorvel::numeric;
namespace rs = multi_profile::retail_short;

// Shared by boxes and anchors. It is compared with the collector's recovery_samples, which reset
// clears and finish does not.
constexpr std::uint64_t recovery_sample_budget = 65'536;
// A second limit for the anchor lines of one call together, on top of the shared budget.
constexpr std::uint64_t anchor_sample_cap = 16'384;
constexpr std::size_t max_boxes = 3;
constexpr std::size_t max_anchors = 3;
constexpr int box_lines = 10;  // per axis
constexpr std::uint64_t min_line = 64;
constexpr std::uint64_t max_line = 4096;

// One recovery box: low corner, (high x, low y), high corner, (low x, high y).
struct RecoveryBox {
  Quad quad;
  std::uint64_t region = 0;
};

// A line where an EAN-8 read was seen on a region that assembled nothing.
struct Anchor {
  Quad quad;
  std::uint64_t region = 0;
  std::uint64_t axis = 0;
  // Fraction of the way across the quad, the same unit as Observation::offset.
  double offset = 0.0;
};

bool finite_quad(const Quad& q) {
  for (const Point& p : q.corners)
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  return true;
}

using finish_steps::add_unique;

// A line reaches 15% past both ends of its box, hence 1.3 times the length, plus 2 for rounding. A
// length of 100 gives 132; a length of 20 gives 28, raised to 64. The real count can differ, so
// callers check it again.
std::uint64_t estimate_samples(double along) {
  const auto n = numeric::saturate<std::uint64_t>(std::ceil(1.3 * along)) + 2;
  return std::clamp(n, min_line, max_line);
}

}  // namespace

// Decodes one recovery line of the current region: the EAN-13 decoders for the line's reads
// (so short symbols stay off them), then the short decoders, a peak pass and, when neither
// stored anything, the gray recovery.
void Collector::decode_recovery_line(std::span<const float> line, std::uint64_t axis, double offset,
                                     double start, double end) {
  const std::size_t len = line.size();
  if (len < min_line || len > max_line) return;
  // A NaN passes both range comparisons, so finiteness is tested by itself.
  for (const float v : line)
    if (!std::isfinite(v) || v < 0.0f || v > 1.0f) return;
  if (!multi_profile::sample_runs(line, read_cap, line_runs_)) return;
  const std::span<const multi_profile::IntegerRun> runs(line_runs_);
  const multi_profile::Reads reads = multi_profile::decode_positions_mode(runs, read_cap, false, false);
  if (current >= regions.size()) return;
  // Duplicates are not stored, so a line that only repeats known reads leaves this count unchanged
  // and still goes on to the gray recovery. A stored blocked interval does change it.
  const std::size_t before = regions[current].observations.size();
  if (wants_short() && short_runs) {
    rs::ShortReads set;
    rs::decode_runs(runs, mode, read_cap, reads, set);
    append(std::move(set), axis, len, offset, start, end);
  }
  peaks(line, len, reads, axis, offset, start, end);
  if (regions[current].observations.size() == before)
    recovery_profile(line, len, reads, axis, offset, start, end);
}

std::string Collector::finish(const sampling::ImageView& image, const LineSampler& anchor_line) {
  finish_steps::Assembly call;
  experiment::ConnectionBudget& budget = call.budget;
  experiment::WorkCounters& work = call.work;
  std::vector<experiment::Detection>& detections = call.detections;

  // 1. Every region's own observations.
  const std::size_t scanned = regions.size();
  std::vector<bool> read = finish_steps::assemble_regions(regions, image, call);

  // 2. Boxes around the unread regions where short decoding was tried, most digit calls first.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < scanned; ++i)
    if (!read[i] && region_digit_calls[i] != 0) order.push_back(i);
  // Stable, so regions with equal counts keep scan order: counts 5, 9, 5 give the order 1, 0, 2.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return region_digit_calls[a] > region_digit_calls[b];
  });
  // An empty image gives 0 for both bounds; boxes then collapse and fail the size test below.
  const double max_x = image.width > 0 ? static_cast<double>(image.width - 1) : 0.0;
  const double max_y = image.height > 0 ? static_cast<double>(image.height - 1) : 0.0;
  std::vector<RecoveryBox> boxes;
  for (const std::size_t i : order) {
    if (boxes.size() >= max_boxes) break;
    const Quad& q = regions[i].quad;
    if (!finite_quad(q)) continue;
    double x0 = q.corners[0].x, x1 = x0, y0 = q.corners[0].y, y1 = y0;
    for (const Point& p : q.corners) {
      x0 = std::min(x0, p.x);
      x1 = std::max(x1, p.x);
      y0 = std::min(y0, p.y);
      y1 = std::max(y1, p.y);
    }
    x0 = std::clamp(x0, 0.0, max_x);
    x1 = std::clamp(x1, 0.0, max_x);
    y0 = std::clamp(y0, 0.0, max_y);
    y1 = std::clamp(y1, 0.0, max_y);
    // Also drops regions lying outside the image, whose bounds the clamp has pushed together.
    if (x1 - x0 < 8.0 || y1 - y0 < 8.0) continue;
    const Quad box{{Point{x0, y0}, Point{x1, y0}, Point{x1, y1}, Point{x0, y1}}};
    // Overlapping regions would spend the budget twice on the same pixels. The one with the most
    // digit calls comes first and keeps the box.
    bool seen = false;
    for (const RecoveryBox& b : boxes) seen = seen || frame::same_space(box, b.quad);
    if (seen) continue;
    boxes.push_back({box, i});
  }

  // 3. Box recovery: ten rows and ten columns of each box afresh.
  std::vector<experiment::Detection> box_found;
  for (const RecoveryBox& box : boxes) {
    if (recovery_samples >= recovery_sample_budget) {
      unfinished = true;
      break;
    }
    // Makes the box a region of its own and sets `current`, or picks an existing region with
    // exactly this quad. This may grow `regions`, so references into it must not be held across
    // the call.
    coverage(box.quad);
    if (current >= regions.size()) break;
    const std::size_t region = current;
    // Recovery lines get a full peak allowance: the region's count is set aside, started at 0 and
    // put back after the lines.
    const std::uint64_t noted = region_peaks[region];
    region_peaks[region] = 0;
    recovery_boxes += 1;
    const Point lo = box.quad.corners[0], hi = box.quad.corners[2];
    for (std::uint64_t axis = 0; axis < 2; ++axis) {
      const double along = axis == 0 ? hi.x - lo.x : hi.y - lo.y;
      const double along_start = axis == 0 ? lo.x : lo.y;
      const double across = axis == 0 ? hi.y - lo.y : hi.x - lo.x;
      const double across_start = axis == 0 ? lo.y : lo.x;
      const auto extent = static_cast<std::int64_t>(axis == 0 ? image.width : image.height);
      for (int k = 0; k < box_lines; ++k) {
        if (recovery_samples >= recovery_sample_budget) {
          unfinished = true;
          break;
        }
        const std::uint64_t left = recovery_sample_budget - recovery_samples;
        if (estimate_samples(along) > left) {
          unfinished = true;
          // The other axis may have shorter lines that still fit, so the box is not abandoned.
          continue;
        }
        // With a start of 100 and a length of 200, the line runs from pixel 70 to 330 if the image
        // reaches that far, which is 261 samples.
        const std::int64_t first =
            std::max<std::int64_t>(numeric::floor_saturate<std::int64_t>(along_start - 0.15 * along), 0);
        const std::int64_t last = std::min<std::int64_t>(
            numeric::saturate<std::int64_t>(std::ceil(along_start + 1.15 * along)), extent - 1);
        if (last <= first) continue;
        const auto count = static_cast<std::uint64_t>(last - first + 1);
        if (count < min_line || count > max_line || count > left) continue;
        // Lines sit at 5%, 15% ... 95% of the box, rounded to whole pixels. In a small box two can
        // coincide: 8 pixels across from 0, k = 4 and k = 5 both give 4.
        const double c = static_cast<double>(numeric::round_saturate<std::int64_t>(
            across_start + (static_cast<double>(k) + 0.5) / box_lines * across));
        recovery_line_.resize(count);
        for (std::uint64_t i = 0; i < count; ++i)
          recovery_line_[i] = sampling::axis_line_sample(image, axis == 1, c,
                                                         static_cast<std::uint64_t>(first) + i);
        recovery_paths += 1;
        recovery_samples += count;
        // The offset comes from the rounded pixel, so it describes the row or column really
        // sampled. The end uses last + 1 because the span covers `count` whole samples; the
        // example above gives -0.15 to 1.155.
        decode_recovery_line(recovery_line_, axis, (c - across_start) / across,
                             (static_cast<double>(first) - along_start) / along,
                             (static_cast<double>(last + 1) - along_start) / along);
      }
    }
    region_peaks[region] = noted;
    if (const auto transform = scan::transform(box.quad)) {
      const auto found = experiment::assemble_many_budget_options(
          image, *transform, regions[region].observations, work, true, budget, false);
      box_found.insert(box_found.end(), found.begin(), found.end());
    }
  }
  for (const experiment::Detection& d : box_found) add_unique(detections, d);

  // 4. Anchor recovery: lines beside EAN-8 reads of regions that assembled nothing.
  read.resize(regions.size(), false);
  std::vector<Anchor> anchors;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    if (read[i] || regions[i].observations.empty()) continue;
    const auto transform = scan::transform(regions[i].quad);
    for (const experiment::Observation& o : regions[i].observations) {
      // Tag 14 is kind 4 plus 10, the EAN-8 tag. Conflict entries mark blocked intervals and carry
      // no read.
      if (o.conflict || o.digits[0] != 14) continue;
      if (!known_barcodes.empty() && transform) {
        const auto at = [&](double t) {
          return o.axis == 0 ? scan::project_point(*transform, t, o.offset)
                             : scan::project_point(*transform, o.offset, t);
        };
        const auto p = at(o.start), q = at(o.end);
        // 67 is the EAN-8 width in modules. If an end cannot be projected, the read stays a
        // possible anchor.
        if (p && q && protected_segment(known_barcodes, *p, *q, 67.0)) {
          protection_skips += 1;
          continue;
        }
      }
      // Reads less than 0.02 apart on the same axis share an anchor, since their neighbouring
      // lines would largely coincide.
      bool near = false;
      for (const Anchor& a : anchors)
        near = near || (a.region == i && a.axis == o.axis && std::fabs(a.offset - o.offset) < 0.02);
      if (!near) anchors.push_back({regions[i].quad, i, o.axis, o.offset});
    }
  }
  std::vector<experiment::Detection> anchor_found;
  std::uint64_t anchor_samples = 0;
  for (std::size_t a = 0; a < anchors.size() && a < max_anchors; ++a) {
    const Anchor& anchor = anchors[a];
    const auto& c = anchor.quad.corners;
    const double side_u = std::hypot(c[1].x - c[0].x, c[1].y - c[0].y);
    const double side_v = std::hypot(c[3].x - c[0].x, c[3].y - c[0].y);
    const double along = anchor.axis == 0 ? side_u : side_v;
    const double across = anchor.axis == 0 ? side_v : side_u;
    // Written as a negation so that NaN fails too; `across` is a divisor below.
    if (!(across >= 4.0)) continue;
    const std::uint64_t n = estimate_samples(along);
    current = anchor.region;
    const std::uint64_t noted = region_peaks[anchor.region];
    region_peaks[anchor.region] = 0;
    // Distances in pixels, nearest first and on both sides, so a budget that runs out costs the
    // farthest lines. With 40 pixels across and an offset of 0.5, -1 gives 0.475 and 8 gives 0.7.
    for (const double d : {-1.0, 1.0, -2.0, 2.0, -4.0, 4.0, -8.0, 8.0}) {
      if (anchor_samples + n > anchor_sample_cap || recovery_samples + n > recovery_sample_budget) {
        unfinished = true;
        break;
      }
      const double p = d / across + anchor.offset;
      if (!(p >= 0.0 && p <= 1.0)) continue;
      const auto profile = anchor_line(anchor.quad, anchor.axis, p);
      if (!profile || !*profile) continue;
      const std::uint64_t len = (*profile)->size();
      // The estimate above avoids sampling a line that cannot fit; the true length decides what is
      // charged.
      if (anchor_samples + len > anchor_sample_cap || recovery_samples + len > recovery_sample_budget) {
        unfinished = true;
        break;
      }
      anchor_samples += len;
      recovery_samples += len;
      recovery_paths += 1;
      decode_recovery_line(**profile, anchor.axis, p, -scan::line_margin, 1.0 + scan::line_margin);
    }
    region_peaks[anchor.region] = noted;
    // Old and new observations of the region are assembled together, so the read that set the
    // anchor can combine with those from the lines beside it.
    if (const auto transform = scan::transform(anchor.quad)) {
      const auto found = experiment::assemble_many_budget_options(
          image, *transform, regions[anchor.region].observations, work, true, budget, false);
      anchor_found.insert(anchor_found.end(), found.begin(), found.end());
    }
  }
  for (const experiment::Detection& d : anchor_found) add_unique(detections, d);

  // 5. Nothing on a barcode the main scan has read.
  return finish_steps::protect_and_write(*this, call);
}

}  // namespace QUORVEL_NATIVE_NS::retail_pipeline
