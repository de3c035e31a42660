/*
 * Turns the run widths of one scan line into PDF417 rows. Both row readers first pass the
 * whole-pixel boundaries through a cheap gate that looks for a start pattern, and only a line that
 * passes has its edges refined against the gray samples. The refined widths are then walked from
 * each dark run: start pattern, left indicator, data characters, then a stop pattern or a lone
 * closing bar. Every character is decoded from eight widths by trying three edge offsets and
 * keeping the best-scoring table match, unless a different match scores nearly as well. Scratch
 * vectors and the line cache belong to the caller.
 */
#include "multiformat/pdf417/rows.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <compare>

#include "common/numeric.hpp"
#include "multiformat/binarization.hpp"
#include "multiformat/pdf417/table.hpp"

namespace barcode_multiformat::pdf417 {

namespace {

// Run widths in modules, bar first. The start pattern has eight runs summing to 17 modules and
// ends in a space; the stop pattern has nine summing to 18, because it closes with one more bar.
constexpr std::array<std::uint8_t, 8> start_modules{8, 1, 1, 1, 1, 1, 1, 3};
constexpr std::array<std::uint8_t, 9> stop_modules{7, 1, 1, 3, 1, 1, 1, 2, 1};

struct Candidate {
  SymbolRead read;
  float score = 0.0f;
};

// A total order over floats, so neither a NaN nor the two zeros can upset the sort or the tie rule
// below.
bool total_less(float a, float b) { return std::strong_order(a, b) < 0; }

// One trial of `symbol` at edge offset t (in nominal modules).
std::optional<Candidate> trial(const std::array<float, 8>& raw, float nominal, float t) {
  // Even elements are bars and odd ones spaces, so a positive t thins the bars and widens the
  // spaces. With a nominal module of 2 pixels and t = 0.3, each bar loses 0.6 pixel and each space
  // gains 0.6; four of each leave the sum unchanged apart from rounding.
  std::array<float, 8> adjusted{};
  float sum = 0.0f;
  for (std::size_t i = 0; i < 8; ++i) {
    adjusted[i] = (i % 2 == 0) ? raw[i] - t * nominal : raw[i] + t * nominal;
    sum += adjusted[i];
  }
  const float m = sum / 17.0f;
  if (m < 0.65f) return std::nullopt;
  std::array<int, 8> counts{};
  std::array<float, 8> size{};
  int total = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    size[i] = adjusted[i] / m;
    counts[i] = std::clamp(quorvel::numeric::round_saturate<int>(size[i]), 1, 6);
    total += counts[i];
  }
  // Independent rounding may miss 17 by a little. A miss of at most two is repaired below one
  // module at a time, so the loop runs at most twice; a larger miss is refused.
  if (total < 15 || total > 19) return std::nullopt;
  while (total != 17) {
    std::optional<std::size_t> pick;
    float best = 0.0f;
    for (std::size_t i = 0; i < 8; ++i) {
      const bool eligible = total > 17 ? counts[i] >= 2 : counts[i] <= 5;
      if (!eligible) continue;
      // How far rounding moved the element in the wrong direction. With one module too many, a
      // size of 2.5 counted as 3 (excess 0.5) gives way before a size of 2.9 counted as 3 (excess
      // 0.1).
      const float excess = total > 17 ? static_cast<float>(counts[i]) - size[i] : size[i] - static_cast<float>(counts[i]);
      if (!pick || !total_less(excess, best)) {  // ties go to the later element
        pick = i;
        best = excess;
      }
    }
    if (!pick) return std::nullopt;
    if (total > 17) {
      --counts[*pick];
      --total;
    } else {
      ++counts[*pick];
      ++total;
    }
  }
  // Seventeen bits, first bar at the top and last space at bit 0. Those two end bits are the same
  // for every valid symbol, so dropping them leaves the 15-bit table index.
  std::uint32_t pattern = 0;
  for (std::size_t i = 0; i < 8; ++i)
    for (int k = 0; k < counts[i]; ++k) pattern = (pattern << 1) | (i % 2 == 0 ? 1u : 0u);
  if ((pattern & 0x1'0000u) == 0 || (pattern & 1u) != 0) return std::nullopt;
  const std::uint16_t entry = lookup::TABLE[(pattern >> 1) & 0x7FFFu];
  if (entry == 0) return std::nullopt;
  const float q = sum / 17.0f;
  float error = 0.0f;
  if (q < 0.65f) {
    error = 10.0f;
  } else {
    float deviations = 0.0f;
    // The score is the summed misfit over the total width. A single element off by more than one
    // module sets 10 instead, which the limit of 0.23 below is sure to reject.
    for (std::size_t i = 0; i < 8; ++i) {
      const float deviation = std::fabs(adjusted[i] - static_cast<float>(counts[i]) * q);
      if (deviation > q) {
        error = 10.0f;
        break;
      }
      deviations += deviation;
    }
    if (error == 0.0f) error = deviations / sum;
  }
  // The offset trials pay 0.006 extra, so the unshifted reading wins when the fits are otherwise
  // equal. The negated comparison also refuses a NaN score.
  const float score = 0.02f * std::fabs(t) + error;
  if (!(score < 0.23f)) return std::nullopt;
  // Entries are stored plus one so that zero can mean no symbol. An entry of 1025 gives value
  // 1024: low ten bits 0, upper part 1.
  const std::size_t value = static_cast<std::size_t>(entry) - 1;
  return Candidate{{value & 0x3FFu, value >> 10}, score};
}

float sum_of(std::span<const float> values) {
  float sum = 0.0f;
  for (const float v : values) sum += v;
  return sum;
}

}  // namespace

std::optional<SymbolRead> symbol(std::span<const float> widths) {
  if (widths.size() < 8) return std::nullopt;
  std::array<float, 8> raw{};
  float sum = 0.0f;
  for (std::size_t i = 0; i < 8; ++i) {
    raw[i] = widths[i];
    sum += raw[i];
  }
  const float nominal = sum / 17.0f;
  std::array<Candidate, 3> found{};
  std::size_t count = 0;
  for (const float t : {0.0f, -0.3f, 0.3f})
    if (const auto candidate = trial(raw, nominal, t)) found[count++] = *candidate;
  if (count == 0) return std::nullopt;
  std::stable_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(count),
                   [](const Candidate& a, const Candidate& b) { return total_less(a.score, b.score); });
  // Two different reads closer than 0.012 are ambiguous and give nothing. With a best score of
  // 0.050, another read at 0.058 refuses the symbol, while one at 0.070 does not. Trials that
  // agree on the read never conflict.
  for (std::size_t i = 1; i < count; ++i)
    if (found[i].read != found[0].read && found[i].score - found[0].score < 0.012f) return std::nullopt;
  return found[0].read;
}

namespace {

// accepted_start's first whole-pixel gate at boundary index (at most edges.size() - 9): the
// first run wide enough for the start pattern's eight modules of seventeen.
bool wide_first_run(const std::size_t* edges, std::size_t index) {
  const float total = static_cast<float>(edges[index + 8] - edges[index]);
  const float first = static_cast<float>(edges[index + 1] - edges[index]);
  // Whole-pixel boundaries can misplace a run, so about two pixels are forgiven. For a total of 34
  // pixels the smallest module is 32 / 17 = 1.88, and a first run of 12 pixels passes while 11
  // fails.
  const float slack = total * 0.000001f + 2.0f;
  const float smallest = std::max(total - slack, 0.0f) / 17.0f;
  return first + slack >= 7.0f * smallest;
}

}  // namespace

bool accepted_start(std::span<const std::size_t> edges, std::size_t index, std::span<const std::uint8_t> line,
                    bool reversed) {
  // The size test must come first: with fewer than nine boundaries the unsigned subtraction would
  // wrap.
  if (edges.size() < 9 || index > edges.size() - 9) return false;
  const auto run = [&](std::size_t k) { return static_cast<float>(edges[index + k + 1] - edges[index + k]); };
  const float total = static_cast<float>(edges[index + 8] - edges[index]);
  const float first = run(0);
  const float last = run(7);
  const float slack = total * 0.000001f + 2.0f;
  const float smallest = std::max(total - slack, 0.0f) / 17.0f;
  // Most boundaries fail here, on a first run too narrow for the start pattern: the bound
  // above is taken only after it.
  if (!wide_first_run(edges.data(), index)) return false;
  const float largest = (total + slack) / 17.0f;
  if (!(first - slack <= 9.0f * largest)) return false;
  // The same slack applied to the other runs, each allowed one module more than its nominal width.
  // For a total of 34 pixels the last run may be 2 to 10 pixels wide and the middle ones at most
  // 6.
  if (!(last + slack >= 2.0f * smallest) || !(last - slack <= 4.0f * largest)) return false;
  for (std::size_t k = 1; k < 7; ++k)
    if (!(run(k) - slack <= 2.0f * largest)) return false;
  std::array<float, 8> refined{};
  // Only nine edges are refined here, each serving as the end of one run and the beginning of the
  // next, so a candidate costs little before the whole line is refined.
  float previous = refined_edge(edges[index], line, reversed);
  for (std::size_t k = 0; k < 8; ++k) {
    const float next = refined_edge(edges[index + k + 1], line, reversed);
    refined[k] = next - previous;
    previous = next;
  }
  return pattern_within<8, false>(refined.data(), start_modules, 0.18f);
}

bool start_fits(std::span<const float> widths) {
  return widths.size() >= 8 && pattern_within<8, false>(widths.data(), start_modules, 0.18f);
}

bool stop_fits(std::span<const float> widths) {
  return widths.size() >= 9 && pattern_within<9, true>(widths.data(), stop_modules, 0.18f);
}

std::optional<IndicatorRead> left_indicator(std::span<const std::uint8_t> line, std::size_t mode) {
  if (line.empty()) return std::nullopt;
  std::vector<std::uint8_t> bits;
  threshold_into(line, mode, bits);
  std::vector<std::size_t> edges;
  transition_offsets_into(bits, edges);
  // The line has to begin at the start pattern: only its first dark run is tried, which is run 0
  // or, after a light margin, run 1.
  const std::size_t dark = bits[0] == 1 ? 0 : 1;
  if (!accepted_start(edges, dark, line, false)) return std::nullopt;
  std::vector<float> widths;
  refine_run_offsets_into(edges, line, false, widths);
  if (widths.size() < dark + 16) return std::nullopt;
  const std::span<const float> from{widths.data() + dark, 16};
  if (!start_fits(from)) return std::nullopt;
  const auto read = symbol(from.subspan(8));
  if (!read) return std::nullopt;
  // Start pattern and indicator span 17 modules each, so 68 pixels over both give a module of 2.
  return IndicatorRead{read->codeword, read->cluster, sum_of(from) / 34.0f};
}

std::vector<Row> read_row_reuse(std::span<const std::uint8_t> bits, std::span<const std::uint8_t> line,
                                bool reversed, float position, std::vector<std::size_t>& edges,
                                std::vector<float>& widths) {
  transition_offsets_into(bits, edges);
  return read_row_edges(edges, !bits.empty() && bits[0] == 1, line, reversed, position, widths);
}

bool start_gate(std::span<const std::size_t> edges, bool first_dark, std::span<const std::uint8_t> line,
                bool reversed) {
  const std::size_t dark = first_dark ? 0 : 1;
  const std::size_t boundaries = edges.size();
  // The shortest row has 25 runs, hence 26 boundaries: start pattern, left indicator, one
  // character and a closing bar. The check also keeps the unsigned count below from wrapping.
  if (boundaries < dark + 26) return false;
  // Boundaries r = dark + 2 j below boundaries - 25, in line order. The first gate of 64 of
  // them is taken into a bit mask without a branch per boundary (on random bars, which pass
  // it or not at random, the branch is what the walk costs); the rest of the test runs for
  // those that pass it, in order.
  const std::size_t count = (boundaries - 25 - dark + 1) / 2;
  for (std::size_t j0 = 0; j0 < count; j0 += 64) {
    const std::size_t block = std::min<std::size_t>(64, count - j0);
    std::uint64_t passed = 0;
    for (std::size_t b = 0; b < block; ++b)
      passed |= static_cast<std::uint64_t>(wide_first_run(edges.data(), dark + 2 * (j0 + b))) << b;
    while (passed != 0) {
      const auto b = static_cast<std::size_t>(std::countr_zero(passed));
      // Clears the lowest set bit, the one just taken.
      passed &= passed - 1;
      if (accepted_start(edges, dark + 2 * (j0 + b), line, reversed)) return true;
    }
  }
  return false;
}

namespace {

// The rows of a line that passed the gate, from its refined widths.
std::vector<Row> rows_of_widths(std::span<const std::size_t> edges, bool first_dark, std::span<const float> widths,
                                float position) {
  std::vector<Row> rows;
  const std::size_t dark = first_dark ? 0 : 1;
  const std::size_t count = widths.size();
  const std::span<const float> all{widths};
  std::vector<std::optional<SymbolRead>> characters;
  characters.reserve(32);
  const auto emit = [&](const std::optional<SymbolRead>& left, const std::optional<SymbolRead>& right,
                        std::size_t cluster, std::size_t from, std::size_t to) {
    Row row;
    if (left) row.left = left->codeword;
    if (right) row.right = right->codeword;
    row.codewords.reserve(characters.size());
    // A character that failed or belongs to another cluster stays as an empty cell, so the later
    // codewords keep their columns.
    for (const auto& c : characters)
      row.codewords.push_back(c && c->cluster == cluster ? Cell{true, c->codeword} : Cell{false, 0});
    row.cluster = cluster;
    row.start = static_cast<float>(edges[from]);
    row.end = static_cast<float>(edges[to]);
    row.position = position;
    rows.push_back(std::move(row));
  };
  // Stepping by two keeps l on dark runs. Widths and boundaries must describe the same line, with
  // one boundary more than widths, since edges is indexed up to the run count.
  for (std::size_t l = dark; l + 25 <= count; l += 2) {
    if (!start_fits(all.subspan(l, 8))) continue;
    const auto left = symbol(all.subspan(l + 8, 8));
    characters.clear();
    std::size_t h = l + 16;
    while (characters.size() < 32) {
      // The loop keeps h + 9 <= count: a character and the run after it exist.
      const auto current = symbol(all.subspan(h, 8));
      // The character just before a stop pattern is the right indicator, not data. Two indicators
      // from different clusters yield no row; if just one was read, its cluster decides.
      if (count >= h + 17 && stop_fits(all.subspan(h + 8, 9))) {
        const auto& right = current;
        if ((left || right) && !characters.empty()) {
          const std::size_t cluster = left ? left->cluster : right->cluster;
          if (!right || right->cluster == cluster) emit(left, right, cluster, l, h + 17);
        }
        break;
      }
      characters.push_back(current);
      const float q = sum_of(all.subspan(h, 8)) / 17.0f;
      const float bar = all[h + 8];
      // A bar of about one module followed by a wide space or the line's end may close a row that
      // has no right indicator. At 2 pixels a module, the bar may be 1 to 3.6 pixels and the space
      // at least 3.5. Reading continues afterwards, since the bar may instead open another
      // character, so one start can yield several rows.
      if (left && bar >= 0.5f * q && bar <= 1.8f * q && (h + 9 == count || all[h + 9] >= 1.75f * q))
        emit(left, std::nullopt, left->cluster, l, h + 9);
      h += 8;
      if (count < h + 9) break;
    }
  }
  return rows;
}

}  // namespace

std::vector<Row> read_row_edges(std::span<const std::size_t> edges, bool first_dark,
                                std::span<const std::uint8_t> line, bool reversed, float position,
                                std::vector<float>& widths) {
  // When the gate fails, widths keeps whatever it held before; callers must not take it for this
  // line's widths.
  if (!start_gate(edges, first_dark, line, reversed)) return {};
  refine_run_offsets_into(edges, line, reversed, widths);
  return rows_of_widths(edges, first_dark, widths, position);
}

std::vector<Row> read_row_cached(std::span<const std::uint8_t> line, std::size_t mode, float position,
                                 binarization::LineCache& cache, const binarization::LineCache::Line*& read,
                                 const binarization::LinePlace& place) {
  const binarization::LineCache::Line& runs = cache.runs(line, mode, place);
  // Set before the gate, so the caller gets the line's runs even when no row is found. The pointer
  // refers to the cache's own entry.
  read = &runs;
  const bool first_dark = !runs.bits.empty() && runs.bits.front() == 1;
  if (!start_gate(runs.offsets, first_dark, line, false)) return {};
  const binarization::LineCache::Line& refined = cache.refined(runs);
  return rows_of_widths(refined.offsets, first_dark, refined.widths, position);
}

}  // namespace barcode_multiformat::pdf417
