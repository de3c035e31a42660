// One configuration's coverage probe: read assembly, quad overlap and verified coverage,
// compiled once per native configuration under the entry name coverage_<configuration>.
#include "native-core/region/association.hpp"
#include "native-core/region/records.hpp"
#include "native-core/region/assembly.hpp"
#include "native-core/image/scan.hpp"
#include "native-core/region/verified_coverage.hpp"

#include <cstdio>

#include "tests/forms/probe/coverage.hpp"
#include "tests/forms/probe/text.hpp"
#include "tests/forms/probe/steps.hpp"

namespace quorvel_forms {
namespace {

namespace core = QUORVEL_NATIVE_NS;
namespace ex = core::experiment;
namespace vc = core::multi_scan::verified_coverage;

// Slots after the first hold their index modulo 10, so with thirteen slots an id of 4 gives
// 4123456789012. Two reads made here carry equal digits exactly when their ids are equal.
ex::Digits digits(std::uint8_t first) {
  ex::Digits d{};
  d[0] = first;
  for (std::size_t i = 1; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i % 10);
  return d;
}

// A conflict keeps the defaults of ex::Observation for error, margin, digits and secondary,
// whatever the input holds in those fields; only the line position and interval are taken over.
ex::Observation observation_of(const AssemblyReadInput& r) {
  ex::Observation o;
  o.axis = r.axis;
  o.offset = r.offset;
  o.start = r.start;
  o.end = r.end;
  o.conflict = r.conflict;
  if (!r.conflict) {
    o.error = r.error;
    o.margin = r.margin;
    o.digits = digits(r.id);
    o.secondary = r.secondary;
  }
  return o;
}

// Corners are written in stored order, so the same outline starting at another corner gives a
// different text.
void quad_text(std::string& s, const core::Quad& q) {
  s += "[";
  for (const auto& p : q.corners) {
    hex(s, p.x);
    hex(s, p.y);
  }
  s += "] ";
}

// Digits become characters by adding them to '0', which needs values from 0 to 9; an id above 9
// would print some other character.
std::string detection_text(const ex::Detection& d) {
  std::string s = "det ";
  quad_text(s, d.polygon);
  s += std::to_string(d.support) + " " + std::to_string(d.axis) + " ";
  for (const auto v : d.digits) s += char('0' + v);
  return s + "\n";
}

std::vector<core::Point> points_of(const Points& p) {
  std::vector<core::Point> out;
  for (const auto& xy : p) out.push_back({xy[0], xy[1]});
  return out;
}

// Writes the enumerator's number, so reordering the sampling errors changes these texts even when
// behaviour stays the same.
std::string error_text(core::sampling::Error e) {
  return "error " + std::to_string(static_cast<int>(e));
}

}  // namespace

// The image and the region's transform are built once and shared by the sections below. If either
// is refused, the outcome holds only the configuration name, and even the hulls and overlaps,
// which use neither, stay empty.
CoverageOutcome QUORVEL_FORMS_NAME(coverage)(const CoverageInputs& in) {
  CoverageOutcome out;
  out.configuration = core::config::name;
  const auto image =
      core::sampling::ImageView::create(in.image.data, in.image.length, in.image.width,
                                        in.image.height, in.image.channels, in.image.stride);
  const auto transform = core::scan::transform(quad_of(in.region));
  if (!image || !transform) return out;

  for (const AssemblyInput& a : in.assemblies) {
    std::vector<ex::Observation> obs;
    for (const AssemblyReadInput& r : a.reads) obs.push_back(observation_of(r));
    // A fresh record per assembly keeps its counters apart from those of the other inputs; the
    // truncation mark is set beforehand to show how assembly treats a record that already has it.
    ex::WorkCounters work;
    work.association_truncated = a.truncated_before ? 1 : 0;
    // A named object, because what is left in it is written out after the call.
    ex::ConnectionBudget budget{a.checks, a.samples};
    const auto d = ex::assemble_many_budget_options(*image, *transform, obs, work, a.scaled,
                                                    budget, a.fallback);
    std::string s;
    for (const ex::Detection& x : d) s += detection_text(x);
    s += "checks_left=" + std::to_string(budget.checks) +
         " samples_left=" + std::to_string(budget.samples) + " " + counters(work);
    out.assemblies.push_back(s);
  }

  for (const Points& p : in.hulls) {
    const auto pts = points_of(p);
    const auto h = core::association::hull(pts);
    // A failure still adds one entry, so results keep the index of their input.
    if (!h) {
      out.hulls.push_back(error_text(h.error()));
      continue;
    }
    std::string s;
    for (const auto& q : *h) {
      hex(s, q.x);
      hex(s, q.y);
    }
    out.hulls.push_back(s);
  }

  for (const OverlapInput& o : in.overlaps) {
    const auto a = points_of(o.a), b = points_of(o.b);
    const auto r = core::association::overlap(a, b);
    if (!r) {
      out.overlaps.push_back(error_text(r.error()));
      continue;
    }
    std::string s;
    hex(s, *r);
    out.overlaps.push_back(s);
  }

  for (const ClaimsInput& c : in.claims) {
    std::vector<ex::Candidate> candidates;
    for (std::size_t i = 0; i < c.candidates.size(); ++i) {
      const ClaimCandidateInput& ci = c.candidates[i];
      ex::Candidate cand;
      cand.index = i;
      cand.quad = quad_of(ci.quad);
      cand.error = ci.error;
      cand.work.association_truncated = ci.truncated ? 1 : 0;
      for (const AssemblyReadInput& r : ci.reads) cand.observations.push_back(observation_of(r));
      for (const ClaimDetectionInput& d : ci.detections)
        cand.detections.push_back({quad_of(d.polygon), d.support, 0, digits(d.id)});
      candidates.push_back(std::move(cand));
    }
    // The state lives outside the call loop, so a later call starts from the budgets and cached
    // extensions the earlier one left. start takes only the checks; the samples are set
    // separately.
    auto state = vc::CoverageState::start(c.checks);
    state.samples_left = c.samples;
    for (unsigned call = 0; call < c.calls; ++call) {
      // Unlike the state, the work record is new for each call, so the counters printed are those
      // of that call alone.
      ex::WorkCounters work;
      const auto claims = vc::verified_claims(candidates, state, work, *image);
      std::string s;
      for (const auto& q : claims) {
        s += "claim ";
        quad_text(s, q);
        s += "\n";
      }
      s += "checks_left=" + std::to_string(state.checks_left) +
           " samples_left=" + std::to_string(state.samples_left) +
           " cached=" + std::to_string(state.extensions.size()) + " " + counters(work);
      // One entry per call, not per input: an input with calls = 2 adds two entries, which shifts
      // the index of those that follow.
      out.claims.push_back(s);
    }
  }

  for (const ReuseInput& r : in.reuses) {
    std::vector<core::multi_scan::Segment> segments;
    // Segments go in with 512 and both flags clear, so a " capped" or " probe" in the text was set
    // by reuse_plan.
    for (const SegmentIn& g : r.segments) segments.push_back({g.axis, g.offset, g.start, g.end, 512, false, false});
    std::vector<vc::Claim> claims;
    for (const Corners& q : r.claims) claims.push_back(quad_of(q));
    auto state = vc::CoverageState::start(r.checks);
    ex::WorkCounters work;
    work.retry_paths_pending = r.pending;
    // The segments are moved into the plan and must not be read afterwards; only the returned ones
    // are printed.
    const auto kept = vc::reuse_plan(*transform, std::move(segments), claims, state, work);
    std::string s;
    for (const auto& g : kept) {
      s += "seg " + std::to_string(g.axis) + " ";
      hex(s, g.offset);
      hex(s, g.start);
      hex(s, g.end);
      s += std::to_string(g.samples) + (g.capped ? " capped" : "") +
           (g.unresolved_probe ? " probe" : "") + "\n";
    }
    s += "checks_left=" + std::to_string(state.checks_left) + " " + counters(work);
    out.reuses.push_back(s);
  }
  return out;
}

}  // namespace quorvel_forms
