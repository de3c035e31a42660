#include "scanner/consistency.hpp"

#include <cmath>
#include <optional>
#include <string>

#include "scanner/formats.hpp"
#include "scanner/json_access.hpp"

namespace quorvel::formats {

namespace {

using nlohmann::json;

using json_access::field;
using json_access::support_of;

// The read as one comparable key: a UPC-A read is the EAN-13 read with a leading 0, so the
// two spellings of one symbol never count as different reads.
std::pair<json, json> identity(const json& barcode) {
  const json& format = field(barcode, "format");
  const json& text = field(barcode, "text");
  if (format.is_string() && format.get_ref<const std::string&>() == "UPCA" && text.is_string()) {
    std::string ean13(1, '0');
    ean13.append(text.get_ref<const std::string&>());
    return {json("EAN13"), json(std::move(ean13))};
  }
  return {format, text};
}

bool finite(const Quad& q) {
  for (const Point& p : q.corners)
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  return true;
}

// Whether at least `share` of a read's area lies inside another read's polygon. A read
// whose polygon has no area (a line) is inside when its centre is.
bool mostly_inside(const json& inner, const json& outer, double share) {
  const Quad a = quad(inner), b = quad(outer);
  if (!finite(a) || !finite(b)) return false;
  if (std::fabs(doubled_area(a)) / 2.0 < tolerance) {
    Point c{0.0, 0.0};
    for (const Point& p : a.corners) c = {c.x + p.x / 4.0, c.y + p.y / 4.0};
    return contains_point(c, b);
  }
  return overlap(a, b).of_first >= share;
}

bool format_in(const json& barcode, std::uint32_t mask) {
  const json& f = field(barcode, "format");
  return f.is_string() &&
         (barcode_multiformat::format::bit(f.get_ref<const std::string&>()) & mask) != 0;
}

}  // namespace

bool is_two_dimensional(const json& barcode) {
  const json& f = field(barcode, "format");
  if (!f.is_string()) return false;
  const std::string& s = f.get_ref<const std::string&>();
  return s == "QRCode" || s == "DataMatrix" || s == "PDF417" || s == "Aztec" || s == "MaxiCode";
}

bool is_unchecked_linear(const json& barcode) {
  namespace f = barcode_multiformat::format;
  return format_in(barcode, f::itf | f::codabar | f::code39);
}

bool is_checked_linear(const json& barcode) {
  namespace f = barcode_multiformat::format;
  return format_in(barcode, f::ean13 | f::upca | f::ean8 | f::upce | f::code128 | f::code93 |
                                f::databar | f::databar_expanded);
}

Consistency consistent_reads(std::vector<json>& barcodes) {
  Consistency out;
  const std::size_t n = barcodes.size();
  if (n < 2) return out;

  using Reason = Consistency::Reason;
  // Why a read is dropped; nothing while it is kept.
  std::vector<std::optional<Reason>> fate(n);
  std::vector<std::size_t> by(n, 0);  // the read that decided a dropped read's fate

  // Linear reads inside a decoded two-dimensional symbol.
  for (std::size_t j = 0; j < n; ++j) {
    if (!is_two_dimensional(barcodes[j])) continue;
    for (std::size_t i = 0; i < n; ++i) {
      if (fate[i] || is_two_dimensional(barcodes[i])) continue;
      if (mostly_inside(barcodes[i], barcodes[j], inside_two_d_share)) {
        fate[i] = Reason::inside_two_d;
        by[i] = j;
      }
    }
  }

  // Reads without a check character inside a checked linear read: ITF, Codabar and Code 39
  // accept what another symbol's bars happen to spell, the checked read does not.
  for (std::size_t j = 0; j < n; ++j) {
    if (fate[j] || !is_checked_linear(barcodes[j])) continue;
    const std::uint64_t sj = support_of(barcodes[j]);
    for (std::size_t i = 0; i < n; ++i) {
      if (fate[i] || !is_unchecked_linear(barcodes[i])) continue;
      if (support_of(barcodes[i]) <= sj &&
          mostly_inside(barcodes[i], barcodes[j], inside_checked_share)) {
        fate[i] = Reason::inside_checked;
        by[i] = j;
      }
    }
  }

  // Different reads at one place, in support order: a read meets only the better-supported
  // reads that stay.
  std::vector<std::pair<std::size_t, std::size_t>> conflicts;
  for (std::size_t i = 0; i < n; ++i) {
    if (fate[i]) continue;
    const auto id = identity(barcodes[i]);
    const std::uint64_t si = support_of(barcodes[i]);
    for (std::size_t k = 0; k < i; ++k) {
      if (fate[k] || identity(barcodes[k]) == id) continue;
      const Overlap o = overlap(barcodes[k], barcodes[i]);
      if (!(o.of_smaller >= same_place_share)) continue;
      const std::uint64_t sk = support_of(barcodes[k]);
      const bool dominated = sk > si && si <= sk / dominance_ratio;
      if (dominated) {
        fate[i] = Reason::outsupported;
        by[i] = k;
        break;
      }
      conflicts.emplace_back(k, i);
    }
  }
  // A conflict with a read that is dropped after all is no conflict.
  std::erase_if(conflicts, [&](const auto& c) { return fate[c.first] || fate[c.second]; });

  bool any = false;
  for (const auto& f : fate) any = any || f.has_value();
  if (!any && conflicts.empty()) return out;

  std::vector<std::size_t> position(n, 0);
  std::vector<json> kept;
  kept.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    if (!fate[i]) {
      position[i] = kept.size();
      kept.push_back(barcodes[i]);
    }
  for (std::size_t i = 0; i < n; ++i)
    if (fate[i]) out.dropped.push_back({std::move(barcodes[i]), position[by[i]], *fate[i]});
  for (const auto& [a, b] : conflicts) out.conflicts.emplace_back(position[a], position[b]);
  barcodes = std::move(kept);
  return out;
}

json consistency_json(const Consistency& consistency) {
  json dropped = json::array();
  for (const Consistency::Dropped& d : consistency.dropped) {
    json read = d.read;
    if (!read.is_object()) read = {{"read", read}};
    read.erase("rank");
    read["droppedBecause"] =
        d.reason == Consistency::Reason::inside_two_d     ? "insideTwoDimensionalSymbol"
        : d.reason == Consistency::Reason::inside_checked ? "insideCheckedSymbol"
                                                          : "outsupportedAtSamePlace";
    read["keptRank"] = static_cast<std::uint64_t>(d.kept + 1);
    dropped.push_back(std::move(read));
  }
  json conflicts = json::array();
  for (const auto& [a, b] : consistency.conflicts)
    conflicts.push_back(
        json::array({static_cast<std::uint64_t>(a + 1), static_cast<std::uint64_t>(b + 1)}));
  return {{"conflictingRanks", std::move(conflicts)},
          {"droppedCount", static_cast<std::uint64_t>(consistency.dropped.size())},
          {"droppedReads", std::move(dropped)}};
}

}  // namespace quorvel::formats
