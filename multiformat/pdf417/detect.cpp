#include "multiformat/pdf417/detect.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "multiformat/binarization.hpp"
#include "multiformat/pdf417/column.hpp"
#include "multiformat/pdf417/localize.hpp"
#include "multiformat/pdf417/payload.hpp"
#include "multiformat/qr_detect/transform.hpp"
#include "multiformat/reed_solomon/gf929.hpp"

namespace barcode_multiformat::pdf417 {

namespace {

constexpr std::string_view format_name = format::name_of<format::pdf417>;

enum class Axis : std::uint8_t { Rows, Columns };

// The scan line at `coordinate`: a row is a view of the image, and so is the column of an
// image one pixel wide; another column is copied to out.
std::span<const std::uint8_t> scan_line(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                                        Axis axis, std::size_t coordinate, std::vector<std::uint8_t>& out) {
  if (axis == Axis::Rows) return gray.subspan(coordinate * width, width);
  if (width == 1) return gray.first(height);
  out.resize(height);
  copy_column(gray.data() + coordinate, width, height, out.data());
  return out;
}

bool joins(const Row& last, const Row& row) {
  const float length = row.end - row.start;
  return last.codewords.size() == row.codewords.size() && std::fabs(last.start - row.start) < 0.15f * length &&
         std::fabs(last.end - row.end) < 0.15f * length && row.position - last.position < 0.2f * length;
}

std::size_t row_number(Codeword indicator, std::size_t cluster) { return 3 * (indicator / 30) + cluster; }

bool covered(const regions::Region& region, const std::vector<Detection>& found) {
  for (const Detection& d : found)
    if (regions::region_coverage(region.polygon, d.polygon) >= 0.85f) return true;
  return false;
}

// Appends unless a kept detection has the same text and overlaps it by more than 0.65.
void merge(std::vector<Detection>& into, Detection&& d) {
  for (const Detection& kept : into)
    if (kept.text == d.text && regions::overlap(kept.polygon, d.polygon) > 0.65f) return;
  into.push_back(std::move(d));
}

// One group of rows of one pass: its region, then metadata, cell votes, correction and
// payload.
void decode_group(const std::vector<Row>& group, Axis axis, regions::Regions& regions,
                  std::vector<Detection>& found) {
  const std::size_t n = group.size();
  if (n < 3) return;
  float min_start = group[0].start, max_end = group[0].end;
  float min_pos = group[0].position, max_pos = group[0].position;
  bool any_right = false;
  for (const Row& r : group) {
    min_start = std::min(min_start, r.start);
    max_end = std::max(max_end, r.end);
    min_pos = std::min(min_pos, r.position);
    max_pos = std::max(max_pos, r.position);
    any_right = any_right || r.right.has_value();
  }
  const Polygon quad = axis == Axis::Rows
                           ? Polygon{PointF{min_start, min_pos}, PointF{max_end, min_pos}, PointF{max_end, max_pos},
                                     PointF{min_start, max_pos}}
                           : Polygon{PointF{min_pos, min_start}, PointF{min_pos, max_end}, PointF{max_pos, max_end},
                                     PointF{max_pos, min_start}};
  bool region = any_right;
  if (!region) {
    if (const auto strict = group_metadata(group, true)) {
      std::size_t fitting = 0;
      for (const Row& r : group)
        if (r.left && r.codewords.size() == strict->columns && row_number(*r.left, r.cluster) < strict->rows)
          ++fitting;
      region = 2 * fitting > n;
    }
  }
  if (region) regions.add(format_name, quad, n, 1.0f);

  const auto meta = group_metadata(group, false);
  if (!meta) return;
  const std::size_t cells = meta->rows * meta->columns;
  CellVotes votes(cells);
  for (const Row& r : group) {
    const Codeword indicator = r.left ? *r.left : *r.right;
    const std::size_t number = row_number(indicator, r.cluster);
    if (number >= meta->rows || r.codewords.size() != meta->columns) continue;
    if (r.left && r.right && *r.left / 30 != *r.right / 30) continue;
    for (std::size_t j = 0; j < r.codewords.size(); ++j)
      if (r.codewords[j].valid) ++votes[number * meta->columns + j][r.codewords[j].codeword];
  }
  auto [codewords, erasures] = majority_codewords(votes);
  const std::vector<Codeword> voted = codewords;
  const auto correction = reed_prime::correct(codewords, meta->ec_count, erasures);
  if (!correction.ok) return;
  if (!trusted_correction(voted, codewords, erasures, meta->ec_count)) return;
  if (codewords[0] != cells - meta->ec_count) return;
  auto message = parse_payload(codewords);
  if (!message) return;
  const float reach = 0.3f * (max_end - min_start);
  for (const Detection& d : found)
    if (d.text == message->text && std::hypot(d.polygon[0].x - quad[0].x, d.polygon[0].y - quad[0].y) < reach)
      return;
  Detection d;
  d.format = std::string(format_name);
  d.text = std::move(message->text);
  d.bytes = std::move(message->bytes);
  d.reader_initialization = message->reader_initialization;
  d.structured_append = std::move(message->structured_append);
  d.polygon = quad;
  d.support = n;
  d.error = static_cast<float>(correction.corrected);
  found.push_back(std::move(d));
}

}  // namespace

std::optional<std::size_t> metadata_vote_winner(const MetadataVotes& votes, bool strict, std::size_t kind) {
  std::optional<std::size_t> best;
  std::size_t best_count = 0, total = 0;
  for (const auto& [key, count] : votes) {
    if (key.first != kind) continue;
    total += count;
    if (!best || count >= best_count) {
      best = key.second;
      best_count = count;
    }
  }
  if (best && strict && (best_count < 2 || !(2 * best_count > total))) return std::nullopt;
  return best;
}

std::optional<Metadata> group_metadata(std::span<const Row> rows, bool strict) {
  MetadataVotes votes;
  for (const Row& r : rows) {
    if (r.left) {
      const std::size_t kind = r.cluster;
      ++votes[{kind, *r.left % 30 + (kind == 2 ? 1 : 0)}];
    }
    if (r.right) {
      const std::size_t kind = (r.cluster + 2) % 3;
      ++votes[{kind, *r.right % 30 + (kind == 2 ? 1 : 0)}];
    }
  }
  const auto r0 = metadata_vote_winner(votes, strict, 0);
  const auto r1 = metadata_vote_winner(votes, strict, 1);
  const auto r2 = metadata_vote_winner(votes, strict, 2);
  if (!r0 || !r1 || !r2) return std::nullopt;
  const std::size_t count = 3 * *r0 + (*r1 % 3) + 1;
  const std::size_t columns = *r2;
  const std::size_t level = *r1 / 3;
  if (count < 3 || count > 90 || columns < 1 || columns > 30 || *r1 > 26 || count * columns > 928) return std::nullopt;
  const std::size_t ec = std::size_t{2} << level;
  if (!(ec < count * columns)) return std::nullopt;
  return Metadata{count, columns, ec};
}

std::pair<std::vector<Codeword>, std::vector<std::size_t>> majority_codewords(const CellVotes& cells) {
  std::vector<Codeword> codewords(cells.size(), 0);
  std::vector<std::size_t> erasures;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    std::size_t best_count = 0;
    for (const auto& [codeword, count] : cells[i])
      if (count >= best_count) {
        codewords[i] = codeword;
        best_count = count;
      }
    if (best_count == 0) erasures.push_back(i);
  }
  return {std::move(codewords), std::move(erasures)};
}

// A correction that spends every check codeword on erasures and errors always "succeeds"
// and then checks nothing: with the two check codewords of level 0, two unread cells and
// one misread cell give a wrong block that passes. Such a full spend is refused when it
// corrected any error (a misread was trusted with no check left to confirm it) and at
// level 0. A full spend on erasures alone changed no cell that was read: it filled in rows
// that could not be read. At level 1 and above it is kept (the caller still holds the block
// to its length descriptor), so a sound symbol with unreadable rows is not lost.
bool trusted_correction(std::span<const Codeword> voted, std::span<const Codeword> corrected,
                        std::span<const std::size_t> erasures, std::size_t checks) {
  if (voted.size() != corrected.size()) return false;
  std::vector<bool> erased(voted.size(), false);
  for (const std::size_t i : erasures)
    if (i < erased.size()) erased[i] = true;
  std::size_t errors = 0;
  for (std::size_t i = 0; i < voted.size(); ++i)
    if (voted[i] != corrected[i] && !erased[i]) ++errors;
  if (erasures.size() + 2 * errors < checks) return true;
  return errors == 0 && checks > 2;
}

std::vector<Detection> detect_axes(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                                   regions::Regions& regions, std::size_t lines) {
  pdf_localize::LineScratch scratch;
  return detect_axes(gray, width, height, regions, lines, scratch, nullptr);
}

std::vector<Detection> detect_axes(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                                   regions::Regions& regions, std::size_t lines, pdf_localize::LineScratch& scratch,
                                   binarization::LineCache* cache, ColumnComparisons* columns) {
  std::vector<Detection> found;
  if (width == 0 || height == 0 || gray.size() / width < height) return found;
  std::vector<std::uint8_t>& bits = scratch.modes[0].bits;
  std::vector<std::size_t>& edges = scratch.modes[0].bounds;
  std::vector<float>& widths = scratch.modes[0].widths;
  // Both threshold modes read each line in turn; each mode keeps its own groups, decoded
  // after the axis's lines in mode order (the lines of one axis touch nothing else, so this is
  // the order of a pass per mode), and a line is sampled and compared once for both.
  std::array<std::vector<std::vector<Row>>, 2> groups;
  // The rows of the last line read in each mode, both directions, before they were placed: a
  // line equal to the one before it reads the same rows, at its own position.
  std::array<std::vector<Row>, 2> last_rows;
  for (const Axis axis : {Axis::Rows, Axis::Columns}) {
    const std::size_t extent = axis == Axis::Rows ? height : width;
    const std::size_t length = axis == Axis::Rows ? width : height;
    const float full = static_cast<float>(length);
    binarization::LineCache* const line_cache =
        cache != nullptr && pdf_localize::through_line_cache(length, extent) ? cache : nullptr;
    const std::size_t step = std::max<std::size_t>(1, extent / std::max<std::size_t>(lines, 1));
    for (auto& g : groups) g.clear();
    // A copied column goes to *spare; the line before it stays in *held (or in the image).
    std::vector<std::uint8_t>* spare = &scratch.line;
    std::vector<std::uint8_t>* held = &scratch.previous;
    std::span<const std::uint8_t> previous;
    bool have_previous = false;
    std::size_t previous_coordinate = 0;
    for (std::size_t c = 0; c < extent; c += step) {
      bool same = false;
      // A column is compared with the line before it in the image, and copied only when it
      // differs: an equal one reads the same rows (and is not constant, as that one was not).
      const bool compared = axis == Axis::Columns && have_previous;
      const bool kept = columns != nullptr && width <= 16;
      if (compared && (kept ? columns->equal(gray.data(), width, height, c, previous_coordinate)
                            : columns_equal(gray.data(), width, height, c, previous_coordinate))) {
        same = true;
      } else {
        const std::span<const std::uint8_t> line = scan_line(gray, width, height, axis, c, *spare);
        if (std::all_of(line.begin(), line.end(), [&](std::uint8_t v) { return v == line[0]; })) continue;
        same = !compared && have_previous && std::equal(line.begin(), line.end(), previous.begin(), previous.end());
        previous = line;
        // Columns are compared in the image, so the column before is not kept beside a long
        // one (a thin image's column is millions of samples): the next is copied over it.
        if (axis == Axis::Columns && height < binarization::long_line) std::swap(spare, held);
      }
      previous_coordinate = c;
      have_previous = true;
      const std::span<const std::uint8_t> gray_line = previous;
      const float position = static_cast<float>(c);
      const binarization::LinePlace place{gray.data(), axis == Axis::Columns, c};
      // Mode 0's bits of this line in the line cache: where mode 1's are the same (most lines of
      // a clean image), so are the rows read from them, and mode 0's are taken.
      std::span<const std::uint8_t> first_bits;
      for (std::size_t mode = 0; mode < 2; ++mode) {
        std::vector<Row> rows;
        if (same) {
          rows = last_rows[mode];
          for (Row& r : rows) r.position = position;
        } else if (mode == 1 && line_cache != nullptr &&
                   std::ranges::equal(line_cache->bits(gray_line, mode, place).bits, first_bits)) {
          rows = last_rows[0];
          last_rows[1] = rows;
        } else {
          std::span<const std::uint8_t> line_bits = bits;
          std::span<std::size_t> line_edges = edges;
          // Through the scan's line cache: the localiser and the sweep threshold the same rows
          // and columns.
          if (line_cache != nullptr) {
            const binarization::LineCache::Line* read = nullptr;
            rows = read_row_cached(gray_line, mode, position, *line_cache, read, place);
            line_bits = read->bits;
            first_bits = read->bits;
            line_edges = line_cache->lend(*read).offsets;
          } else {
            threshold_into(gray_line, mode, bits);
            transition_offsets_into(bits, edges);
            line_bits = bits;
            line_edges = edges;
            rows = read_row_edges(edges, bits.front() == 1, gray_line, false, position, widths);
          }
          // The offsets of the bit row read backwards, made in place (each o as L - o, in
          // reverse order) and turned back after the reading: a long line's are not copied.
          const auto turn = [&] {
            std::reverse(line_edges.begin(), line_edges.end());
            for (std::size_t& o : line_edges) o = line_bits.size() - o;
          };
          turn();
          // A long line's forward widths are not read past its forward rows: their block
          // takes the backward widths.
          const bool long_cached = line_cache != nullptr && gray_line.size() >= binarization::long_line;
          if (long_cached) {
            line_cache->forget_widths(mode);
            line_cache->take_spare(widths);
          }
          auto backward = read_row_edges(line_edges, line_bits.back() == 1, gray_line, true, position, widths);
          turn();
          for (Row& r : backward) {
            const float start = r.start;
            r.start = full - r.end;
            r.end = full - start;
            rows.push_back(std::move(r));
          }
          last_rows[mode] = rows;
          // A long line's runs in this mode are not read again here (the sweep makes them anew).
          if (long_cached) {
            line_cache->forget_runs(mode);
            line_cache->keep_spare(widths);
          }
        }
        for (Row& r : rows) {
          bool placed = false;
          for (auto& g : groups[mode])
            if (joins(g.back(), r)) {
              g.push_back(std::move(r));
              placed = true;
              break;
            }
          if (!placed) groups[mode].push_back({std::move(r)});
        }
      }
    }
    for (const auto& mode_groups : groups)
      for (const auto& g : mode_groups) decode_group(g, axis, regions, found);
  }
  return found;
}

DetectorOutput detect(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                      regions::Regions& regions) {
  return detect(gray, width, height, regions, nullptr);
}

DetectorOutput detect(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                      regions::Regions& regions, binarization::LineCache* cache) {
  DetectorOutput out;
  if (width == 0 || height == 0 || gray.size() / width < height) return out;
  auto& found = out.detections;
  // One set of line buffers for every pass of this detection: the scan's, when it has them.
  pdf_localize::LineScratch own;
  pdf_localize::LineScratch& scratch = cache != nullptr ? cache->buffers() : own;
  // The passes over this image and the localiser compare the same columns: on a narrow image, where
  // each comparison is a pass over all of it, they are kept.
  ColumnComparisons columns;
  regions::Regions first;
  found = detect_axes(gray, width, height, first, 96, scratch, cache, &columns);
  bool full_needed = first.limited();
  if (!full_needed && !first.list().empty()) {
    if (found.empty()) full_needed = true;
    for (const auto& r : first.list())
      if (!covered(r, found)) full_needed = true;
  }
  for (const auto& r : first.list()) regions.add(r.format, r.polygon, r.support, r.localization_score);
  out.unfinished = first.limited();
  bool full_ran = false;
  const auto full_pass = [&] {
    full_ran = true;
    for (Detection& d : detect_axes(gray, width, height, regions, 500, scratch, cache, &columns))
      merge(found, std::move(d));
  };
  if (full_needed) full_pass();

  // A thin image's long lines are not held in the line cache (their bits in both modes)
  // beside the localiser's own lines and bits of the same length, nor left there for the
  // sweep, whose first lines are others: each reader thresholds the long lines it reads.
  const bool long_lines = cache != nullptr && std::max(width, height) >= binarization::long_line;
  if (long_lines) cache->release();
  const auto proposed = pdf_localize::proposals(gray, width, height, scratch, cache, &columns);
  out.unfinished = out.unfinished || proposed.limited;
  for (const auto& p : proposed.list) {
    bool known = false;
    for (const Detection& d : found)
      if (regions::overlap(d.polygon, p.quad) > 0.7f) {
        known = true;
        break;
      }
    if (known) continue;
    regions.add(format_name, p.quad, p.support, 1.0f);
    const auto rectified = pdf_localize::rectify(gray, width, height, p.quad);
    if (!rectified) {
      out.unfinished = true;
      continue;
    }
    regions::Regions local;
    auto read = detect_axes(rectified->pixels, rectified->width, rectified->height, local, 500, scratch, cache);
    out.unfinished = out.unfinished || local.limited();
    for (Detection& d : read) {
      bool finite = true;
      for (PointF& corner : d.polygon) {
        corner = qr_detect::project(rectified->homography, corner.x, corner.y);
        finite = finite && std::isfinite(corner.x) && std::isfinite(corner.y);
      }
      // A corner that the map sends to infinity cannot be reported.
      if (!finite) {
        out.unfinished = true;
        continue;
      }
      merge(found, std::move(d));
    }
  }
  if (!full_ran) {
    for (const auto& r : regions.list())
      if (r.format == format_name && !covered(r, found)) {
        full_pass();
        break;
      }
  }
  if (long_lines) cache->release();
  return out;
}

}  // namespace barcode_multiformat::pdf417
