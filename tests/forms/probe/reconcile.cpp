// One configuration's reconciliation probe: compiled once per native configuration (see
// tests/CMakeLists.txt), under the entry name reconcile_<configuration>.
#include "native-core/region/frame.hpp"
#include "native-core/region/identity.hpp"
#include "native-core/region/region_json.hpp"
#include "native-core/region/region_scan.hpp"

#include <limits>

#include "tests/forms/probe/reconcile.hpp"
#include "tests/forms/probe/steps.hpp"

namespace quorvel_forms {
namespace {

namespace core = QUORVEL_NATIVE_NS;
namespace ex = core::experiment;

// Passed as a budget figure wherever running out is not what is being tested: the first figure of
// the identity budget and both figures of the signature budget.
constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();

// Corner i goes to places 2i and 2i + 1, so corner 3 fills 6 and 7. This is the layout quad_of
// reads back, and the corner order is kept.
Corners corners_of(const core::Quad& q) {
  Corners c{};
  for (std::size_t i = 0; i < 4; ++i) {
    c[2 * i] = q.corners[i].x;
    c[2 * i + 1] = q.corners[i].y;
  }
  return c;
}

core::identity::Line line_of(const LineInput& l) { return {{l.x0, l.y0}, {l.x1, l.y1}}; }
LineInput input_of(const core::identity::Line& l) {
  return {l.start.x, l.start.y, l.end.x, l.end.y};
}

// Builds the candidate field by field. Whatever CandidateInput does not carry, in the candidate or
// in its work record, stays as default construction leaves it.
ex::Candidate candidate_of(const CandidateInput& in) {
  ex::Candidate c;
  c.index = in.index;
  c.quad = quad_of(in.quad);
  for (const DetectionInput& d : in.detections)
    c.detections.push_back({quad_of(d.polygon), d.support, d.axis, d.digits});
  for (const ObservationInput& o : in.observations) {
    // ObservationInput has no error value, so that field keeps its default here.
    ex::Observation obs;
    obs.axis = o.axis;
    obs.offset = o.offset;
    obs.start = o.start;
    obs.end = o.end;
    obs.digits = o.digits;
    obs.conflict = o.conflict;
    c.observations.push_back(obs);
  }
  c.work.association_checks = in.association_checks;
  c.work.continuity_samples = in.continuity_samples;
  c.work.association_truncated = in.association_truncated;
  c.work.retained_initial_detections = in.retained_initial_detections;
  c.work.invalid_veto_intervals = in.invalid_veto_intervals;
  c.work.retry_paths_pending = in.retry_paths_pending;
  c.work.sampling_plan_capped = in.sampling_plan_capped;
  c.work.capped_paths = in.capped_paths;
  c.work.truncated_paths = in.truncated_paths;
  c.error = in.error;
  return c;
}

FrameResult result_of(const core::frame::Frame& f) {
  FrameResult r;
  // Filled by position: the order must match the list above FrameResult::counters. A value left
  // out would not fail to compile but would leave a zero at the end of the array.
  r.counters = {f.comparisons,
                f.merged,
                f.ambiguous,
                f.conflicting,
                f.pending_observations,
                f.source_pairs,
                f.source_matches,
                f.source_pixels,
                f.source_capped,
                f.optional_identity_deferred,
                f.pending_coverage_checks,
                f.pending_quarantined};
  // Kept apart from the counters, yet still part of FrameResult's equality, so two frames that
  // differ only in cache hits compare unequal.
  r.cache_hits = f.source_cache_hits;
  r.truncated = f.truncated;
  r.unfinished = f.unfinished;
  for (const core::frame::Barcode& b : f.barcodes)
    r.barcodes.push_back({b.candidate_indices, corners_of(b.polygon), b.support, b.axis, b.digits});
  for (const ex::Candidate& c : f.candidates) r.candidates.push_back(c.index);
  return r;
}

}  // namespace

// Runs the identities, then the frames, then the quad pairs, and appends results in input order,
// so result i belongs to input i. An image that gives no view, or an image index out of range,
// ends the whole run with what has been gathered: if the second of three identities names a
// missing image, one identity result comes back and the frames and quad pairs stay empty.
ReconcileOutcome QUORVEL_FORMS_NAME(reconcile)(const ReconcileInputs& in) {
  ReconcileOutcome out;
  out.configuration = core::config::name;
  std::vector<core::sampling::ImageView> views;
  for (const Raster& r : in.images) {
    const auto view = core::sampling::ImageView::create(r.data, r.length, r.width, r.height,
                                                        r.channels, r.stride);
    // Returning instead of skipping keeps views[i] the view of images[i], which the image indices
    // below rely on.
    if (!view) return out;
    views.push_back(*view);
  }

  for (const IdentityInput& t : in.identities) {
    IdentityResult r;
    if (t.image >= views.size()) return out;
    const auto& view = views[t.image];
    // Budget and counters are made anew for each identity, so one test's spending cannot change
    // the next one's result.
    ex::ConnectionBudget budget{unlimited, t.samples};
    ex::WorkCounters work;
    r.same = core::frame::same_text_identity(view, line_of(t.a), line_of(t.b), budget, work,
                                             r.deferred);
    // Must be read after the identity test, since it reports what that call left of t.samples.
    r.samples_left = budget.samples;
    r.continuity_samples = work.continuity_samples;
    r.capped_links = work.continuity_capped_links;
    r.association_truncated = work.association_truncated;
    // The signatures get their own budget and counters, so taking them adds nothing to the figures
    // already copied into r.
    ex::ConnectionBudget free{unlimited, unlimited};
    ex::WorkCounters scratch;
    const auto ra = core::identity::row(view, line_of(t.a), free, scratch);
    const auto rb = core::identity::row(view, line_of(t.b), free, scratch);
    if (ra && rb) r.row_correlation = core::identity::correlation(*ra, *rb);
    out.identities.push_back(r);
  }

  for (const FrameInput& f : in.frames) {
    if (f.image >= views.size()) return out;
    std::vector<ex::Candidate> candidates;
    for (const CandidateInput& c : f.candidates) candidates.push_back(candidate_of(c));
    core::region_scan::ScanOptions options;
    options.check_budget = f.check_budget;
    options.sample_budget = f.sample_budget;
    options.plan_limit = f.barcode_limit;
    options.unbounded = f.unbounded;
    // Only the reconcile switch is set from the input; the other switches keep the defaults of
    // ScanOptions.
    options.switches[core::region_scan::ScanOptions::reconcile_flag] = f.identity;
    const core::frame::Frame frame =
        core::frame::reconcile_image(views[f.image], std::move(candidates), options);
    // The fields and the JSON come from the same frame, so frames[i] and frame_json[i] describe a
    // single run.
    out.frames.push_back(result_of(frame));
    out.frame_json.push_back(core::region_json::frame_json(frame));
  }

  for (const auto& [a, b] : in.quad_pairs) {
    QuadPairResult r;
    r.intersection = core::frame::intersection(quad_of(a), quad_of(b));
    r.same_space = core::frame::same_space(quad_of(a), quad_of(b));
    if (const auto gap = core::identity::gap_edges(quad_of(a), quad_of(b)))
      r.gap = std::array<LineInput, 2>{input_of(gap->first), input_of(gap->second)};
    out.quad_pairs.push_back(r);
  }
  return out;
}

}  // namespace quorvel_forms
