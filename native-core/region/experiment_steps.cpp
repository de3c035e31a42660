/*
 * Samples scan lines across a candidate's region and decodes each one through a series of stages
 * that share one Battery. Samples sit in the experiment's profile buffer, runs() turns them into
 * the run list that the run-based passes read, and the strict result then travels by value through
 * the repair, local-signal and grid stages until finish turns it into observations. Relaxed and
 * prepared short-quiet reads bypass that result and are emitted directly as secondary
 * observations. Decoder results go through take, so a line whose samples, mode and passes match a
 * finished earlier battery reuses them while its work counters are still added. The run list,
 * evidence, scratch buffers and replay or record pointers live on the experiment, so one battery
 * must end before the next begins.
 */
#include "native-core/native.hpp"

#include "native-core/region/experiment_steps.hpp"

#include <algorithm>
#include <cassert>

#include "native-core/decoders/extrema_runs.hpp"
#include "native-core/decoders/local_signal.hpp"
#include "native-core/image/scan.hpp"
#include "native-core/region/invalid_visual.hpp"

namespace QUORVEL_NATIVE_NS::experiment {

namespace steps {

// Adds to the counters, so several read sets of one line accumulate. The truncated flag counts
// once per read set, which means one line can raise truncated_paths more than once.
void record(const Reads& r, WorkCounters& work) {
  work.run_windows += r.run_windows;
  work.quiet_pass += r.quiet_pass;
  work.guard_pass += r.guard_pass;
  work.run_decoder_calls += r.run_decoder_calls;
  work.bias_model_pass += r.bias_model_pass;
  work.bias_guard_pass += r.bias_guard_pass;
  work.conflicts += r.conflicts;
  work.truncated_paths += r.truncated ? 1 : 0;
}

void emit(const Reads& r, const Line& line, bool secondary, std::vector<Observation>& out) {
  for (const auto& c : r.conflict_intervals) {
    Observation o;
    o.axis = line.axis;
    o.offset = line.offset;
    // Positions are sample indices and become region coordinates at sample centres. With start 0,
    // end 1 and n 64, position 0 maps to 0.5 / 64 = 0.0078, while -0.5 and 63.5 map to the ends 0
    // and 1.
    o.start = line.region(c.start);
    o.end = line.region(c.end);
    o.secondary = secondary;
    // A conflict marks a place without a text: digits, error and margin keep their defaults, and
    // finish does not count it as a read.
    o.conflict = true;
    out.push_back(o);
  }
  for (const auto& read : r.reads) {
    Observation o;
    o.axis = line.axis;
    o.offset = line.offset;
    o.start = line.region(read.start);
    o.end = line.region(read.end);
    o.error = read.error;
    o.margin = read.margin;
    o.digits = read.digits;
    o.secondary = secondary;
    out.push_back(o);
  }
}

std::optional<sampling::Transform> first_lines(Experiment& experiment, ScanCollector& collector,
                                               const sampling::ImageView& image, const Quad& quad,
                                               std::uint64_t index, std::uint64_t axes,
                                               std::span<const double> positions,
                                               Candidate& candidate) {
  // Comes before the transform check, so the collector also hears of a quad that turns out to be
  // invalid.
  retail_pipeline::with_collector(collector, [&](auto& c) { c.coverage(quad); });
  candidate.index = index;
  candidate.quad = quad;
  const auto transform = scan::transform(quad);
  if (!transform) {
    candidate.error = true;
    return std::nullopt;
  }
  WorkCounters& work = candidate.work;
  for (std::uint64_t axis = 0; axis < axes; ++axis) {
    for (const double position : positions) {
      // Counted before sampling, so lines that fail or turn out flat still show up as work done.
      work.paths += 1;
      work.samples += sampling::profile_length;
      const auto line = experiment.sampler.sample(image, *transform,
                                                  sampling::Path{axis, position, 0.0, scan::line_margin});
      if (!line) {
        candidate.error = true;
        continue;
      }
      if (!line->has_value()) {
        work.low_contrast += 1;
        continue;
      }
      // The battery takes its samples from this buffer and not from an argument, so it must be
      // filled before collect_policy runs.
      experiment.profile.assign((*line)->begin(), (*line)->end());
      // The ends repeat the margin given to the sampler's Path above. Line::region maps positions
      // back with them, so a different margin here would displace the observations.
      experiment.collect_policy(collector, axis, work, candidate, false, false, position,
                                -scan::line_margin, 1.0 + scan::line_margin);
    }
  }
  return *transform;
}

}  // namespace steps

using steps::merge;
using steps::read_limit;
using steps::profile_decodable;
namespace mp = multi_profile;

// The profile member is a span over the experiment's buffer, which must not be resized while the
// battery lives. The first member is an index and not an iterator, because the stages append to
// observations and may reallocate it.
Experiment::Battery::Battery(Experiment& experiment, ScanCollector& scan_collector,
                             std::uint64_t axis, WorkCounters& work_counters, Candidate& candidate,
                             bool local_signal, bool bias, double offset, double start, double end)
    : e(experiment),
      collector(scan_collector),
      work(work_counters),
      observations(candidate.observations),
      local_signal_pass(local_signal),
      bias_pass(bias),
      profile(experiment.profile),
      line{axis, offset, start, end, experiment.profile.size()},
      first(candidate.observations.size()) {
  // These outlive a single line; left uncleared, the veto in finish would weigh the evidence and
  // grid reads of the previous line.
  e.evidence_.evidence.clear();
  e.evidence_.evidence_capped = false;
  e.profile_reads_.clear();
  // The results of an earlier battery on the same samples, or a place for this one's. The
  // retail mode and the short runs are the collector's: none without one.
  std::uint32_t mode = 0;
  bool short_runs = false;
  retail_pipeline::with_collector(collector, [&](const auto& c) {
    mode = c.mode;
    short_runs = c.short_runs;
  });
  // The passes are part of the key because they change what the decoders return for the same
  // samples. Local signal with short runs but no ink spread gives 1 | 4 = 5.
  const std::uint8_t passes = static_cast<std::uint8_t>(
      (local_signal_pass ? 1u : 0u) | (bias_pass ? 2u : 0u) | (short_runs ? 4u : 0u));
  // Exactly one of the two pointers is set: a match is replayed, otherwise the next entry is
  // overwritten for recording. Both point into the memo ring, so the destructor drops them.
  e.replay_ = e.memos_->find(profile, mode, passes);
  e.record_ = e.replay_ != nullptr ? nullptr : &e.memos_->start(profile, mode, passes);
}

Experiment::Battery::~Battery() {
  e.record_ = nullptr;
  e.replay_ = nullptr;
}

bool Experiment::Battery::runs() {
  // Both callers hand over a validated profile of 64 ... 4,096 samples in [0, 1]; should one
  // ever not be, the line is skipped. A replay takes the kept runs.
  if (e.replay_ != nullptr) e.runs.assign(e.replay_->runs.begin(), e.replay_->runs.end());
  if (!take(&LineMemo::runs_valid,
            [&] { return static_cast<bool>(mp::sample_runs(profile, read_limit, e.runs)); })) {
    assert(false && "validated sampled profile");
    return false;
  }
  // take keeps only the success flag; the run list is a side effect of sample_runs and has to be
  // copied separately for a replay to restore it.
  if (e.record_ != nullptr) e.record_->runs.assign(e.runs.begin(), e.runs.end());
  // The longest run list of the discovery lines, which the scan policy reads afterwards.
  with_discovery(work, [&](auto& w) {
    if (!w.discovery_done) w.max_run_count = std::max<std::uint64_t>(w.max_run_count, e.runs.size());
  });
  return true;
}

void Experiment::Battery::relaxed_pass() {
  const std::span<const mp::IntegerRun> line_runs(e.runs);
  // The last two flags select ink spread and short quiet zones, in that order: false, true here,
  // true, true for the twin below, and true, false for the ink-spread pass in repaired.
  Reads relaxed = take(&LineMemo::relaxed,
                       [&] { return mp::decode_positions_mode(line_runs, read_limit, false, true); });
  if (bias_pass)
    relaxed = merge(std::move(relaxed), take(&LineMemo::relaxed_bias, [&] {
                      return mp::decode_positions_mode(line_runs, read_limit, true, true);
                    }));
  invalid_visual::collect(e.evidence_, relaxed);
  steps::record(relaxed, work);
  steps::emit(relaxed, line, true, observations);
}

// Neither counts nor emits anything: the caller gets the set, and its reads reach the observations
// through finish.
Experiment::Battery::Reads Experiment::Battery::strict_pass() {
  const std::span<const mp::IntegerRun> line_runs(e.runs);
  return take(&LineMemo::strict,
              [&] { return mp::decode_positions_mode(line_runs, read_limit, false, false); });
}

void Experiment::Battery::retail_runs(const Reads& strict) {
  const std::span<const mp::IntegerRun> line_runs(e.runs);
  const std::uint64_t n = line.n;
  retail_pipeline::with_collector(collector, [&](auto& c) {
    // Short symbols (EAN-8, UPC-E) from the line's own runs, for the retail collector.
    if (c.wants_short() && c.short_runs) {
      // wants_short is not part of the memo key, so a replayed entry may lack this slot; take then
      // computes the reads afresh. It returns a copy, so moving shorts into the collector leaves
      // the kept result intact.
      mp::retail_short::ShortReads shorts = take(&LineMemo::shorts, [&] {
        mp::retail_short::ShortReads fresh;
        mp::retail_short::decode_runs(line_runs, c.mode, read_limit, strict, fresh);
        return fresh;
      });
      c.append(std::move(shorts), line.axis, n, line.offset, line.start, line.end);
    }

    // Peak pass (the collector applies its own gates).
    if (!local_signal_pass || c.extended_peaks)
      c.peaks(profile, n, strict, line.axis, line.offset, line.start, line.end);
  });
}

Experiment::Battery::Reads Experiment::Battery::repaired(Reads strict) {
  const std::span<const mp::IntegerRun> line_runs(e.runs);
  // Clustered runs repaired.
  Reads total;
  if (local_signal_pass) {
    transition::ClusteredReads clustered = take(&LineMemo::clustered, [&] {
      return transition::decode_clustered_runs(profile, read_limit, &strict, line_runs);
    });
    work.cleanup_paths += 1;
    work.cleanup_examined += clustered.cleanup_examined;
    work.cleanup_removed_runs += clustered.cleanup_removed_runs;
    work.cleanup_pixels += clustered.cleanup_pixels;
    // strict may be moved only now, since decode_clustered_runs reads it through a pointer above.
    total = merge(std::move(strict), std::move(clustered.reads));
  } else {
    total = std::move(strict);
  }

  // Ink spread.
  if (bias_pass) {
    work.bias_paths += 1;
    total = merge(std::move(total), take(&LineMemo::strict_bias, [&] {
                    return mp::decode_positions_mode(line_runs, read_limit, true, false);
                  }));
  }
  return total;
}

// The order matters: the decode fills the scratch, and the prepared reads, the counters and the
// collector's reads all draw on it. Returning false leaves the memo entry incomplete, so it is not
// replayed.
bool Experiment::Battery::local_signal_stage(Reads& total) {
  const std::uint64_t n = line.n;
  auto& scratch = e.local_signal;
  // A replay finds the scratch as the recorded call's prepared_short left it, which is where
  // a fresh decode and prepared_short would leave it again (the collector only reads it).
  auto local = take(&LineMemo::local, [&] {
    return QUORVEL_NATIVE_NS::local_signal::decode_reusing_validated(profile, read_limit, bias_pass,
                                                                      scratch);
  });
  if (!local) {
    assert(false && "validated sampled profile");
    return false;
  }
  // The short-quiet reads of the prepared runs (without a collector straight from the
  // scratch's prepared-runs record, which is all the collector-free configurations keep of it).
  Reads prepared = take(&LineMemo::prepared, [&] {
    if constexpr (config::retail_collector)
      return QUORVEL_NATIVE_NS::local_signal::prepared_short(scratch, read_limit, bias_pass);
    else
      return mp::decode_prepared_short(static_cast<mp::PreparedRuns&>(scratch), read_limit, bias_pass);
  });
  invalid_visual::collect(e.evidence_, prepared);
  steps::record(prepared, work);
  steps::emit(prepared, line, true, observations);
  const auto ls = take(&LineMemo::local_counts, [&] {
    return LineMemo::LocalCounts{scratch.extrema_examined, scratch.extrema_decoder_calls,
                                 scratch.redundant_decode_calls_avoided, scratch.extrema_calls,
                                 scratch.extrema_capped, scratch.extrema_ambiguous};
  });
  work.extrema_calls += ls.extrema_calls ? 1 : 0;
  work.extrema_examined += ls.extrema_examined;
  work.extrema_capped += ls.extrema_capped ? 1 : 0;
  work.extrema_ambiguous += ls.extrema_ambiguous ? 1 : 0;
  work.extrema_decoder_calls += ls.extrema_decoder_calls;
  work.redundant_decode_calls_avoided += ls.redundant_decode_calls_avoided;
  retail_pipeline::with_collector(collector, [&](auto& c) {
    if (c.wants_short())
      c.append(take(&LineMemo::local_shorts, [&] { return c.local_reads(scratch, *local); }),
               line.axis, n, line.offset, line.start, line.end);
  });
  // Comes after the collector's step, which still reads *local; moving it earlier would hand over
  // an emptied set.
  total = merge(std::move(total), std::move(*local));

  // Thresholds shifted on short native-resolution segments whose runs fall just short
  // of a whole symbol.
  if (n >= 76 && n <= 384 && e.runs.size() >= 45 && e.runs.size() <= 60) {
    std::size_t pass_index = 0;
    // Moving the samples by 0.5 - shift lets a cut at 0.5 act as a cut at shift. A sample of 0.4
    // becomes 0.55 for shift 0.35 and 0.25 for 0.65; 0.9 would become 1.05 in the first case and
    // is clamped to 1.
    for (const float shift : {0.35f, 0.65f}) {
      // The first shift uses slots 0 and 1, the second 2 and 3, plain before biased.
      const std::size_t slot = 2 * pass_index++;
      auto& shifted = e.shifted_;
      shifted.resize(n);
      for (std::size_t i = 0; i < n; ++i)
        shifted[i] = std::min(1.0f, std::max(0.0f, (profile[i] + 0.5f) - shift));
      // Array elements cannot be named by a member pointer, so this builds an accessor for take.
      // The generic parameter accepts both the const replayed entry and the writable recorded one.
      const auto at = [](std::size_t s) { return [s](auto& m) -> auto& { return m.shifted[s]; }; };
      auto plain = take(at(slot), [&] { return mp::decode_mode(shifted, read_limit, false); });
      if (!plain) {
        assert(false && "valid shifted profile");
        return false;
      }
      Reads pass = std::move(*plain);
      if (bias_pass) {
        auto biased = take(at(slot + 1), [&] { return mp::decode_mode(shifted, read_limit, true); });
        if (!biased) {
          assert(false && "valid shifted profile");
          return false;
        }
        pass = merge(std::move(pass), std::move(*biased));
      }
      total = merge(std::move(total), std::move(pass));
    }
  }
  return true;
}

void Experiment::Battery::profile_stage(Reads& total) {
  // Grid cross-check on conflict-free lines of a length the grid decoder takes.
  if (!(profile_decodable(line.n) && total.conflicts == 0)) return;
  if (const auto grid = e.profile_decode(work)) {
    const mp::Read g = *grid;
    // Kept whatever the comparison below decides, because the veto in finish takes the grid reads
    // separately.
    e.profile_reads_.push_back(g);
    // Strict comparisons: intervals that merely touch, such as 10 to 20 and 20 to 30, do not
    // overlap.
    const auto overlaps_g = [&](const mp::Read& r) { return g.end > r.start && r.end > g.start; };
    bool other = false, same = false;
    for (const auto& r : total.reads) {
      if (!overlaps_g(r)) continue;
      if (r.digits != g.digits) other = true;
      else same = true;
    }
    // One overlapping read with other digits outweighs any that agree: the grid read's interval
    // becomes a conflict and all reads overlapping it go, agreeing ones included. With agreement
    // alone the battery's read stays and the grid read is not added twice.
    if (other) {
      work.conflicts += 1;
      total.conflict_intervals.push_back({g.start, g.end});
      steps::remove_reads(total, overlaps_g);
    } else if (!same) {
      total.reads.push_back(g);
    }
  }
  // Runs even when the grid decoder gave no read, and can also remove the grid read just added.
  // These intervals do not raise work.conflicts.
  for (const auto& interval : e.conflict_intervals) {
    total.conflict_intervals.push_back(interval);
    steps::remove_reads(total, [&](const mp::Read& r) {
      return interval.start < r.end && r.start < interval.end;
    });
  }
}

void Experiment::Battery::finish(const Reads& total) {
  // The strict result: conflict intervals, then plain reads.
  steps::emit(total, line, false, observations);

  // The veto works on this line's observations only.
  invalid_visual::apply(e.evidence_, e.profile_reads_, observations, first, line.axis, line.offset,
                        line.start, line.end, line.n, work);

  // A line counts as accepted when it left a read.
  const bool accepted =
      std::any_of(observations.begin() + static_cast<std::ptrdiff_t>(std::min(first, observations.size())),
                  observations.end(), [](const Observation& o) { return !o.conflict; });
  // Evaluated after the veto, over secondary as well as strict observations from this line. A line
  // that left only conflicts is not counted.
  work.accepted_paths += accepted ? 1 : 0;
  // Set last, because belongs_to refuses an entry without it; a battery that stopped early is
  // therefore never replayed.
  if (e.record_ != nullptr) e.record_->complete = true;
}

}  // namespace QUORVEL_NATIVE_NS::experiment
