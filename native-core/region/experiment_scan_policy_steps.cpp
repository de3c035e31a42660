/*
 * Holds the steps that the line policies share and the plain policy built from them. Candidates,
 * transforms, plans and extension lists run in parallel by index, and an empty transform or plan
 * makes the later steps pass that region by. A scan goes from first lines to discovery lines,
 * verified claims, plans, sweeps over the plans, sweeps beside the reads and a final assembly. The
 * retry lines of all regions are charged to one LineCount and the assemblies draw on one
 * ConnectionBudget, so the order in which regions take their turns decides who is served when
 * either runs short.
 */
#include "native-core/region/experiment_scan_policy_steps.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "common/numeric.hpp"
#include "native-core/region/assembly.hpp"
#include "native-core/image/scan.hpp"

namespace QUORVEL_NATIVE_NS::experiment {

namespace policy {

namespace {
// These bounds have to stay within those that sample_segment checks; a count it refuses comes back
// as a path error and marks the candidate as failed.
constexpr std::uint64_t min_samples = 64;
constexpr std::uint64_t max_samples = 4096;
constexpr std::size_t max_extension_segments = 64;

// A discovery line asked for, where the record counts them.
template <class Work>
void count_request(Work& work) {
  // The test depends on the template parameter, so a record without this field still compiles and
  // simply counts nothing.
  if constexpr (requires { work.discovery_requests; }) work.discovery_requests += 1;
}
}  // namespace

// Callers hand over what was really used, worked out as the grant before an assembly less what the
// assembly left of it.
void take(ConnectionBudget& budget, std::uint64_t checks, std::uint64_t samples) {
  budget.checks = minus(budget.checks, checks);
  budget.samples = minus(budget.samples, samples);
}

// One sample per pixel, rounded up and kept in bounds: 300.2 pixels give 301 samples, 10 give 64
// and 9000 give 4096. Callers flag the last case as capped by comparing the length themselves.
std::uint64_t sample_count(double length) {
  return std::clamp(quorvel::numeric::saturate<std::uint64_t>(std::ceil(length)), min_samples, max_samples);
}

// Position runs along the line and offset across it, so the two swap places as projection
// arguments between the axes.
std::optional<Point> line_point(const sampling::Transform& t, std::uint64_t axis, double offset, double position) {
  const auto p = axis == 0 ? scan::project_point(t, position, offset) : scan::project_point(t, offset, position);
  if (!p) return std::nullopt;
  return *p;
}

double distance(const Point& a, const Point& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// The corners must come in the order top left, top right, bottom right, bottom left; the same
// rectangle listed from another corner does not match. For a 640 by 480 image the far corner is
// (639, 479). The negated comparisons make a NaN corner fail.
bool is_full_frame(const Quad& q, const sampling::ImageView& image, double tolerance) {
  const double right = static_cast<double>(image.width) - 1.0;
  const double bottom = static_cast<double>(image.height) - 1.0;
  const Point want[4] = {{0.0, 0.0}, {right, 0.0}, {right, bottom}, {0.0, bottom}};
  for (std::size_t i = 0; i < 4; ++i)
    if (!(std::fabs(q.corners[i].x - want[i].x) <= tolerance) ||
        !(std::fabs(q.corners[i].y - want[i].y) <= tolerance))
      return false;
  return true;
}

LineSwitches line_switches(const Options& options) {
  return {options.switches[Options::local_signal_pass], options.switches[Options::interior_retry],
          options.switches[Options::bias_pass]};
}

ConnectionBudget starting_budget(const Options& options) {
  return options.unbounded ? ConnectionBudget{unlimited, unlimited}
                           : ConnectionBudget{options.check_budget, options.sample_budget};
}

// A quad without a transform still gets an empty entry, which keeps the indices in step with the
// candidates.
std::vector<std::optional<sampling::Transform>> transforms_of(std::span<const Quad> quads) {
  std::vector<std::optional<sampling::Transform>> transforms;
  transforms.reserve(quads.size());
  for (const Quad& q : quads) {
    const auto t = scan::transform(q);
    transforms.push_back(t ? std::optional<sampling::Transform>(*t) : std::nullopt);
  }
  return transforms;
}

// Runs up to ten lines per region in rounds, so that each region is offered a line before any is
// offered its next one, and a line limit that runs out early is spread over the regions. With
// gating, lines of axis 1 in smaller regions wait for a read on that axis; with a cut, some lines
// are reduced to what the claims leave open.
void discovery_lines(Experiment& experiment, ScanCollector& collector, const sampling::ImageView& image, std::span<Candidate> candidates,
                     std::span<const std::optional<sampling::Transform>> transforms, const Options& options,
                     LineCount& count, DiscoveryRules rules) {
  const LineSwitches switches = line_switches(options);
  // Corners within a pixel of the image's corners: the region is the whole image.
  std::vector<bool> full(candidates.size(), false);
  if (rules.gated)
    for (std::size_t i = 0; i < candidates.size(); ++i) full[i] = is_full_frame(candidates[i].quad, image, 1.0);
  for (std::uint64_t r = 0; r < 10; ++r) {
    const std::uint64_t axis = r % 2;
    // Rounds alternate the axes and move on every second one: r = 0 and 1 lie at 0.1, r = 2 and 3
    // at 0.3, up to r = 8 and 9 at 0.9.
    const double offset = 0.1 + 0.2 * static_cast<double>(r / 2);
    // The lines at 0.1, 0.5 and 0.9 are the ones claims may cut.
    const bool cut = rules.cut != nullptr && (r / 2) % 2 == 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      Candidate& c = candidates[i];
      // A smaller region is read across only once one of its reads runs that way.
      if (rules.gated && axis == 1 && !full[i] &&
          std::none_of(c.observations.begin(), c.observations.end(),
                       [](const Observation& o) { return !o.conflict && o.axis == 1; }))
        continue;
      if (rules.cut != nullptr) count_request(c.work);
      // Asked again before each piece of a cut line, since every run raises both counts.
      const auto open = [&] { return count.room() && c.work.retry_paths < options.path_limit; };
      if (!open()) {
        // A line refused for lack of room stays pending for good, so the counters show that the
        // region was not fully covered.
        c.work.retry_paths_pending += 1;
        continue;
      }
      if (!transforms[i]) continue;
      // The line reaches 0.15 beyond the region on both sides, which is also what makes
      // normalize_interior apply to it.
      const auto a = line_point(*transforms[i], axis, offset, -0.15);
      const auto b = line_point(*transforms[i], axis, offset, 1.15);
      if (!a || !b) {
        c.error = true;
        continue;
      }
      const double length = distance(*a, *b);
      const Segment segment{axis, offset, -0.15, 1.15, sample_count(length), length > static_cast<double>(max_samples),
                            false};
      // The whole image is mostly background: the costly passes are kept for real regions.
      const bool plain = rules.gated && full[i];
      // The line is due; it (or each of its pieces) stays pending until it runs.
      c.work.retry_paths_pending += 1;
      const auto run = [&](const Segment& s) {
        c.work.retry_paths_pending = minus(c.work.retry_paths_pending, 1);
        experiment.retry_segment(collector, image, *transforms[i], s, c, switches.local_signal_pass && !plain,
                                 switches.interior_retry && !plain, switches.bias_pass);
        count.lines += 1;
        c.work.discovery_paths += 1;
      };
      if (!cut) {
        run(segment);
        continue;
      }
      // The claims may leave nothing of the line or several pieces, and each piece that runs
      // counts as a discovery path of its own.
      const auto pieces =
          coverage::reuse_plan(*transforms[i], {segment}, rules.cut->claims, *rules.cut->state, c.work);
      for (const Segment& s : pieces) {
        if (!open()) break;
        run(s);
      }
    }
  }
}

// The claims are verified for all candidates together, so the cost belongs to no single region: it
// is gathered in a separate record and added to the first candidate. Adding rather than assigning
// keeps the totals right when a policy verifies more than once.
std::vector<coverage::Claim> verify(std::span<Candidate> candidates, coverage::CoverageState& state,
                                    const sampling::ImageView& image) {
  WorkCounters own;
  auto claims = coverage::verified_claims(candidates, state, own, image);
  if (!candidates.empty()) {
    WorkCounters& to = candidates[0].work;
    to.extension_cache_hits += own.extension_cache_hits;
    to.extension_samples += own.extension_samples;
    to.extension_claims += own.extension_claims;
    to.extension_capped += own.extension_capped;
    to.reuse_claims += own.reuse_claims;
    to.reuse_claims_rejected += own.reuse_claims_rejected;
    to.reuse_checks += own.reuse_checks;
    to.reuse_checks_capped += own.reuse_checks_capped;
  }
  return claims;
}

// A trial assembly of the reads so far, whose detections are returned for setting line limits and
// are not stored in the candidates. It may spend a tenth of the budgets asked for, and no more
// than 2,000 checks and 32,768 samples on one region: a check budget of 100,000 allows 10,000
// checks, enough for five regions at the full grant.
std::vector<Detection> discovery_assembly(Experiment& experiment, const sampling::ImageView& image,
                                          std::span<Candidate> candidates,
                                          std::span<const std::optional<sampling::Transform>> transforms,
                                          const Options& options, ConnectionBudget& remaining) {
  std::vector<Detection> discovered;
  if (remaining.checks < 10'000 || remaining.samples < 10'000) return discovered;
  ConnectionBudget allowance{std::min(options.check_budget / 10, remaining.checks),
                             std::min(options.sample_budget / 10, remaining.samples)};
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (allowance.checks == 0 || allowance.samples == 0) break;
    Candidate& c = candidates[i];
    // A region with a single observation is left out before any of the allowance is spent on it.
    if (c.observations.size() < 2 || !transforms[i]) continue;
    const ConnectionBudget granted{std::min<std::uint64_t>(allowance.checks, 2'000),
                                   std::min<std::uint64_t>(allowance.samples, 32'768)};
    ConnectionBudget grant = granted;
    // Separate counters keep the truncation mark of this trial out of the candidate, where
    // final_assembly would take it for its own.
    WorkCounters fresh;
    auto made = assemble_many_budget_options(image, *transforms[i], c.observations, fresh, true, grant, false,
                                             experiment.assembly());
    const std::uint64_t used_checks = minus(granted.checks, grant.checks);
    const std::uint64_t used_samples = minus(granted.samples, grant.samples);
    // The use is charged twice on purpose: to the scan's budget, and to the share that this step
    // may spend.
    take(remaining, used_checks, used_samples);
    take(allowance, used_checks, used_samples);
    c.work.association_checks += used_checks;
    c.work.continuity_samples += fresh.continuity_samples;
    // An assembly cut short by its grant is still paid for, but its detections are dropped because
    // they could misstate how many symbols there are.
    if (fresh.association_truncated == 0) discovered.insert(discovered.end(), made.begin(), made.end());
  }
  return discovered;
}

void close_discovery(std::span<Candidate> candidates) {
  for (Candidate& c : candidates) with_discovery(c.work, [](auto& w) { w.discovery_done = true; });
}

// Judges a region only when its discovery path count is exactly one of those listed, so a region
// whose lines were cut short by a limit is not taken for an empty one. The answer also stays false
// if with_discovery does not run the function.
bool saw_no_structure(const WorkCounters& work, std::initializer_list<std::uint64_t> line_counts) {
  bool none = false;
  with_discovery(work, [&](const auto& w) {
    none = std::find(line_counts.begin(), line_counts.end(), w.discovery_paths) != line_counts.end() &&
           w.accepted_paths == 0 && w.max_run_count <= structureless_runs;
  });
  return none;
}

// Plans the lines of one region within its allowance. The density plan is made in any case; for a
// width above 288 the unresolved probes go in front of it, so that they run in the earlier sweeps,
// and density lines fill what is left. An allowance of 64 with 10 probes leaves places for 54
// density lines.
std::expected<std::vector<Segment>, sampling::Error> planned_segments(const sampling::Transform& t, Candidate& c,
                                                                      std::uint64_t allowance,
                                                                      std::optional<double> width, bool discovery,
                                                                      bool loose) {
  Options request{};
  request.path_limit = allowance;
  auto density = multi_scan::scaled_plan_density(t, request, c.work, width.has_value(), discovery,
                                                 width.value_or(0.0), loose);
  if (!density) return std::unexpected(density.error());
  if (!(width && *width > 288.0)) return std::move(*density);
  auto probes = multi_scan::unresolved_plan(t, c.detections, allowance, c.work);
  if (!probes) return std::unexpected(probes.error());
  std::vector<Segment> segments = std::move(*probes);
  const std::size_t room = static_cast<std::size_t>(minus(allowance, segments.size()));
  // The density plan may hold fewer lines than there is room for, and copying past its end would
  // be undefined.
  const std::size_t taken = std::min(room, density->size());
  segments.insert(segments.end(), density->begin(), density->begin() + static_cast<std::ptrdiff_t>(taken));
  return segments;
}

// Pass k runs line k of each candidate's list, so regions take turns and the front of a list
// matters most when lines run out. Without separate lists the plans' own segments are used. The
// lists must have one entry per candidate, as the plans do.
void sweeps(Experiment& experiment, ScanCollector& collector, const sampling::ImageView& image, std::span<Candidate> candidates,
            const Plans& plans, const std::vector<std::vector<Segment>>* lists, LineSwitches switches,
            LineCount& count, const SweepRules& rules) {
  for (std::uint64_t k = 0; k < rules.passes && count.room(); ++k) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      Candidate& c = candidates[i];
      if (!plans[i]) continue;
      const std::vector<Segment>& segments = lists ? (*lists)[i] : plans[i]->segments;
      // Read afresh on each pass: with a candidate_limit of 0, after_sweep can lower
      // selected_retry_limit and stop a region from the next pass on.
      const std::uint64_t limit = rules.candidate_limit != 0 ? rules.candidate_limit : c.work.selected_retry_limit;
      if (segments.size() <= k || c.work.retry_paths >= limit) continue;
      c.work.retry_paths_pending = minus(c.work.retry_paths_pending, 1);
      experiment.retry_segment(collector, image, plans[i]->transform, segments[k], c, switches.local_signal_pass,
                               switches.interior_retry, switches.bias_pass);
      count.lines += 1;
      // Leaves only the loop over candidates: after_sweep still runs for this pass, and the outer
      // condition then ends the sweeps.
      if (!count.room()) break;
    }
    if (rules.after_sweep) rules.after_sweep(k);
  }
}

// Makes lines one and two pixels to either side of the reads without conflict, those of lowest
// error first, each reaching 0.15 of the read's length past both ends. Only segments are built
// here; the new lines are added to the pending count on either way out, and the sweeps take them
// off as they run.
std::vector<Segment> extension_list(Candidate& c, const sampling::Transform& t, ExtensionRules rules) {
  std::vector<Segment> list;
  std::vector<const Observation*> reads;
  reads.reserve(c.observations.size());
  // Pointers into the observations stay valid because nothing is added to that vector while the
  // list is built.
  for (const Observation& o : c.observations)
    if (!o.conflict) reads.push_back(&o);
  // A stable sort keeps reads of equal error in the order they were made, so the same reads give
  // the same list.
  std::stable_sort(reads.begin(), reads.end(),
                   [](const Observation* a, const Observation* b) { return a->error < b->error; });
  std::uint64_t made = 0;
  WorkCounters& work = c.work;
  for (const Observation* o : reads) {
    // With this rule a full list ends quietly here; without it the next new line found is recorded
    // as a capped plan further down.
    if (rules.stop_when_full && list.size() >= max_extension_segments) break;
    const double length = o->end - o->start;
    const auto s = line_point(t, o->axis, o->offset, o->start);
    const auto e = line_point(t, o->axis, o->offset, o->end);
    // The two points span the region across the read's direction, halfway along it, which gives
    // the size of a pixel in units of offset.
    const auto m0 = o->axis == 0 ? scan::project_point(t, 0.5, 0.0) : scan::project_point(t, 0.0, 0.5);
    const auto m1 = o->axis == 0 ? scan::project_point(t, 0.5, 1.0) : scan::project_point(t, 1.0, 0.5);
    if (!s || !e || !m0 || !m1) continue;
    const double across = distance(*m0, *m1);
    // Below one pixel across, a shift of one pixel would exceed the whole range of offsets. Both
    // tests are negated so that NaN is skipped too.
    if (!(across >= 1.0) || !(length > 0.0)) continue;
    // The factor 1.3 matches the 0.15 added at both ends: a read from 0.2 to 0.6 gives a line from
    // 0.14 to 0.66.
    const double wanted = 1.3 * distance(*s, *e);
    const Segment base{o->axis, o->offset, o->start - 0.15 * length, o->end + 0.15 * length,
                       sample_count(wanted), wanted > static_cast<double>(max_samples), false};
    const double pixel = 1.0 / across;
    // At 200 pixels across, pixel is 0.005, so a read at offset 0.5 asks for 0.495, 0.505, 0.49
    // and 0.51 in that order.
    for (const double shift : {-pixel, pixel, -2.0 * pixel, 2.0 * pixel}) {
      const double offset = o->offset + shift;
      if (!(offset >= 0.0 && offset <= 1.0)) continue;
      // Neighbouring reads of one symbol ask for nearly the same lines. One counts as present when
      // it lies less than half a pixel away and both of its ends agree within a tenth of the
      // read's length.
      const bool near = std::any_of(list.begin(), list.end(), [&](const Segment& x) {
        return x.axis == base.axis && std::fabs(x.offset - offset) < 0.5 * pixel &&
               std::fabs(x.start - base.start) < 0.1 * length && std::fabs(x.end - base.end) < 0.1 * length;
      });
      if (near) continue;
      if (list.size() >= max_extension_segments) {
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

// Builds the lines beside the reads for each planned candidate and cuts them by the claims. The
// checks are taken from a local copy, so the caller's budget is not charged. A candidate that
// costs more than what is left gets an empty list, while a later one with fewer reads may still
// fit.
std::vector<std::vector<Segment>> extension_lists(std::span<Candidate> candidates, const Plans& plans,
                                                  std::uint64_t remaining_checks,
                                                  std::span<const coverage::Claim> claims,
                                                  coverage::CoverageState& state, ExtensionRules rules) {
  std::vector<std::vector<Segment>> lists(candidates.size());
  std::uint64_t local_checks = remaining_checks;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!plans[i]) continue;
    Candidate& c = candidates[i];
    const std::uint64_t side = c.observations.size() + 64;
    // The cost grows with the square of the reads: 6 observations cost 70 times 70, or 4,900
    // checks. A side beyond 32 bits could overflow the product, so it counts as unlimited instead.
    const std::uint64_t cost = side > std::numeric_limits<std::uint32_t>::max() ? unlimited : side * side;
    std::vector<Segment> list;
    if (local_checks >= cost) {
      local_checks -= cost;
      list = extension_list(c, plans[i]->transform, rules);
    }
    lists[i] = coverage::reuse_plan(plans[i]->transform, std::move(list), claims, state, c.work);
  }
  return lists;
}

// Ten lines along one axis, a pair half a pixel back and forward for each of five offsets. No
// result means the axis does not qualify; an empty entry means that one line could not be mapped,
// which the caller records as an error.
std::optional<std::array<std::optional<Segment>, 10>> rescue_lines(const sampling::Transform& t,
                                                                   std::uint64_t axis) {
  const auto m0 = line_point(t, axis, 0.5, 0.0);
  const auto m1 = line_point(t, axis, 0.5, 1.0);
  if (!m0 || !m1) return std::nullopt;
  const double middle = distance(*m0, *m1);
  if (!(middle >= 76.0 && middle <= 384.0)) return std::nullopt;
  std::array<std::optional<Segment>, 10> lines;
  std::size_t k = 0;
  for (const double offset : {0.1, 0.3, 0.5, 0.7, 0.9}) {
    for (const double shift : {-0.5, 0.5}) {
      // Dividing by the middle line's length turns half a pixel into a position: at 200 pixels the
      // shift is 0.0025, so the pair runs from -0.1525 to 1.1475 and from -0.1475 to 1.1525.
      const double from = shift / middle - 0.15;
      const double to = shift / middle + 1.15;
      const auto a = line_point(t, axis, offset, from);
      const auto b = line_point(t, axis, offset, to);
      if (a && b) {
        const double length = distance(*a, *b);
        lines[k] = Segment{axis, offset, from, to, sample_count(length), length > static_cast<double>(max_samples),
                           false};
      }
      ++k;
    }
  }
  return lines;
}

// Assembles all reads of a region anew, but only where a retry line ran; elsewhere the first
// detections already stand for the same reads.
void final_assembly(Experiment& experiment, const sampling::ImageView& image, std::span<Candidate> candidates,
                    const Plans& plans, ConnectionBudget& remaining, bool single_read_fallback) {
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    Candidate& c = candidates[i];
    if (!plans[i] || c.work.retry_paths == 0) continue;
    auto made = assemble_candidate(image, plans[i]->transform, c.observations, c.work, true, remaining,
                                   single_read_fallback, experiment.assembly());
    // An assembly that ran out of budget may have missed symbols, so it does not replace
    // detections already held. With none held, even its partial result is taken.
    if (c.work.association_truncated != 0 && !c.detections.empty()) {
      c.work.retained_initial_detections = c.detections.size();
    } else {
      c.detections = std::move(made);
    }
  }
}

// Plans one region: scale width, segments, then what the claims leave open, then the rules that
// drop the lines altogether. Even with its lines dropped the plan keeps its transform, so the
// extension lines and the final assembly still treat the region as planned. Only a planning error
// gives no plan.
std::optional<multi_scan::Plan> candidate_plan(const sampling::Transform& t, Candidate& c, std::uint64_t allowance,
                                               std::span<const coverage::Claim> claims,
                                               coverage::CoverageState& state, const Options& options,
                                               PlanRules rules) {
  const auto width = multi_scan::supported_scale_width_checked(t, c, false);
  c.work.scale_hint_used = width ? 1 : 0;
  // True when a width is found without the strict check but not with it.
  const bool loose = width && !multi_scan::supported_scale_width_checked(t, c, true);
  auto segments = planned_segments(t, c, allowance, width, true, loose);
  if (!segments) {
    c.error = true;
    return std::nullopt;
  }
  *segments = coverage::reuse_plan(t, std::move(*segments), claims, state, c.work);
  if (rules.structural_skip && saw_no_structure(c.work, {10})) {
    // Counted before the list is cleared, or the number would be zero.
    with_discovery(c.work, [&](auto& w) { w.structural_retry_skipped += segments->size(); });
    segments->clear();
  }
  if (!keeps_plan_without_reads(options, c.index) && c.work.accepted_paths == 0) segments->clear();
  return multi_scan::Plan{t, std::move(*segments)};
}

// The number of regions and the options are checked before any line is sampled, so a refused call
// costs no work. Candidates are made in the order of the quads, and the shared budget is passed
// from one to the next.
std::expected<std::vector<Candidate>, sampling::Error> first_candidates(Experiment& experiment, ScanCollector& collector,
                                                                        const sampling::ImageView& image,
                                                                        std::span<const Quad> quads,
                                                                        const Options& options,
                                                                        ConnectionBudget& remaining) {
  if (quads.size() > region_scan::max_regions) return std::unexpected(sampling::Error::Parameters);
  if (auto checked = region_scan::check(options); !checked) return std::unexpected(checked.error());
  std::vector<Candidate> candidates;
  candidates.reserve(quads.size());
  for (std::size_t i = 0; i < quads.size(); ++i)
    candidates.push_back(initial_candidate(experiment, collector, image, quads[i], i, remaining));
  return candidates;
}

// Lines already run come off the allowance: a path limit of 64 after ten discovery lines leaves 54
// to plan.
Plans path_limited_plans(std::span<Candidate> candidates,
                         std::span<const std::optional<sampling::Transform>> transforms,
                         std::span<const coverage::Claim> claims, coverage::CoverageState& state,
                         const Options& options, PlanRules rules) {
  Plans plans(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    Candidate& c = candidates[i];
    if (transforms[i])
      plans[i] = candidate_plan(*transforms[i], c, minus(options.path_limit, c.work.retry_paths), claims, state,
                                options, rules);
  }
  return plans;
}

// Runs the second half of a path-limited scan: the planned lines, then the lines beside the reads,
// then the assembly. The same limit bounds both sweeps through retry_paths, so the second gets
// only what the first left over.
void path_limited_retries(Experiment& experiment, ScanCollector& collector, const sampling::ImageView& image, std::span<Candidate> candidates,
                          const Plans& plans, const Options& options, LineCount& count,
                          coverage::CoverageState& coverage_state, ConnectionBudget& remaining,
                          ExtensionRules extension_rules) {
  const LineSwitches switches = line_switches(options);
  const std::uint64_t limit = options.path_limit;
  const SweepRules rules{limit, limit, {}};
  if (limit > 0 && count.room()) sweeps(experiment, collector, image, candidates, plans, nullptr, switches, count, rules);
  // Verified again after the first sweep, so that the lines beside the reads are not spent on what
  // the planned lines have read.
  const auto claims = verify(candidates, coverage_state, image);
  // Built even when no line may run any more, because building the lists also records the lines
  // left pending.
  const auto beside = extension_lists(candidates, plans, remaining.checks, claims, coverage_state, extension_rules);
  if (limit > 0 && count.room()) sweeps(experiment, collector, image, candidates, plans, &beside, switches, count, rules);
  final_assembly(experiment, image, candidates, plans, remaining, options.switches[Options::single_read_detections]);
}

// The order of steps matters here: discovery and its trial assembly come first because their
// detections set the line limits, and the limits have to stand before the plans are made from
// them.
std::expected<std::vector<Candidate>, sampling::Error> plain_policy(Experiment& experiment, ScanCollector& collector,
                                                                    const sampling::ImageView& image,
                                                                    std::span<const Quad> quads,
                                                                    const Options& options) {
  ConnectionBudget remaining = starting_budget(options);
  auto first = first_candidates(experiment, collector, image, quads, options, remaining);
  if (!first) return std::unexpected(first.error());
  std::vector<Candidate>& candidates = *first;
  const LineSwitches switches = line_switches(options);
  LineCount count{0, options.retry_limit, options.unbounded};
  const auto transforms = transforms_of(quads);

  // Discovery: five lines of each axis across every region, taken in turn.
  discovery_lines(experiment, collector, image, candidates, transforms, options, count, DiscoveryRules{false});

  auto coverage_state = coverage::CoverageState::start(options.check_budget);
  const auto first_claims = verify(candidates, coverage_state, image);

  // Discovery assembly: only to learn how many symbols there are.
  const std::vector<Detection> discovered =
      discovery_assembly(experiment, image, candidates, transforms, options, remaining);

  // Line allowances.
  bool several = false, strong = false;
  // Both flags cover the whole scan: one well-supported detection in any region changes the limits
  // of all.
  const auto weigh = [&](const Detection& d) {
    several = several || d.support >= 2;
    strong = strong || d.support >= 4;
  };
  for (const Candidate& c : candidates)
    for (const Detection& d : c.detections) weigh(d);
  for (const Detection& d : discovered) weigh(d);
  const bool multiple = multi_scan::multiple_initial(std::span<const Candidate>(candidates), discovered);
  // The first case that holds wins. A single symbol seen by three lines sets several but not
  // strong and gives 16 lines; with a path limit of 12 it gives 12.
  const std::uint64_t pass_limit =
      std::min<std::uint64_t>(multiple ? 192 : strong ? 10 : several ? 16 : 512, options.path_limit);
  for (Candidate& c : candidates) {
    // The tolerance is the spacing of doubles at 1, so only a quad whose corners are practically
    // exact counts as the full frame here, unlike the one pixel allowed in discovery_lines.
    if (multiple || several || is_full_frame(c.quad, image, 2.220446049250313e-16))
      c.work.selected_retry_limit = pass_limit;
    else
      c.work.selected_retry_limit = std::min<std::uint64_t>(c.work.guard_pass == 0 ? 64 : 512, pass_limit);
  }

  // Plans.
  Plans plans(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    Candidate& c = candidates[i];
    if (!transforms[i]) continue;
    const std::uint64_t limit = c.work.selected_retry_limit;
    // The reserve is taken off the plan only. The sweeps compare against the full limit, which
    // leaves the cleanup lines some room.
    plans[i] = candidate_plan(*transforms[i], c, minus(minus(limit, c.work.retry_paths), reserve_for(limit)),
                              first_claims, coverage_state, options);
  }

  // Probe grants after passes 31 and 95: a region that plainly holds one strong symbol
  // needs fewer lines.
  const auto probe_grants = [&](std::uint64_t k) {
    // Passes count from 0, so the grants come after the 32nd and the 96th.
    if (several || (k != 31 && k != 95)) return;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      Candidate& c = candidates[i];
      // A limit of 128 or less has nothing to gain, as a grant can only lower it to 128.
      if (!plans[i] || c.work.selected_retry_limit <= 128 || c.observations.size() < 4) continue;
      // The budget only shrinks in this loop, so no later candidate could be granted either.
      if (remaining.checks < 2'000 || remaining.samples < 131'072) break;
      const ConnectionBudget granted{2'000, 131'072};
      ConnectionBudget grant = granted;
      WorkCounters fresh;
      const auto made = assemble_many_budget_options(image, plans[i]->transform, c.observations, fresh, true,
                                                     grant, false, experiment.assembly());
      const std::uint64_t used_checks = minus(granted.checks, grant.checks);
      take(remaining, used_checks, minus(granted.samples, grant.samples));
      c.work.association_checks += used_checks;
      c.work.continuity_samples += fresh.continuity_samples;
      // The detections are looked at and then dropped; only the limit and the counters change, and
      // the final assembly works from the observations again.
      const bool strong_one = std::any_of(made.begin(), made.end(), [](const Detection& d) { return d.support >= 4; });
      if (fresh.association_truncated == 0 && strong_one && !multi_scan::multiple_initial(made))
        c.work.selected_retry_limit = 128;
    }
  };

  // Retry passes over the plans.
  if (options.path_limit > 0 && count.room()) {
    // probe_grants sees this variable by reference, so it has to be widened before the sweeps:
    // with several symbols found, no grant is made.
    several = several || multiple;
    // The candidate limit of 0 makes the sweep follow selected_retry_limit, which is how a lowered
    // limit takes effect.
    sweeps(experiment, collector, image, candidates, plans, nullptr, switches, count, SweepRules{pass_limit, 0, probe_grants});
  }

  // Cleanup lines beside every read, paid from a local share of the remaining checks.
  const auto second_claims = verify(candidates, coverage_state, image);
  const auto cleanup =
      extension_lists(candidates, plans, remaining.checks, second_claims, coverage_state, ExtensionRules{false});
  if (options.path_limit > 0 && count.room())
    sweeps(experiment, collector, image, candidates, plans, &cleanup, switches, count, SweepRules{pass_limit, 0, {}});

  // Comes after both sweeps, so that the reads of the cleanup lines are assembled with the others.
  final_assembly(experiment, image, candidates, plans, remaining,
                 options.switches[Options::single_read_detections]);
  return std::move(*first);
}

}  // namespace policy

}  // namespace QUORVEL_NATIVE_NS::experiment
