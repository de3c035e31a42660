// One configuration's probe of its tier switches: compiled once per native configuration,
// under the entry name tiered_<configuration>.
#include "native-core/decoders/profile.hpp"
#include "native-core/decoders/profile_steps.hpp"
#include "native-core/image/scan.hpp"
#include "native-core/region/assembly.hpp"
#include "native-core/region/region_scan.hpp"
#include "native-core/region/experiment.hpp"
#include "native-core/region/invalid_visual.hpp"
#include "native-core/region/verified_coverage.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "tests/forms/probe/forms.hpp"
#include "tests/forms/probe/text.hpp"
#include "tests/forms/probe/tiered.hpp"
#include "tests/native/decoders/run_fixture.hpp"

namespace quorvel_forms {
namespace {

namespace core = QUORVEL_NATIVE_NS;
namespace ex = core::experiment;

// Only Length is tested for; any other error value is written as Value.
const char* error_name(core::profile::Error e) { return e == core::profile::Error::Length ? "Length" : "Value"; }

// A symbol across the middle 70 % of n samples, read from its end guard when `mirrored`.
std::vector<float> symbol_profile(std::size_t n, bool mirrored) {
  // An EAN-13 symbol is 95 modules wide. With n = 950 a module is 7 samples, and the symbol runs
  // from 142.5 to 807.5, leaving 15 % of the profile on either side.
  const double module = 0.7 * double(n) / 95.0;
  return run_fixture::profile(n, {run_fixture::Symbol{"4006381333931", 0.15 * double(n), module, mirrored}});
}

// The result has two layers: an error, or a decode that ran and may have found nothing. The error
// must be ruled out first, because the inner optional exists only without one.
std::string grid_text(const std::expected<std::optional<core::profile::GridRead>, core::profile::Error>& r) {
  if (!r) return error_name(r.error());
  if (!*r) return "none";
  std::string s = "read ";
  for (const auto d : (*r)->digits) s += char('0' + d);
  hex(s, (*r)->start);
  hex(s, (*r)->end);
  s += (*r)->reversed ? " reversed" : " forward";
  return s;
}

// The variable-length decoder's rules where the configuration has it (a template, so that the
// other configurations never name it).
template <std::size_t Max = core::config::variable_profile_max>
void length_rules(TieredOutcome& out) {
  if constexpr (Max != 0) {
    for (const std::size_t n : tiered_lengths) {
      core::profile::DecodeStats stats;
      // The flat zero profile holds no symbol, so only the length varies between calls. Here ok
      // means that no error came back, not that a symbol was read.
      const auto r = core::profile::decode_impl_length(std::vector<float>(n, 0.0f), true, stats);
      out.length_rule.push_back(r ? "ok" : error_name(r.error()));
    }
    // Negative zero compares equal to zero and NaN fails every ordered comparison, so a range test
    // can treat them differently from the plain values just outside 0 to 1. The results follow
    // this order.
    for (const float bad : {-0.0f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), -0.25f, 1.0001f}) {
      std::vector<float> p = symbol_profile(300, false);
      // With 300 samples the symbol starts at 45, so sample 3 lies in the margin and the bars
      // themselves stay unchanged.
      p[3] = bad;
      core::profile::DecodeStats stats;
      const auto r = core::profile::decode_impl_length(p, true, stats);
      out.value_rule.push_back(r ? "ok" : error_name(r.error()));
    }
    // The same profile goes to decode_fixed for fixed_512, so the two texts can be compared
    // directly.
    const std::vector<float> p = symbol_profile(512, true);
    core::profile::DecodeStats stats;
    out.flagged_512 = grid_text(core::profile::decode_impl_length(p, true, stats));
  }
}

// One line per observation: conflict flag, consensus flag, start, end and error in hexadecimal,
// then the digits. The consensus flag is asked through is_consensus because not every record type
// need have the field.
std::string observation_brief(const ex::Observation& o) {
  std::string s = o.conflict ? "k1" : "k0";
  s += ex::is_consensus(o) ? " c1" : " c0";
  hex(s, o.start);
  hex(s, o.end);
  hex(s, o.error);
  s += ' ';
  for (const auto d : o.digits) s += char('0' + d);
  return s + "\n";
}

// invalid_track_spaced over a 100-pixel square region where the configuration has it.
template <bool Has = core::config::consensus_evidence>
void spacing(TieredOutcome& out) {
  if constexpr (Has) {
    const core::Quad square{{core::Point{0, 0}, core::Point{100, 0}, core::Point{100, 100}, core::Point{0, 100}}};
    const auto t = core::scan::transform(square);
    if (!t) return;
    struct Case {
      std::vector<double> offsets;
      std::uint64_t support, checks;
    };
    // The first case is the base and the others change one thing each: two offsets half a pixel
    // apart on the 100-pixel side (0.3 and 0.305), a support of 2 against three observations, and
    // no checks in the budget.
    for (const Case& c : {Case{{0.3, 0.4, 0.5}, 3, 1000}, Case{{0.3, 0.305, 0.5}, 3, 1000},
                          Case{{0.3, 0.4, 0.5}, 2, 1000}, Case{{0.3, 0.4, 0.5}, 3, 0}}) {
      const ex::Detection d{square, c.support, 0, {4, 0, 0, 6, 3, 8, 1, 3, 3, 3, 9, 3, 2}};
      std::vector<ex::Observation> obs;
      for (const double offset : c.offsets) {
        ex::Observation o;
        o.offset = offset;
        // All observations of a case share span and digits, so they differ only in offset.
        o.start = 0.1;
        o.end = 0.9;
        o.digits = d.digits;
        obs.push_back(o);
      }
      ex::ConnectionBudget budget{c.checks, 1000};
      ex::WorkCounters work;
      const bool spaced = ex::invalid_track_spaced(*t, d, obs, budget, work);
      // The t marks a call that counted a truncated association, which keeps a plain 0 apart from
      // a 0 given with work cut short.
      out.spaced.push_back(std::string(spaced ? "1" : "0") + (work.association_truncated ? "t" : ""));
    }
  }
}

template <class O>
void flag_consensus(O& o, bool flagged) {
  // The test depends on O, so a record without the field still compiles and the call then does
  // nothing. In such a configuration the flagged and unflagged coverage cases have the same input.
  if constexpr (requires { o.consensus; }) o.consensus = flagged;
  else (void)o, (void)flagged;
}

}  // namespace

TieredOutcome QUORVEL_FORMS_NAME(tiered)() {
  TieredOutcome out;
  out.configuration = core::config::name;
  out.variable_profile_max = core::config::variable_profile_max;
  out.consensus_evidence = core::config::consensus_evidence;
  for (const auto& k : ex::work_keys) out.work_keys.emplace_back(k.key);

  // The battery's grid stage by length (reversed reads, conflict list refilled before each).
  ex::Experiment e;
  for (const std::size_t n : tiered_lengths) {
    e.profile = symbol_profile(n, true);
    // Three entries are planted so that conflicts_left shows what the decode did to the list: 3 if
    // it was left alone, 0 if it was emptied.
    e.conflict_intervals.assign(3, {1.0, 2.0});
    ex::WorkCounters work;
    const auto read = e.profile_decode(work);
    std::string s = read ? "read " : "none";
    if (read) {
      for (const auto d : read->digits) s += char('0' + d);
      hex(s, read->start);
      hex(s, read->end);
    }
    s += " calls=" + std::to_string(work.forward_blur_calls) +
         " conflicts_left=" + std::to_string(e.conflict_intervals.size());
    out.profile_decodes.push_back(s);
  }
  {
    const std::vector<float> p = symbol_profile(512, true);
    core::profile::DecodeStats stats;
    out.fixed_512 = grid_text(core::profile::decode_fixed(p, stats));
  }
  length_rules(out);
  const auto b1000 = core::profile::steps::edge_bounds(1000), b512 = core::profile::steps::edge_bounds(512);
  out.bounds_1000 = std::to_string(b1000.start_limit) + " " + std::to_string(b1000.end_from);
  out.bounds_512 = std::to_string(b512.start_limit) + " " + std::to_string(b512.end_from);

  for (const std::size_t n : {std::size_t{300}, std::size_t{385}, std::size_t{1600}}) {
    // Clears the lines held from the previous length before a new profile is put in, since e
    // outlives the loop pass.
    e.forget_lines();
    e.profile = symbol_profile(n, false);
    ex::Candidate c;
    ex::ScanCollector collector;
    // The work record passed here is the candidate's own, so the call count read on the next line
    // includes whatever the collector adds through either argument.
    e.collect_policy(collector, 0, c.work, c, false, false, 0.5, -0.15, 1.15);
    out.battery_grid_calls.push_back(c.work.forward_blur_calls);
  }

  // The veto table: kind-0 evidence over (100, 200) of a 300-sample line from 10 to 40, a read
  // observation under it, and valid evidence of the given error (none when negative).
  struct VetoCase {
    float invalid_error, invalid_margin, valid_error;
    bool capped;
  };
  // The first row is the base and each later row changes one field: valid evidence with an equal
  // error, valid evidence with a larger error, a larger invalid error, a smaller invalid margin,
  // and a capped pool.
  for (const VetoCase& v : {VetoCase{0.05f, 0.2f, -1.0f, false}, VetoCase{0.05f, 0.2f, 0.05f, false},
                            VetoCase{0.05f, 0.2f, 0.08f, false}, VetoCase{0.07f, 0.2f, -1.0f, false},
                            VetoCase{0.05f, 0.09f, -1.0f, false}, VetoCase{0.05f, 0.2f, -1.0f, true}}) {
    core::invalid_visual::Pool pool;
    core::multi_profile::Evidence bad;
    bad.start = 100.0;
    bad.end = 200.0;
    bad.error = v.invalid_error;
    bad.margin = v.invalid_margin;
    bad.digits = {4, 0, 0, 6, 3, 8, 1, 3, 3, 3, 9, 3, 2};
    bad.valid = false;
    pool.evidence.push_back(bad);
    if (v.valid_error >= 0.0f) {
      core::multi_profile::Evidence good = bad;
      good.error = v.valid_error;
      // These digits end in the correct EAN-13 check digit, 1, and match the observation; the
      // invalid evidence differs only in ending in 2.
      good.digits = {4, 0, 0, 6, 3, 8, 1, 3, 3, 3, 9, 3, 1};
      good.valid = true;
      pool.evidence.push_back(good);
    }
    pool.evidence_capped = v.capped;
    std::vector<ex::Observation> obs(1);
    // Sample 100 of 300, taken at its centre, lies at 10 + 100.5 / 300 * 30 = 20.05 on the line
    // from 10 to 40, and sample 200 at 30.05, so the observation covers the same stretch as the
    // evidence.
    obs[0].start = 20.05;
    obs[0].end = 30.05;
    obs[0].error = 0.08f;
    obs[0].digits = {4, 0, 0, 6, 3, 8, 1, 3, 3, 3, 9, 3, 1};
    ex::WorkCounters work;
    core::invalid_visual::apply(pool, {}, obs, 0, 0, 0.5, 10.0, 40.0, 300, work);
    std::string s;
    for (const auto& o : obs) s += observation_brief(o);
    std::uint64_t consensus = 0;
    // Looked up by key instead of by member name, so a configuration without this counter still
    // compiles and reports 0.
    for (const auto& k : ex::work_keys)
      if (k.key == "invalid_consensus_observations") consensus = work.*k.field;
    // The four numbers are, in order, invalid visuals seen, veto intervals, veto reads and
    // consensus observations.
    s += std::to_string(work.invalid_visual_seen) + " " + std::to_string(work.invalid_veto_intervals) + " " +
         std::to_string(work.invalid_veto_reads) + " " + std::to_string(consensus);
    out.vetoes.push_back(s);
  }

  // Coverage verification over a candidate whose one observation cannot be mapped: passed
  // over when it is a consensus entry, else the claims are given up.
  std::vector<std::uint8_t> pixels(64 * 64, 200);
  // Draws twelve dark bars, two pixels wide with two light pixels between them, from x = 8 to 53
  // in every row, inside the detection's square from 8 to 56.
  for (std::size_t y = 0; y < 64; ++y)
    for (std::size_t x = 8; x < 56; x += 4) pixels[y * 64 + x] = pixels[y * 64 + x + 1] = 20;
  const auto view = core::sampling::ImageView::create(pixels.data(), pixels.size(), 64, 64, 1, 64);
  for (const bool flagged : {true, false}) {
    ex::Candidate c;
    c.quad = core::Quad{{core::Point{4, 4}, core::Point{60, 4}, core::Point{60, 60}, core::Point{4, 60}}};
    c.detections.push_back(
        {core::Quad{{core::Point{8, 8}, core::Point{56, 8}, core::Point{56, 56}, core::Point{8, 56}}}, 3, 0, {}});
    ex::Observation o;
    o.offset = 0.5;
    // The infinite start is what keeps this observation from being mapped onto the image.
    o.start = std::numeric_limits<double>::infinity();
    o.end = 1.0;
    o.conflict = true;
    flag_consensus(o, flagged);
    c.observations.push_back(o);
    std::vector<ex::Candidate> list{c};
    auto state = core::multi_scan::verified_coverage::CoverageState::start(100000);
    ex::WorkCounters work;
    // The decltype names the call's result type without evaluating it, so a missing view is never
    // dereferenced and simply gives an empty set of claims.
    const auto claims = view ? core::multi_scan::verified_coverage::verified_claims(list, state, work, *view)
                             : decltype(core::multi_scan::verified_coverage::verified_claims(list, state, work, *view)){};
    (flagged ? out.claims_flagged : out.claims_unflagged) = claims.size();
  }
  spacing(out);

  // One region over a plain image, no retries.
  {
    std::vector<std::uint8_t> plain(80 * 60, 128);
    const auto image = core::sampling::ImageView::create(plain.data(), plain.size(), 80, 60, 1, 80);
    core::region_scan::RegionScanner scanner;
    core::region_scan::ScanOptions options;
    options.path_limit = 0;
    options.retry_limit = 100;
    options.check_budget = 1000;
    options.sample_budget = 100000;
    const core::Quad q{{core::Point{5, 5}, core::Point{75, 5}, core::Point{75, 55}, core::Point{5, 55}}};
    if (image) {
      const auto r = scanner.scan(*image, std::span<const core::Quad>(&q, 1), options);
      // The first_ fields are set only when the scan succeeds and yields a candidate; otherwise
      // they keep their initial values.
      if (r && !r->frame.candidates.empty()) {
        out.first_paths = r->frame.candidates[0].work.paths;
        out.first_retry_paths = r->frame.candidates[0].work.retry_paths;
        out.first_pending = r->frame.candidates[0].work.retry_paths_pending;
      }
      struct Check {
        std::size_t regions;
        std::uint64_t path_limit, plan_limit;
      };
      const std::vector<core::Quad> many(65, q);
      // Neighbouring cases step across one limit at a time: 64 and 65 regions, a path limit of
      // 4096 and 4097, a plan limit of 1 and 0. The regions are the first entries of the 65 equal
      // quads.
      for (const Check c : {Check{64, 0, 1}, Check{65, 0, 1}, Check{1, 4096, 1}, Check{1, 4097, 1},
                            Check{1, 0, 1}, Check{1, 0, 0}}) {
        // Copied afresh for each case, so one case's limits do not carry over to the next.
        core::region_scan::ScanOptions checked = options;
        checked.path_limit = c.path_limit;
        checked.plan_limit = c.plan_limit;
        const auto s = scanner.scan(*image, std::span<const core::Quad>(many.data(), c.regions), checked);
        // A refusal of the parameters is kept apart from other failures, so an unrelated error
        // cannot pass for a limit being enforced.
        out.option_checks.push_back(s ? "ok" : s.error() == core::sampling::Error::Parameters ? "Parameters" : "other");
      }
    }
  }
  return out;
}

}  // namespace quorvel_forms
