/*
 * Runs scans through a table of C function pointers and copies the results into plain C++ values.
 * The overload without a scanner handle creates one, delegates to the other and destroys it. That
 * one scans, reads the info, the JSON and then the barcode records, and destroys the result last;
 * a non-zero status stops further reading but not the clean-up. Corner comparison for the reported
 * polygons stands apart from this path.
 */
#include "testkit/scan.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace quorvel::testkit {

namespace {
// lib.scan is not required here because only a plain scan uses it; that branch tests it itself and
// reports status 1 when it is null.
bool complete(const Library& lib) {
  return lib.create && lib.scan_formats && lib.result_info && lib.result_read && lib.result_copy_text &&
         lib.result_copy_json && lib.result_destroy && lib.destroy;
}
}  // namespace

ScanOutcome scan(const Library& lib, const Image& img, std::uint32_t formats,
                 std::uint32_t options) {
  if (!complete(lib)) return ScanOutcome{.status = 1};
  std::uint64_t scanner = 0;
  if (const int status = lib.create(&scanner); status != 0) return ScanOutcome{.status = status};
  ScanOutcome out = scan(lib, scanner, img, formats, options);
  // Runs even after a failed scan, so the scanner is not leaked. Its own failure is reported only
  // when nothing failed earlier.
  const int destroyed = lib.destroy(scanner);
  if (out.status == 0) out.status = destroyed;
  return out;
}

ScanOutcome scan(const Library& lib, std::uint64_t scanner, const Image& img,
                 std::uint32_t formats, std::uint32_t options) {
  ScanOutcome out;
  if (!complete(lib)) {
    out.status = 1;
    return out;
  }
  std::uint64_t result = 0;
  const auto start = std::chrono::steady_clock::now();
  out.status = formats == plain_scan
                   ? (lib.scan ? lib.scan(scanner, img.pixels.data(), img.pixels.size(), img.width,
                                          img.height, img.channels, img.stride, &result)
                               : 1)
                   : lib.scan_formats(scanner, img.pixels.data(), img.pixels.size(), img.width,
                                      img.height, img.channels, img.stride, options, formats, &result);
  out.elapsed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (out.status == 0) {
    QuorvelResultInfo info{};
    out.status = lib.result_info(result, &info);
    if (out.status == 0) {
      out.unfinished = info.unfinished != 0;
      out.localization_limited = info.localization_limited != 0;
      std::string json(static_cast<std::size_t>(info.json_length) + 1, '\0');
      out.status = lib.result_copy_json(result, json.data(), json.size());
      if (out.status == 0) {
        // The JSON is cut at its first NUL, whereas a barcode's text further down keeps its
        // recorded length and so any NUL inside it.
        json.resize(std::strlen(json.c_str()));
        out.json = std::move(json);
      }
    }
    for (std::uint64_t i = 0; out.status == 0 && i < info.barcode_count; ++i) {
      QuorvelBarcodeRecord record{};
      out.status = lib.result_read(result, static_cast<std::size_t>(i), &record);
      if (out.status != 0) break;
      Barcode b;
      // strnlen stays within the field even if the name fills it without a terminator.
      b.format.assign(record.format, strnlen(record.format, sizeof record.format));
      b.polygon = {PointD{record.x0, record.y0}, PointD{record.x1, record.y1},
                   PointD{record.x2, record.y2}, PointD{record.x3, record.y3}};
      b.support = record.support;
      std::string text(static_cast<std::size_t>(record.text_length) + 1, '\0');
      out.status = lib.result_copy_text(result, static_cast<std::size_t>(i), text.data(), text.size());
      if (out.status != 0) break;
      text.resize(static_cast<std::size_t>(record.text_length));
      b.text = std::move(text);
      out.barcodes.push_back(std::move(b));
    }
    // The breaks above leave only the loop, so the result is destroyed after a read error too.
    // Barcodes collected before the error stay in the outcome.
    const int destroyed = lib.result_destroy(result);
    if (out.status == 0) out.status = destroyed;
  }
  return out;
}

// Each pairing is scored by its worst corner gap, and the lowest score wins. A quad listed from
// another corner or in the opposite direction therefore still gives 0.
double max_corner_distance(const std::array<PointD, 4>& a, const std::array<PointD, 4>& b) {
  double best = std::numeric_limits<double>::infinity();
  for (int reversed = 0; reversed < 2; ++reversed) {
    for (int shift = 0; shift < 4; ++shift) {
      double worst = 0.0;
      for (int i = 0; i < 4; ++i) {
        // Reversed with shift 1 pairs corners 0, 1, 2, 3 of a with 1, 0, 3, 2 of b. Adding 4 keeps
        // the operand of % from going negative.
        const int j = reversed ? (shift - i + 4) % 4 : (shift + i) % 4;
        worst = std::max(worst, std::hypot(a[i].x - b[j].x, a[i].y - b[j].y));
      }
      best = std::min(best, worst);
    }
  }
  return best;
}

}  // namespace quorvel::testkit
