/*
 * Drives a scan from first lines to final detections. Each region gets its initial candidate and
 * discovery lines; the reads found so far then set line limits, and claims cut the planned
 * segments before they run. A second verification precedes short cleanup lines beside the reads,
 * and a last assembly turns the observations into detections. Candidates, transforms, plans and
 * cleanup lists share one index, and an empty transform or plan makes later stages skip that
 * region. Lines, checks and samples are counted across all regions, so the order of stages decides
 * who gets what is left.
 */
#include "native-core/native.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "common/numeric.hpp"
#include "native-core/experiment.hpp"
#include "native-core/experiment_assembly.hpp"
#include "native-core/multi_scan.hpp"
#include "native-core/verified_coverage.hpp"
#include "native-core/region_scan.hpp"
#include "native-core/scan.hpp"

namespace QUORVEL_NATIVE_NS::experiment {
namespace {

using sampling::Error;
using multi_scan::Segment;
using Options = region_scan::ScanOptions;
namespace coverage = multi_scan::verified_coverage;

// Serves both as the budget of an unbounded scan and as the cleanup cost used where squaring would
// overflow.
constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t min_samples = 64;
constexpr std::uint64_t max_samples = 4096;

// Stops at zero, because a wrapped unsigned difference would turn a spent budget into a huge one:
// minus(3, 5) is 0.
std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

void take(ConnectionBudget& budget, std::uint64_t checks, std::uint64_t samples) {
  budget.checks = minus(budget.checks, checks);
  budget.samples = minus(budget.samples, samples);
}

// One sample per pixel, rounded up and held to the range: 100.2 gives 101, 20 gives 64 and 9000
// gives 4096. Callers flag lengths above the maximum as capped.
std::uint64_t sample_count(double length) {
  return std::clamp(quorvel::numeric::saturate<std::uint64_t>(std::ceil(length)), min_samples, max_samples);
}

// The region point at `position` along a line of `axis` at `offset`, in pixels.
std::optional<Point> line_point(const sampling::Transform& t, std::uint64_t axis, double offset, double position) {
  // Axis 0 runs along the first region coordinate and axis 1 along the second; the offset takes
  // the other one.
  const auto p = axis == 0 ? scan::project_point(t, position, offset) : scan::project_point(t, offset, position);
  if (!p) return std::nullopt;
  return *p;
}

double distance(const Point& a, const Point& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// Corner order matters: a 640 by 480 image needs (0,0), (639,0), (639,479), (0,479), and the same
// rectangle started at another corner is not recognised.
bool is_full_frame(const Quad& q, const sampling::ImageView& image) {
  constexpr double tolerance = 2.220446049250313e-16;
  const double right = static_cast<double>(image.width) - 1.0;
  const double bottom = static_cast<double>(image.height) - 1.0;
  const Point want[4] = {{0.0, 0.0}, {right, 0.0}, {right, bottom}, {0.0, bottom}};
  // The negated comparisons also turn down NaN coordinates, for which a plain "greater than" test
  // would be false.
  for (std::size_t i = 0; i < 4; ++i)
    if (!(std::fabs(q.corners[i].x - want[i].x) <= tolerance) ||
        !(std::fabs(q.corners[i].y - want[i].y) <= tolerance))
      return false;
  return true;
}

// Verification's own counters go to the first candidate only.
void add_verification(WorkCounters& to, const WorkCounters& from) {
  // These are sums because both verification rounds report to the same candidate; assigning would
  // lose the first round.
  to.extension_cache_hits += from.extension_cache_hits;
  to.extension_samples += from.extension_samples;
  to.extension_claims += from.extension_claims;
  to.extension_capped += from.extension_capped;
  to.reuse_claims += from.reuse_claims;
  to.reuse_claims_rejected += from.reuse_claims_rejected;
  to.reuse_checks += from.reuse_checks;
  to.reuse_checks_capped += from.reuse_checks_capped;
}

// Configurations without window retries keep every plan.
template <class O>
bool keeps_plan_without_reads(const O& options, std::uint64_t index) {
  if constexpr (requires { options.window_mask; }) {
    // The remainder keeps the shift below 64, where it is defined. A mask of 5 keeps the plans of
    // candidates 0 and 2.
    return ((options.window_mask >> (index % 64)) & 1u) != 0;
  } else {
    (void)options;
    (void)index;
    return true;
  }
}

// Short lines one and two pixels beside every read of the candidate, best reads first.
std::vector<Segment> cleanup_list(Candidate& c, const sampling::Transform& t) {
  // Caps the list over all reads of the candidate together, not per read. The cleanup cost in
  // scan_policy counts on the same 64.
  constexpr std::size_t max_segments = 64;
  std::vector<Segment> list;
  std::vector<const Observation*> reads;
  reads.reserve(c.observations.size());
  for (const Observation& o : c.observations)
    if (!o.conflict) reads.push_back(&o);
  // Lowest error first, so when the cap is reached it is the reads with the larger errors that go
  // without lines. Equal errors keep their observation order, which makes the cut repeatable.
  std::stable_sort(reads.begin(), reads.end(),
                   [](const Observation* a, const Observation* b) { return a->error < b->error; });
  std::uint64_t made = 0;
  WorkCounters& work = c.work;
  for (const Observation* o : reads) {
    const double length = o->end - o->start;
    const auto s = line_point(t, o->axis, o->offset, o->start);
    const auto e = line_point(t, o->axis, o->offset, o->end);
    // These two points lie on opposite edges, halfway along the line direction. Their distance is
    // the region's pixel extent across the lines, which converts a pixel shift into an offset: 200
    // pixels across make one pixel 0.005.
    const auto m0 = o->axis == 0 ? scan::project_point(t, 0.5, 0.0) : scan::project_point(t, 0.0, 0.5);
    const auto m1 = o->axis == 0 ? scan::project_point(t, 0.5, 1.0) : scan::project_point(t, 1.0, 0.5);
    if (!s || !e || !m0 || !m1) continue;
    const double across = distance(*m0, *m1);
    // Written as negations so that NaN is skipped too; the first test also keeps the division
    // below from giving a step wider than the region.
    if (!(across >= 1.0) || !(length > 0.0)) continue;
    const double wanted = 1.3 * distance(*s, *e);
    // A margin of 0.15 read lengths at both ends makes 1.3 lengths in all: a read from 0.2 to 0.6
    // gives a line from 0.14 to 0.66.
    const Segment base{o->axis, o->offset, o->start - 0.15 * length, o->end + 0.15 * length,
                       sample_count(wanted), wanted > static_cast<double>(max_samples), false};
    const double pixel = 1.0 / across;
    for (const double shift : {-pixel, pixel, -2.0 * pixel, 2.0 * pixel}) {
      const double offset = o->offset + shift;
      if (!(offset >= 0.0 && offset <= 1.0)) continue;
      // Neighbouring reads ask for the same lines. With a pixel of 0.005, a read at 0.500 adds
      // 0.495, 0.505, 0.490 and 0.510; a read at 0.505 with the same ends then adds just 0.500 and
      // 0.515.
      const bool near = std::any_of(list.begin(), list.end(), [&](const Segment& x) {
        return x.axis == base.axis && std::fabs(x.offset - offset) < 0.5 * pixel &&
               std::fabs(x.start - base.start) < 0.1 * length && std::fabs(x.end - base.end) < 0.1 * length;
      });
      if (near) continue;
      // The lines listed so far are still returned and counted as pending, since retry_passes
      // takes one off the pending count for each line it runs.
      if (list.size() >= max_segments) {
        work.sampling_plan_capped += 1;
        work.retry_paths_pending += made;
        return list;
      }
      Segment seg = base;
      seg.offset = offset;
      list.push_back(seg);
      ++made;
    }
  }
  work.retry_paths_pending += made;
  return list;
}

}  // namespace

void Experiment::retry_segment(const sampling::ImageView& image, const sampling::Transform& transform,
                               const Segment& segment, Candidate& candidate, bool local_signal_pass,
                               bool interior_retry, bool bias_pass) {
  collector.coverage(candidate.quad);
  WorkCounters& work = candidate.work;
  work.paths += 1;
  work.retry_paths += 1;
  if (segment.capped) work.capped_paths += 1;
  if (segment.unresolved_probe) work.unresolved_probe_paths += 1;
  const auto sampled = sample_segment(image, transform, segment.axis, segment.samples, interior_retry,
                                      segment.offset, segment.start, segment.end, work);
  // There are two levels of result: a missing value is a failure that puts the candidate in error,
  // while a false value is handled below as low contrast.
  if (!sampled) {
    candidate.error = true;
    return;
  }
  // No samples are passed here, so the stretching below has to rewrite `profile` in place before
  // it calls this.
  const auto decode = [&] {
    collect_policy(segment.axis, work, candidate, local_signal_pass, bias_pass, segment.offset, segment.start,
                   segment.end);
  };
  if (*sampled) {
    decode();
  } else if (segment.unresolved_probe) {
    // A probe over bare paper beside a read may still hold a faint symbol: stretch what
    // little contrast the gray levels have.
    float lo = std::numeric_limits<float>::infinity(), hi = -std::numeric_limits<float>::infinity();
    // Non-finite samples must not set the range. If no sample is finite, the limits stay infinite
    // and the test below rejects the line.
    for (const float v : profile) {
      if (!std::isfinite(v)) continue;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    if (std::isfinite(lo) && std::isfinite(hi) && static_cast<double>(hi) - static_cast<double>(lo) >= 8.0) {
      const double spread = static_cast<double>(hi) - static_cast<double>(lo);
      // The scale is inverted, with the brightest value at 0 and the darkest at 1: for a range of
      // 200 to 216, 212 becomes 0.25. Clamping brings the non-finite samples skipped above to 0 or
      // 1 as well.
      for (float& v : profile)
        v = static_cast<float>(std::min(1.0, std::max(0.0, (static_cast<double>(hi) - v) / spread)));
      work.sparse_normalizations += 1;
      decode();
    } else {
      work.low_contrast += 1;
    }
  } else {
    work.low_contrast += 1;
  }
  // This is a further decode of the same segment, tried even when the line was counted as low
  // contrast, but not once the candidate is in error.
  if (interior_retry && !candidate.error && normalize_interior(work, segment.start, segment.end)) decode();
}

std::expected<std::vector<Candidate>, Error> Experiment::scan_policy(const sampling::ImageView& image,
                                                                     std::span<const Quad> quads,
                                                                     const Options& options) {
  if (quads.size() > region_scan::max_regions) return std::unexpected(Error::Parameters);
  if (auto checked = region_scan::check(options); !checked) return std::unexpected(checked.error());

  const bool unbounded = options.unbounded;
  const bool local_pass = options.switches[Options::local_signal_pass];
  const bool interior = options.switches[Options::interior_retry];
  const bool bias = options.switches[Options::bias_pass];
  // First lines, discovery assembly, probe grants and final assembly all draw on this one budget,
  // so an early stage can leave less for a later one.
  ConnectionBudget remaining = unbounded ? ConnectionBudget{unlimited, unlimited}
                                         : ConnectionBudget{options.check_budget, options.sample_budget};
  std::uint64_t lines = 0;
  // One count covers discovery, planned and cleanup lines of all regions. A bounded scan with a
  // retry limit of 0 therefore runs none of them.
  const auto line_room = [&] { return unbounded || lines < options.retry_limit; };

  // First lines.
  std::vector<Candidate> candidates;
  candidates.reserve(quads.size());
  std::vector<std::optional<sampling::Transform>> transforms;
  transforms.reserve(quads.size());
  for (std::size_t i = 0; i < quads.size(); ++i) {
    candidates.push_back(initial_candidate(*this, image, quads[i], i, remaining));
    // An entry is stored for a failed quad too, so that transforms stay aligned with candidates.
    const auto t = scan::transform(quads[i]);
    transforms.push_back(t ? std::optional<sampling::Transform>(*t) : std::nullopt);
  }

  // Discovery: five lines of each axis across every region, taken in turn.
  for (std::uint64_t r = 0; r < 10; ++r) {
    // Axes alternate while offsets go 0.1, 0.3, 0.5, 0.7, 0.9: round 5 is axis 1 at 0.5. Taking
    // one line per region in each round spreads a small limit over the regions.
    const std::uint64_t axis = r % 2;
    const double offset = 0.1 + 0.2 * static_cast<double>(r / 2);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      Candidate& c = candidates[i];
      // The break ends this round only; later rounds come back here and count their lines as
      // pending too. With three valid regions and a limit of 4, round 1 runs one line and leaves
      // regions 1 and 2 pending.
      if (!line_room()) {
        for (std::size_t j = i; j < candidates.size(); ++j) candidates[j].work.retry_paths_pending += 1;
        break;
      }
      if (c.work.retry_paths >= options.path_limit) {
        c.work.retry_paths_pending += 1;
        continue;
      }
      if (!transforms[i]) continue;
      const auto a = line_point(*transforms[i], axis, offset, -0.15);
      const auto b = line_point(*transforms[i], axis, offset, 1.15);
      if (!a || !b) {
        c.error = true;
        continue;
      }
      const double length = distance(*a, *b);
      const Segment segment{axis, offset, -0.15, 1.15, sample_count(length), length > static_cast<double>(max_samples),
                            false};
      retry_segment(image, *transforms[i], segment, c, local_pass, interior, bias);
      lines += 1;
      c.work.discovery_paths += 1;
    }
  }

  // Claims have their own check allowance, so their work does not reduce `remaining`. Both
  // verifications and both plan cuts must share this state to keep its cache and its limits.
  auto coverage_state = coverage::CoverageState::start(options.check_budget);

  // First verification.
  WorkCounters first_verification;
  const auto first_claims = coverage::verified_claims(candidates, coverage_state, first_verification, image);
  if (!candidates.empty()) add_verification(candidates[0].work, first_verification);

  // Discovery assembly: only to learn how many symbols there are.
  std::vector<Detection> discovered;
  if (remaining.checks >= 10'000 && remaining.samples >= 10'000) {
    // At most a tenth of the configured budgets goes here, even in an unbounded scan. A check
    // budget of 200,000 allows 20,000, enough for ten full grants of 2,000.
    ConnectionBudget allowance{std::min(options.check_budget / 10, remaining.checks),
                               std::min(options.sample_budget / 10, remaining.samples)};
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (allowance.checks == 0 || allowance.samples == 0) break;
      Candidate& c = candidates[i];
      if (c.observations.size() < 2 || !transforms[i]) continue;
      const ConnectionBudget granted{std::min<std::uint64_t>(allowance.checks, 2'000),
                                     std::min<std::uint64_t>(allowance.samples, 32'768)};
      ConnectionBudget grant = granted;
      WorkCounters fresh;
      auto made = assemble_many_budget_options(image, *transforms[i], c.observations, fresh, true, grant, false,
                                               assembly());
      // The assembler lowers its grant as it works, so the difference is what it used; only that
      // is charged, to both the scan and this stage.
      const std::uint64_t used_checks = granted.checks - grant.checks;
      const std::uint64_t used_samples = granted.samples - grant.samples;
      take(remaining, used_checks, used_samples);
      take(allowance, used_checks, used_samples);
      c.work.association_checks += used_checks;
      c.work.continuity_samples += fresh.continuity_samples;
      // A truncated assembly could give a wrong symbol count, so its detections are left out. The
      // others steer the limits below and do not enter any candidate's detections.
      if (fresh.association_truncated == 0) discovered.insert(discovered.end(), made.begin(), made.end());
    }
  }

  // Line allowances.
  bool several = false, strong = false;
  const auto weigh = [&](const Detection& d) {
    several = several || d.support >= 2;
    strong = strong || d.support >= 4;
  };
  for (const Candidate& c : candidates)
    for (const Detection& d : c.detections) weigh(d);
  for (const Detection& d : discovered) weigh(d);
  const bool multiple = multi_scan::multiple_initial(std::span<const Candidate>(candidates), discovered);
  // The tests run in this order because strong implies several. A lone detection of support 5
  // gives 10 and one of support 2 gives 16, each lowered further by the path limit.
  const std::uint64_t pass_limit =
      std::min<std::uint64_t>(multiple ? 192 : strong ? 10 : several ? 16 : 512, options.path_limit);
  for (Candidate& c : candidates) {
    // The limit is compared with all retry lines, discovery included, so a region that has run ten
    // lines gets no planned line from a limit of 10.
    if (multiple || several || is_full_frame(c.quad, image))
      c.work.selected_retry_limit = pass_limit;
    else
      c.work.selected_retry_limit = std::min<std::uint64_t>(c.work.guard_pass == 0 ? 64 : 512, pass_limit);
  }

  // Plans.
  std::vector<std::optional<multi_scan::Plan>> plans(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    Candidate& c = candidates[i];
    if (!transforms[i]) continue;
    const sampling::Transform& t = *transforms[i];
    const auto width = multi_scan::supported_scale_width_checked(t, c, false);
    c.work.scale_hint_used = width ? 1 : 0;
    const std::uint64_t limit = c.work.selected_retry_limit;
    // The reserve shortens the plan but not the run limit, which leaves lines for cleanup. A limit
    // of 192 with 10 lines run plans for 192 - 10 - 16 = 166.
    const std::uint64_t reserve = limit >= 129 && limit <= 256 ? 16
                                  : limit >= 24 && limit <= 128 ? 8
                                  : limit >= 16 && limit <= 23  ? 4
                                                                : 0;
    const std::uint64_t allowance = minus(minus(limit, c.work.retry_paths), reserve);
    // The planner reads its allowance from the options' path limit, so a copy carries the reduced
    // value.
    Options request = options;
    request.path_limit = allowance;
    const bool loose = width && !multi_scan::supported_scale_width_checked(t, c, true);
    auto density = multi_scan::scaled_plan_density(t, request, c.work, width.has_value(), true, width.value_or(0.0),
                                                   loose);
    if (!density) {
      c.error = true;
      continue;
    }
    std::vector<Segment> segments;
    if (width && *width > 288.0) {
      auto probes = multi_scan::unresolved_plan(t, c.detections, allowance, c.work);
      if (!probes) {
        c.error = true;
        continue;
      }
      segments = std::move(*probes);
      // Probes go first because lists run from the front; density lines only fill the allowance
      // that the probes leave.
      const std::size_t room = static_cast<std::size_t>(minus(allowance, segments.size()));
      const std::size_t taken = std::min(room, density->size());
      segments.insert(segments.end(), density->begin(), density->begin() + static_cast<std::ptrdiff_t>(taken));
    } else {
      segments = std::move(*density);
    }
    segments = coverage::reuse_plan(t, std::move(segments), first_claims, coverage_state, c.work);
    // Only the segments go. The empty plan still exists, so cleanup and final assembly do not skip
    // the region.
    if (!keeps_plan_without_reads(options, c.index) && c.work.accepted_paths == 0) segments.clear();
    plans[i] = multi_scan::Plan{t, std::move(segments)};
  }

  // Runs the k-th segment of every list in turn over the candidates.
  const auto retry_passes = [&](const std::vector<std::vector<Segment>>* lists, bool probes) {
    // Going round the regions by segment index keeps one long list from using up the shared line
    // limit before the others start.
    for (std::uint64_t k = 0; k < pass_limit && line_room(); ++k) {
      for (std::size_t i = 0; i < candidates.size(); ++i) {
        Candidate& c = candidates[i];
        if (!plans[i]) continue;
        const std::vector<Segment>& segments = lists ? (*lists)[i] : plans[i]->segments;
        // Regions with shorter lists or a spent limit drop out while the rest go on.
        if (segments.size() <= k || c.work.retry_paths >= c.work.selected_retry_limit) continue;
        c.work.retry_paths_pending = minus(c.work.retry_paths_pending, 1);
        retry_segment(image, plans[i]->transform, segments[k], c, local_pass, interior, bias);
        lines += 1;
        if (!line_room()) break;
      }
      // These are the points after the 32nd and 96th rounds. With several symbols likely, the
      // limit must not be cut, so no check is made.
      if (!probes || several || (k != 31 && k != 95)) continue;
      // Probe grants: a region that plainly holds one strong symbol needs fewer lines.
      for (std::size_t i = 0; i < candidates.size(); ++i) {
        Candidate& c = candidates[i];
        if (!plans[i] || c.work.selected_retry_limit <= 128 || c.observations.size() < 4) continue;
        if (remaining.checks < 2'000 || remaining.samples < 131'072) break;
        const ConnectionBudget granted{2'000, 131'072};
        ConnectionBudget grant = granted;
        WorkCounters fresh;
        // This assembly is only a test: its detections are dropped, though its checks and samples
        // are charged.
        const auto made = assemble_many_budget_options(image, plans[i]->transform, c.observations, fresh, true,
                                                       grant, false, assembly());
        const std::uint64_t used_checks = granted.checks - grant.checks;
        take(remaining, used_checks, granted.samples - grant.samples);
        c.work.association_checks += used_checks;
        c.work.continuity_samples += fresh.continuity_samples;
        const bool strong_one = std::any_of(made.begin(), made.end(), [](const Detection& d) { return d.support >= 4; });
        // All three conditions are needed, as a truncated result could hide a second symbol. After
        // round 31 with ten discovery lines, 42 lines have run, so 86 more may follow under the
        // new limit.
        if (fresh.association_truncated == 0 && strong_one && !multi_scan::multiple_initial(made))
          c.work.selected_retry_limit = 128;
      }
    }
  };

  // Retry passes over the plans.
  if (options.path_limit > 0 && line_room()) {
    // Several initial symbols count even when no detection has support 2, which turns the probe
    // grants off for them as well.
    several = several || multiple;
    retry_passes(nullptr, true);
  }

  // Second verification.
  WorkCounters second_verification;
  // Runs again because the retry lines may have added reads, which can support new claims or
  // conflict with earlier ones.
  const auto second_claims = coverage::verified_claims(candidates, coverage_state, second_verification, image);
  if (!candidates.empty()) add_verification(candidates[0].work, second_verification);

  // Cleanup lines beside every read, paid from a local share of the remaining checks.
  std::vector<std::vector<Segment>> cleanup(candidates.size());
  // A copy, so setting checks aside for one region's cleanup limits the later regions but takes
  // nothing from the final assembly.
  std::uint64_t local_checks = remaining.checks;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!plans[i]) continue;
    Candidate& c = candidates[i];
    const std::uint64_t m = c.observations.size();
    const std::uint64_t side = m + 64;
    // The cost is the square of the reads plus the 64 possible new lines: 36 reads cost 100 * 100
    // = 10,000. The bound on side keeps that square within 64 bits.
    const std::uint64_t cost =
        side > std::numeric_limits<std::uint32_t>::max() ? unlimited : side * side;
    std::vector<Segment> list;
    if (local_checks >= cost) {
      local_checks -= cost;
      list = cleanup_list(c, plans[i]->transform);
    }
    cleanup[i] = coverage::reuse_plan(plans[i]->transform, std::move(list), second_claims, coverage_state, c.work);
  }
  // The same run limits apply as before, so cleanup gets only the lines that the plans left
  // unused.
  if (options.path_limit > 0 && line_room()) retry_passes(&cleanup, false);

  // Final assembly.
  const bool single = options.switches[Options::single_read_detections];
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    Candidate& c = candidates[i];
    // Regions without a plan or any retry line keep the detections they already have.
    if (!plans[i] || c.work.retry_paths == 0) continue;
    auto made = assemble_many_budget_options(image, plans[i]->transform, c.observations, c.work, true, remaining,
                                             single, assembly());
    // A truncated assembly does not replace existing detections, but it is accepted where there
    // are none, since a partial result is then all there is.
    if (c.work.association_truncated != 0 && !c.detections.empty()) {
      c.work.retained_initial_detections = c.detections.size();
    } else {
      c.detections = std::move(made);
    }
  }
  return candidates;
}

}  // namespace QUORVEL_NATIVE_NS::experiment
