/*
 * Reads EAN-8 and UPC-E symbols from the dark and light run widths of a scan line. For a dark run
 * with a wide enough light run before it, candidate cuts a window of the symbol's element count
 * and passes it forwards and reversed to decode_widths, which fits digits to width ratios and
 * tests the check digit. legacy_runs instead hands the whole line to the general linear decoder.
 * Both routes end in insert, which merges agreeing reads and blocks intervals where reads
 * disagree. Windows that overlap the line's existing reads or conflict intervals are skipped.
 */
#include "native-core/native.hpp"

#include "native-core/decoders/retail_short.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include "multiformat/linear/decode.hpp"
#include "native-core/decoders/run_ean.hpp"

namespace QUORVEL_NATIVE_NS::multi_profile::retail_short {

namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();

// Acceptance of a whole symbol: mean digit cost, worst digit cost, smallest margin.
constexpr float max_error = 0.12f;
constexpr float max_cost = 0.35f;
constexpr float min_margin = 0.05f;

// Guard elements and the first elements of the four-element digit groups.
constexpr std::array<std::uint8_t, 11> ean8_guards = {0, 1, 2, 19, 20, 21, 22, 23, 40, 41, 42};
constexpr std::array<std::uint8_t, 8> ean8_groups = {3, 7, 11, 15, 24, 28, 32, 36};
constexpr std::array<std::uint8_t, 9> upce_guards = {0, 1, 2, 27, 28, 29, 30, 31, 32};
constexpr std::array<std::uint8_t, 6> upce_groups = {3, 7, 11, 15, 19, 23};

// UPC-E parity of number system 0 by check digit, first data digit in bit 5; a set bit is
// even parity (the G code). Number system 1 uses the complement.
constexpr std::array<std::uint8_t, 10> upce_parity = {0x38, 0x34, 0x32, 0x31, 0x2C, 0x26, 0x23, 0x2A, 0x29, 0x25};

// `modules` is the symbol's whole width in modules: EAN-8 has 3 + 28 + 5 + 28 + 3 = 67, UPC-E has
// 3 + 42 + 6 = 51. Guard and group indices together cover the elements once.
struct Layout {
  std::size_t elements;
  float modules;
  std::span<const std::uint8_t> guards;
  std::span<const std::uint8_t> groups;
};

constexpr Layout ean8_layout{ean8_elements, 67.0f, ean8_guards, ean8_groups};
constexpr Layout upce_layout{upce_elements, 51.0f, upce_guards, upce_groups};

// The module and guard checks, then each group's digit module and element ratios; on
// success the error matrix of every group (normalised to seven modules).
bool geometry(std::span<const float> w, const Layout& layout, std::span<run_ean::ErrorMatrix> errors) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < layout.elements; ++i) sum += w[i];
  const float module = sum / layout.modules;
  // Written as a negated comparison, here and in the tests below, so that a NaN width fails
  // instead of slipping through.
  if (!(module >= 0.8f)) return false;
  // Guard elements are one module wide, so each must measure 0.35 to 1.65 modules.
  for (const std::uint8_t g : layout.guards)
    if (!(std::fabs(w[g] / module - 1.0f) <= 0.65f)) return false;
  for (std::size_t k = 0; k < layout.groups.size(); ++k) {
    const float* e = w.data() + layout.groups[k];
    const float group = e[0] + e[1] + e[2] + e[3];
    const float unit = group / 7.0f;
    // The digit's own module may drift from the symbol's mean, but not below 0.55 or above 1.8 of
    // it. Passing also proves the group's sum positive, which the divisions by `unit` and `group`
    // rely on.
    if (!(unit >= 0.55f * module && unit <= 1.8f * module)) return false;
    for (unsigned j = 0; j < 4; ++j) {
      const float ratio = e[j] / unit;
      if (!(ratio >= 0.4f && ratio <= 4.6f)) return false;
    }
  }
  // A second pass, so that `errors` is written only once every group has passed.
  for (std::size_t k = 0; k < layout.groups.size(); ++k) {
    const float* e = w.data() + layout.groups[k];
    const float group = e[0] + e[1] + e[2] + e[3];
    for (unsigned j = 0; j < 4; ++j) {
      const float x = 7.0f * e[j] / group;
      for (unsigned m = 1; m <= 4; ++m) {
        const float d = x - static_cast<float>(m);
        // Entry 4 * j + (m - 1) is the squared distance of element j from m modules. Widths 6, 4,
        // 2, 2 sum to 14 and normalise to 3, 2, 1, 1, so entry 2 (j = 0, m = 3) is 0.
        errors[k][4 * j + (m - 1)] = d * d;
      }
    }
  }
  return true;
}

std::optional<WidthRead> decode_ean8(std::span<const float> w, std::uint64_t& digit_calls) {
  std::array<run_ean::ErrorMatrix, 8> errors{};
  if (!geometry(w, ean8_layout, errors)) return std::nullopt;
  // Counts the windows that reach digit fitting; those refused by geometry are not included.
  digit_calls += 1;
  WidthRead read;
  float total = 0.0f, worst = 0.0f, margin = infinity;
  // The right-hand R code has the element widths of the L code.
  for (std::size_t k = 0; k < 8; ++k) {
    const run_ean::DigitFit fit = run_ean::digit_from_errors(errors[k], 'L');
    read.digits[k] = fit.digit;
    total += fit.error;
    worst = std::max(worst, fit.error);
    margin = std::min(margin, fit.margin);
  }
  const float error = total / 8.0f;
  const ShortDigits& d = read.digits;
  // Weights 3 and 1 alternate from the first digit. For 96385074 the sum is 3 * 24 + 18 = 90, a
  // multiple of ten, so it passes.
  const unsigned check = 3u * (d[0] + d[2] + d[4] + d[6]) + (d[1] + d[3] + d[5] + d[7]);
  if (!(error <= max_error) || !(worst <= max_cost) || !(margin >= min_margin) || check % 10 != 0)
    return std::nullopt;
  read.error = error;
  read.margin = margin;
  return read;
}

// The UPC-A digits of a UPC-E symbol (number system, six data digits, check digit).
std::array<std::uint8_t, 12> expand(const ShortDigits& e) {
  // The last data digit d6 tells where the dropped zeros go back. For 0 425261 4, d6 is 1 and the
  // result is 042100005264; with d6 of 5 or more, d1 to d5 stay together and d6 itself follows
  // four zeros.
  const std::uint8_t s = e[0], d1 = e[1], d2 = e[2], d3 = e[3], d4 = e[4], d5 = e[5], d6 = e[6], c = e[7];
  if (d6 <= 2) return {s, d1, d2, d6, 0, 0, 0, 0, d3, d4, d5, c};
  if (d6 == 3) return {s, d1, d2, d3, 0, 0, 0, 0, 0, d4, d5, c};
  if (d6 == 4) return {s, d1, d2, d3, d4, 0, 0, 0, 0, 0, d5, c};
  return {s, d1, d2, d3, d4, d5, 0, 0, 0, 0, d6, c};
}

// The number system and check digit are not drawn as digits; they are implied by which of the six
// groups are even. Each group is therefore fitted once per parity, and the 20 possible patterns
// are scored from those stored fits.
std::optional<WidthRead> decode_upce(std::span<const float> w, std::uint64_t& digit_calls) {
  std::array<run_ean::ErrorMatrix, 6> errors{};
  if (!geometry(w, upce_layout, errors)) return std::nullopt;
  digit_calls += 1;
  std::array<run_ean::DigitFit, 6> odd{}, even{};
  for (std::size_t k = 0; k < 6; ++k) {
    odd[k] = run_ean::digit_from_errors(errors[k], 'L');
    even[k] = run_ean::digit_from_errors(errors[k], 'G');
  }

  bool scored = false, tie = false;
  float best = infinity, worst = 0.0f, margin = infinity;
  std::uint8_t system = 0, check = 0;
  for (std::uint8_t s = 0; s < 2; ++s)
    for (std::uint8_t c = 0; c < 10; ++c) {
      // Check digit 0 gives 0x38, binary 111000: the first three groups even. For number system 1
      // it becomes 000111; the mask removes the high bits that the complement sets in the promoted
      // integer.
      const unsigned pattern = s == 0 ? upce_parity[c] : (~upce_parity[c] & 0x3Fu);
      float total = 0.0f, high = 0.0f, low = infinity;
      for (unsigned k = 0; k < 6; ++k) {
        const run_ean::DigitFit& fit = (pattern >> (5 - k)) & 1u ? even[k] : odd[k];
        total += fit.error;
        high = std::max(high, fit.error);
        low = std::min(low, fit.margin);
      }
      const float score = total / 6.0f;
      // A strictly better score also clears an earlier tie, so `tie` concerns just the current
      // best. Worst cost and margin are taken from the same pattern as the score, not from the
      // best of several.
      if (!scored || score < best) {
        scored = true;
        tie = false;
        best = score;
        worst = high;
        margin = low;
        system = s;
        check = c;
      } else if (score == best) {
        tie = true;
      }
    }
  // Two patterns with the same best score would leave system and check digit undecided, so a tie
  // is refused.
  if (!scored || tie || !(margin >= min_margin) || !(worst <= max_cost) || !(best <= max_error))
    return std::nullopt;

  WidthRead read;
  const unsigned pattern = system == 0 ? upce_parity[check] : (~upce_parity[check] & 0x3Fu);
  read.digits[0] = system;
  for (unsigned k = 0; k < 6; ++k) read.digits[1 + k] = ((pattern >> (5 - k)) & 1u ? even[k] : odd[k]).digit;
  read.digits[7] = check;
  const std::array<std::uint8_t, 12> a = expand(read.digits);
  unsigned sum = 0;
  for (std::size_t i = 0; i < 12; ++i) sum += i % 2 == 0 ? 3u * a[i] : a[i];
  // The check digit found through the parity must also fit the digits, in their UPC-A form. For
  // 042100005264 the sum is 3 * 13 + 11 = 50, which passes.
  if (sum % 10 != 0) return std::nullopt;
  read.error = best;
  read.margin = margin;
  return read;
}

// Bar/space bias of a guard: (mean bar - mean space) / (mean bar + mean space), limited.
float guard_bias(float bar, float space) { return std::clamp((bar - space) / (bar + space), -0.45f, 0.45f); }

}  // namespace

// `kind` must be exactly one of the two formats, not a mask of both. A span longer than the symbol
// is read from its front and the rest is ignored.
std::optional<WidthRead> decode_widths_base(std::span<const float> widths, std::uint32_t kind,
                                            std::uint64_t& digit_calls) {
  if (kind == ean8 && widths.size() >= ean8_elements) return decode_ean8(widths, digit_calls);
  if (kind == upce && widths.size() >= upce_elements) return decode_upce(widths, digit_calls);
  return std::nullopt;
}

// Tries the widths as measured and, for EAN-8 alone, once more after correcting ink spread. A
// window can therefore add two to `digit_calls`.
std::optional<WidthRead> decode_widths(std::span<const float> widths, std::uint32_t kind,
                                       std::uint64_t& digit_calls) {
  std::optional<WidthRead> read = decode_widths_base(widths, kind, digit_calls);
  if (read || kind != ean8 || widths.size() < ean8_elements) return read;

  // Ink spread: bars printed wider (or narrower) than the spaces beside them, measured on
  // the three guards and interpolated between them along the symbol.
  const float* w = widths.data();
  // Even elements are bars. Bars of 3 beside a space of 2 give a bias of (3 - 2) / (3 + 2) = 0.2.
  const float left = guard_bias((w[0] + w[2]) / 2.0f, w[1]);
  const float centre = guard_bias((w[20] + w[22]) / 2.0f, (w[19] + w[21] + w[23]) / 3.0f);
  const float right = guard_bias((w[40] + w[42]) / 2.0f, w[41]);
  // A NaN bias has nothing to correct either.
  if (!(std::fabs(left) >= 0.025f || std::fabs(centre) >= 0.025f || std::fabs(right) >= 0.025f))
    return std::nullopt;

  const float left_unit = (w[0] + w[1] + w[2]) / 3.0f;
  const float centre_unit = (w[19] + w[20] + w[21] + w[22] + w[23]) / 5.0f;
  const float right_unit = (w[40] + w[41] + w[42]) / 3.0f;
  // The unit of every element: its guard's, or its digit group's module (each group's sum
  // taken once; the four elements of a group share it). Most windows tried on a textured
  // image come this far, so the loop below is kept free of branches and repeated sums.
  std::array<float, ean8_elements> units;
  for (std::size_t i = 0; i <= 2; ++i) units[i] = left_unit;
  for (std::size_t i = 19; i <= 23; ++i) units[i] = centre_unit;
  for (std::size_t i = 40; i < ean8_elements; ++i) units[i] = right_unit;
  for (const std::uint8_t g : ean8_groups) {
    const float unit = (w[g] + w[g + 1] + w[g + 2] + w[g + 3]) / 7.0f;
    for (std::size_t j = 0; j < 4; ++j) units[g + j] = unit;
  }
  std::array<float, ean8_elements> corrected;
  bool positive = true;
  for (std::size_t i = 0; i < ean8_elements; ++i) {
    const float t = static_cast<float>(i);
    // The bias runs from `left` at element 0 through `centre` at 21, the middle of the centre
    // guard, to `right` at 42.
    const float bias = i < 21 ? left + (centre - left) * t / 21.0f : centre + (right - centre) * (t - 21.0f) / 21.0f;
    // Bars lose what spaces gain, in proportion to the local unit. With a bias of 0.2 throughout
    // and a guard of 3, 2, 3, the unit is 2.667 and the shift 0.533, giving 2.467, 2.533, 2.467.
    corrected[i] = i % 2 == 0 ? w[i] - bias * units[i] : w[i] + bias * units[i];
    positive = positive && corrected[i] > 0.0f;
  }
  // A correction that uses up a whole element leaves no usable width, so the window is dropped.
  if (!positive) return std::nullopt;
  // Calls the base form, so the correction is applied once and the result must meet the same
  // limits as an uncorrected read.
  return decode_widths_base(corrected, ean8, digit_calls);
}

// A second opinion on a UPC-E read: the general linear decoder gets the same widths and must
// return text that agrees with the digits.
bool confirms_upce(std::span<const float> widths, const ShortDigits& digits) {
  if (widths.size() < upce_elements) return false;
  std::array<float, upce_elements + 2> runs{};
  float sum = 0.0f;
  for (std::size_t i = 0; i < upce_elements; ++i) sum += widths[i];
  // The window carries no quiet zones, so eight modules of light are put on both sides. A window
  // 102 samples wide has a module of 2 and gets 16 on each side.
  const float quiet = sum / 51.0f * 8.0f;
  runs.front() = quiet;
  std::copy_n(widths.begin(), upce_elements, runs.begin() + 1);
  runs.back() = quiet;
  const std::vector<barcode_multiformat::linear::Read> reads = barcode_multiformat::linear::decode(runs, false, upce);
  for (const auto& read : reads) {
    // An empty text would agree without one digit being compared.
    if (read.text.empty()) continue;
    // Just the common length is compared: digits past the eighth are ignored, and a shorter text
    // has to match in its own digits alone.
    const std::size_t n = std::min<std::size_t>(read.text.size(), digits.size());
    bool agrees = true;
    for (std::size_t i = 0; i < n && agrees; ++i) agrees = read.text[i] == static_cast<char>('0' + digits[i]);
    if (agrees) return true;
  }
  return false;
}

// Blocked intervals come first and stay blocked, so a place where reads once disagreed accepts no
// later read. Intervals that merely touch do not overlap.
void insert(ShortReads& set, const ShortRead& r, std::uint64_t limit) {
  for (const Interval& b : set.blocked)
    if (b.start < r.end && b.end > r.start) return;
  auto& reads = set.reads;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    ShortRead& x = reads[i];
    if (!(x.start < r.end && x.end > r.start)) continue;
    if (x.digits == r.digits && x.kind == r.kind) {
      // The same symbol seen again keeps the lower error; on equal errors the earlier read stays.
      if (x.error > r.error) x = r;
      return;
    }
    // (A kept bound that is not a number gives way to the new read's.)
    const Interval span{std::isnan(x.start) ? r.start : std::min(x.start, r.start),
                        std::isnan(x.end) ? r.end : std::max(x.end, r.end)};
    // Different digits or kinds leave neither read standing. With x at 10 to 50 and r at 40 to 90,
    // the interval 10 to 90 is blocked, and a later read at 80 to 120 is turned away.
    set.blocked.push_back(span);
    // Reads before x do not overlap r, but a replacement can have left one overlapping x.
    const std::size_t from = config::short_block_clears_union ? 0 : i;
    reads.erase(std::remove_if(reads.begin() + static_cast<std::ptrdiff_t>(from), reads.end(),
                               [&](const ShortRead& y) { return y.start < span.end && y.end > span.start; }),
                reads.end());
    return;
  }
  // Tested after the overlaps, so a full set can still improve a read or block a conflict;
  // `capped` records that a new read was dropped.
  if (reads.size() >= limit) {
    set.capped = true;
    return;
  }
  reads.push_back(r);
}

namespace {

template <class Position>
double at(Position p) {
  return static_cast<double>(p);
}

// Run widths in f64; integer positions are converted first so that a malformed run never
// wraps around.
template <class Position>
double width(const Run<Position>& r) {
  return at(r.end) - at(r.start);
}

// Covers both accepted reads and conflict intervals, so a short symbol is not reported from part
// of a place the line's decoder has already read or found ambiguous.
bool overlaps_line(const Reads& line, double start, double end) {
  for (const Read& read : line.reads)
    if (end > read.start && read.end > start) return true;
  for (const Interval& c : line.conflict_intervals)
    if (end > c.start && c.end > start) return true;
  return false;
}

// True when one read of the line spans from the first dark run to the last, leaving nothing
// outside it to search. Several reads that cover the line just between them do not count. Without
// reads the answer is false, even for a line with no dark run.
template <class Position>
bool covered(std::span<const Run<Position>> runs, const Reads& line) {
  if (line.reads.empty()) return false;
  const auto first = std::find_if(runs.begin(), runs.end(), [](const Run<Position>& r) { return r.dark; });
  if (first == runs.end()) return true;
  const auto last = std::find_if(runs.rbegin(), runs.rend(), [](const Run<Position>& r) { return r.dark; });
  // The half sample taken off puts run positions on the same footing as the bounds given to reads
  // in candidate and legacy_runs.
  const double from = at(first->start) - 0.5, to = at(last->end) - 0.5;
  for (const Read& read : line.reads)
    if (read.start <= from && read.end >= to) return true;
  return false;
}

struct Shape {
  std::uint32_t kind;
  std::size_t elements;
  double modules;
  double quiet;  // quiet zone on both sides, in modules
};
constexpr std::array<Shape, 2> shapes = {{{ean8, ean8_elements, 67.0, 2.0}, {upce, upce_elements, 51.0, 4.0}}};

// A UPC-E read needs confirms_upce as well before it is inserted. `start` and `end` are those of
// the unreversed window in both directions, so two directions that read different digits meet in
// insert and block the interval.
void decode_window(std::span<float> widths, const Shape& shape, double start, double end, std::uint64_t limit,
                   ShortReads& set) {
  const std::optional<WidthRead> read = decode_widths(widths, shape.kind, set.digit_calls);
  if (!read) return;
  if (shape.kind == upce && !confirms_upce(widths, read->digits)) return;
  insert(set, ShortRead{read->digits, start, end, shape.kind, read->error, read->margin, false}, limit);
}

// The symbol test at start index k (1 <= k < n).
template <class Position>
void candidate(std::span<const Run<Position>> runs, std::size_t k, std::uint32_t formats, std::uint64_t limit,
               const Reads& line, ShortReads& set) {
  const std::size_t n = runs.size();
  if (!runs[k].dark) return;
  // Counts every dark run tried, including those too near the end of the list to hold a symbol.
  set.starts += 1;
  if (!(k + upce_elements < n)) return;
  const double quiet = width(runs[k - 1]);
  const double widest = std::max({0.0, width(runs[k]), width(runs[k + 1]), width(runs[k + 2])});
  // The light run before the symbol must be 1.2 times as wide as the widest of the first three
  // elements: after 2, 2, 3 that is 3.6 samples. It is a cheap test that comes before any width is
  // copied.
  if (!(quiet >= 1.5 && quiet >= 1.2 * widest)) return;

  std::array<float, ean8_elements> widths;
  for (const Shape& shape : shapes) {
    if ((formats & shape.kind) == 0) continue;
    const std::size_t e = shape.elements;
    // Strictly less, because the run after the last element is read below as the closing quiet
    // zone.
    if (!(k + e < n)) continue;
    const double start = at(runs[k].start);
    const double end = at(runs[k + e - 1].end);
    // Reads reach the collector's observations and the polygons made of them: an interval
    // that is not finite is never a symbol.
    if (!std::isfinite(start) || !std::isfinite(end)) continue;
    const double module = (end - start) / shape.modules;
    if (!(module >= 0.8)) continue;
    const double needed = module * shape.quiet;
    // Both sides must hold the quiet zone. An EAN-8 window of 134 samples has a module of 2 and
    // needs 4 samples on each side.
    if (!(needed <= quiet && needed <= width(runs[k + e]))) continue;
    if (overlaps_line(line, start, end)) continue;
    set.windows += 1;
    const std::span<float> window(widths.data(), e);
    for (std::size_t i = 0; i < e; ++i) window[i] = static_cast<float>(width(runs[k + i]));
    decode_window(window, shape, start - 0.5, end - 0.5, limit, set);
    // The second try reads a symbol lying the other way round. The buffer is refilled for the next
    // shape, so the reversed order does not carry over.
    std::reverse(window.begin(), window.end());
    decode_window(window, shape, start - 0.5, end - 0.5, limit, set);
  }
}

}  // namespace

// Starts at 1 because candidate reads the run before its start as the quiet zone.
template <class Position>
void decode_runs(std::span<const Run<Position>> runs, std::uint32_t formats, std::uint64_t limit,
                 const Reads& line, ShortReads& set) {
  if (covered(runs, line)) return;
  for (std::size_t k = 1; k < runs.size(); ++k) candidate(runs, k, formats, limit, line, set);
}

// Like decode_runs for chosen starts, but without the covered test, which short_from_existing
// makes beforehand. Indices outside the list are skipped.
template <class Position>
void decode_indices(std::span<const Run<Position>> runs, std::span<const std::uint64_t> starts,
                    std::uint32_t formats, std::uint64_t limit, const Reads& line, ShortReads& set) {
  for (const std::uint64_t k : starts)
    if (k >= 1 && k < runs.size()) candidate(runs, static_cast<std::size_t>(k), formats, limit, line, set);
}

template <class Position>
void legacy_runs(std::span<const Run<Position>> runs, std::uint32_t formats, std::uint64_t limit,
                 const Reads& line, ShortReads& set) {
  const std::size_t n = runs.size();
  // An empty list needs its own test: covered returns false when the line has no reads, and
  // runs[0] is read below.
  if (n == 0 || covered(runs, line)) return;
  const std::uint32_t mask = formats & (ean8 | upce);

  // The widths live on the stack for every list a profile can give; a longer list (not
  // met in practice) takes the heap.
  constexpr std::size_t stack_runs = 4096;
  std::array<float, stack_runs> local;
  std::vector<float> heap;
  std::span<float> widths;
  if (n <= stack_runs) {
    widths = std::span<float>(local.data(), n);
  } else {
    heap.resize(n);
    widths = heap;
  }
  for (std::size_t i = 0; i < n; ++i) widths[i] = static_cast<float>(width(runs[i]));

  for (const bool reversed : {false, true}) {
    // Only the widths are turned around; `runs` keeps its order, so indices from the second pass
    // must be mapped back.
    if (reversed) std::reverse(widths.begin(), widths.end());
    const bool first_dark = reversed ? runs[n - 1].dark : runs[0].dark;
    const auto reads = barcode_multiformat::linear::decode(widths, first_dark, mask);
    for (const auto& read : reads) {
      if (!(read.error <= 0.14f) || read.text.size() != 8) continue;
      // The range is checked in the decoder's own order before it is turned around.
      if (!(read.start < read.end && read.end <= n)) continue;
      // With n = 50, a reversed read of 3 to 46 becomes 4 to 47. The end is exclusive, hence
      // runs[e - 1] below.
      const std::size_t s = reversed ? n - read.end : read.start;
      const std::size_t e = reversed ? n - read.start : read.end;
      const double start = at(runs[s].start) - 0.5, end = at(runs[e - 1].end) - 0.5;
      if (!std::isfinite(start) || !std::isfinite(end) || overlaps_line(line, start, end)) continue;
      // The error is a fixed 0.12, not the decoder's own. Windows are accepted at 0.12 or less, so
      // in insert this read does not replace an agreeing one from a window.
      ShortRead r{{}, start, end, read.format == std::string_view("EAN8") ? ean8 : upce, 0.12f, 0.0f, true};
      bool digits = true;
      for (std::size_t i = 0; i < 8; ++i) {
        const char c = read.text[i];
        digits = digits && c >= '0' && c <= '9';
        r.digits[i] = static_cast<std::uint8_t>(c - '0');
      }
      assert(digits && "the linear decoder's EAN-8 and UPC-E texts are digits");
      // Where assertions are compiled out, this still drops the read before its converted
      // characters reach the set.
      if (!digits) continue;
      insert(set, r, limit);
    }
  }
}

// The template bodies are in this source file, so both position types are instantiated here for
// callers elsewhere.
template void decode_runs<std::uint64_t>(std::span<const IntegerRun>, std::uint32_t, std::uint64_t, const Reads&,
                                         ShortReads&);
template void decode_runs<double>(std::span<const RealRun>, std::uint32_t, std::uint64_t, const Reads&, ShortReads&);
template void decode_indices<std::uint64_t>(std::span<const IntegerRun>, std::span<const std::uint64_t>,
                                            std::uint32_t, std::uint64_t, const Reads&, ShortReads&);
template void decode_indices<double>(std::span<const RealRun>, std::span<const std::uint64_t>, std::uint32_t,
                                     std::uint64_t, const Reads&, ShortReads&);
template void legacy_runs<std::uint64_t>(std::span<const IntegerRun>, std::uint32_t, std::uint64_t, const Reads&,
                                         ShortReads&);
template void legacy_runs<double>(std::span<const RealRun>, std::uint32_t, std::uint64_t, const Reads&, ShortReads&);

}  // namespace QUORVEL_NATIVE_NS::multi_profile::retail_short

namespace QUORVEL_NATIVE_NS::multi_profile {

// Searches the run lists already held in `scratch`. `index_scratch` is the caller's buffer: its
// contents are replaced, and its capacity can serve the next call.
retail_short::ShortReads short_from_existing(const local_signal::Scratch& scratch, std::uint32_t formats,
                                             std::uint64_t limit, const Reads& line,
                                             std::vector<std::uint64_t>& index_scratch) {
  retail_short::ShortReads set;
  if ((formats & (retail_short::ean8 | retail_short::upce)) == 0) return set;
  const std::span<const IntegerRun> integer(scratch.integer_runs);
  const std::span<const RealRun> real(scratch.real_runs);
  const bool real_covered = retail_short::covered(real, line);
  const bool integer_covered = retail_short::covered(integer, line);
  if (real_covered && integer_covered) return set;

  // Both lists come from the same crossings, so an index names the same run in both.
  index_scratch.clear();
  // Starts are chosen once, from the integer runs, and used for both lists. A dark run after an
  // empty integer run has no quiet zone there and is left out.
  for (std::size_t k = 1; k < integer.size(); ++k)
    if (integer[k].dark && integer[k - 1].end != integer[k - 1].start) index_scratch.push_back(k);

  if (!real_covered) retail_short::decode_indices(real, std::span<const std::uint64_t>(index_scratch), formats, limit, line, set);
  // The integer runs add to the same set, so insert merges or blocks across both lists. Identical
  // lists would just repeat the work.
  if (!integer_covered && !scratch.identical_runs)
    retail_short::decode_indices(integer, std::span<const std::uint64_t>(index_scratch), formats, limit, line, set);
  return set;
}

}  // namespace QUORVEL_NATIVE_NS::multi_profile
