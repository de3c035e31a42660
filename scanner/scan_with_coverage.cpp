// The native retail pass of one scan.
#include <algorithm>
#include <cassert>
#include <limits>
#include <utility>
#include <vector>

#include "scanner/evidence.hpp"
#include "scanner/formats.hpp"
#include "scanner/json_access.hpp"
#include "scanner/linear_duplicates.hpp"
#include "scanner/scanner.hpp"
#include "scanner/secondary_pass.hpp"

namespace quorvel {

namespace {

using native::sampling::ImageView;

// The windows worth a retry: the candidates with bar evidence, less those inside a confident
// read of the multi-format reader, and the full frame. A configuration without window
// retries has no mask in its option record, and none is computed for it.
template <typename Options>
void set_window_mask(Options& options, const ImageRef& image,
                     std::span<const geom::Quad> candidates, std::span<const geom::Quad> windows) {
  if constexpr (requires { options.window_mask; }) {
    const std::uint64_t mask = detail::retry_mask(image, candidates);
    options.window_mask = formats::uncovered_mask(candidates, windows, mask);
  } else {
    (void)options, (void)image, (void)candidates, (void)windows;
  }
}

// Region scanner options of the retail pass, all but the window mask.
native::region_scan::ScanOptions retail_options(bool unbounded) {
  native::region_scan::ScanOptions options;
  options.path_limit = 512;
  options.retry_limit = 8192;
  options.check_budget = 200'000;
  options.sample_budget = 2'000'000;
  options.plan_limit = 1024;
  options.unbounded = unbounded;
  options.switches = {true, true, true, true, false};
  return options;
}

ImageRef image_ref(const ImageView& view) {
  return {view.data,   view.length, view.width, view.height, static_cast<std::uint32_t>(view.channels),
          view.stride};
}

// The view of a retail pass. The pass reads a gray input as colour (its luminance is the
// weighted sum of three equal bytes, which is not always the byte itself), through a view that
// reads each gray byte as the colour pixel it stands for (ImageView::create_equal_colour):
// the pass's readers give it the values of a three-byte copy without one being made. A colour
// input is read where it is, since every reader of the pass takes the first three bytes of a
// pixel only and a fourth byte or a padded row changes nothing.
std::expected<ImageView, native::sampling::Error> pass_view(const ImageView& input, bool retail_pass) {
  if (!retail_pass || input.channels != 1) return input;
  return ImageView::create_equal_colour(input.data, input.length, input.width, input.height,
                                        input.stride);
}

using json_access::field;
using json_access::number_or_zero;
using json_access::polygon_json;

// The retail reads the recovery attempts found on their magnified crops, in image pixels.
void append_recovery_retail(const nlohmann::json& report, std::vector<nlohmann::json>& retail) {
  const nlohmann::json& attempts = field(report, "attempts");
  if (!attempts.is_array()) return;
  for (const nlohmann::json& attempt : attempts) {
    const nlohmann::json& barcodes = field(field(field(attempt, "frame"), "retail"), "barcodes");
    if (!barcodes.is_array()) continue;
    const double x = number_or_zero(attempt, "x");
    const double y = number_or_zero(attempt, "y");
    for (const nlohmann::json& read : barcodes) {
      if (!read.is_object()) continue;
      geom::Quad q = formats::quad(read);
      for (geom::Point& p : q.corners) p = {x + p.x / 3.0, y + p.y / 3.0};
      nlohmann::json mapped = read;
      mapped["polygon"] = polygon_json(q);
      retail.push_back(std::move(mapped));
    }
  }
}

// The recovery stage over the pass's frame; tiers without one leave the frame alone.
template <typename Recovery>
std::expected<std::optional<nlohmann::json>, Error> run_recovery(
    Recovery& recovery, const ImageRef& image, native::frame::Frame& frame,
    std::span<const geom::Quad> windows, bool unbounded, bool retail,
    const detail::ProbeScanner& probe) {
  if constexpr (std::is_same_v<Recovery, detail::NoRecovery>) {
    (void)recovery, (void)image, (void)frame, (void)windows, (void)unbounded, (void)retail,
        (void)probe;
    return std::optional<nlohmann::json>{};
  } else {
    std::vector<detail::FrameBarcode> barcodes;
    barcodes.reserve(frame.barcodes.size());
    for (const native::frame::Barcode& b : frame.barcodes)
      barcodes.push_back(b);
    const std::size_t known = barcodes.size();
    auto report = detail::recover(*recovery, image, barcodes, tier::recovery_probes_per_cell,
                                  windows, unbounded, retail, probe);
    if (!report)
      return std::unexpected(report.error() == detail::RecoveryError::OutputShape
                                 ? Error::OutputShape
                                 : Error::Parameters);
    // A read of the stage that fell beside a read of the pass on one symbol's footprint
    // widened that read's polygon.
    for (std::size_t i = 0; i < known; ++i) frame.barcodes[i].polygon = barcodes[i].polygon;
    for (std::size_t i = known; i < barcodes.size(); ++i) {
      native::frame::Barcode added;
      static_cast<geom::RetailRead&>(added) = barcodes[i];
      frame.barcodes.push_back(std::move(added));
    }
    return std::optional<nlohmann::json>(std::move(*report));
  }
}

}  // namespace

std::expected<Result, Error> Scanner::scan_with_coverage(const ImageRef& input, std::uint32_t flags,
                                                         std::span<const geom::Quad> windows,
                                                         bool merge_primary, bool retail) {
  // Only a tier with the native retail pass reads EAN-8/UPC-E here; its callers elsewhere never
  // ask for it.
  assert(tier::native_retail_pass || !retail);
  const bool retail_pass = tier::native_retail_pass && retail;
  if (input.width < 3 || input.height < 3) return std::unexpected(Error::Parameters);
  auto input_view = ImageView::create(input.data, input.length, input.width, input.height,
                                      input.channels, input.stride);
  if (!input_view) return std::unexpected(input_view.error());

  if (input_view->width < 3 || input_view->height < 3) return std::unexpected(Error::Parameters);
  // The stripe detector reads a colour pixel as (77 R + 150 G + 29 B) / 256, which is a gray
  // pixel's own byte when its three colour bytes are that byte: it sees the same values in a
  // gray input as in the colour pixels the rest of the pass reads it as, so it reads the input
  // as gray.
  auto detected = through(seams_.detect, native::stripes::detect, *input_view);
  if (!detected) return std::unexpected(detected.error());

  auto view = pass_view(*input_view, retail_pass);
  if (!view) return std::unexpected(view.error());
  // The readers of a host-pixel reference (bar evidence, the duplicate merge) weigh the colour
  // bytes 77, 150 and 29 (sum 256): three equal bytes give the byte itself, as a gray pixel
  // does, so they read the input.
  const ImageRef image = image_ref(*input_view);

  Result result;
  result.proposals = std::move(detected->proposals);
  const std::size_t n = result.proposals.size();
  const std::size_t refined_count = std::min(n, tier::refined_proposals);
  for (std::size_t i = 0; i < refined_count; ++i) {
    const geom::Quad quad = result.proposals[i].quad;
    auto refined = through(seams_.refine, native::shear::refine, *view, quad);
    if (refined) result.proposals.push_back(*refined);
  }
  // A failing secondary pass only makes the pass limited. Its detection reads the input as the
  // primary one does; refinement reads the pass's image.
  const secondary_pass::Terms secondary =
      secondary_pass::run(*input_view, result.proposals, [&](const geom::Quad& quad) {
        return through(seams_.refine, native::shear::refine, *view, quad);
      });
  if (result.proposals.size() > tier::max_candidates) return std::unexpected(Error::Parameters);
  constexpr std::uint64_t max_corner = std::numeric_limits<std::uint32_t>::max();
  if (view->width - 1 > max_corner || view->height - 1 > max_corner)
    return std::unexpected(Error::Parameters);

  const double right = static_cast<double>(view->width - 1);
  const double bottom = static_cast<double>(view->height - 1);
  result.full_frame.corners = {geom::Point{0.0, 0.0}, geom::Point{right, 0.0},
                               geom::Point{right, bottom}, geom::Point{0.0, bottom}};
  std::vector<geom::Quad> regions;
  regions.reserve(result.proposals.size() + 1);
  for (const native::stripes::Proposal& p : result.proposals) regions.push_back(p.quad);
  regions.push_back(result.full_frame);
  const auto candidates = std::span<const geom::Quad>(regions).first(result.proposals.size());

  const bool unbounded = (flags & scan_flags::unbounded) != 0;
  native::region_scan::ScanOptions options = retail_options(unbounded);
  set_window_mask(options, image, candidates, windows);

  if constexpr (tier::native_retail_pass) {
    if (auto configured = native_.retail_configure(retail_pass ? 15u : 1u); !configured)
      return std::unexpected(configured.error());
  }
  auto scanned = through(
      seams_.region_scan,
      [this](const ImageView& v, std::span<const geom::Quad> r,
             const native::region_scan::ScanOptions& o) { return native_.scan(v, r, o); },
      *view, std::span<const geom::Quad>(regions), options);
  if (!scanned) return std::unexpected(scanned.error());
  result.scan = std::move(*scanned);
  native::frame::Frame& frame = result.scan.frame;

  if constexpr (tier::native_retail_pass) {
    const std::optional<std::string> collected = through(
        seams_.retail_finish,
        [this](const ImageView& v, const native::region_scan::ScanResult& s) {
          return native_.retail_finish(v, s);
        },
        *view, result.scan);
    if (collected) {
      const nlohmann::json report = nlohmann::json::parse(*collected, nullptr, false);
      if (report.is_discarded()) return std::unexpected(Error::OutputShape);
      if (const nlohmann::json& barcodes = field(report, "barcodes"); barcodes.is_array())
        for (const nlohmann::json& read : barcodes) result.retail.push_back(read);
      if (json_access::is_true(report, "unfinished")) frame.unfinished = true;
    }
  }

  // The recovery stage reads pixels through the exact gray weights (texture score,
  // orientation, evidence) and magnifies every colour byte alike, so a gray input and the
  // colour pixels of three equal bytes it stands for give it the same values: on the input it
  // magnifies one plane, not three equal ones.
  auto recovery = run_recovery(recovery_, image_ref(*input_view), frame, windows, unbounded,
                               retail_pass, seams_.recovery_probe);
  if (!recovery) return std::unexpected(recovery.error());
  result.recovery = std::move(*recovery);
  // The recovery stage never searches the whole image, so a pass with one is never complete.
  // Without a recovery stage the frame's flag is the region scanner's own.
  if constexpr (tier::has_recovery_stage) frame.unfinished = true;
  if (retail_pass && result.recovery) append_recovery_retail(*result.recovery, result.retail);

  if (merge_primary) {
    std::vector<linear_duplicates::Absorbed> absorbed;
    linear_duplicates::merge_primary(frame, image, &absorbed);
    if (!absorbed.empty()) result.duplicate_merge = linear_duplicates::merge_json(absorbed);
  }
  const bool multiple = (flags & scan_flags::multiple) != 0;
  if (!multiple) select_one(frame);

  // The detector's proposals after the refined ones are reported as omitted (they are still
  // scanned as windows), and their presence limits the localisation.
  result.omitted = detected->omitted + (n - refined_count) + secondary.omitted;
  result.localization_limited = n > tier::refined_proposals || detected->work_limited ||
                                secondary.limited || secondary.omitted != 0;
  result.flags = static_cast<std::uint8_t>(flags & 0xFF);
  result.multiple = multiple;
  result.detailed = (flags & scan_flags::detailed) != 0;
  return result;
}

}  // namespace quorvel
