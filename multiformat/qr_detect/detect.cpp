/*
 * Finds and decodes QR symbols over a series of binarised images of one picture, sharing one trial
 * budget. Each pass locates finders, lets the single-finder recovery claim some, then sends the
 * remaining triples through versions, transform stages and grid offsets until one decodes. Finders
 * of decoded symbols are remembered across passes, so later triples and passes leave them alone.
 * Partial recovery runs last over the finders kept from each pass, also when the budget runs out,
 * in which case the result is marked unfinished.
 */
#include "multiformat/qr_detect/detect.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include "common/numeric.hpp"
#include "multiformat/qr/format.hpp"
#include "multiformat/qr/matrix.hpp"
#include "multiformat/qr/payload.hpp"
#include "multiformat/qr_detect/candidates.hpp"
#include "multiformat/qr_detect/curved.hpp"
#include "multiformat/qr_detect/partial.hpp"
#include "multiformat/qr_detect/single.hpp"
#include "multiformat/qr_detect/transform.hpp"
#include "multiformat/qr_detect/triples.hpp"

namespace barcode_multiformat::qr_detect {

namespace {

// Shifts of the sampling point in modules, applied to both axes, with the module centre first. At
// -0.2 module 0 is read at 0.3.
constexpr float grid_offsets[3] = {0.0f, -0.2f, 0.2f};

// Projects the outer corners at 0 and n, not module centres, so the polygon encloses the whole
// symbol.
Polygon symbol_polygon(const Homography& t, std::size_t n) {
  const float s = static_cast<float>(n);
  return {project(t, 0.0f, 0.0f), project(t, s, 0.0f), project(t, s, s), project(t, 0.0f, s)};
}

// A finished pass: the index of its binarised image and its finders, kept so that partial recovery
// can pair them again.
struct PassRecord {
  std::size_t image;
  std::vector<Finder> finders;
};

// Decoded ends the work on one triple, budget ends the whole run, and nothing moves on to the next
// attempt.
enum class Outcome { nothing, decoded, budget };

// Holds the state of one detection run. It serves a single run, since the detections are moved out
// at the end while the used finders and counters remain.
class Driver {
 public:
  Driver(std::size_t width, std::size_t height, regions::Regions& regions, binarization::Images& images,
         bool extended, int trial_budget)
      : width_(width),
        height_(height),
        regions_(regions),
        images_(images),
        extended_(extended),
        trial_budget_(trial_budget) {}

  detail::Counters counters() const { return {trials_, curved_calls_, curved_limited_}; }

  QrDetections run(std::uint32_t dark_class) {
    // Gives 3 without a dark class and 5 with one, so four or six passes.
    const std::size_t last = 2 * static_cast<std::size_t>(dark_class != 0) + 3;
    // Scans every row up to a height of 1199; a height of 1800 gives a step of 3.
    const std::size_t row_step = std::max<std::size_t>(1, height_ / 600);
    std::size_t found_by_previous_pass = 0;
    for (std::size_t b = 0; b <= last; ++b) {
      if (b >= 4 && !images_.has_qr_contrast()) continue;
      // When the images report local and global as the same, passes 1 and 3 run only if the pass
      // before them added a detection.
      if ((b == 1 || b == 3) && images_.local_is_global() && found_by_previous_pass == 0) continue;
      const std::size_t before = detections_.size();
      const auto source = images_.get_with_runs(b, row_step);
      image_ = source.image;
      FinderSearch search = finders_with_rows(image_, width_, height_, &source.runs);
      if (search.truncated) regions_.set_limited();
      finders_ = std::move(search.finders);
      unfinished_ |= single::recover(image_, width_, height_, finders_, detections_, used_, single_attempts_,
                                     single_refinements_);
      // Comes after the single-finder recovery, so that finders it has just claimed form no
      // triples.
      keep_unused_finders(finders_, used_);
      if (finders_.size() > exhaustive_finder_limit) regions_.set_limited();
      // Triples refer to finders_ by index, so that vector must not change until the loop ends. A
      // decode only adds to used_.
      LocalTriples triples(finders_);
      while (const auto triple = triples.next()) {
        if (try_triple(*triple) == Outcome::budget) return budget_exit();
      }
      passes_.push_back({b, std::move(finders_)});
      finders_.clear();
      found_by_previous_pass = detections_.size() - before;
    }
    unfinished_ |= curved_limited_;
    // Waits until all passes are done, so that complete symbols claim their finders before partial
    // ones are tried.
    for (const PassRecord& pass : passes_) {
      unfinished_ |= partial::recover(images_.get(pass.image), width_, height_, pass.finders, detections_, used_,
                                      regions_);
    }
    return {std::move(detections_), unfinished_};
  }

 private:
  // The interrupted pass is not in passes_ yet, so its finders are handled first and separately.
  QrDetections budget_exit() {
    partial::recover(image_, width_, height_, finders_, detections_, used_, regions_);
    for (const PassRecord& pass : passes_)
      partial::recover(images_.get(pass.image), width_, height_, pass.finders, detections_, used_, regions_);
    return {std::move(detections_), true};
  }

  Outcome try_triple(const FinderTriple& triple) {
    const std::array<const Finder*, 3> members{&finders_[triple.index[0]], &finders_[triple.index[1]],
                                               &finders_[triple.index[2]]};
    // Checked again for each triple, because an earlier triple of this same pass may have decoded
    // a symbol and claimed these finders.
    for (const Finder* f : members)
      if (near_used(*f, used_)) return Outcome::nothing;
    const auto geometry = triple_geometry(finders_, triple);
    if (!geometry) return Outcome::nothing;

    // The midpoint of the right and down finders is close to the symbol's centre. A triple centred
    // within six modules of an existing detection is dropped; squares are compared, so a module of
    // 4 pixels gives a limit of 576, or 24 pixels.
    const float mx = (geometry->right->x + geometry->down->x) / 2.0f;
    const float my = (geometry->right->y + geometry->down->y) / 2.0f;
    const float limit = 36.0f * geometry->module_estimate * geometry->module_estimate;
    for (const Detection& d : detections_) {
      float cx = 0.0f, cy = 0.0f;
      for (const PointF& p : d.polygon) {
        cx += p.x;
        cy += p.y;
      }
      cx /= 4.0f;
      cy /= 4.0f;
      const float dx = cx - mx, dy = cy - my;
      if (dx * dx + dy * dy < limit) return Outcome::nothing;
    }

    // The weakest of the three finders sets the support of the symbol.
    const std::size_t support = std::min({members[0]->hits, members[1]->hits, members[2]->hits});
    for (const int version : version_candidates(geometry->version_estimate)) {
      const std::size_t n = static_cast<std::size_t>(4 * version + 17);
      TransformCandidates candidates(image_, width_, height_, members, *geometry, version);
      for (int stage = 0; stage <= 3; ++stage) {
        for (const Homography& t : transform_candidates(candidates, stage)) {
          const Outcome outcome = try_transform(t, stage, n, members, support);
          if (outcome != Outcome::nothing) return outcome;
        }
      }
    }
    return Outcome::nothing;
  }

  Outcome try_transform(const Homography& t, int stage, std::size_t n, const std::array<const Finder*, 3>& members,
                        std::size_t support) {
    for (const float offset : grid_offsets) {
      // Every offset costs one trial, so a single transform can use three. The test comes before
      // the work, so the budget is never exceeded.
      if (trials_ >= trial_budget_) return Outcome::budget;
      ++trials_;

      // The curved reading starts from the stage 0 transform and runs once for it, ahead of the
      // flat reading. After max_curved_calls it is skipped, and the flag makes the result
      // unfinished.
      if (stage == 0 && offset == 0.0f && extended_ && n >= 25) {
        if (curved_calls_ == max_curved_calls) {
          curved_limited_ = true;
        } else {
          ++curved_calls_;
          if (auto payload = curved::recover(image_, width_, height_, n, t)) {
            record(std::move(*payload), t, n, members, support);
            return Outcome::decoded;
          }
        }
      }

      auto sampler = [&](std::size_t x, std::size_t y) {
        const PointF p = project(t, static_cast<float>(x) + 0.5f + offset, static_cast<float>(y) + 0.5f + offset);
        return module_at(image_, width_, height_, p);
      };
      // The header is read straight from the image, so a transform that fails here costs no full
      // grid.
      if (!qr::plausible_image_header(n, sampler)) continue;

      const auto grid = sample(image_, width_, height_, n, offset, t);
      if (!grid) continue;
      const Polygon polygon = symbol_polygon(t, n);
      if (auto payload = qr::decode_matrix(*grid, n)) {
        record(std::move(*payload), t, n, members, support);
        return Outcome::decoded;
      }
      // A grid that scores but does not decode is reported as a region, and the search goes on.
      if (const auto score = qr::localization_score(*grid, n))
        regions_.add(format::name_of<format::qr_code>, polygon, support, *score);
      // Only the grid is transposed for a mirrored symbol; the polygon still follows the
      // transform.
      const std::vector<std::uint8_t> mirror = transposed(*grid, n);
      if (auto payload = qr::decode_matrix(mirror, n)) {
        record(std::move(*payload), t, n, members, support);
        return Outcome::decoded;
      }
      if (const auto score = qr::localization_score(mirror, n))
        regions_.add(format::name_of<format::qr_code>, polygon, support, *score);
    }
    return Outcome::nothing;
  }

  // Stores copies of the finders in used_, since finders_ is moved away after each pass and
  // pointers into it would not last.
  void record(qr::Payload payload, const Homography& t, std::size_t n, const std::array<const Finder*, 3>& members,
              std::size_t support) {
    // The members are sorted by index, which is the order they are remembered in.
    for (const Finder* f : members) used_.push_back(*f);
    Detection d;
    d.bytes = std::move(payload.bytes);
    d.structured_append = std::move(payload.structured_append);
    d.reader_initialization = false;
    d.format = format::name_of<format::qr_code>;
    d.text = std::move(payload.text);
    d.polygon = symbol_polygon(t, n);
    d.support = support;
    d.error = static_cast<float>(payload.corrected);
    d.gs1 = payload.gs1;
    detections_.push_back(std::move(d));
  }

  std::size_t width_;
  std::size_t height_;
  regions::Regions& regions_;
  binarization::Images& images_;
  bool extended_;
  int trial_budget_;

  // The image and finders below are replaced on each pass; the detections, used finders and
  // counters add up over the run.
  std::span<const std::uint8_t> image_;
  std::vector<Finder> finders_;
  std::vector<Detection> detections_;
  std::vector<Finder> used_;
  std::vector<PassRecord> passes_;
  int trials_ = 0;
  int curved_calls_ = 0;
  bool curved_limited_ = false;
  std::size_t single_attempts_ = 0;
  std::size_t single_refinements_ = 0;
  bool unfinished_ = false;
};

}  // namespace

void keep_unused_finders(std::vector<Finder>& finders, std::span<const Finder> used) {
  std::erase_if(finders, [&](const Finder& f) { return near_used(f, used); });
}

// A grid with fewer than n * n cells gives zeros of the grid's own size. The division keeps n * n
// from overflowing in that test.
std::vector<std::uint8_t> transposed(std::span<const std::uint8_t> grid, std::size_t n) {
  std::vector<std::uint8_t> out(grid.size());
  if (n == 0 || grid.size() / n < n) return out;
  for (std::size_t r = 0; r < n; ++r)
    for (std::size_t c = 0; c < n; ++c) out[r * n + c] = grid[c * n + r];
  return out;
}

QrDetections detect_with_recovery(std::size_t width, std::size_t height, regions::Regions& regions,
                                  binarization::Images& images, std::uint32_t dark_class, bool extended) {
  return detail::detect_with_trial_budget(width, height, regions, images, dark_class, extended, max_trials, nullptr);
}

namespace detail {

QrDetections detect_with_trial_budget(std::size_t width, std::size_t height, regions::Regions& regions,
                                      binarization::Images& images, std::uint32_t dark_class, bool extended,
                                      int trial_budget, Counters* counters) {
  // Cleared before the early returns, so a rejected call reports zeros and not the caller's old
  // values.
  if (counters) *counters = {};
  // The cache's images have the cache's size; a caller that disagrees gets nothing.
  if (width == 0 || height == 0 || images.width() != width || images.height() != height) return {};
  // A finder is confirmed across both ways over five runs of a module of at least 0.75
  // pixels, so at least six pixels: a thinner image has no finder, and every later step
  // starts from finders.
  if (width < 6 || height < 6) return {};
  Driver driver(width, height, regions, images, extended, trial_budget);
  QrDetections result = driver.run(dark_class);
  if (counters) *counters = driver.counters();
  return result;
}

}  // namespace detail

}  // namespace barcode_multiformat::qr_detect
