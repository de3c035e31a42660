/*
 * Reads barcodes from a gray plane and its transpose, so that rows and columns go through the same
 * line code. scan_line cuts a line into runs, slides a window over them and decodes those with
 * fitting quiet zones and guards; record merges each result into a read that ended on the line
 * before, which needs the lines of an axis in ascending order. Quads and the final sort follow the
 * last line, and the grouped scans then hand the sorted reads and the gray plane to the assembler.
 * The buffers are members, overwritten by the next scan.
 */
#include "native-core/native.hpp"

#include "native-core/line_scanners/row_scan.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

#include "common/numeric.hpp"
#include "native-core/decoders/ean.hpp"
#include "native-core/decoders/run_ean.hpp"

namespace QUORVEL_NATIVE_NS::row_scan {

namespace {

using sampling::Error;

// In pixels. A symbol has 95 modules, so the narrowest window accepted is 76 pixels wide.
constexpr double min_module = 0.8;
constexpr double quiet_modules = 7.0;
constexpr double max_guard_deviation = 0.65;
constexpr double min_unit = 0.55;
constexpr double max_unit = 1.8;
constexpr double max_rounding = 0.55;
constexpr float max_error = 0.1f;
constexpr float min_margin = 0.02f;
constexpr double min_overlap = 0.9;
constexpr std::size_t block = 32;

// The start, centre and end guards among the 59 elements, each one module wide; the digits fill
// elements 3 to 26 and 32 to 55.
constexpr std::array<std::size_t, 11> guard_elements = {0, 1, 2, 27, 28, 29, 30, 31, 56, 57, 58};
// Positions among the 95 modules. The centre guard takes 45 to 49 and begins and ends light.
constexpr std::array<std::size_t, 6> dark_guard_modules = {0, 2, 46, 48, 92, 94};

// The reading of one window in both directions: decoded when exactly one direction reads
// or both read the same digits.
struct WindowRead {
  bool decoded = false;
  ean::Digits digits{};
};

WindowRead combine(bool forward, const ean::Digits& f, bool reverse, const ean::Digits& r) {
  // Directions that disagree leave the window undecoded, yet scan_line still records it.
  if (forward && reverse) return f == r ? WindowRead{true, f} : WindowRead{};
  if (forward) return {true, f};
  if (reverse) return {true, r};
  return {};
}

// Nearest whole number of a non-negative ratio, halves away from zero, without libm.
std::uint64_t nearest(double r) {
  std::uint64_t n = quorvel::numeric::saturate<std::uint64_t>(r);
  if (r - static_cast<double>(n) >= 0.5) ++n;
  return n;
}

std::uint64_t width_of(const Scanner::Run& r) { return r.end - r.start; }

// The 95 binary modules of a window's 59 elements (w[0] the first element), or false when
// a digit's elements cannot be quantised.
bool render_modules(const Scanner::Run* w, double module, std::array<float, ean::module_count>& out) {
  out.fill(0.0f);
  for (std::size_t m : dark_guard_modules) out[m] = 1.0f;
  for (std::size_t d = 0; d < 12; ++d) {
    // A digit has 4 elements and 7 modules. From digit 6 on, the centre guard adds five to both
    // offsets, so that digit starts at element 32 and module 50.
    const std::size_t first = d < 6 ? 3 + 4 * d : 8 + 4 * d;
    const std::size_t module_start = d < 6 ? 3 + 7 * d : 8 + 7 * d;
    // The digit's own width sets its unit, so a gradual stretch along the line does not upset the
    // rounding. Widths 6, 4, 2 and 2 give a unit of 2 and counts 3, 2, 1 and 1.
    const double unit = static_cast<double>(w[first + 3].end - w[first].start) / 7.0;
    if (!(unit >= min_unit * module && unit <= max_unit * module)) return false;
    std::uint64_t count = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const Scanner::Run& e = w[first + j];
      const double r = static_cast<double>(width_of(e)) / unit;
      const std::uint64_t n = nearest(r);
      if (n < 1 || n > 4) return false;
      if (!(std::fabs(r - static_cast<double>(n)) <= max_rounding)) return false;
      // Rounding up can take the total past 7, which would write into the modules after this
      // digit. A total below 7 passes and leaves the rest light.
      if (count + n > 7) return false;
      const float value = e.dark ? 1.0f : 0.0f;
      for (std::uint64_t k = 0; k < n; ++k) out[module_start + count + k] = value;
      count += n;
    }
  }
  return true;
}

// The symbol may run backwards along the line, so the mirrored modules are tried as well.
WindowRead decode_plain(const std::array<float, ean::module_count>& modules) {
  std::array<float, ean::module_count> reversed;
  std::reverse_copy(modules.begin(), modules.end(), reversed.begin());
  const ean::Decoded f = ean::decode(modules, max_error, min_margin);
  const ean::Decoded r = ean::decode(reversed, max_error, min_margin);
  return combine(f.status == 1, f.digits, r.status == 1, r.digits);
}

WindowRead decode_soft(const Scanner::Run* w) {
  run_ean::Widths forward, reversed;
  // Widths carry no colour. Reversing them still starts with a bar, since the first and last
  // elements are both dark.
  for (std::size_t k = 0; k < run_ean::element_count; ++k) {
    forward[k] = static_cast<float>(width_of(w[k]));
    reversed[run_ean::element_count - 1 - k] = forward[k];
  }
  // Chosen at build time. In the second branch the check digit is tested here, and a direction
  // that fails it counts as not read.
  if constexpr (config::row_scan_checked_decode) {
    const auto f = run_ean::decode(forward);
    const auto r = run_ean::decode(reversed);
    return combine(f.has_value(), f.value_or(ean::Digits{}), r.has_value(), r.value_or(ean::Digits{}));
  } else {
    const auto f = run_ean::decode_visual_evidence(forward);
    const auto r = run_ean::decode_visual_evidence(reversed);
    const bool f_ok = f && ean::check_digit_holds(f->digits);
    const bool r_ok = r && ean::check_digit_holds(r->digits);
    return combine(f_ok, f_ok ? f->digits : ean::Digits{}, r_ok, r_ok ? r->digits : ean::Digits{});
  }
}

Quad read_quad(const RowRead& r) {
  const double s = static_cast<double>(r.start) - 0.5, e = static_cast<double>(r.end) - 0.5;
  const double a = static_cast<double>(r.first_line) - 0.5, b = static_cast<double>(r.last_line) + 0.5;
  if (r.axis == 0) return Quad{{Point{s, a}, Point{e, a}, Point{e, b}, Point{s, b}}};
  return Quad{{Point{a, s}, Point{a, e}, Point{b, e}, Point{b, s}}};
}

}  // namespace

void Scanner::record(std::uint64_t axis, std::uint64_t line, std::uint64_t start, std::uint64_t end,
                     bool decoded, const ean::Digits& digits) {
  // Only a read that ended on the line directly before can grow. One missed line therefore ends a
  // read, and a second window on this line cannot join a read already extended here.
  for (std::size_t i = reads_.size(); i-- > 0;) {
    RowRead& r = reads_[i];
    if (r.axis != axis || r.last_line + 1 != line || r.decoded != decoded) continue;
    if (decoded && r.digits != digits) continue;
    // Subtracted as doubles, because disjoint stretches give a negative value that unsigned
    // arithmetic would wrap. A read at 100 to 290 and a window at 104 to 294 share 186 of 194,
    // about 0.96, and merge.
    const double common = static_cast<double>(std::min(r.end, end)) - static_cast<double>(std::max(r.start, start));
    const double united = static_cast<double>(std::max(r.end, end) - std::min(r.start, start));
    if (!(std::max(0.0, common) > min_overlap * united)) continue;
    r.last_line = line;
    r.lines += 1;
    r.start = std::min(r.start, start);
    r.end = std::max(r.end, end);
    // Undecoded windows merge too, but such a read is never confirmed.
    r.confirmed = r.decoded && r.lines >= 2;
    r.confirmed_digits = r.digits;
    return;
  }
  // At the cap new reads are dropped while existing ones go on growing. The cap equals the
  // assembler's own limit, so a full list can still be grouped.
  if (reads_.size() >= max_reads) {
    reads_full_ = true;
    return;
  }
  RowRead r;
  r.lines = 1;
  r.members = 1;
  r.axis = axis;
  r.first_line = r.last_line = line;
  r.start = start;
  r.end = end;
  r.decoded = decoded;
  r.digits = digits;
  reads_.push_back(r);
}

void Scanner::scan_line(const std::uint8_t* line, std::uint64_t length, std::uint64_t axis,
                        std::uint64_t index, Mode mode) {
  ++lines_examined_;
  std::uint8_t lo = 255, hi = 0;
  for (std::uint64_t x = 0; x < length; ++x) {
    lo = std::min(lo, line[x]);
    hi = std::max(hi, line[x]);
  }
  // A line this flat is not cut, though it counts as examined. Past this test lo is below hi, so
  // the line has both dark and light pixels.
  if (hi - lo < static_cast<int>(min_range)) return;
  // Extremes 20 and 220 give 120, and a pixel of exactly 120 is dark.
  const unsigned threshold = (static_cast<unsigned>(lo) + hi) / 2;

  // runs_ holds room for the longest line, so cutting never grows it.
  Run* runs = runs_.data();
  std::size_t count = 0;
  bool dark = line[0] <= threshold;
  std::uint64_t start = 0;
  for (std::uint64_t x = 1; x < length; ++x) {
    const bool d = line[x] <= threshold;
    if (d != dark) {
      runs[count++] = {start, x, dark};
      start = x;
      dark = d;
    }
  }
  runs[count++] = {start, length, dark};
  if (count < window_runs) return;

  std::array<float, ean::module_count> modules;
  for (std::size_t i = 0; i + window_runs <= count; ++i) {
    const Run* quiet_before = runs + i;
    const Run* w = runs + i + 1;  // the 59 elements
    const Run* quiet_after = runs + i + 60;
    // Runs alternate, so a dark first element also means a dark last one and light quiet zones on
    // both sides.
    if (!w[0].dark) continue;
    // A window 190 pixels wide has a module of 2 pixels, needs 14 quiet pixels on each side and
    // takes guard elements 1 to 3 pixels wide.
    const double module = static_cast<double>(w[58].end - w[0].start) / 95.0;
    if (!(module >= min_module)) continue;
    const std::uint64_t quiet = quorvel::numeric::saturate<std::uint64_t>(quiet_modules * module);
    if (width_of(*quiet_before) < quiet || width_of(*quiet_after) < quiet) continue;
    bool guards = true;
    for (std::size_t g : guard_elements) {
      if (!(std::fabs(static_cast<double>(width_of(w[g])) / module - 1.0) <= max_guard_deviation)) {
        guards = false;
        break;
      }
    }
    if (!guards) continue;

    WindowRead read;
    if (mode == Mode::Plain) {
      // A window that cannot be rendered is neither counted nor recorded; one that renders but
      // does not decode is recorded as undecoded.
      if (!render_modules(w, module, modules)) continue;
      ++windows_decoded_;
      read = decode_plain(modules);
    } else {
      ++windows_decoded_;
      read = decode_soft(w);
    }
    record(axis, index, w[0].start, w[58].end, read.decoded, read.digits);
  }
}

std::expected<std::span<const RowRead>, Error> Scanner::scan_mode(const sampling::ImageView& image,
                                                                  std::uint32_t mode) {
  // Reset before validation, so an error leaves no reads or counters of the previous scan.
  reads_.clear();
  lines_examined_ = 0;
  windows_decoded_ = 0;
  reads_full_ = false;
  if (mode > 1) return std::unexpected(Error::Parameters);

  const std::uint64_t width = image.width, height = image.height;
  std::uint64_t pixels = 0;
  if (__builtin_mul_overflow(width, height, &pixels) || std::max(width, height) > max_side ||
      pixels > max_pixels || width == 0 || height == 0)
    return std::unexpected(Error::Dimensions);

  try {
    gray_.resize(pixels);
    transposed_.resize(pixels);
    runs_.resize(std::max(width, height));
    reads_.reserve(64);
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error::Allocation);
  }

  for (std::uint64_t y = 0; y < height; ++y) {
    const std::uint8_t* src = image.data + y * image.stride;
    std::uint8_t* dst = gray_.data() + y * width;
    if (image.channels == 1) {
      std::copy(src, src + width, dst);
    } else {
      const std::uint64_t c = image.channels;
      for (std::uint64_t x = 0; x < width; ++x) {
        const std::uint8_t* p = src + x * c;
        // The weights sum to 1024 and the 512 rounds to nearest, so white stays 255 and pure red
        // of 255 becomes 76.
        dst[x] = static_cast<std::uint8_t>((306u * p[0] + 601u * p[1] + 117u * p[2] + 512u) >> 10);
      }
    }
  }
  // Working in 32 by 32 blocks keeps the accesses to both planes close together; plain row order
  // would jump a full column length on each write.
  for (std::uint64_t y0 = 0; y0 < height; y0 += block) {
    const std::uint64_t y1 = std::min(height, y0 + block);
    for (std::uint64_t x0 = 0; x0 < width; x0 += block) {
      const std::uint64_t x1 = std::min(width, x0 + block);
      for (std::uint64_t y = y0; y < y1; ++y)
        for (std::uint64_t x = x0; x < x1; ++x) transposed_[x * height + y] = gray_[y * width + x];
    }
  }

  const Mode m = static_cast<Mode>(mode);
  try {
    for (std::uint64_t y = 0; y < height; ++y) scan_line(gray_.data() + y * width, width, 0, y, m);
    for (std::uint64_t x = 0; x < width; ++x) scan_line(transposed_.data() + x * height, height, 1, x, m);
    // Quads wait for the last line, because record keeps moving the ends of a read.
    for (RowRead& r : reads_) r.quad = read_quad(r);
    // Stable, so ties keep scan order, rows before columns. Grouping depends on this order: the
    // lowest index of a linked set seeds its group, which here is a read with the most lines.
    std::stable_sort(reads_.begin(), reads_.end(), [](const RowRead& a, const RowRead& b) {
      if (a.confirmed != b.confirmed) return a.confirmed;
      return a.lines > b.lines;
    });
  } catch (const std::bad_alloc&) {
    reads_.clear();
    return std::unexpected(Error::Allocation);
  }
  return std::span<const RowRead>(reads_);
}

std::expected<std::span<const RowRead>, Error> Scanner::scan_and_group(const sampling::ImageView& image,
                                                                       std::uint32_t mode) {
  if (auto scanned = scan_mode(image, mode); !scanned) return std::unexpected(scanned.error());
  // Continuity is tested on the gray plane just filled, whose rows are packed, so its stride is
  // the width.
  const auto gray = sampling::ImageView::create(gray_.data(), gray_.size(), image.width, image.height, 1,
                                                image.width);
  if (!gray) return std::unexpected(gray.error());
  // The groups live in the assembler; reads() still gives the ungrouped reads of this scan.
  return assembler_.assemble(*gray, reads_, reads_.size());
}

std::expected<std::span<const RowRead>, Error> Scanner::scan_grouped(const sampling::ImageView& image) {
  return scan_and_group(image, static_cast<std::uint32_t>(Mode::Plain));
}

std::expected<std::span<const RowRead>, Error> Scanner::scan_soft_grouped(const sampling::ImageView& image) {
  return scan_and_group(image, static_cast<std::uint32_t>(Mode::Soft));
}

std::int64_t write_row_output(std::vector<double>& out, std::span<const RowRead> entries,
                              std::uint64_t lines_examined, std::uint64_t windows_decoded, bool reads_full,
                              bool grouped) {
  try {
    // The zeros stand for whatever is not written below. Entry 0 starts at index 4, entry 1 at 28.
    out.assign(4 + 24 * entries.size(), 0.0);
  } catch (const std::bad_alloc&) {
    out.clear();
    return -1;
  }
  out[0] = static_cast<double>(entries.size());
  out[1] = static_cast<double>(lines_examined);
  out[2] = static_cast<double>(windows_decoded);
  out[3] = reads_full ? 1.0 : 0.0;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const RowRead& r = entries[k];
    double* e = out.data() + 4 + 24 * k;
    // A read decoded on a single line is not confirmed, so its digits are not reported.
    if (r.confirmed) {
      e[0] = 1.0;
      for (std::size_t i = 0; i < ean::digit_count; ++i) e[1 + i] = r.confirmed_digits[i];
    }
    for (std::size_t c = 0; c < 4; ++c) {
      e[14 + 2 * c] = r.quad.corners[c].x;
      e[15 + 2 * c] = r.quad.corners[c].y;
    }
    e[22] = static_cast<double>(r.lines);
    e[23] = grouped ? static_cast<double>(r.members) : 0.0;
  }
  return static_cast<std::int64_t>(out.size());
}

}  // namespace QUORVEL_NATIVE_NS::row_scan
