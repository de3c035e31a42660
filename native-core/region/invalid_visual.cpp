#include "native-core/native.hpp"

#include "native-core/region/invalid_visual.hpp"

#include <algorithm>

#include "common/total_order.hpp"

namespace QUORVEL_NATIVE_NS::invalid_visual {
namespace {

constexpr float max_veto_error = 0.06f;
constexpr float min_veto_margin = 0.1f;

using quorvel::total_order::order_key;

struct Veto {
  double start, end;
  float error, margin;
};


// Consensus entries: strong invalid evidence that no valid read outweighs is kept, with its
// digits, as an interval for the assembly to weigh across lines. Where valid evidence
// matches, the test is the veto's (strictly below every matching valid error, in the same
// order), so every veto also gives a consensus entry. (A template: only configurations with
// consensus evidence have the flag and the counter.)
template <class Entries, class Observations, class Region, class Work>
void consensus_entries(const Entries& entries, Observations& observations, std::uint64_t axis,
                       double offset, const Region& region, Work& work) {
  for (const auto& c : entries) {
    if (c.valid || !(c.error <= max_veto_error) || !(c.margin >= min_veto_margin)) continue;
    const std::int32_t key = order_key(c.error);
    const bool outweighed = std::any_of(entries.begin(), entries.end(), [&](const auto& v) {
      return v.valid && strongly_overlap(c.start, c.end, v.start, v.end) && !(key < order_key(v.error));
    });
    if (outweighed) continue;
    typename Observations::value_type consensus;
    consensus.axis = axis;
    consensus.offset = offset;
    consensus.start = region(c.start);
    consensus.end = region(c.end);
    consensus.error = c.error;
    consensus.margin = c.margin;
    consensus.digits = c.digits;
    consensus.conflict = true;
    consensus.consensus = true;
    observations.push_back(consensus);
    work.invalid_consensus_observations += 1;
  }
}

}  // namespace

bool strongly_overlap(double s1, double e1, double s2, double e2) {
  const double common = std::max(0.0, std::min(e1, e2) - std::max(s1, s2));
  return common >= 0.8 * std::max(e1 - s1, e2 - s2);
}

void collect(Pool& pool, const multi_profile::Reads& reads) {
  pool.evidence_capped = pool.evidence_capped || reads.evidence_capped;
  for (const multi_profile::Evidence& e : reads.evidence) multi_profile::insert_evidence(pool, e);
}

void apply(const Pool& pool, std::span<const multi_profile::Read> checked,
           std::vector<experiment::Observation>& observations, std::size_t first, std::uint64_t axis,
           double offset, double start, double end, std::uint64_t n, experiment::WorkCounters& work) {
  const auto& entries = pool.evidence;
  for (const auto& e : entries) work.invalid_visual_seen += e.valid ? 0 : 1;
  if (pool.evidence_capped) {
    work.invalid_veto_capped += 1;
    work.truncated_paths += 1;
    return;
  }
  if (n == 0) return;

  // At most one veto per pool entry; the pool is small (at most 512 entries) and lines with
  // a veto candidate are rare, so the list is built only when one exists.
  std::vector<Veto> vetoes;
  for (const auto& c : entries) {
    if (c.valid || !(c.error <= max_veto_error) || !(c.margin >= min_veto_margin)) continue;
    bool found = false;
    std::int32_t best = 0;
    for (const auto& v : entries) {
      if (!v.valid || !strongly_overlap(c.start, c.end, v.start, v.end)) continue;
      const std::int32_t key = order_key(v.error);
      if (!found || key < best) best = key;
      found = true;
    }
    if (!found || !(order_key(c.error) < best)) continue;
    const bool listed = std::any_of(vetoes.begin(), vetoes.end(),
                                    [&](const Veto& v) { return v.start == c.start && v.end == c.end; });
    if (!listed) vetoes.push_back({c.start, c.end, c.error, c.margin});
  }

  const double scale = (end - start) / static_cast<double>(n);
  const auto region = [&](double x) { return (x + 0.5) * scale + start; };
  first = std::min(first, observations.size());
  for (const Veto& v : vetoes) {
    const double a = region(v.start), b = region(v.end);
    const bool soft = std::any_of(checked.begin(), checked.end(), [&](const multi_profile::Read& r) {
      return strongly_overlap(v.start, v.end, r.start, r.end);
    });
    const auto doomed = [&](const experiment::Observation& o) {
      return !o.conflict && strongly_overlap(o.start, o.end, a, b);
    };
    const auto kept_end = std::remove_if(observations.begin() + static_cast<std::ptrdiff_t>(first),
                                         observations.end(), doomed);
    const auto removed = static_cast<std::uint64_t>(observations.end() - kept_end);
    observations.erase(kept_end, observations.end());
    if (removed == 0 && !soft) continue;
    work.invalid_veto_intervals += 1;
    work.invalid_veto_reads += removed;
    work.invalid_soft_conflicts += soft ? 1 : 0;
    work.conflicts += 1;
    experiment::Observation conflict;
    conflict.axis = axis;
    conflict.offset = offset;
    conflict.start = a;
    conflict.end = b;
    conflict.error = v.error;
    conflict.margin = v.margin;
    conflict.conflict = true;
    observations.push_back(conflict);
  }

  if constexpr (config::consensus_evidence)
    consensus_entries(entries, observations, axis, offset, region, work);
}

}  // namespace QUORVEL_NATIVE_NS::invalid_visual
