#include "native-core/native.hpp"

#include "native-core/region/experiment.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "common/numeric.hpp"
#include "native-core/region/experiment_assembly.hpp"
#include "native-core/region/invalid_visual.hpp"
#include "native-core/image/packed.hpp"
#include "native-core/decoders/retail_short.hpp"
#include "native-core/image/scan.hpp"
#include "native-core/image/segment_read.hpp"
#include "native-core/decoders/transition.hpp"

namespace QUORVEL_NATIVE_NS::experiment {
namespace {

using sampling::Error;
using Reads = multi_profile::Reads;

constexpr double min_projective = 1e-9;
constexpr double full_start = -0.15;
constexpr double full_span = 1.3;
constexpr std::uint64_t min_samples = 64;
constexpr std::uint64_t max_samples = 4096;
constexpr std::uint64_t read_limit = 64;
constexpr double min_spread = 8.0;

struct Mapped {
  double x, y, d;
};

// A region point through the transform, shifted by half a pixel so that integers fall on
// pixel centres; the denominator is summed in the same order as the scan lines' mapping.
// Both coordinates share one division (packed::Projection).
inline std::optional<Mapped> map_point(const sampling::Transform& transform, const packed::Projection& projection,
                                       double u, double v) {
  const auto& m = transform.m;
  const double d = m[7] * v + m[6] * u + m[8];
  if (!std::isfinite(d) || std::fabs(d) < min_projective) return std::nullopt;
  const auto [x, y] = projection.at(u, v, d);
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  return Mapped{x, y, d};
}

inline double denominator(const sampling::Transform& transform, double u, double v) {
  const auto& m = transform.m;
  return m[7] * v + m[6] * u + m[8];
}

// Dark high: v becomes min(1, max(0, (hi - v) / (hi - lo))).
inline void normalise(std::span<const float> from, std::vector<float>& to, double lo, double hi) {
  to.resize(from.size());
  packed::normalise_dark_high(from.data(), to.data(), from.size(), lo, hi);
}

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

struct Line {
  std::uint64_t axis;
  double offset, start, end;
  std::uint64_t n;
  double region(double p) const { return start + (p + 0.5) * (end - start) / static_cast<double>(n); }
};

// Conflict intervals first, then reads.
void emit(const Reads& r, const Line& line, bool secondary, std::vector<Observation>& out) {
  for (const auto& c : r.conflict_intervals) {
    Observation o;
    o.axis = line.axis;
    o.offset = line.offset;
    o.start = line.region(c.start);
    o.end = line.region(c.end);
    o.secondary = secondary;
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

Reads merge(Reads a, Reads b) { return transition::merge_reads(std::move(a), std::move(b), read_limit); }

template <class Pred>
void remove_reads(Reads& r, Pred overlaps) {
  r.reads.erase(std::remove_if(r.reads.begin(), r.reads.end(), overlaps), r.reads.end());
}

}  // namespace

struct Experiment::LineMemo {
  // What the results belong to: the samples, the retail mode and the passes (bit 0 local
  // signal, bit 1 ink spread, bit 2 the collector's short runs). Only a battery that ran to
  // its end is kept.
  std::vector<float> samples;
  std::uint32_t mode = 0;
  std::uint8_t passes = 0;
  bool complete = false;
  std::vector<multi_profile::IntegerRun> runs;  // sample_runs' runs
  std::optional<bool> runs_valid;               // and its result
  std::optional<Reads> relaxed, relaxed_bias, strict, strict_bias, prepared;
  std::optional<multi_profile::retail_short::ShortReads> shorts, local_shorts;
  std::optional<transition::ClusteredReads> clustered;
  std::optional<std::expected<Reads, profile::Error>> local;
  // What the local-signal decode left in the scratch for the work counters.
  struct LocalCounts {
    std::uint64_t extrema_examined, extrema_decoder_calls, redundant_decode_calls_avoided;
    bool extrema_calls, extrema_capped, extrema_ambiguous;
  };
  std::optional<LocalCounts> local_counts;
  std::array<std::optional<std::expected<Reads, profile::Error>>, 4> shifted;  // per shift: plain, biased
  // profile_decode's grid decode and its statistics.
  std::optional<std::expected<std::optional<profile::GridRead>, profile::Error>> grid;
  profile::DecodeStats grid_stats;

  bool belongs_to(std::span<const float> line, std::uint32_t m, std::uint8_t p) const {
    return complete && mode == m && passes == p && samples.size() == line.size() &&
           std::memcmp(samples.data(), line.data(), line.size() * sizeof(float)) == 0;
  }

  // Ready for the results of a battery on `line`; the sample and run lists keep their storage.
  void start(std::span<const float> line, std::uint32_t m, std::uint8_t p) {
    samples.assign(line.begin(), line.end());
    mode = m;
    passes = p;
    complete = false;
    runs.clear();
    runs_valid.reset();
    for (auto* slot : {&relaxed, &relaxed_bias, &strict, &strict_bias, &prepared}) slot->reset();
    shorts.reset();
    local_shorts.reset();
    clustered.reset();
    local.reset();
    local_counts.reset();
    for (auto& slot : shifted) slot.reset();
    grid.reset();
  }
};

// The last batteries' results, the oldest replaced first. Lines with the same samples come
// a few segments apart (the other axis and other lengths in between); a lookup compares
// lengths first, so most entries cost one comparison.
struct Experiment::LineMemos {
  static constexpr std::size_t capacity = 16;
  std::array<LineMemo, capacity> entries;
  std::size_t next = 0;

  const LineMemo* find(std::span<const float> line, std::uint32_t mode, std::uint8_t passes) const {
    for (const LineMemo& e : entries)
      if (e.belongs_to(line, mode, passes)) return &e;
    return nullptr;
  }
  LineMemo& start(std::span<const float> line, std::uint32_t mode, std::uint8_t passes) {
    LineMemo& e = entries[next];
    next = (next + 1) % capacity;
    e.start(line, mode, passes);
    return e;
  }
  void clear() {
    for (LineMemo& e : entries) e.complete = false;
  }
};

Experiment::Experiment()
    : assembly_(std::make_unique<AssemblyScratch>()), memos_(std::make_unique<LineMemos>()) {}
Experiment::~Experiment() = default;
Experiment::Experiment(Experiment&&) noexcept = default;
Experiment& Experiment::operator=(Experiment&&) noexcept = default;

void Experiment::forget_lines() { memos_->clear(); }

Candidate initial_candidate(Experiment& experiment, const sampling::ImageView& image, const Quad& quad,
                            std::uint64_t index, ConnectionBudget& budget) {
  experiment.collector.coverage(quad);
  Candidate candidate;
  candidate.index = index;
  candidate.quad = quad;
  const auto transform = scan::transform(quad);
  if (!transform) {
    candidate.error = true;
    return candidate;
  }
  WorkCounters& work = candidate.work;
  constexpr double positions[] = {0.2, 0.5, 0.8};
  for (const std::uint64_t axis : {std::uint64_t{0}, std::uint64_t{1}}) {
    for (const double position : positions) {
      work.paths += 1;
      work.samples += sampling::profile_length;
      const auto line =
          experiment.sampler.sample(image, *transform, sampling::Path{axis, position, 0.0, scan::line_margin});
      if (!line) {
        candidate.error = true;
        continue;
      }
      if (!line->has_value()) {
        work.low_contrast += 1;
        continue;
      }
      experiment.profile.assign((*line)->begin(), (*line)->end());
      experiment.collect_policy(axis, work, candidate, false, false, position, -0.15, 1.15);
    }
  }
  candidate.detections = assemble_many_budget_options(image, *transform, candidate.observations, work, false,
                                                      budget, false, experiment.assembly());
  candidate.ms = 0.0;
  return candidate;
}

std::expected<bool, Error> Experiment::native_sample(const sampling::ImageView& image,
                                                     const sampling::Transform& transform, std::uint64_t axis,
                                                     WorkCounters& work, double position) {
  if (axis > 1 || !std::isfinite(position)) return std::unexpected(Error::Path);
  const packed::Projection projection(transform.m);
  const auto point = [&](double t) {
    return axis == 0 ? map_point(transform, projection, t, position) : map_point(transform, projection, position, t);
  };
  const auto a = point(full_start), b = point(full_start + full_span);
  if (!a || !b || !(a->d * b->d > 0.0)) return std::unexpected(Error::Geometry);

  const double length = std::ceil(std::hypot(b->x - a->x, b->y - a->y));
  const auto wanted = quorvel::numeric::saturate<std::uint64_t>(length);
  if (wanted > max_samples) work.capped_paths += 1;
  const std::uint64_t n = std::clamp(wanted, min_samples, max_samples);
  work.samples += n;

  profile.resize(n);
  const double count = static_cast<double>(n);
  for (std::uint64_t k = 0; k < n; ++k) {
    const double t = ((static_cast<double>(k) + 0.5) * full_span) / count + full_start;
    const auto p = point(t);
    if (!p) return std::unexpected(Error::Geometry);
    profile[k] = static_cast<float>(image.bilinear(p->x, p->y));
  }

  values.assign(profile.begin(), profile.end());
  const auto [lo, hi] = sampling::contrast_bounds(values);
  if (!(static_cast<double>(hi) - static_cast<double>(lo) >= min_spread)) return false;
  normalise(std::span<const float>(profile), profile, lo, hi);
  return true;
}

std::optional<multi_profile::Read> Experiment::profile_decode(WorkCounters& work) {
  conflict_intervals.clear();
  if (profile.size() != profile::profile_length) return std::nullopt;
  const bool kept = replay_ != nullptr && replay_->grid.has_value();
  if (!kept) {
    grid_stats_.conflict_intervals.clear();
    grid_stats_.profile_boundary_pairs = 0;
    grid_stats_.profile_digit_hypotheses = 0;
    grid_stats_.forward_blur_windows = 0;
    grid_stats_.forward_blur_model_attempts = 0;
    grid_stats_.forward_blur_accepted_windows = 0;
    grid_stats_.forward_blur_conflicts = 0;
  }
  const auto decoded = kept ? *replay_->grid : profile::decode_impl(profile, grid_stats_);
  if (record_ != nullptr) {
    record_->grid = decoded;
    record_->grid_stats = grid_stats_;
  }

  const auto& s = kept ? replay_->grid_stats : grid_stats_;
  work.profile_boundary_pairs += s.profile_boundary_pairs;
  work.profile_digit_hypotheses += s.profile_digit_hypotheses;
  work.forward_blur_windows += s.forward_blur_windows;
  work.forward_blur_model_attempts += s.forward_blur_model_attempts;
  work.forward_blur_accepted_windows += s.forward_blur_accepted_windows;
  work.forward_blur_conflicts += s.forward_blur_conflicts;
  work.conflicts += s.forward_blur_conflicts;
  work.forward_blur_calls += 1;
  for (const auto& c : s.conflict_intervals) conflict_intervals.push_back({c.start, c.end});

  if (!decoded || !decoded->has_value()) return std::nullopt;
  const profile::GridRead& g = **decoded;
  constexpr double last = static_cast<double>(profile::profile_length - 1);
  multi_profile::Read read;
  read.start = g.reversed ? last - static_cast<double>(g.end) : static_cast<double>(g.start);
  read.end = g.reversed ? last - static_cast<double>(g.start) : static_cast<double>(g.end);
  read.error = g.error;
  read.margin = g.margin;
  read.digits = g.digits;
  return read;
}

std::expected<std::optional<std::vector<float>>, Error> Experiment::diagnostic_profile(
    const sampling::ImageView& image, const Quad& quad, std::uint64_t axis, bool native, double position) {
  if (axis > 1 || !std::isfinite(position) || !(position >= 0.0) || !(position <= 1.0))
    return std::unexpected(Error::Path);
  const auto transform = scan::transform(quad);
  if (!transform) return std::unexpected(transform.error());
  if (!native) {
    const auto line = sampler.sample(image, *transform, sampling::Path{axis, position, 0.0, scan::line_margin});
    if (!line) return std::unexpected(line.error());
    if (!line->has_value()) return std::optional<std::vector<float>>{};
    return std::optional<std::vector<float>>{std::vector<float>((*line)->begin(), (*line)->end())};
  }
  WorkCounters discarded;
  const auto made = native_sample(image, *transform, axis, discarded, position);
  if (!made) return std::unexpected(made.error());
  if (!*made) return std::optional<std::vector<float>>{};
  return std::optional<std::vector<float>>{profile};
}

bool Experiment::normalize_interior(WorkCounters& work, double start, double end) {
  if (start >= 0.0 && end <= 1.0) return false;
  // The search needs an increasing mapping of samples to the line.
  if (!std::isfinite(start) || !std::isfinite(end) || !(start < end)) return false;
  const std::size_t n = raw_profile.size();
  const double step = (end - start) / static_cast<double>(n);
  const auto centre = [&](std::size_t k) { return start + (static_cast<double>(k) + 0.5) * step; };
  const auto first_where = [&](auto inside) {
    std::size_t lo = 0, hi = n;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (inside(centre(mid))) hi = mid;
      else lo = mid + 1;
    }
    return lo;
  };
  const std::size_t a = first_where([](double c) { return c >= 0.0; });
  const std::size_t b = std::max(a, first_where([](double c) { return c > 1.0; }));
  values.assign(raw_profile.begin() + static_cast<std::ptrdiff_t>(a),
                raw_profile.begin() + static_cast<std::ptrdiff_t>(b));
  work.interior_values += b - a;
  if (b - a < min_samples) return false;
  const auto [lo, hi] = sampling::contrast_bounds(values);
  if (!std::isfinite(lo) || !std::isfinite(hi)) return false;
  if constexpr (config::interior_single_precision) {
    const float spread = hi - lo;
    if (!(spread >= static_cast<float>(min_spread))) return false;
    profile.resize(n);
    for (std::size_t i = 0; i < n; ++i)
      profile[i] = std::min(1.0f, std::max(0.0f, (hi - raw_profile[i]) / spread));
  } else {
    if (!(static_cast<double>(hi) - static_cast<double>(lo) >= min_spread)) return false;
    normalise(std::span<const float>(raw_profile), profile, lo, hi);
  }
  work.interior_paths += 1;
  return true;
}

std::expected<bool, Error> Experiment::sample_segment(const sampling::ImageView& image,
                                                      const sampling::Transform& transform, std::uint64_t axis,
                                                      std::uint64_t n, bool keep_raw, double offset, double start,
                                                      double end, WorkCounters& work) {
  if (!std::isfinite(start) || !std::isfinite(end) || !std::isfinite(offset) || axis > 1 || n < min_samples ||
      n > max_samples || !(start < end) || offset < 0.0 || offset > 1.0)
    return std::unexpected(Error::Path);
  const auto den = [&](double t) {
    return axis == 0 ? denominator(transform, t, offset) : denominator(transform, offset, t);
  };
  const double d0 = den(start), d1 = den(end);
  if (!std::isfinite(d0) || std::fabs(d0) < min_projective || !std::isfinite(d1) || !(d0 * d1 > 0.0) ||
      std::fabs(d1) < min_projective)
    return std::unexpected(Error::Geometry);

  work.samples += n;
  profile.resize(n);
  const bool nearest = n >= 76 && n <= 384;
  const double step = (end - start) / static_cast<double>(n);
  // The line's axis and read are fixed for all its samples: one loop per pair, so that the
  // per-sample work holds no branch on them.
  const packed::Projection projection(transform.m);
  const segment_read::Reader reader(image);
  const auto run = [&](auto along_u, auto nearest_read) {
    float* out = profile.data();
    for (std::uint64_t i = 0; i < n; ++i) {
      const double t = (static_cast<double>(i) + 0.5) * step + start;
      const double u = along_u() ? t : offset, v = along_u() ? offset : t;
#if defined(__SSE2__)
      // map_point with the point kept in its lanes for the read.
      const double d = denominator(transform, u, v);
      if (!std::isfinite(d) || std::fabs(d) < min_projective) return false;
      const __m128d p = projection.lanes(u, v, d);
      if (!packed::Projection::finite(p)) return false;
      const double gray = nearest_read() ? reader.nearest(p) : reader.bilinear(p);
#else
      const auto p = map_point(transform, projection, u, v);
      if (!p) return false;
      const double gray = nearest_read() ? reader.nearest(p->x, p->y) : reader.bilinear(p->x, p->y);
#endif
      out[i] = static_cast<float>(gray);
    }
    return true;
  };
  using yes = std::true_type;
  using no = std::false_type;
  const bool mapped = axis == 0 ? (nearest ? run(yes{}, yes{}) : run(yes{}, no{}))
                                : (nearest ? run(no{}, yes{}) : run(no{}, no{}));
  if (!mapped) return std::unexpected(Error::Geometry);
  if (keep_raw) raw_profile.assign(profile.begin(), profile.end());

  values.assign(profile.begin(), profile.end());
  const auto [lo, hi] = sampling::contrast_bounds(values);
  if (!(static_cast<double>(hi) - static_cast<double>(lo) >= min_spread)) return false;
  normalise(std::span<const float>(profile), profile, lo, hi);
  return true;
}

void Experiment::collect_policy(std::uint64_t axis, WorkCounters& work, Candidate& candidate,
                                bool local_signal_pass, bool bias_pass, double offset, double start, double end) {
  namespace mp = multi_profile;
  const std::span<const float> line_profile(profile);
  const std::uint64_t n = profile.size();
  const Line line{axis, offset, start, end, n};
  auto& observations = candidate.observations;
  const std::size_t k0 = observations.size();
  evidence_.evidence.clear();
  evidence_.evidence_capped = false;
  profile_reads_.clear();
  // The results of an earlier battery on the same samples, or a place for this one's.
  const std::uint8_t passes = static_cast<std::uint8_t>((local_signal_pass ? 1u : 0u) | (bias_pass ? 2u : 0u) |
                                                        (collector.short_runs ? 4u : 0u));
  replay_ = memos_->find(line_profile, collector.mode, passes);
  record_ = replay_ != nullptr ? nullptr : &memos_->start(line_profile, collector.mode, passes);
  struct Done {
    Experiment& e;
    ~Done() { e.record_ = nullptr, e.replay_ = nullptr; }
  } done{*this};
  // A decoder's result: the kept one on a replay, else computed (and kept when recording).
  const auto take = [&](auto&& slot, auto&& compute) {
    if (replay_ != nullptr && slot(*replay_)) return *slot(*replay_);
    auto value = compute();
    if (record_ != nullptr) slot(*record_) = value;
    return value;
  };
#define QUORVEL_LINE_SLOT(name) [&](auto& m) -> auto& { return m.name; }

  // Runs. Both callers hand over a validated profile of 64 ... 4,096 samples in [0, 1];
  // should one ever not be, the line is skipped. A replay takes the kept runs.
  if (replay_ != nullptr) runs.assign(replay_->runs.begin(), replay_->runs.end());
  if (!take(QUORVEL_LINE_SLOT(runs_valid), [&] { return static_cast<bool>(mp::sample_runs(line_profile, read_limit, runs)); })) {
    assert(false && "validated sampled profile");
    return;
  }
  if (record_ != nullptr) record_->runs.assign(runs.begin(), runs.end());
  const std::span<const mp::IntegerRun> line_runs(runs);
  // The longest run list of the discovery lines, which the scan policy reads afterwards.
  with_discovery(work, [&](auto& w) {
    if (!w.discovery_done) w.max_run_count = std::max<std::uint64_t>(w.max_run_count, runs.size());
  });

  // Relaxed quiet zones: secondary reads.
  Reads relaxed = take(QUORVEL_LINE_SLOT(relaxed), [&] { return mp::decode_positions_mode(line_runs, read_limit, false, true); });
  if (bias_pass)
    relaxed = merge(std::move(relaxed), take(QUORVEL_LINE_SLOT(relaxed_bias), [&] {
                      return mp::decode_positions_mode(line_runs, read_limit, true, true);
                    }));
  invalid_visual::collect(evidence_, relaxed);
  record(relaxed, work);
  emit(relaxed, line, true, observations);

  // Strict quiet zones.
  Reads strict = take(QUORVEL_LINE_SLOT(strict), [&] { return mp::decode_positions_mode(line_runs, read_limit, false, false); });

  // Short symbols (EAN-8, UPC-E) from the line's own runs, for the retail collector.
  if (collector.wants_short() && collector.short_runs) {
    mp::retail_short::ShortReads shorts = take(QUORVEL_LINE_SLOT(shorts), [&] {
      mp::retail_short::ShortReads fresh;
      mp::retail_short::decode_runs(line_runs, collector.mode, read_limit, strict, fresh);
      return fresh;
    });
    collector.append(std::move(shorts), axis, n, offset, start, end);
  }

  // Peak pass (the collector applies its own gates).
  if (!local_signal_pass || collector.extended_peaks)
    collector.peaks(line_profile, n, strict, axis, offset, start, end);

  // Clustered runs repaired.
  Reads total;
  if (local_signal_pass) {
    transition::ClusteredReads clustered = take(QUORVEL_LINE_SLOT(clustered), [&] {
      return transition::decode_clustered_runs(line_profile, read_limit, &strict, line_runs);
    });
    work.cleanup_paths += 1;
    work.cleanup_examined += clustered.cleanup_examined;
    work.cleanup_removed_runs += clustered.cleanup_removed_runs;
    work.cleanup_pixels += clustered.cleanup_pixels;
    total = merge(std::move(strict), std::move(clustered.reads));
  } else {
    total = std::move(strict);
  }

  // Ink spread.
  if (bias_pass) {
    work.bias_paths += 1;
    total = merge(std::move(total), take(QUORVEL_LINE_SLOT(strict_bias), [&] {
                    return mp::decode_positions_mode(line_runs, read_limit, true, false);
                  }));
  }

  if (local_signal_pass) {
    // Local signal.
    // A replay finds the scratch as the recorded call's prepared_short left it, which is where
    // a fresh decode and prepared_short would leave it again (the collector only reads it).
    auto local = take(QUORVEL_LINE_SLOT(local), [&] {
      return QUORVEL_NATIVE_NS::local_signal::decode_reusing_validated(line_profile, read_limit, bias_pass,
                                                                        local_signal);
    });
    if (!local) {
      assert(false && "validated sampled profile");
      return;
    }
    Reads prepared = take(QUORVEL_LINE_SLOT(prepared), [&] {
      return QUORVEL_NATIVE_NS::local_signal::prepared_short(local_signal, read_limit, bias_pass);
    });
    invalid_visual::collect(evidence_, prepared);
    record(prepared, work);
    emit(prepared, line, true, observations);
    const auto ls = take(QUORVEL_LINE_SLOT(local_counts), [&] {
      const auto& sc = local_signal;
      return LineMemo::LocalCounts{sc.extrema_examined, sc.extrema_decoder_calls, sc.redundant_decode_calls_avoided,
                                   sc.extrema_calls, sc.extrema_capped, sc.extrema_ambiguous};
    });
    work.extrema_calls += ls.extrema_calls ? 1 : 0;
    work.extrema_examined += ls.extrema_examined;
    work.extrema_capped += ls.extrema_capped ? 1 : 0;
    work.extrema_ambiguous += ls.extrema_ambiguous ? 1 : 0;
    work.extrema_decoder_calls += ls.extrema_decoder_calls;
    work.redundant_decode_calls_avoided += ls.redundant_decode_calls_avoided;
    if (collector.wants_short())
      collector.append(take(QUORVEL_LINE_SLOT(local_shorts), [&] { return collector.local_reads(local_signal, *local); }),
                       axis, n, offset, start, end);
    total = merge(std::move(total), std::move(*local));

    // Thresholds shifted on short native-resolution segments whose runs fall just short
    // of a whole symbol.
    if (n >= 76 && n <= 384 && runs.size() >= 45 && runs.size() <= 60) {
      std::size_t pass_index = 0;
      for (const float shift : {0.35f, 0.65f}) {
        const std::size_t slot = 2 * pass_index++;
        shifted_.resize(n);
        for (std::size_t i = 0; i < n; ++i)
          shifted_[i] = std::min(1.0f, std::max(0.0f, (line_profile[i] + 0.5f) - shift));
        auto plain = take(QUORVEL_LINE_SLOT(shifted[slot]), [&] { return mp::decode_mode(shifted_, read_limit, false); });
        if (!plain) {
          assert(false && "valid shifted profile");
          return;
        }
        Reads pass = std::move(*plain);
        if (bias_pass) {
          auto biased = take(QUORVEL_LINE_SLOT(shifted[slot + 1]), [&] { return mp::decode_mode(shifted_, read_limit, true); });
          if (!biased) {
            assert(false && "valid shifted profile");
            return;
          }
          pass = merge(std::move(pass), std::move(*biased));
        }
        total = merge(std::move(total), std::move(pass));
      }
    }
  }

  // The running strict result.
  invalid_visual::collect(evidence_, total);
  record(total, work);

  // Grid cross-check on conflict-free grid lines.
  if (n == profile::profile_length && total.conflicts == 0) {
    if (const auto grid = profile_decode(work)) {
      const mp::Read g = *grid;
      profile_reads_.push_back(g);
      const auto overlaps_g = [&](const mp::Read& r) { return g.end > r.start && r.end > g.start; };
      bool other = false, same = false;
      for (const auto& r : total.reads) {
        if (!overlaps_g(r)) continue;
        if (r.digits != g.digits) other = true;
        else same = true;
      }
      if (other) {
        work.conflicts += 1;
        total.conflict_intervals.push_back({g.start, g.end});
        remove_reads(total, overlaps_g);
      } else if (!same) {
        total.reads.push_back(g);
      }
    }
    for (const auto& interval : conflict_intervals) {
      total.conflict_intervals.push_back(interval);
      remove_reads(total, [&](const mp::Read& r) { return interval.start < r.end && r.start < interval.end; });
    }
  }

  // The strict result: conflict intervals, then plain reads.
  emit(total, line, false, observations);

  // The veto works on this line's observations only.
  invalid_visual::apply(evidence_, profile_reads_, observations, k0, axis, offset, start, end, n, work);

  // A line counts as accepted when it left a read.
  const bool accepted = std::any_of(observations.begin() + static_cast<std::ptrdiff_t>(std::min(k0, observations.size())),
                                    observations.end(), [](const Observation& o) { return !o.conflict; });
  work.accepted_paths += accepted ? 1 : 0;
  if (record_ != nullptr) record_->complete = true;
#undef QUORVEL_LINE_SLOT
}

}  // namespace QUORVEL_NATIVE_NS::experiment
