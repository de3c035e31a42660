#include "multiformat/qr/layout.hpp"

#include <type_traits>

#include "multiformat/qr/version.hpp"

namespace barcode_multiformat::qr {

namespace {

std::uint8_t mask_bits(std::size_t i, std::size_t j) {  // i = row, j = column
  const bool inverts[8] = {
      (i + j) % 2 == 0,
      i % 2 == 0,
      j % 3 == 0,
      (i + j) % 3 == 0,
      (i / 2 + j / 3) % 2 == 0,
      (i * j) % 2 + (i * j) % 3 == 0,
      ((i * j) % 2 + (i * j) % 3) % 2 == 0,
      ((i + j) % 2 + (i * j) % 3) % 2 == 0,
  };
  std::uint8_t bits = 0;
  for (unsigned k = 0; k < 8; ++k) {
    if (inverts[k]) bits = static_cast<std::uint8_t>(bits | (1u << k));
  }
  return bits;
}

}  // namespace

std::vector<LayoutEntry> layout(std::size_t version) {
  if (version < min_version || version > max_version) return {};
  const std::size_t n = size(version);
  std::vector<std::uint8_t> function(n * n, 0);
  auto mark = [&](std::size_t x0, std::size_t y0, std::size_t w, std::size_t h) {
    for (std::size_t y = y0; y < y0 + h; ++y) {
      for (std::size_t x = x0; x < x0 + w; ++x) function[y * n + x] = 1;
    }
  };
  // Finders with separators and format areas.
  mark(0, 0, 9, 9);
  mark(n - 8, 0, 8, 9);
  mark(0, n - 8, 9, 8);
  // Timing patterns.
  mark(0, 6, n, 1);
  mark(6, 0, 1, n);
  // Alignment patterns, except the three that would sit on finders.
  const std::vector<std::size_t> centres = alignment_positions(version);
  for (std::size_t a = 0; a < centres.size(); ++a) {
    for (std::size_t b = 0; b < centres.size(); ++b) {
      const bool first_a = a == 0, last_a = a + 1 == centres.size();
      const bool first_b = b == 0, last_b = b + 1 == centres.size();
      if ((first_a && first_b) || (first_a && last_b) || (last_a && first_b)) continue;
      mark(centres[a] - 2, centres[b] - 2, 5, 5);
    }
  }
  // Version information blocks.
  if (version >= 7) {
    mark(n - 11, 0, 3, 6);
    mark(0, n - 11, 6, 3);
  }
  // The dark module (8, N - 8); the format positions lie inside the marked corners.
  function[(n - 8) * n + 8] = 1;

  std::vector<LayoutEntry> entries;
  entries.reserve(n * n);
  bool upward = true;
  for (std::size_t right = n - 1;; right -= 2) {
    if (right == 6) right = 5;
    for (std::size_t step = 0; step < n; ++step) {
      const std::size_t y = upward ? n - 1 - step : step;
      for (std::size_t dx = 0; dx < 2; ++dx) {
        const std::size_t x = right - dx;
        if (function[y * n + x] != 0) continue;
        entries.push_back({static_cast<std::uint16_t>(y * n + x), mask_bits(y, x)});
      }
    }
    upward = !upward;
    if (right == 1) break;
  }
  entries.shrink_to_fit();
  return entries;
}

const std::vector<LayoutEntry>& LayoutCache::get(std::size_t version) {
  static const std::vector<LayoutEntry>* const none = new std::vector<LayoutEntry>();
  if (version < min_version || version > max_version) return *none;
  Cell& cell = cells_[version - 1];
  std::call_once(cell.once, [&] { cell.entries = new std::vector<LayoutEntry>(layout(version)); });
  return *cell.entries;
}

// Nothing runs at exit: the cells and the lists they point to outlive every scan.
static_assert(std::is_trivially_destructible_v<LayoutCache>);
constinit LayoutCache LAYOUTS;

}  // namespace barcode_multiformat::qr
