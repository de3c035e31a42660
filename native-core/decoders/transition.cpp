#include "native-core/native.hpp"

#include "native-core/decoders/transition.hpp"

#include <algorithm>
#include <vector>

#include "common/numeric.hpp"

namespace QUORVEL_NATIVE_NS::transition {
namespace {

using multi_profile::IntegerRun;
using multi_profile::Interval;
using multi_profile::Read;
using multi_profile::Reads;

bool overlaps(double a_start, double a_end, double b_start, double b_end) { return a_end > b_start && b_end > a_start; }

// The runs cover the profile from its first sample to its end, each run non-empty and
// starting where the previous one ends.
bool tiles_profile(std::span<const IntegerRun> runs, std::size_t n) {
  if (runs.empty() || runs.front().start != 0 || runs.back().end != n) return false;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (!(runs[i].start < runs[i].end)) return false;
    if (i > 0 && runs[i].start != runs[i - 1].end) return false;
  }
  return true;
}

// Nearest whole sample of a non-negative position, halves away from zero: the truncation
// is exact and so is the fraction it leaves.
std::uint64_t nearest_sample(double x) {
  if (!(x > 0.0)) return 0;
  const auto whole = quorvel::numeric::saturate<std::uint64_t>(x);
  return x - static_cast<double>(whole) >= 0.5 ? whole + 1 : whole;
}

// One accepted cluster: runs first .. last - 1 become [start(first), split) with the
// darkness before and [split, start(last)) with the darkness after.
struct Repair {
  std::size_t first;
  std::size_t last;
  std::uint64_t split;
  bool dark_before;
  bool dark_after;
};

}  // namespace

Reads merge_reads(Reads into, Reads from, std::uint64_t limit) {
  into.evidence_capped = into.evidence_capped || from.evidence_capped;
  for (const multi_profile::Evidence& e : from.evidence) multi_profile::insert_evidence(into, e);
  into.run_windows += from.run_windows;
  into.quiet_pass += from.quiet_pass;
  into.guard_pass += from.guard_pass;
  into.bias_model_pass += from.bias_model_pass;
  into.bias_guard_pass += from.bias_guard_pass;
  into.run_decoder_calls += from.run_decoder_calls;
  into.conflicts += from.conflicts;
  into.truncated = into.truncated || from.truncated;
  into.conflict_intervals.insert(into.conflict_intervals.end(), from.conflict_intervals.begin(),
                                 from.conflict_intervals.end());

  std::vector<Read>& work = into.reads;
  work.insert(work.end(), from.reads.begin(), from.reads.end());
  if (!work.empty()) {
    std::vector<bool> marked(work.size(), false);
    for (std::size_t a = 0; a < work.size(); ++a)
      for (std::size_t b = a + 1; b < work.size(); ++b)
        if (work[a].digits != work[b].digits && overlaps(work[a].start, work[a].end, work[b].start, work[b].end))
          marked[a] = marked[b] = true;
    for (std::size_t a = 0; a < work.size(); ++a) {
      if (!marked[a]) continue;
      into.conflict_intervals.push_back(Interval{work[a].start, work[a].end});
      ++into.conflicts;
    }

    std::size_t kept = 0;
    for (std::size_t a = 0; a < work.size(); ++a) {
      if (marked[a]) continue;
      const Read& r = work[a];
      bool dropped = false;
      for (const Interval& c : into.conflict_intervals)
        if (overlaps(r.start, r.end, c.start, c.end)) {
          dropped = true;
          break;
        }
      for (std::size_t k = 0; k < kept && !dropped; ++k) {
        const Read& held = work[k];
        if (held.digits != r.digits) continue;
        const double overlap = std::min(held.end, r.end) - std::max(held.start, r.start);
        const double longer = std::max(held.end - held.start, r.end - r.start);
        dropped = overlap > 0.8 * longer;
      }
      if (!dropped) work[kept++] = r;
    }
    work.resize(kept);
  }
  const std::uint64_t intervals = into.conflict_intervals.size();
  into.conflicts = std::max(into.conflicts, intervals);
  multi_profile::sort_and_cap(into, limit);
  return into;
}

ClusteredReads decode_clustered_runs(std::span<const float> profile, std::uint64_t limit, const Reads* existing,
                                     std::span<const IntegerRun> runs) {
  ClusteredReads out;
  const std::size_t count = runs.size();
  auto len = [&](std::size_t r) { return runs[r].end - runs[r].start; };

  // The repairs read the profile's samples under the runs, so they are made only on runs
  // that really are a cut of this profile.
  std::vector<Repair> repairs;
  if (count >= 3 && tiles_profile(runs, profile.size())) {
    std::size_t i = 0;
    while (i + 2 < count) {
      ++out.cleanup_examined;
      const std::size_t next = i + 1;
      bool accepted = false;
      if (3 * len(next) < len(i)) {
        const std::uint64_t reference = multi_profile::lower_quartile_length(runs, i);
        auto very_short = [&](std::size_t r) { return 5 * len(r) < reference; };
        if (very_short(next)) {
          // The cluster ends at the first run that is not very short; a search that runs
          // off the list repairs nothing.
          std::size_t k = 0;
          bool found = false;
          for (std::size_t c = i + 2; c <= i + 4; ++c) {
            if (c >= count) break;
            if (!very_short(c)) {
              k = c;
              found = true;
              break;
            }
          }
          if (!found && i + 4 < count && very_short(i + 4)) {
            k = i + 5;
            found = k < count;
          }
          if (found) {
            const std::uint64_t first = runs[next].start, last = runs[k].start;
            const std::uint64_t d = last - first;
            if (100 * d < 35 * reference) {
              const bool dark_before = runs[i].dark, dark_after = runs[k].dark;
              if (dark_before == dark_after) {
                if (len(k) >= 3 * d) {
                  repairs.push_back(Repair{next, k, last, dark_before, dark_after});
                  accepted = true;
                }
              } else if (len(k) >= reference / 2) {
                // The dark part lies next to the dark run: its width is the cluster's
                // darkness mass.
                double mass = 0.0;
                for (std::uint64_t s = first; s < last; ++s) mass += static_cast<double>(profile[s]);
                const double at =
                    dark_before ? static_cast<double>(first) + mass : static_cast<double>(last) - mass;
                const std::uint64_t split = std::clamp(nearest_sample(at), first, last);
                repairs.push_back(Repair{next, k, split, dark_before, dark_after});
                accepted = true;
              }
              if (accepted) out.cleanup_pixels += d;
            }
          }
        }
      }
      i = accepted ? repairs.back().last : i + 1;
    }
  }

  if (repairs.empty()) {
    if (existing != nullptr) {
      out.reads = *existing;
      out.reads.run_windows = 0;
      out.reads.quiet_pass = 0;
      out.reads.guard_pass = 0;
      out.reads.bias_model_pass = 0;
      out.reads.bias_guard_pass = 0;
      out.reads.run_decoder_calls = 0;
    } else {
      out.reads = multi_profile::decode_positions_mode<std::uint64_t>(runs, limit, false, false);
    }
    return out;
  }

  // The repaired runs: the runs outside the clusters and the repainted stretches, with
  // neighbours of equal darkness joined and empty stretches left out.
  std::vector<IntegerRun> repaired;
  repaired.reserve(count);
  auto append = [&](std::uint64_t start, std::uint64_t end, bool dark) {
    if (start >= end) return;
    if (!repaired.empty() && repaired.back().dark == dark) {
      repaired.back().end = end;
      return;
    }
    repaired.push_back(IntegerRun{start, end, dark});
  };
  std::size_t r = 0;
  for (const Repair& repair : repairs) {
    for (; r < repair.first; ++r) append(runs[r].start, runs[r].end, runs[r].dark);
    append(runs[repair.first].start, repair.split, repair.dark_before);
    append(repair.split, runs[repair.last].start, repair.dark_after);
    r = repair.last;
  }
  for (; r < count; ++r) append(runs[r].start, runs[r].end, runs[r].dark);

  out.reads = multi_profile::decode_positions_mode<std::uint64_t>(repaired, limit, false, false);
  out.cleanup_removed_runs = count > repaired.size() ? count - repaired.size() : 0;
  return out;
}

}  // namespace QUORVEL_NATIVE_NS::transition
