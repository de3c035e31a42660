// One configuration's edge-case probe: compiled once per native configuration (see
// tests/CMakeLists.txt), under the entry name edges_<configuration>.
#include "native-core/region/experiment.hpp"
#include "native-core/region/invalid_visual.hpp"
#include "native-core/decoders/local_signal.hpp"
#include "native-core/decoders/multi_profile.hpp"
#include "native-core/region/retail_pipeline.hpp"
#include "native-core/decoders/retail_short.hpp"
#include "native-core/decoders/transition.hpp"

#include <cstdio>
#include <span>

#include "tests/forms/probe/edges.hpp"
#include "tests/forms/probe/forms.hpp"

namespace quorvel_forms {
namespace {

namespace core = QUORVEL_NATIVE_NS;
namespace mp = core::multi_profile;
namespace rs = core::multi_profile::retail_short;
namespace ex = core::experiment;

// One limit for the merges, run sampling, run decoders and short-read inserts, so their results
// are comparable.
constexpr std::uint64_t cap = 64;

// Seventeen significant digits are enough to tell any two doubles apart. A float shows its widened
// value: 0.1f prints as 0.10000000149011612.
std::string num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

template <std::size_t N>
std::string text(const std::array<std::uint8_t, N>& d) {
  std::string s;
  for (const auto v : d) s += char('0' + v);
  return s;
}

// A short text leaves the remaining slots zero and a long one is cut: "12" with N = 8 gives
// 12000000. The characters must be decimal digits, as none are checked.
template <std::size_t N>
std::array<std::uint8_t, N> digits_of(const std::string& t) {
  std::array<std::uint8_t, N> d{};
  for (std::size_t i = 0; i < N && i < t.size(); ++i) d[i] = std::uint8_t(t[i] - '0');
  return d;
}

mp::Read read_of(const EdgeRead& r) {
  mp::Read out;
  out.start = r.start;
  out.end = r.end;
  out.error = r.error;
  out.margin = r.margin;
  out.digits = digits_of<13>(r.digits);
  return out;
}

// Only the reads are filled; evidence, conflict intervals and counters stay at their defaults.
mp::Reads reads_of(const std::vector<EdgeRead>& list) {
  mp::Reads out;
  for (const EdgeRead& r : list) out.reads.push_back(read_of(r));
  return out;
}

// Evidence is left out, and so are the error and margin of a read: a difference in those alone
// does not show here.
std::string reads_text(const mp::Reads& r) {
  std::string s = "reads:";
  for (const mp::Read& x : r.reads) s += " " + num(x.start) + ".." + num(x.end) + ":" + text(x.digits);
  s += " intervals:";
  for (const mp::Interval& c : r.conflict_intervals) s += " " + num(c.start) + ".." + num(c.end);
  s += " conflicts=" + std::to_string(r.conflicts) + " truncated=" + std::to_string(r.truncated) +
       " run_windows=" + std::to_string(r.run_windows);
  return s;
}

// A read is written as digits/kind@start..end, then "x" if external, then "e" and its error. The
// margin is not written.
std::string short_text(const rs::ShortReads& set) {
  std::string s = "short:";
  for (const rs::ShortRead& r : set.reads)
    s += " " + text(r.digits) + "/" + std::to_string(r.kind) + "@" + num(r.start) + ".." + num(r.end) +
         (r.external ? "x" : "") + "e" + num(r.error);
  s += " blocked:";
  for (const mp::Interval& b : set.blocked) s += " " + num(b.start) + ".." + num(b.end);
  s += " digit_calls=" + std::to_string(set.digit_calls) + " capped=" + std::to_string(set.capped);
  return s;
}

// Lays the widths end to end from 0, starting with a light run: 2, 1, 3 gives light 0..2, dark
// 2..3, light 3..6. The sum is kept in double and cast at each boundary, so neighbouring runs
// still meet when an integer Position drops fractions.
template <class Position>
std::vector<mp::Run<Position>> runs_of(const std::vector<double>& widths) {
  std::vector<mp::Run<Position>> runs;
  double at = 0.0;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    runs.push_back({static_cast<Position>(at), static_cast<Position>(at + widths[i]), i % 2 == 1});
    at += widths[i];
  }
  return runs;
}

// Goes through the table of member pointers and skips zeros, so a counter appears only if it is
// listed in work_keys.
std::string work_text(const ex::WorkCounters& w) {
  std::string s = "work:";
  for (const ex::WorkKey& k : ex::work_keys)
    if (const std::uint64_t v = w.*k.field) s += " " + std::string(k.key) + "=" + std::to_string(v);
  return s;
}

}  // namespace

// Sections are independent, and each input adds one text to its section's list, so indexes match
// the inputs.
EdgeOutcome QUORVEL_FORMS_NAME(edges)(const EdgeInputs& in) {
  EdgeOutcome out;
  out.configuration = core::config::name;

  for (const MergeCase& m : in.merges)
    out.merges.push_back(reads_text(core::transition::merge_reads(reads_of(m.into), reads_of(m.from), cap)));

  for (const auto& p : in.clustered) {
    std::vector<mp::IntegerRun> runs;
    // A profile that sample_runs does not accept is recorded as "refused", which keeps the later
    // entries at their index.
    if (!mp::sample_runs(p, cap, runs)) {
      out.clustered.push_back("refused");
      continue;
    }
    // The strict reads, without bias or relaxation, are handed to the clustered decoder along with
    // the same runs.
    const mp::Reads strict = mp::decode_positions_mode<std::uint64_t>(runs, cap, false, false);
    const auto c = core::transition::decode_clustered_runs(p, cap, &strict, runs);
    out.clustered.push_back("runs=" + std::to_string(runs.size()) + " examined=" +
                            std::to_string(c.cleanup_examined) + " removed=" +
                            std::to_string(c.cleanup_removed_runs) + " pixels=" +
                            std::to_string(c.cleanup_pixels) + " " + reads_text(c.reads));
  }

  for (const auto& p : in.windows) {
    core::local_signal::Scratch scratch;
    scratch.prepare_validated(p);
    std::string s = "local:";
    for (const float v : scratch.local_profile) s += " " + num(v);
    out.windows.push_back(s);
  }

  for (const VetoCase& v : in.vetoes) {
    // One pool gathers the evidence of a case's passes in order, and is applied once after the
    // last.
    core::invalid_visual::Pool pool;
    for (std::size_t i = 0; i < v.passes.size(); ++i) {
      mp::Reads pass;
      for (const EdgeHypothesis& h : v.passes[i])
        pass.evidence.push_back({h.start, h.end, h.error, h.margin, digits_of<13>(h.digits), h.valid});
      // The list of lost flags may be shorter than the passes; a pass beyond its end counts as not
      // capped.
      pass.evidence_capped = i < v.lost.size() && v.lost[i];
      core::invalid_visual::collect(pool, pass);
    }
    std::vector<mp::Read> checked;
    for (const EdgeRead& r : v.checked) checked.push_back(read_of(r));
    std::vector<ex::Observation> observations;
    for (const EdgeObservation& o : v.observations) {
      ex::Observation x;
      // Matches the 0.5 passed to apply, which places these observations on the line being judged.
      x.offset = 0.5;
      x.start = o.start;
      x.end = o.end;
      x.conflict = o.interval;
      observations.push_back(x);
    }
    ex::WorkCounters work;
    core::invalid_visual::apply(pool, checked, observations, v.first, 0, 0.5, 0.0, 1.0, v.n, work);
    std::string s = "observations:";
    // Printed after apply has worked on the list. Intervals show "/k1" with their error, other
    // observations just "/k0".
    for (const ex::Observation& o : observations)
      s += " " + num(o.start) + ".." + num(o.end) + (o.conflict ? "/k1e" + num(o.error) : "/k0");
    out.vetoes.push_back(s + " " + work_text(work));
  }

  for (const WidthCase& w : in.widths) {
    std::uint64_t base_calls = 0, calls = 0;
    // The two decoders count into separate variables, so the printed calls are those of
    // decode_widths alone; of the base decode only success or failure is reported.
    const auto base = rs::decode_widths_base(w.widths, w.kind, base_calls);
    const auto r = rs::decode_widths(w.widths, w.kind, calls);
    std::string s = r ? "ok " + text(r->digits) + " e" + num(r->error) + " m" + num(r->margin) : "none";
    s += " calls=" + std::to_string(calls) + " base=" + (base ? "ok" : "none");
    // The confirmation takes the decoded digits, so it is asked only when a UPC-E decode
    // succeeded.
    if (w.kind == rs::upce && r) s += " confirmed=" + std::to_string(rs::confirms_upce(w.widths, r->digits));
    out.widths.push_back(s);
  }

  for (const ShortRunCase& c : in.short_runs) {
    const mp::Reads line = reads_of(c.line);
    const auto real = runs_of<double>(c.widths);
    // Separate sets for the two decoders, which get the same runs, formats and line reads, so
    // neither sees what the other inserted.
    rs::ShortReads by_widths, legacy;
    rs::decode_runs<double>(real, c.formats, cap, line, by_widths);
    rs::legacy_runs<double>(real, c.formats, cap, line, legacy);
    std::string s = "widths " + short_text(by_widths) + " | legacy " + short_text(legacy);
    bool whole = true;
    // A width is whole if it survives the cast to an integer and back: 3.0 does, 2.5 becomes 2 and
    // does not. Integer runs are decoded only when this holds for the full list, as truncation
    // would otherwise change the widths.
    for (const double w : c.widths) whole = whole && w == static_cast<double>(static_cast<std::uint64_t>(w));
    if (whole) {
      rs::ShortReads integer;
      rs::decode_runs<std::uint64_t>(runs_of<std::uint64_t>(c.widths), c.formats, cap, line, integer);
      s += " | integer " + short_text(integer);
    }
    out.short_runs.push_back(s);
  }

  for (const auto& steps : in.inserts) {
    // The set persists across the steps, so their order matters; only its final content is
    // written.
    rs::ShortReads set;
    for (const InsertStep& st : steps)
      rs::insert(set, rs::ShortRead{digits_of<8>(st.digits), st.start, st.end, st.kind, st.error, 0.2f, false}, cap);
    out.inserts.push_back(short_text(set));
  }

  for (const auto& p : in.shifted) {
    std::vector<mp::IntegerRun> runs;
    if (!mp::sample_runs(p, cap, runs)) {
      out.shifted.push_back("refused");
      continue;
    }
    // The windows of the passes other than the shifted ones, and of the shifted ones alone.
    const std::span<const mp::IntegerRun> r(runs);
    const auto relaxed = mp::decode_positions_mode(r, cap, false, true);
    const auto strict = mp::decode_positions_mode(r, cap, false, false);
    const auto clustered = core::transition::decode_clustered_runs(p, cap, &strict, r);
    core::local_signal::Scratch scratch;
    const auto local = core::local_signal::decode_reusing_validated(p, cap, false, scratch);
    const auto prepared = core::local_signal::prepared_short(scratch, cap, false);
    // The windows of the passes that work on the unshifted profile, added up by hand for
    // comparison with the count the policy reports. A failed local decode adds 0.
    const std::uint64_t other = relaxed.run_windows + strict.run_windows + clustered.reads.run_windows +
                                (local ? local->run_windows : 0) + prepared.run_windows;
    std::uint64_t shifted = 0;
    for (const float shift : {0.35f, 0.65f}) {
      std::vector<float> s(p.size());
      // Moves the level given by shift to 0.5 and clamps to 0..1. With 0.35 a sample of 0.4
      // becomes about 0.55, with 0.65 about 0.25, so the two copies put it on opposite sides of
      // the middle.
      for (std::size_t i = 0; i < p.size(); ++i) s[i] = std::min(1.0f, std::max(0.0f, (p[i] + 0.5f) - shift));
      if (const auto d = mp::decode_mode(s, cap, false)) shifted += d->run_windows;
    }
    ex::Experiment experiment;
    ex::ScanCollector collector;
    core::retail_pipeline::with_collector(collector, [](auto& c) {
      c.mode = 1;
      c.short_runs = c.peak_passes = c.extended_peaks = false;
    });
    // The profile is placed straight into the experiment, so no image is sampled for this case.
    experiment.profile = p;
    ex::Candidate candidate;
    // The work record passed is the candidate's own, which is why the window count is read from
    // candidate.work below.
    experiment.collect_policy(collector, 0, candidate.work, candidate, true, false, 0.5, 0.0, 1.0);
    out.shifted.push_back("runs=" + std::to_string(runs.size()) + " windows=" +
                          std::to_string(candidate.work.run_windows) + " other=" + std::to_string(other) +
                          " shifted=" + std::to_string(shifted));
  }

  for (const SeamCase& c : in.seams) {
    ex::Experiment experiment;
    ex::ScanCollector scan_collector;
    core::Quad quad;
    const double corners[4][2] = {{0, 0}, {100, 0}, {100, 10}, {0, 10}};
    for (std::size_t i = 0; i < 4; ++i) quad.corners[i] = {corners[i][0], corners[i][1]};
    // The mode and short-run setting are in place before coverage is called for the 100 by 10
    // quad, and the policy runs only after that.
    core::retail_pipeline::with_collector(scan_collector, [&](auto& collector) {
      collector.mode = c.mode;
      collector.short_runs = c.short_runs;
      collector.peak_passes = collector.extended_peaks = false;
      collector.coverage(quad);
    });
    experiment.profile = c.profile;
    ex::Candidate candidate;
    experiment.collect_policy(scan_collector, 0, candidate.work, candidate, false, false, 0.5, 0.0, 1.0);
    // Reads the collector after the policy has run. Its own observation count and the number the
    // candidate received are printed side by side, which shows on which side of the seam a read
    // ended up.
    core::retail_pipeline::with_collector(scan_collector, [&](const auto& collector) {
      out.seams.push_back("paths=" + std::to_string(collector.paths) + " digit_calls=" +
                          std::to_string(collector.digit_calls) + " observations=" +
                          std::to_string(collector.observation_count()) + " unfinished=" +
                          std::to_string(collector.unfinished) + " line_observations=" +
                          std::to_string(candidate.observations.size()));
    });
  }
  return out;
}

}  // namespace quorvel_forms
