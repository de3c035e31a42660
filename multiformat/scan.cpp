/*
 * Runs the requested barcode readers over one gray image and combines their results. The entry
 * points check the geometry, settle which line cache to use and pass on to one common routine.
 * There the two-dimensional readers go first, sharing binary images and one region list, and the
 * linear sweep follows. Their detections are then joined, reduced to distinct ones and cleared of
 * ITF fragments, and regions explained by a surviving detection are removed. Work cut short along
 * the way is reported through a single unfinished flag.
 */
#include "multiformat/scan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "multiformat/aztec_detect/detect.hpp"
#include "multiformat/binarization.hpp"
#include "multiformat/dm_detect/detect.hpp"
#include "multiformat/linear/sweep.hpp"
#include "multiformat/linear_geometry.hpp"
#include "multiformat/maxicode_detect/detect.hpp"
#include "multiformat/pdf417/detect.hpp"
#include "multiformat/qr_detect/detect.hpp"
#include "multiformat/qr_enhance/sharpen.hpp"

namespace barcode_multiformat {
namespace {

// The sharpened QR pass costs a second set of binarisations; it is kept to images of at
// most one megapixel.
constexpr std::size_t sharpened_pass_pixels = 1'048'576;

PointF minus(PointF a, PointF b) { return {a.x - b.x, a.y - b.y}; }
float cross(PointF a, PointF b) { return a.x * b.y - a.y * b.x; }
float dot(PointF a, PointF b) { return a.x * b.x + a.y * b.y; }
// False for NaN, so an undefined coordinate counts as outside.
bool within(float v, float lo, float hi) { return v >= lo && v <= hi; }

// Whether ITF read a lies inside ITF read b, along b's axis.
bool is_fragment_of(const Detection& a, const Detection& b) {
  // The text of b must be strictly longer, so two reads can never be fragments of each other.
  if (b.text.size() <= a.text.size() || b.text.find(a.text) == std::string::npos) return false;
  // b needs at least twice the support of a: 5 against 10 passes, 5 against 9 does not. The
  // doubling saturates instead of wrapping.
  const std::size_t needed =
      a.support > std::numeric_limits<std::size_t>::max() / 2 ? std::numeric_limits<std::size_t>::max() : 2 * a.support;
  if (b.support < needed) return false;
  const PointF origin = b.polygon[0];
  const PointF e1 = minus(b.polygon[1], origin);
  const PointF e3 = minus(b.polygon[3], origin);
  const float area = cross(e1, e3);
  // Both frame coordinates are divided by this area, so a nearly flat or NaN frame is refused
  // first.
  if (!(std::fabs(area) >= 1.0f)) return false;
  const PointF a1 = minus(a.polygon[1], a.polygon[0]);
  // Compares the cosine of the angle between the two first edges with 0.98, about 11 degrees. The
  // absolute value also accepts a read in the opposite direction.
  if (!(std::fabs(dot(a1, e1)) >= 0.98f * std::hypot(a1.x, a1.y) * std::hypot(e1.x, e1.y))) return false;
  // Coordinates (s, t) of a point in b's frame: p = origin + s e1 + t e3.
  const auto frame = [&](PointF p) {
    const PointF r = minus(p, origin);
    // Cramer's rule. With e1 = (100, 0), e3 = (0, 20) and r = (50, 10), the area is 2000 and both
    // cross products are 1000, giving s = t = 0.5. The sign of the area cancels, so either winding
    // works.
    return std::pair<float, float>{cross(r, e3) / area, cross(e1, r) / area};
  };
  PointF centre{0.0f, 0.0f};
  for (const PointF& p : a.polygon) {
    centre.x += p.x;
    centre.y += p.y;
  }
  centre = {centre.x / 4.0f, centre.y / 4.0f};
  const auto [cs, ct] = frame(centre);
  // The centre must lie strictly within the frame's bounds, while the corners below get a small
  // tolerance: 3 % along e1 and 8 % along e3.
  if (!within(cs, 0.0f, 1.0f) || !within(ct, 0.0f, 1.0f)) return false;
  for (const PointF& p : a.polygon) {
    const auto [s, t] = frame(p);
    if (!within(s, -0.03f, 1.03f) || !within(t, -0.08f, 1.08f)) return false;
  }
  return true;
}

}  // namespace

// First-pass results win over repeats. Accepted candidates join qr at once, so later candidates of
// the second pass are compared with them as well.
void merge_sharpened_pass(std::vector<Detection>& qr, std::vector<Detection> second) {
  for (Detection& candidate : second) {
    const bool repeated = std::any_of(qr.begin(), qr.end(), [&](const Detection& existing) {
      return existing.text == candidate.text &&
             same_structured_append(existing.structured_append, candidate.structured_append) &&
             regions::overlap(existing.polygon, candidate.polygon) >= 0.65f;
    });
    if (!repeated) qr.push_back(std::move(candidate));
  }
}

// Marks all fragments before moving anything, because moving a detection early would spoil later
// comparisons. A fragment can still disqualify a shorter read.
void suppress_itf_fragments(std::vector<Detection>& detections) {
  std::vector<bool> fragment(detections.size(), false);
  for (std::size_t i = 0; i < detections.size(); ++i) {
    if (detections[i].format != format::name_of<format::itf>) continue;
    for (std::size_t j = 0; j < detections.size(); ++j) {
      if (j == i || detections[j].format != format::name_of<format::itf>) continue;
      if (is_fragment_of(detections[i], detections[j])) {
        fragment[i] = true;
        break;
      }
    }
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < detections.size(); ++i)
    if (!fragment[i]) {
      // The index test avoids moving an element onto itself.
      if (kept != i) detections[kept] = std::move(detections[i]);
      ++kept;
    }
  detections.resize(kept);
}

// Coverage is measured against the region's own area, so a small detection inside a large region
// does not remove it.
void prune_regions(std::vector<regions::Region>& list, const std::vector<Detection>& detections) {
  std::erase_if(list, [&](const regions::Region& region) {
    return std::any_of(detections.begin(), detections.end(), [&](const Detection& d) {
      return d.format == region.format && regions::region_coverage(region.polygon, d.polygon) >= 0.7f;
    });
  });
}

Scan scan(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
          std::uint32_t formats, std::size_t effort) {
  return scan_observed(gray, width, height, formats, effort);
}

namespace {

// The checked geometry of a scan's image: its first width * height bytes, or nothing.
std::optional<std::span<const std::uint8_t>> scan_image(std::span<const std::uint8_t> gray, std::size_t width,
                                                        std::size_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  // Tests by division, since width * height could wrap and let a short buffer through. The zero
  // check above must come first.
  if (height > std::numeric_limits<std::size_t>::max() / width) return std::nullopt;
  const std::size_t pixels = width * height;
  if (gray.size() < pixels) return std::nullopt;
  return gray.first(pixels);
}

// Declared ahead of its body because both entry points below call it.
Scan scan_image_with(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                     std::uint32_t formats, std::size_t effort, binarization::LineCache& lines);

}  // namespace

Scan scan_observed(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                   std::uint32_t formats, std::size_t effort) {
  const auto image = scan_image(gray, width, height);
  if (!image) return {};
  binarization::LineCache lines(*image, width, height);
  return scan_image_with(*image, width, height, formats, effort, lines);
}

Scan scan_observed(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                   std::uint32_t formats, std::size_t effort, binarization::LineCache& lines) {
  const auto image = scan_image(gray, width, height);
  if (!image) return {};
  // The caller's cache serves only if it accepts this image and size; otherwise a local one is
  // built for this scan.
  if (lines.of(*image, width, height)) return scan_image_with(*image, width, height, formats, effort, lines);
  binarization::LineCache own(*image, width, height);
  return scan_image_with(*image, width, height, formats, effort, own);
}

namespace {

Scan scan_image_with(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
                     std::uint32_t formats, std::size_t effort, binarization::LineCache& lines) {
  const std::size_t pixels = width * height;

  regions::Regions regions;
  binarization::Images images(image, width, height);
  std::vector<Detection> two_d;
  bool two_d_unfinished = false;

  if (formats & format::qr_code) {
    // Effort 2 turns on the dark class and the sharpened pass, effort 3 the extended search as
    // well.
    const std::uint32_t dark_class = effort >= 2 ? 1 : 0;
    const bool extended = effort >= 3;
    qr_detect::QrDetections first =
        qr_detect::detect_with_recovery(width, height, regions, images, dark_class, extended);
    two_d = std::move(first.detections);
    two_d_unfinished |= first.unfinished;
    // Only the QR reader reads the dark-class images: they (and the inverse last read) are
    // not held through the sharpened pass's own binarisations and the readers after it.
    images.release_dark_class();
    if (effort >= 2 && pixels <= sharpened_pass_pixels) {
      qr_detect::QrDetections second;
      {
        // The inner scope frees the sharpened pixels and their binary images before the merge.
        // Regions found here go into the same list as those of the first pass.
        const std::vector<std::uint8_t> sharpened = qr_enhance::sharpen(image, width, height);
        binarization::Images sharpened_images(sharpened, width, height);
        second = qr_detect::detect_with_recovery(width, height, regions, sharpened_images, dark_class, extended);
      }
      two_d_unfinished |= second.unfinished;
      // Must run before the other readers append to two_d, which so far holds QR results only.
      merge_sharpened_pass(two_d, std::move(second.detections));
    }
  }

  // Appends one reader's detections and keeps the unfinished flag set once any reader has raised
  // it.
  const auto run = [&](DetectorOutput out) {
    for (Detection& d : out.detections) two_d.push_back(std::move(d));
    two_d_unfinished |= out.unfinished;
  };
  if (formats & format::data_matrix) run(dm_detect::detect(width, height, regions, images));
  if (formats & format::aztec) run(aztec_detect::detect(width, height, regions, images));
  if (formats & format::maxicode) run(maxicode_detect::detect(width, height, regions, images));
  // The readers after this point read the gray image alone: the binary images are not held
  // beside their buffers.
  images.release();
  // The rows the PDF417 reader thresholds are thresholded alike by the sweep's first passes.
  if (formats & format::pdf417) run(pdf417::detect(image, width, height, regions, &lines));

  Scan result;
  bool swept = false;
  bool stacked_limited = false;
  if (formats & format::linear_group) {
    linear::SweepResult sweep = linear::sweep(image, width, height, formats, effort, regions, &lines);
    swept = true;
    // Fixes the order before duplicates are removed: accepted linear reads, then databar, expanded
    // and finally the two-dimensional ones.
    result.barcodes = std::move(sweep.accepted);
    result.barcodes.reserve(result.barcodes.size() + sweep.databar.size() + sweep.expanded.size() + two_d.size());
    for (Detection& d : sweep.databar) result.barcodes.push_back(std::move(d));
    for (Detection& d : sweep.expanded) result.barcodes.push_back(std::move(d));
    for (Detection& d : two_d) result.barcodes.push_back(std::move(d));
    stacked_limited = sweep.databar_limited || sweep.expanded_limited;
    result.lines = sweep.lines;
  } else {
    result.barcodes = std::move(two_d);
  }

  linear_geometry::distinct(result.barcodes);
  if (swept) suppress_itf_fragments(result.barcodes);
  result.regions = std::move(regions.list());
  // Runs after duplicates and fragments are gone, so only detections that are actually returned
  // can remove a region.
  prune_regions(result.regions, result.barcodes);
  // The limit flag is separate from the list moved out above, so it is still valid here. A full
  // region list alone is enough to mark the scan unfinished.
  result.unfinished = two_d_unfinished || stacked_limited || regions.limited();
  return result;
}

}  // namespace

}  // namespace barcode_multiformat
