#include "native-core/native.hpp"

#include "native-core/decoders/multi_profile.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/total_order.hpp"
#include "native-core/decoders/half_cut.hpp"
#include "native-core/decoders/run_ean.hpp"

namespace QUORVEL_NATIVE_NS::multi_profile {
namespace {

constexpr std::size_t window_runs = 61;  // quiet zone, 59 elements, quiet zone
constexpr std::size_t min_samples = 64;
constexpr std::size_t max_samples = 4096;
constexpr std::uint64_t max_limit = 64;
constexpr std::array<std::uint8_t, 11> guard_elements = {0, 1, 2, 27, 28, 29, 30, 31, 56, 57, 58};

// A difference of two run positions, formed in 64-bit float and rounded to 32-bit.
template <class Position>
float span_of(Position from, Position to) {
  return static_cast<float>(static_cast<double>(to) - static_cast<double>(from));
}

bool guards_fit(const run_ean::Widths& w, float module) {
  for (const std::uint8_t g : guard_elements)
    if (!(std::fabs(w[g] / module - 1.0f) <= 0.65f)) return false;
  return true;
}

bool overlaps(double a_start, double a_end, double b_start, double b_end) { return a_end > b_start && b_end > a_start; }

}  // namespace

std::uint64_t lower_quartile_length(std::span<const IntegerRun> runs, std::size_t i) {
  constexpr std::size_t before = 15, after = 18;
  const std::size_t from = i > before ? i - before : 0;
  const std::size_t to = std::min(runs.size(), i + after);
  if (from >= to) return 0;
  // The length of rank m / 4 (at most 8) among the m = to - from lengths: the smallest
  // m / 4 + 1 lengths are kept in order as they come, each new one that is smaller than the
  // largest kept going in its place. The value of that rank is the one a selection finds.
  const std::size_t m = to - from;
  const std::size_t keep = m / 4 + 1;
  std::array<std::uint64_t, (before + after) / 4 + 1> smallest;
  std::size_t kept = 0;
  for (std::size_t r = from; r < to; ++r) {
    const std::uint64_t length = runs[r].end - runs[r].start;
    std::size_t j;
    if (kept < keep) {
      j = kept++;
    } else if (length < smallest[keep - 1]) {
      j = keep - 1;
    } else {
      continue;
    }
    for (; j > 0 && smallest[j - 1] > length; --j) smallest[j] = smallest[j - 1];
    smallest[j] = length;
  }
  return smallest[keep - 1];
}

// Reads by start in the IEEE total order.
bool start_before(double a, double b) { return quorvel::total_order::before(a, b); }

void sort_and_cap(Reads& reads, std::uint64_t limit) {
  // Reads arrive nearly in order (windows are scanned along the profile), so an insertion
  // sort is linear in practice and, unlike the library's stable sort, needs no buffer.
  auto& list = reads.reads;
  for (std::size_t i = 1; i < list.size(); ++i) {
    if (!start_before(list[i].start, list[i - 1].start)) continue;
    const Read moved = list[i];
    std::size_t j = i;
    while (j > 0 && start_before(moved.start, list[j - 1].start)) {
      list[j] = list[j - 1];
      --j;
    }
    list[j] = moved;
  }
  if (list.size() > limit) {
    reads.truncated = true;
    list.resize(static_cast<std::size_t>(limit));
  }
}

void insert_evidence(Reads& reads, const Evidence& entry) {
  if (!(std::isfinite(entry.start) && std::isfinite(entry.end) && std::isfinite(entry.error) &&
        std::isfinite(entry.margin) && entry.start < entry.end)) {
    reads.evidence_capped = true;
    return;
  }
  for (Evidence& e : reads.evidence) {
    if (e.valid == entry.valid && e.digits == entry.digits && e.start == entry.start && e.end == entry.end) {
      if (entry.error < e.error) e = entry;
      return;
    }
  }
  if (reads.evidence.size() >= evidence_capacity) {
    reads.evidence_capped = true;
    return;
  }
  reads.evidence.push_back(entry);
}

std::expected<void, profile::Error> sample_runs(std::span<const float> profile, std::uint64_t limit,
                                                std::vector<IntegerRun>& runs) {
  if (profile.size() < min_samples || profile.size() > max_samples || limit < 1 || limit > max_limit)
    return std::unexpected(profile::Error::Length);
  // Whether every value is valid, as one reduction (the answer is nearly always yes).
  bool valid = true;
  for (const float v : profile) valid &= ean::valid_value(v);
  if (!valid) return std::unexpected(profile::Error::Value);
  // The samples where the cut changes side, listed without a branch on them (which way the
  // test goes is as good as random), then the runs between them, whose sides alternate.
  const std::size_t n = profile.size();
  std::array<std::uint32_t, max_samples> changes;
  const std::size_t count = half_cut_changes(profile, changes.data());
  runs.clear();
  runs.reserve(count + 1);
  std::uint64_t start = 0;
  bool side = profile[0] >= 0.5f;
  for (std::size_t i = 0; i < count; ++i) {
    runs.push_back(IntegerRun{start, changes[i], side});
    start = changes[i];
    side = !side;
  }
  runs.push_back(IntegerRun{start, n, side});
  return {};
}

template <class Position>
Reads decode_positions_mode(std::span<const Run<Position>> runs, std::uint64_t limit, bool bias, bool relaxed) {
  Reads out;
  if (runs.size() < window_runs) return out;

  for (std::size_t i = 0; i + window_runs <= runs.size(); ++i) {
    const Run<Position>* r = runs.data() + i;
    if (!r[1].dark) continue;
    ++out.run_windows;

    const float module = span_of(r[1].start, r[59].end) / 95.0f;
    const float quiet_left = span_of(r[0].start, r[0].end);
    const float quiet_right = span_of(r[60].start, r[60].end);
    if (!(module >= 0.8f)) continue;

    // Quiet zones measured against the guards, for the relaxed pass only.
    float ql = 0.0f, qr = 0.0f;
    bool balanced = false, bounded = false;
    if (!relaxed) {
      if (!(quiet_left >= 7.0f * module && quiet_right >= 7.0f * module)) continue;
    } else {
      if (quiet_left / module >= 7.0f && quiet_right / module >= 7.0f) continue;
      ql = quiet_left / (span_of(r[1].start, r[3].end) / 3.0f);
      qr = quiet_right / (span_of(r[57].start, r[59].end) / 3.0f);
      balanced = ql >= 4.0f && qr >= 4.0f;
      const bool ratio_pass = balanced || (ql >= 6.0f && qr >= 3.0f) || (ql >= 3.0f && qr >= 6.0f);
      // A short quiet zone followed by more of the profile (a neighbouring mark rather
      // than the profile's end) may still belong to a symbol with one long quiet zone.
      bounded = !ratio_pass && ((ql >= 9.0f && qr >= 1.0f && runs.back().end > r[60].end) ||
                                (ql >= 1.0f && qr >= 9.0f && r[0].start > runs.front().start));
      if (!ratio_pass && !bounded) continue;
    }

    run_ean::Widths w;
    for (std::size_t k = 0; k < run_ean::element_count; ++k) w[k] = span_of(r[1 + k].start, r[1 + k].end);
    if (guards_fit(w, module)) ++out.guard_pass;
    ++out.quiet_pass;

    if (bias) {
      const auto corrected = run_ean::guard_bias_widths(w);
      if (!corrected) continue;
      ++out.bias_model_pass;
      w = *corrected;
      float sum = 0.0f;
      for (const float x : w) sum += x;
      if (guards_fit(w, sum / 95.0f)) ++out.bias_guard_pass;
    }

    out.run_decoder_calls += 2;
    const double start = static_cast<double>(r[1].start) - 0.5;
    const double end = static_cast<double>(r[59].end) - 0.5;
    const bool usable = std::isfinite(end) && start < end;

    for (const bool reversed : {false, true}) {
      if (reversed) std::reverse(w.begin(), w.end());
      if (relaxed && !balanced) {
        const float leading = reversed ? qr : ql;
        const float trailing = reversed ? ql : qr;
        const bool allowed = bounded ? leading >= 9.0f && trailing >= 1.0f : leading >= 6.0f && trailing >= 3.0f;
        if (!allowed) continue;
      }
      const auto read = run_ean::decode_visual_evidence(w);
      if (!read) continue;
      const bool valid = ean::check_digit_holds(read->digits);
      const bool good = read->error <= 0.06f && read->margin >= 0.1f;
      if (relaxed) {
        if (!good) continue;
        if (bounded && !(read->error <= 0.035f && read->margin >= 0.2f)) continue;
      }
      if (!valid && !good) continue;
      insert_evidence(out, Evidence{start, end, read->error, read->margin, read->digits, valid});
      // A read without a usable interval could not be placed in the image; it stays
      // evidence only.
      if (valid && usable) out.reads.push_back(Read{start, end, read->error, read->margin, read->digits});
    }
  }

  // Reads that overlap a read of other digits are dropped, their intervals kept.
  auto& reads = out.reads;
  if (reads.empty()) return out;
  std::vector<bool> marked(reads.size(), false);
  for (std::size_t a = 0; a < reads.size(); ++a)
    for (std::size_t b = a + 1; b < reads.size(); ++b)
      if (reads[a].digits != reads[b].digits && overlaps(reads[a].start, reads[a].end, reads[b].start, reads[b].end))
        marked[a] = marked[b] = true;
  std::size_t kept = 0;
  for (std::size_t a = 0; a < reads.size(); ++a) {
    if (marked[a]) {
      ++out.conflicts;
      out.conflict_intervals.push_back(Interval{reads[a].start, reads[a].end});
      continue;
    }
    // The same read found again (both directions, or the same window with and without
    // correction) keeps its lowest error.
    bool repeated = false;
    for (std::size_t k = 0; k < kept && !repeated; ++k) {
      Read& held = reads[k];
      if (held.start == reads[a].start && held.end == reads[a].end && held.digits == reads[a].digits) {
        if (reads[a].error < held.error) held = reads[a];
        repeated = true;
      }
    }
    if (!repeated) reads[kept++] = reads[a];
  }
  reads.resize(kept);
  sort_and_cap(out, limit);
  return out;
}

template Reads decode_positions_mode<std::uint64_t>(std::span<const IntegerRun>, std::uint64_t, bool, bool);
template Reads decode_positions_mode<double>(std::span<const RealRun>, std::uint64_t, bool, bool);

std::expected<Reads, profile::Error> decode_mode(std::span<const float> profile, std::uint64_t limit, bool bias) {
  std::vector<IntegerRun> runs;
  runs.reserve(128);  // room for two symbols' runs before the list has to grow
  if (const auto sampled = sample_runs(profile, limit, runs); !sampled) return std::unexpected(sampled.error());
  return decode_positions_mode<std::uint64_t>(runs, limit, bias, false);
}

}  // namespace QUORVEL_NATIVE_NS::multi_profile
