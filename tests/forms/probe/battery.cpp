// One configuration's battery probe: compiled once per native configuration (see
// tests/CMakeLists.txt), under the entry name battery_<configuration>.
#include "native-core/region/experiment.hpp"
#include "native-core/region/assembly.hpp"
#include "native-core/image/scan.hpp"

#include <cstdio>

#include "tests/forms/probe/battery.hpp"
#include "tests/forms/probe/text.hpp"
#include "tests/forms/probe/steps.hpp"

namespace quorvel_forms {
namespace {

namespace core = QUORVEL_NATIVE_NS;
namespace ex = core::experiment;

std::string profile_hex(const std::vector<float>& p) {
  std::string s = "profile:";
  for (const float v : p) hex(s, v);
  return s;
}

// Digits are written as '0' + d, so one character stands for one digit only while d is 0 to 9. The
// conflict flag closes the line, which keeps one observation per line when several are joined.
std::string observation_text(const ex::Observation& o) {
  std::string s = "obs " + std::to_string(o.axis) + " ";
  hex(s, o.offset);
  hex(s, o.start);
  hex(s, o.end);
  hex(s, o.error);
  hex(s, o.margin);
  for (const auto d : o.digits) s += char('0' + d);
  s += o.secondary ? " q1" : " q0";
  s += o.conflict ? " k1\n" : " k0\n";
  return s;
}

// Copies the line's position only; digits, error, margin and flags keep the defaults of a new
// Observation.
ex::Observation observation_of(const LineRead& r) {
  ex::Observation o;
  o.axis = r.axis;
  o.offset = r.offset;
  o.start = r.start;
  o.end = r.end;
  return o;
}

}  // namespace

BatteryOutcome QUORVEL_FORMS_NAME(battery)(const BatteryInputs& in) {
  BatteryOutcome out;
  out.configuration = core::config::name;
  out.discovery = core::config::discovery_counters;
  const auto image =
      core::sampling::ImageView::create(in.image.data, in.image.length, in.image.width,
                                        in.image.height, in.image.channels, in.image.stride);
  const auto transform = core::scan::transform(quad_of(in.quad));
  // With an unusable image or quad the outcome still carries the configuration name and the
  // discovery flag, and its four lists stay empty.
  if (!image || !transform) return out;
  ex::Experiment experiment;
  ex::ScanCollector collector;

  for (const SegmentInput& g : in.segments) {
    // A new record per segment, so the printed counters cover this call alone although the
    // experiment is shared by the whole probe.
    ex::WorkCounters work;
    const auto r = experiment.sample_segment(*image, *transform, g.axis, g.n, false, g.offset,
                                             g.start, g.end, work);
    if (!r) {
      out.segments.push_back("error " + std::to_string(static_cast<int>(r.error())) + " " +
                             counters(work));
      continue;
    }
    out.segments.push_back(std::string(*r ? "ok " : "flat ") + profile_hex(experiment.profile) +
                           " " + counters(work));
  }

  for (const SegmentInput& g : in.interior) {
    ex::WorkCounters work;
    const auto r = experiment.sample_segment(*image, *transform, g.axis, g.n, true, g.offset,
                                             g.start, g.end, work);
    if (!r) {
      // Unlike the first loop, a failure here is written without the work counters.
      out.interior.push_back("error " + std::to_string(static_cast<int>(r.error())));
      continue;
    }
    // Must run before the text is built: the profile and the counters printed below are those
    // after normalisation, on the extent that was just sampled.
    const bool replaced = experiment.normalize_interior(work, g.start, g.end);
    std::string raw = "raw:";
    for (const float v : experiment.raw_profile) hex(raw, v);
    out.interior.push_back(std::string(replaced ? "replaced " : "kept ") +
                           profile_hex(experiment.profile) + " " + raw + " " + counters(work));
  }

  for (const BatteryInput& b : in.batteries) {
    ex::Candidate candidate;
    // Placeholders on the same line as the call, standing for what was listed before it.
    for (std::uint64_t i = 0; i < b.observations_before; ++i) {
      ex::Observation earlier;
      earlier.axis = b.axis;
      earlier.offset = b.offset;
      earlier.start = b.start;
      earlier.end = b.end;
      candidate.observations.push_back(earlier);
    }
    ex::with_discovery(candidate.work, [&](auto& w) {
      w.discovery_done = b.discovery_done;
      w.max_run_count = b.max_run_count;
    });
    // The collector is shared by all batteries, so the mode and its flags are set again before
    // each call. Mode 3 turns the three flags off, mode 4 turns them on.
    core::retail_pipeline::with_collector(collector, [&](auto& c) {
      c.mode = b.retail_mode;
      c.short_runs = c.peak_passes = c.extended_peaks = b.retail_mode > 3;
    });
    // The battery takes its profile from the experiment, not as an argument, so it is placed there
    // first and replaces whatever the segment loops or the previous battery left.
    experiment.profile = b.profile;
    experiment.collect_policy(collector, b.axis, candidate.work, candidate, b.extended, b.second, b.offset,
                              b.start, b.end);
    std::string s;
    // Starts after the placeholders: with 2 before and 5 afterwards, three observations are
    // printed and "earlier 1" follows. Had the call shortened the list below 2, nothing would be
    // printed and the text would say "earlier 0".
    for (std::size_t i = b.observations_before; i < candidate.observations.size(); ++i)
      s += observation_text(candidate.observations[i]);
    s += "earlier " + std::to_string(candidate.observations.size() >= b.observations_before) + " ";
    s += counters(candidate.work);
    out.batteries.push_back(s);
  }

  for (const LinkInput& l : in.links) {
    ex::WorkCounters work;
    // The first member gets the largest 64-bit value, which leaves the samples as the practical
    // limit. Budget and cache live outside the repeat loop, so a later test of the pair sees what
    // earlier ones spent and stored.
    ex::ConnectionBudget budget{~0ull, l.samples};
    ex::ConnectionCache cache;
    const ex::Observation a = observation_of(l.first), b = observation_of(l.second);
    std::string s;
    for (unsigned i = 0; i < l.repeats; ++i)
      s += core::experiment::connected_budget(*image, *transform, a, b, work, &budget, cache)
               ? "connected "
               : "apart ";
    s += "samples_left=" + std::to_string(budget.samples) + " " + counters(work);
    out.links.push_back(s);
  }
  return out;
}

}  // namespace quorvel_forms
