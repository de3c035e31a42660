// One configuration's line-memo probe: compiled once per native configuration, under the
// entry name line_memo_<configuration>.
#include "native-core/region/experiment.hpp"
#include "native-core/region/multi_scan_segment.hpp"
#include "native-core/image/scan.hpp"

#include <cstring>
#include <vector>

#include "tests/forms/probe/line_memo.hpp"
#include "tests/forms/probe/text.hpp"
#include "tests/native/region/battery_checks.hpp"

namespace quorvel_forms {
namespace {

namespace core = QUORVEL_NATIVE_NS;
namespace ex = core::experiment;
using battery_checks::configure;

// Equal texts have to mean equal observations, so the reals go through hex rather than a rounded
// decimal form.
void observations(std::string& s, const std::vector<ex::Observation>& list) {
  for (const ex::Observation& o : list) {
    s += "obs " + std::to_string(o.axis);
    hex(s, o.offset);
    hex(s, o.start);
    hex(s, o.end);
    hex(s, o.error);
    hex(s, o.margin);
    s += ' ';
    // The digits are stored as values 0 to 9, so adding '0' turns 7 into the character 7.
    for (const auto d : o.digits) s += char('0' + d);
    s += o.secondary ? " q1" : " q0";
    s += o.conflict ? " k1\n" : " k0\n";
  }
}

// Joins everything a battery can leave behind into one text: the candidate's observations, its
// counters and the collector's own tallies. Comparing two such texts therefore also shows a
// difference that changed no observation.
std::string state(const ex::ScanCollector& collector, const ex::Candidate& c) {
  std::string s;
  observations(s, c.observations);
  s += quorvel_forms::counters(ex::work_keys, c.work) + "\n";
  // The lambda is generic, so it is compiled for the collector type it is handed. The two
  // per-region lists are read with the index of regions and must be at least as long.
  core::retail_pipeline::with_collector(collector, [&](const auto& k) {
    for (std::size_t r = 0; r < k.regions.size(); ++r) {
      s += "region " + std::to_string(r) + " digits " + std::to_string(k.region_digit_calls[r]) + " peaks " +
           std::to_string(k.region_peaks[r]) + "\n";
      observations(s, k.regions[r].observations);
    }
    s += "paths " + std::to_string(k.paths) + " digit_calls " + std::to_string(k.digit_calls) + " peak_requests " +
         std::to_string(k.peak_requests) + (k.unfinished ? " unfinished\n" : "\n");
  });
  return s;
}

}  // namespace

// Runs one list of segments twice: through retry_segment on `kept`, which lives across all of
// them, and step by step on `fresh`, which forgets its lines before each battery. Each side has
// its own collector and candidate, so nothing passes between them. A refused image or quad returns
// empty texts and zero batteries.
LineMemoOutcome QUORVEL_FORMS_NAME(line_memo)(const LineMemoInputs& in) {
  LineMemoOutcome out;
  out.configuration = core::config::name;
  const auto view = core::sampling::ImageView::create(in.image.data, in.image.length, in.image.width,
                                                      in.image.height, in.image.channels, in.image.stride);
  if (!view) return out;
  core::Quad quad;
  for (std::size_t i = 0; i < 4; ++i) quad.corners[i] = {in.quad[2 * i], in.quad[2 * i + 1]};
  const auto t = core::scan::transform(quad);
  if (!t) return out;

  // Lengths and axes interleaved: the line before a repeated one read other samples.
  std::vector<core::multi_scan::Segment> segments;
  // Five offsets, three lengths and two axes give 30 segments, the axis changing fastest.
  for (const double offset : {0.1, 0.3, 0.5, 0.7, 0.9})
    for (const std::uint64_t n : {150u, 371u, 512u})
      for (const std::uint64_t axis : {0u, 1u}) segments.push_back({axis, offset, -0.15, 1.15, n, false, false});

  ex::Experiment kept, fresh;
  ex::ScanCollector kept_collector, fresh_collector;
  configure(kept_collector, in.retail_mode);
  configure(fresh_collector, in.retail_mode);
  ex::Candidate a, b;
  a.quad = b.quad = quad;
  std::vector<std::vector<float>> decoded;
  for (const auto& segment : segments) {
    kept.retry_segment(kept_collector, *view, *t, segment, a, in.local_signal, true, in.bias);

    // The same steps one by one, every battery decoded afresh.
    core::retail_pipeline::with_collector(fresh_collector, [&](auto& c) { c.coverage(b.quad); });
    // state() writes the counters out, so the ones for the path itself are raised by hand here.
    b.work.paths += 1;
    b.work.retry_paths += 1;
    const auto battery = [&] {
      // Stops one short of the end to leave out the battery just before: with three profiles kept,
      // only 0 and 1 are compared. With none kept, 0 + 1 < 0 is false and the loop is skipped.
      for (std::size_t k = 0; k + 1 < decoded.size(); ++k)
        out.repeat_seen = out.repeat_seen || (decoded[k].size() == fresh.profile.size() &&
                                              std::memcmp(decoded[k].data(), fresh.profile.data(),
                                                          fresh.profile.size() * sizeof(float)) == 0);
      // Stored after the search above, so a profile is not compared with itself.
      decoded.push_back(fresh.profile);
      fresh.forget_lines();
      fresh.collect_policy(fresh_collector, segment.axis, b.work, b, in.local_signal, in.bias, segment.offset, segment.start,
                           segment.end);
    };
    // Three outcomes: a failure marks the candidate and ends this segment, false counts as low
    // contrast, and true runs a battery.
    const auto sampled = fresh.sample_segment(*view, *t, segment.axis, segment.samples, true, segment.offset,
                                              segment.start, segment.end, b.work);
    if (!sampled) {
      b.error = true;
      continue;
    }
    if (*sampled) battery();
    else b.work.low_contrast += 1;
    // Tried after low contrast too, so a segment gives zero, one or two batteries.
    if (fresh.normalize_interior(b.work, segment.start, segment.end)) battery();
  }
  out.batteries = decoded.size();
  out.kept = state(kept_collector, a) + (a.error ? "error\n" : "");
  out.fresh = state(fresh_collector, b) + (b.error ? "error\n" : "");
  return out;
}

}  // namespace quorvel_forms
