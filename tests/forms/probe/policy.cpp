// One configuration's policy probe: compiled once per native configuration (see
// tests/CMakeLists.txt), under the entry name policy_<configuration>.
#include "native-core/region/records.hpp"
#include "native-core/region/multi_scan.hpp"
#include "native-core/region/region_json.hpp"
#include "native-core/region/region_scan.hpp"
#include "native-core/image/scan.hpp"
#include "native-core/region/experiment_scan_policy_steps.hpp"

#include <cstdio>

#include "tests/forms/probe/policy.hpp"
#include "tests/forms/probe/text.hpp"
#include "tests/forms/probe/steps.hpp"

namespace quorvel_forms {
namespace {

namespace core = QUORVEL_NATIVE_NS;
namespace ex = core::experiment;
namespace ms = core::multi_scan;

// The count comes first, so an empty plan still leaves a text, "0 segments;", distinct from an
// error or "none".
std::string segments_text(const std::vector<ms::Segment>& list) {
  std::string s = std::to_string(list.size()) + " segments;";
  for (const ms::Segment& g : list)
    s += " [" + std::to_string(g.axis) + " " + hex(g.offset) + hex(g.start) + hex(g.end) +
         std::to_string(g.samples) + (g.capped ? " capped" : "") + (g.unresolved_probe ? " probe" : "") + "]";
  return s;
}

// Only the first digit varies, which is enough to make two detections carry different numbers. The
// check digit is not recomputed: a first digit of 5 gives 5006381333931 with the same last digit.
ex::Detection detection_of(const PlanDetectionInput& d) {
  ex::Detection out;
  out.polygon = quad_of(d.polygon);
  out.support = d.support;
  out.axis = d.axis;
  out.digits = {d.first_digit, 0, 0, 6, 3, 8, 1, 3, 3, 3, 9, 3, 1};
  return out;
}

std::vector<ex::Detection> detections_of(const std::vector<PlanDetectionInput>& list) {
  std::vector<ex::Detection> out;
  for (const PlanDetectionInput& d : list) out.push_back(detection_of(d));
  return out;
}

// A conflicting read keeps the record's default digits, since an interval stands for no number;
// the other reads all carry the same one.
ex::Observation observation_of(const ReadInput& r) {
  ex::Observation o;
  o.axis = r.axis;
  o.offset = r.offset;
  o.start = r.start;
  o.end = r.end;
  o.error = r.error;
  o.conflict = r.conflict;
  if (!r.conflict) o.digits = {4, 0, 0, 6, 3, 8, 1, 3, 3, 3, 9, 3, 1};
  return o;
}

// Leaves detections and work counters at their defaults; callers that need them fill them in
// afterwards.
ex::Candidate candidate_of(const Corners& quad, const std::vector<ReadInput>& reads, std::uint64_t index) {
  ex::Candidate c;
  c.index = index;
  c.quad = quad_of(quad);
  for (const ReadInput& r : reads) c.observations.push_back(observation_of(r));
  return c;
}

// The window mask, where the options have one.
template <class Options>
void set_window_mask(Options& o, std::uint64_t mask) {
  // The test needs the template: o.window_mask depends on Options, so a configuration without that
  // field drops the statement instead of failing to compile. The mask is then ignored.
  if constexpr (requires { o.window_mask; }) o.window_mask = mask;
}

}  // namespace

// Takes the input groups one after another and appends one entry per input, in input order, so
// that the outcomes of two configurations can be compared index by index. Where a plan, scale or
// extension input has no transform, a placeholder text keeps its place in the list.
PolicyOutcome QUORVEL_FORMS_NAME(policy)(const PolicyInputs& in) {
  PolicyOutcome out;
  out.configuration = core::config::name;

  for (const std::uint64_t n : in.spreads) {
    std::string s;
    for (const std::uint64_t i : ms::spread_order(n)) s += std::to_string(i) + " ";
    out.spreads.push_back(s);
  }

  for (const PlanInput& p : in.plans) {
    const auto t = core::scan::transform(quad_of(p.quad));
    if (!t) {
      out.plans.push_back("no transform");
      continue;
    }
    ex::WorkCounters work;
    core::region_scan::ScanOptions request;
    // Read only by the density plan, which takes its allowance from the request; the other branch
    // gets the same number as an argument.
    request.path_limit = p.allowance;
    const auto plan = p.cap == 0
                          ? ms::scaled_plan_density(*t, request, work, p.hint, p.discovery, p.width, p.loose)
                          : ms::scaled_plan_allowance(*t, p.allowance, work, p.hint, p.discovery, p.width,
                                                      p.loose, p.cap);
    // The counters are written after an error as well, so what a refused plan has already counted
    // is compared too.
    out.plans.push_back((plan ? segments_text(*plan) : "error " + std::to_string(int(plan.error()))) + " " +
                        counters(work));
  }

  for (const UnresolvedInput& u : in.unresolved) {
    const auto t = core::scan::transform(quad_of(u.quad));
    if (!t) {
      out.unresolved.push_back("no transform");
      continue;
    }
    ex::WorkCounters work;
    const auto detections = detections_of(u.detections);
    const auto plan = ms::unresolved_plan(*t, detections, u.allowance, work);
    out.unresolved.push_back((plan ? segments_text(*plan) : "error " + std::to_string(int(plan.error()))) + " " +
                             counters(work));
  }

  for (const ScaleInput& s : in.scales) {
    const auto t = core::scan::transform(quad_of(s.quad));
    if (!t) {
      out.scales.push_back("no transform");
      continue;
    }
    // Reads and detections are both set before the width is asked for, since the hint is drawn
    // from the whole candidate.
    ex::Candidate c = candidate_of(s.quad, s.reads, 0);
    c.detections = detections_of(s.detections);
    const auto width = ms::supported_scale_width_checked(*t, c, s.strict);
    out.scales.push_back(width ? hex(*width) : "none");
  }

  for (const auto& list : in.multiples) out.multiples.push_back(ms::multiple_initial(detections_of(list)));

  // One scanner serves the discovery inputs and the whole scans below, so whatever it keeps
  // carries over from input to input; reordering the inputs changes what it has seen before.
  core::region_scan::RegionScanner scanner;
  for (const DiscoveryInput& d : in.discoveries) {
    // Added before the image is checked, so a refused image leaves an empty list and later inputs
    // keep their index.
    auto& lines = out.discoveries.emplace_back();
    auto image = view_of(d.image);
    if (!image) continue;
    std::vector<ex::Candidate> candidates;
    std::vector<core::Quad> quads;
    for (std::size_t i = 0; i < d.regions.size(); ++i) {
      // The list of reads may be shorter than the list of regions. With three regions and one
      // list, regions 1 and 2 start without reads.
      candidates.push_back(candidate_of(d.regions[i], i < d.reads.size() ? d.reads[i] : std::vector<ReadInput>{}, i));
      // Candidates, quads and the transforms made from them run in parallel: entry i of each
      // belongs to region i.
      quads.push_back(candidates.back().quad);
    }
    core::region_scan::ScanOptions o;
    o.path_limit = d.path_limit;
    o.retry_limit = d.retry_limit;
    o.switches[core::region_scan::ScanOptions::interior_retry] = true;
    o.switches[core::region_scan::ScanOptions::local_signal_pass] = true;
    // One count serves all candidates of the input, so the lines= value written below is the total
    // for the image and the same in each entry; only the work counters differ by candidate.
    ex::policy::LineCount count{0, d.retry_limit, false};
    const auto transforms = ex::policy::transforms_of(quads);
    ex::policy::discovery_lines(scanner, scanner.collector, *image, candidates, transforms, o,
                                count, ex::policy::DiscoveryRules{d.gated});
    for (const ex::Candidate& c : candidates)
      lines.push_back(counters(c.work) + (c.error ? " error" : "") + " lines=" + std::to_string(count.lines));
  }

  for (const ExtensionInput& e : in.extensions) {
    ex::Candidate c = candidate_of(e.quad, e.reads, 0);
    const auto t = core::scan::transform(c.quad);
    if (!t) {
      out.extensions.push_back("no transform");
      continue;
    }
    // Built before the text, so the counters written next include what making the list added to
    // them.
    const auto list = ex::policy::extension_list(c, *t, ex::policy::ExtensionRules{e.stop_when_full});
    out.extensions.push_back(segments_text(list) + " " + counters(c.work));
  }

  for (const ScanInput& s : in.scans) {
    ScanOutcome& r = out.scans.emplace_back();
    auto image = view_of(s.image);
    if (!image) continue;
    std::vector<core::Quad> regions;
    for (const Corners& c : s.regions) regions.push_back(quad_of(c));
    core::region_scan::ScanOptions o;
    o.path_limit = s.path_limit;
    o.retry_limit = s.retry_limit;
    o.check_budget = s.check_budget;
    o.sample_budget = s.sample_budget;
    o.plan_limit = 1024;
    o.unbounded = s.unbounded;
    o.switches[core::region_scan::ScanOptions::local_signal_pass] = s.local_signal;
    // On for every input, while the other three switches follow the input.
    o.switches[core::region_scan::ScanOptions::reconcile_flag] = true;
    o.switches[core::region_scan::ScanOptions::interior_retry] = s.interior;
    o.switches[core::region_scan::ScanOptions::bias_pass] = s.bias;
    set_window_mask(o, s.window_mask);
    auto scanned = scanner.scan(*image, regions, o);
    if (!scanned) {
      r.error = static_cast<int>(scanned.error());
      // The error number is all that is kept; the candidate and barcode lists stay empty.
      continue;
    }
    for (const ex::Candidate& c : scanned->frame.candidates)
      r.candidates.push_back({core::region_json::work(c.work), core::region_json::detection_objects(c.detections),
                              c.error});
    r.barcodes = core::region_json::barcode_objects(scanned->frame.barcodes);
  }

  for (const Corners& q : in.rescues) {
    auto& axes = out.rescues.emplace_back();
    const auto t = core::scan::transform(quad_of(q));
    // Both axes get an entry even without a transform, where each reads "none".
    for (std::uint64_t axis = 0; axis < 2; ++axis) {
      const auto lines = t ? ex::policy::rescue_lines(*t, axis) : std::nullopt;
      if (!lines) {
        axes[axis] = "none";
        continue;
      }
      std::vector<ms::Segment> list;
      // A line that is absent is written as a default segment instead of being dropped, so the
      // others keep their position and the count stays that of the whole set.
      for (const auto& line : *lines) list.push_back(line.value_or(ms::Segment{}));
      axes[axis] = segments_text(list);
    }
  }

  for (const StructuralInput& in_case : in.structurals) {
    ex::Candidate c = candidate_of(in_case.quad, {}, 0);
    const auto t = core::scan::transform(c.quad);
    // The counter test is an ordinary condition, not a compile-time one, so the code below must
    // still compile where the record lacks these counters. That is why the run count is set
    // through with_discovery and a generic lambda.
    if (!t || !core::config::discovery_counters) {
      out.structurals.push_back("n/a");
      continue;
    }
    c.work.discovery_paths = in_case.discovery_paths;
    c.work.accepted_paths = in_case.accepted_paths;
    ex::with_discovery(c.work, [&](auto& w) { w.max_run_count = in_case.max_run_count; });
    core::region_scan::ScanOptions o;
    // The candidate has index 0, so its bit is the lowest one: mask 1 opens the window for it and
    // mask 0 closes it.
    set_window_mask(o, in_case.window ? 1 : 0);
    // Started anew for each input, so no coverage carries over from the case before.
    auto state = ms::verified_coverage::CoverageState::start(200'000);
    const auto plan = ex::policy::candidate_plan(*t, c, 64, {}, state, o, ex::policy::PlanRules{true});
    // A missing plan still reports the counters, which is where a skip leaves its trace.
    out.structurals.push_back((plan ? segments_text(plan->segments) : "none") + " " + counters(c.work));
  }
  return out;
}

}  // namespace quorvel_forms
