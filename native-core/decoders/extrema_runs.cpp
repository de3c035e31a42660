/*
 * Cuts a profile into alternating dark and light runs, hands them to the shared run decoder and
 * merges the reads of the different cuts into one record. One path places boundaries midway in
 * level between neighbouring extrema and falls back to separately decoded segments where a
 * boundary is unclear. The other cuts at 0.5 and leaves its runs in PreparedRuns, which the short
 * pass decodes again without looking at the profile, so it has to run after the cut of the same
 * profile. High values are dark throughout.
 */
#include "native-core/native.hpp"

#include "native-core/decoders/extrema_runs.hpp"

#include <cassert>
#include <cmath>
#include <vector>

#include "native-core/decoders/half_cut.hpp"
#include "native-core/decoders/transition.hpp"

namespace QUORVEL_NATIVE_NS::multi_profile {
namespace {

constexpr std::size_t min_transitions = 44;
constexpr std::size_t max_transitions = 511;
constexpr std::uint64_t step_budget = 8192;
constexpr float hysteresis = 0.04f;

// Reads p[0] unconditionally, so the profile must not be empty. A sample of exactly 0.5 is dark,
// as in the other cuts at 0.5.
std::size_t transitions_at_half(std::span<const float> p) {
  std::size_t m = 0;
  bool dark = p[0] >= 0.5f;
  for (std::size_t j = 1; j < p.size(); ++j) {
    const bool d = p[j] >= 0.5f;
    m += d != dark ? 1 : 0;
    dark = d;
  }
  return m;
}

// Strict decode of one segment's runs, and with the bias flag the corrected decode merged
// after it.
Reads decode_segment(std::span<const RealRun> runs, std::uint64_t limit, bool bias) {
  Reads r = decode_positions_mode<double>(runs, limit, false, false);
  if (bias) r = transition::merge_reads(std::move(r), decode_positions_mode<double>(runs, limit, true, false), limit);
  return r;
}

// Returned in place of everything gathered so far: reads of segments already decoded are dropped
// once the budget runs out.
Reads capped() {
  Reads r;
  r.truncated = true;
  return r;
}

}  // namespace

namespace extrema_runs {

// Reads of a segment of a split profile count only when clearly good.
Reads extremum_filter(Reads r) {
  // Written as a negated conjunction so that a read whose error or margin is NaN is erased too.
  std::erase_if(r.reads, [](const Read& read) { return !(read.error <= 0.06f && read.margin >= 0.1f); });
  return r;
}

// Only the segments are filtered here; start is taken as it is, so a caller that wants the same
// bar for it filters it first.
Reads merge_confident_reads(std::span<Reads> segments, Reads start, std::uint64_t limit) {
  Reads acc = std::move(start);
  for (Reads& segment : segments)
    acc = transition::merge_reads(std::move(acc), extremum_filter(std::move(segment)), limit);
  return acc;
}

Reads decode_extrema_validated(std::span<const float> p, std::uint64_t limit, bool bias,
                               local_signal::Scratch& s) {
  // Cleared ahead of the early returns, so that a profile that is not analysed does not show the
  // results of the previous one.
  s.extrema.clear();
  s.extremum_runs.clear();
  s.extrema_examined = 0;
  s.extrema_decoder_calls = 0;
  s.extrema_calls = false;
  s.extrema_capped = false;
  s.extrema_ambiguous = false;

  const std::size_t n = p.size();
  if (n < 2) return {};
  const std::size_t m = transitions_at_half(p);
  if (m < min_transitions || m > max_transitions) return {};
  s.extrema_calls = true;

  // Every sample stepped over in both scans counts against one budget.
  auto spend = [&](std::uint64_t steps) {
    // Compares with what is left, which cannot wrap because the counter never passes the budget.
    // With 8000 spent, a request for 300 exceeds the remaining 192 and pins the counter at 8192. A
    // profile of 4097 samples still fits: 4096 steps here and at most 4096 between the extrema.
    if (steps > step_budget - s.extrema_examined) {
      s.extrema_examined = step_budget;
      s.extrema_capped = true;
      return false;
    }
    s.extrema_examined += steps;
    return true;
  };

  // Extrema with a hysteresis: a candidate is confirmed once the profile has moved back
  // from it by 0.04. A plateau of equal values confirms at its middle.
  if (!spend(n - 1)) return capped();
  enum class State { Undecided, SeekingMaximum, SeekingMinimum };
  State state = State::Undecided;
  // Until a direction is known, low and high track the least and greatest samples so far.
  // Afterwards c and e are the first and last sample of the current candidate's plateau.
  std::size_t low = 0, high = 0, c = 0, e = 0;
  for (std::size_t i = 1; i < n; ++i) {
    const float v = p[i];
    switch (state) {
      case State::Undecided:
        if (v < p[low]) low = i;
        if (v > p[high]) high = i;
        // Samples 0.50, 0.48, 0.53 confirm a minimum at index 1, since the rise is 0.05, and the
        // third sample becomes the first candidate for the maximum.
        if (v - p[low] >= hysteresis) {
          s.extrema.push_back({low, false});
          state = State::SeekingMaximum;
          c = e = i;
        } else if (p[high] - v >= hysteresis) {
          s.extrema.push_back({high, true});
          state = State::SeekingMinimum;
          c = e = i;
        }
        break;
      case State::SeekingMaximum:
        if (v > p[c]) {
          c = e = i;
        } else if (v == p[c] && i == e + 1) {
          e = i;
        }
        if (p[c] - v >= hysteresis) {
          s.extrema.push_back({(c + e) / 2, true});
          state = State::SeekingMinimum;
          c = e = i;
        }
        break;
      case State::SeekingMinimum:
        if (v < p[c]) {
          c = e = i;
        } else if (v == p[c] && i == e + 1) {
          e = i;
        }
        if (v - p[c] >= hysteresis) {
          s.extrema.push_back({(c + e) / 2, false});
          state = State::SeekingMaximum;
          c = e = i;
        }
        break;
    }
  }
  // The last candidate is added without a confirming move back, so the run that reaches the
  // profile's end has an extremum to take its side from.
  if (state != State::Undecided) s.extrema.push_back({(c + e) / 2, state == State::SeekingMaximum});
  if (s.extrema.size() < 2) return {};

  // One run boundary where the profile crosses the mid level between two extrema. A pair
  // without exactly one crossing ends the current segment; the next crossing starts a new
  // one.
  std::vector<Reads> closed;
  // End of the last run; 0 makes the first run begin at the profile's start.
  double previous = 0.0;
  bool opened = false;  // a segment whose first crossing is not yet known
  for (std::size_t q = 0; q + 1 < s.extrema.size(); ++q) {
    const local_signal::Extremum a = s.extrema[q], b = s.extrema[q + 1];
    const double mid = (static_cast<double>(p[a.position]) + static_cast<double>(p[b.position])) / 2.0;
    bool ambiguous = b.position <= a.position;
    double x = 0.0;
    if (!ambiguous) {
      if (!spend(b.position - a.position)) return capped();
      unsigned crossings = 0;
      for (std::size_t j = a.position + 1; j <= b.position && crossings < 2; ++j) {
        const double before = p[j - 1], after = p[j];
        if ((before >= mid) == (after >= mid)) continue;
        // Sample j is centred at j + 0.5, so the crossing lies a fraction of a step after j - 0.5.
        // With j = 11, values 0.8 and 0.4 and a mid level of 0.5, the fraction is 0.75 and x is
        // 11.25. The two values lie on different sides of mid, so the divisor is not zero.
        if (++crossings == 1) x = (mid - before) / (after - before) + static_cast<double>(j) - 0.5;
      }
      ambiguous = crossings != 1;
    }
    // The run that began at previous has no known end and is left out; the complete runs before it
    // are decoded as a segment of their own.
    if (ambiguous) {
      s.extrema_ambiguous = true;
      closed.push_back(decode_segment(s.extremum_runs, limit, bias));
      s.extremum_runs.clear();
      opened = true;
      continue;
    }
    // The first clear crossing after a break gives only a start, so no run is added until the next
    // one.
    if (opened) {
      previous = x;
      opened = false;
      continue;
    }
    // Runs must have positive length; a crossing that does not advance, or is NaN, gives up the
    // whole profile, closed segments included.
    if (!(x > previous)) {
      s.extrema_ambiguous = true;
      return {};
    }
    s.extremum_runs.push_back(RealRun{previous, x, a.maximum});
    previous = x;
  }
  if (!opened) s.extremum_runs.push_back(RealRun{previous, static_cast<double>(n), s.extrema.back().maximum});

  Reads result = decode_segment(s.extremum_runs, limit, bias);
  // Without a break all reads are kept. After one, the last segment is held to the same bar as the
  // closed ones and its reads go in first.
  if (!closed.empty()) result = merge_confident_reads(closed, extremum_filter(std::move(result)), limit);
  s.extrema_decoder_calls = result.run_decoder_calls;
  return result;
}

}  // namespace extrema_runs

std::expected<Reads, profile::Error> decode_local_variants_validated(std::span<const float> p, std::uint64_t limit,
                                                                     bool bias, PreparedRuns& s) {
  auto& integer_runs = s.integer_runs;
  auto& real_runs = s.real_runs;
  // Emptied before the check for an empty profile, so that a later short pass cannot decode the
  // runs of an earlier one.
  integer_runs.clear();
  real_runs.clear();
  s.redundant_decode_calls_avoided = 0;
  s.identical_runs = false;
  assert(!p.empty());
  if (p.empty()) return Reads{};

  // One cut at 0.5, at whole samples and at the interpolated crossing.
  // The samples where the cut changes side are listed first without a branch on them (which
  // way the test goes is as good as random), then the runs between them, whose sides
  // alternate.
  const std::size_t n = p.size();
  // half_cut_changes writes without checking the size; n entries cover the n - 1 it may touch.
  s.changes.resize(n);
  std::uint32_t* changes = s.changes.data();
  const std::size_t change_count = half_cut_changes(p, changes);
  integer_runs.reserve(change_count + 1);
  real_runs.reserve(change_count + 1);
  IntegerRun whole{0, 0, p[0] >= 0.5f};
  RealRun real{0.0, 0.0, whole.dark};
  for (std::size_t c = 0; c < change_count; ++c) {
    const std::size_t j = changes[c];
    const bool dark = !whole.dark;
    const double before = p[j - 1], after = p[j];
    // Values 0.2 and 0.6 around j = 5 put the crossing at 4.5 + 0.3 / 0.4 = 5.25, where the
    // whole-sample cut has 5. The samples lie on different sides of 0.5, so they differ.
    const double crossing = static_cast<double>(j) - 0.5 + (0.5 - before) / (after - before);
    whole.end = j;
    real.end = crossing;
    integer_runs.push_back(whole);
    real_runs.push_back(real);
    whole = IntegerRun{j, 0, dark};
    real = RealRun{crossing, 0.0, dark};
  }
  whole.end = n;
  real.end = static_cast<double>(n);
  integer_runs.push_back(whole);
  real_runs.push_back(real);

  // Exact equality is meant: a profile of only 0 and 1 crosses at j - 0.5 + 0.5 = j everywhere,
  // and then one decode can serve both cuts.
  bool identical = true;
  for (std::size_t r = 0; r < integer_runs.size() && identical; ++r)
    identical = static_cast<double>(integer_runs[r].start) == real_runs[r].start &&
                static_cast<double>(integer_runs[r].end) == real_runs[r].end;
  s.identical_runs = identical;

  auto merge = [limit](Reads a, Reads b) { return transition::merge_reads(std::move(a), std::move(b), limit); };
  Reads a = decode_positions_mode<double>(real_runs, limit, false, false);
  Reads b;
  if (identical) {
    b = a;
    ++s.redundant_decode_calls_avoided;
  } else {
    b = decode_positions_mode<std::uint64_t>(integer_runs, limit, false, false);
  }
  Reads result = merge(std::move(a), std::move(b));
  if (bias) {
    Reads c = decode_positions_mode<std::uint64_t>(integer_runs, limit, true, false);
    Reads d;
    if (identical) {
      d = c;
      ++s.redundant_decode_calls_avoided;
    } else {
      d = decode_positions_mode<double>(real_runs, limit, true, false);
    }
    result = merge(merge(std::move(result), std::move(c)), std::move(d));
  }

  // A thin run whose samples all stay near 0.5, between two much wider runs that each
  // reach well into the other darkness, is noise crossing the threshold: the variant joins
  // the three.
  const std::size_t count = integer_runs.size();
  auto width = [&](std::size_t r) { return integer_runs[r].end - integer_runs[r].start; };
  // Tests whether run i + 1 can be dissolved into its neighbours i and i + 2. Widths 6, 1, 5 pass
  // the first test; the thin run's samples must then all lie within 0.1 of 0.5.
  auto removable = [&](std::size_t i) {
    if (i + 2 >= count) return false;
    const std::uint64_t thin = width(i + 1);
    if (!(width(i) >= 2 * thin && width(i + 2) >= 2 * thin)) return false;
    for (std::uint64_t k = integer_runs[i + 1].start; k < integer_runs[i + 1].end; ++k)
      if (!(std::fabs(p[k] - 0.5f) <= 0.1f)) return false;
    const bool thin_dark = integer_runs[i + 1].dark;
    // The neighbours have the side opposite to the thin run: around a dark one each needs a sample
    // at or below 0.25, around a light one a sample at or above 0.75.
    auto strong = [&](std::size_t r) {
      for (std::uint64_t k = integer_runs[r].start; k < integer_runs[r].end; ++k)
        if (thin_dark ? p[k] <= 0.25f : p[k] >= 0.75f) return true;
      return false;
    };
    if (!strong(i) || !strong(i + 2)) return false;
    return 2 * thin < lower_quartile_length(integer_runs, i);
  };
  std::vector<IntegerRun> variant;
  bool varied = false;
  for (std::size_t i = 0; i < count;) {
    if (removable(i)) {
      // The copy is made only at the first join and starts with the untouched runs before it.
      if (!varied) {
        variant.reserve(count);
        variant.assign(integer_runs.begin(), integer_runs.begin() + static_cast<std::ptrdiff_t>(i));
        varied = true;
      }
      // Runs i and i + 2 share a side, so dark [0, 6), light [6, 7), dark [7, 12) become dark [0,
      // 12).
      variant.push_back(IntegerRun{integer_runs[i].start, integer_runs[i + 2].end, integer_runs[i].dark});
      // Run i + 2 is used up and cannot also be the left neighbour of another thin run. Run i + 3
      // has the other side, so the sides still alternate.
      i += 3;
      continue;
    }
    if (varied) {
      if (variant.back().dark == integer_runs[i].dark) {
        variant.back().end = integer_runs[i].end;
      } else {
        variant.push_back(integer_runs[i]);
      }
    }
    ++i;
  }
  // Without a join the variant would equal the whole-sample runs. It stays local, so the short
  // pass does not see it.
  if (varied) {
    Reads v = decode_positions_mode<std::uint64_t>(variant, limit, false, false);
    if (bias) v = merge(std::move(v), decode_positions_mode<std::uint64_t>(variant, limit, true, false));
    result = merge(std::move(result), std::move(v));
  }
  return result;
}

Reads decode_prepared_short(PreparedRuns& prepared, std::uint64_t limit, bool bias) {
  auto merge = [limit](Reads a, Reads b) { return transition::merge_reads(std::move(a), std::move(b), limit); };
  // Both cuts are decoded unless they coincide; the pair is decoded again with the bias
  // correction when asked.
  auto pair = [&](bool corrected) {
    Reads a = decode_positions_mode<std::uint64_t>(prepared.integer_runs, limit, corrected, true);
    Reads b;
    if (prepared.identical_runs) {
      b = a;
      // Adds to the count left by the earlier decode: with identical cuts and bias, 2 from there
      // become 4.
      ++prepared.redundant_decode_calls_avoided;
    } else {
      b = decode_positions_mode<double>(prepared.real_runs, limit, corrected, true);
    }
    return merge(std::move(a), std::move(b));
  };
  Reads result = pair(false);
  if (bias) result = merge(std::move(result), pair(true));
  return result;
}

}  // namespace QUORVEL_NATIVE_NS::multi_profile
