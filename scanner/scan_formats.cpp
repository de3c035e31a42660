// The spine of every scan: which recognisers run, and how their reads become one report.
#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "common/elapsed.hpp"
#include "scanner/additional.hpp"
#include "scanner/consistency.hpp"
#include "scanner/formats.hpp"
#include "scanner/json_access.hpp"
#include "scanner/linear_duplicates.hpp"
#include "scanner/policies.hpp"
#include "scanner/scanner.hpp"

namespace quorvel {

namespace {

using nlohmann::json;

// Bits a caller may request: 0-14 and 17 (the add-on bits 15 and 16 come from the mode).
constexpr std::uint32_t refused_formats = 0xFFFD8000u;
constexpr std::size_t max_pixels = 0x2000000;

using json_access::is_true;
using json_access::support_of;

std::expected<json, Error> read_back(const Result& result) {
  json root = json::parse(result.to_json(tier::name, 0.0), nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::unexpected(Error::Parameters);
  return root;
}

json built_root() {
  json root = json::object();
  root["elapsedMs"] = 0.0;
  root["localizationLimited"] = false;
  root["mode"] = std::string(tier::name);
  root["multiple"] = true;
  root["scan"] = {{"barcodes", json::array()}, {"unfinished", false}};
  root["schemaVersion"] = 2u;
  return root;
}

}  // namespace

std::expected<json, Error> Scanner::scan_formats_json_with_addons(const ImageRef& image,
                                                                 std::uint32_t flags,
                                                                 std::uint32_t formats,
                                                                 AddonMode addon_mode) {
  namespace fmt = barcode_multiformat::format;
  if (formats == 0 || (formats & refused_formats) != 0) return std::unexpected(Error::Parameters);
  std::size_t pixels = 0;
  if (__builtin_mul_overflow(image.width, image.height, &pixels) || pixels > max_pixels)
    return std::unexpected(Error::Parameters);
  auto view = native::sampling::ImageView::create(image.data, image.length, image.width,
                                                  image.height, image.channels, image.stride);
  if (!view) return std::unexpected(view.error());
  if (image.width < 3 || image.height < 3) return std::unexpected(Error::Parameters);

  // EAN-13 alone without add-ons: the retail pass's report is the answer.
  if (formats == fmt::ean13 && addon_mode == 0) {
    auto result = scan_with_coverage(image, flags, {}, true, false);
    if (!result) return std::unexpected(result.error());
    auto root = read_back(*result);
    if (!root) return root;
    if (result->duplicate_merge && (flags & scan_flags::detailed) != 0)
      (*root)["duplicateMerge"] = std::move(*result->duplicate_merge);
    json& barcodes = (*root)["scan"]["barcodes"];
    if (barcodes.is_array())
      for (json& barcode : barcodes)
        if (barcode.is_object())
          barcode["format"] =
              barcode_multiformat::format::name_of<barcode_multiformat::format::ean13>;
    return root;
  }

  const auto t0 = std::chrono::steady_clock::now();
  // EAN-8 and UPC-E without add-ons are the native retail pass's where the tier has one;
  // otherwise the multi-format reader gets the formats whole. When add-ons are looked for,
  // the multi-format reader reads the short symbols with their add-ons and the retail pass
  // still reads the symbols themselves: asking for add-ons must not lose a symbol that the
  // plain scan reads (its read takes the add-on of the multi-format read of the same symbol
  // below). A required add-on leaves a read without one out of the report anyway.
  bool retail = false;
  std::uint32_t mask = formats;
  if constexpr (tier::native_retail_pass) {
    if (addon_mode == 0) {
      retail = (formats & formats::retail_short) != 0;
      mask = formats & ~formats::retail_short;
    } else if (addon_mode == 1) {
      retail = (formats & formats::retail_short) != 0;
    }
  }
  auto additional = formats::scan_additional(image, mask, addon_mode, seams_.multiformat);
  if (!additional) return std::unexpected(additional.error());

  json root;
  std::vector<json> retail_reads;
  if (retail || (formats & formats::retail_long) != 0) {
    // Single-result mode is applied below, over every recogniser's reads.
    const std::uint32_t pass_flags = (flags & ~0xFF00u) | scan_flags::multiple;
    auto result = scan_with_coverage(image, pass_flags, additional->windows, false, retail);
    if (!result) return std::unexpected(result.error());
    retail_reads = std::move(result->retail);
    auto parsed = read_back(*result);
    if (!parsed) return parsed;
    root = std::move(*parsed);
  } else {
    root = built_root();
  }
  json& scan = root["scan"];
  if (!scan.is_object()) scan = json::object();

  std::vector<json> barcodes;
  if (const json& list = scan["barcodes"]; list.is_array()) {
    barcodes.reserve(list.size());
    for (json b : list)
      if (formats::label_retail_read(formats, b)) barcodes.push_back(std::move(b));
  }
  for (json& read : retail_reads)
    if (formats::requested_retail_reads(formats, read)) barcodes.push_back(std::move(read));

  const bool detailed = (flags & scan_flags::detailed) != 0;
  std::vector<json> regions;
  if (detailed) regions = formats::unread_regions(root, barcodes);

  if (!additional->scans.empty()) {
    const std::size_t first_multiformat = barcodes.size();
    for (const barcode_multiformat::Scan& s : additional->scans) {
      for (const barcode_multiformat::Detection& d : s.barcodes) {
        json value = d.serialize();
        if (!value.is_object()) return std::unexpected(Error::Parameters);
        value["axis"] = 0u;
        value["candidate_indices"] = json::array();
        barcodes.push_back(std::move(value));
      }
      if (detailed) {
        for (const barcode_multiformat::regions::Region& r : s.regions) {
          json value = r.serialize();
          if (!value.is_object()) return std::unexpected(Error::Parameters);
          regions.push_back(std::move(value));
        }
      }
      scan["unfinished"] = is_true(scan, "unfinished") || s.unfinished;
    }
    if (addon_mode == 1) formats::drop_unconfirmed_long_retail(barcodes, first_multiformat, &image);
    formats::apply_supplement_policy(barcodes, regions, addon_mode, detailed);
    barcodes = formats::distinct(std::move(barcodes));
    formats::drop_covered_regions(regions, barcodes);
    regions = formats::distinct(std::move(regions));
  }

  std::vector<linear_duplicates::Absorbed> absorbed;
  barcodes = linear_duplicates::merge(std::move(barcodes), image, &absorbed);
  if (detailed && !absorbed.empty()) root["duplicateMerge"] = linear_duplicates::merge_json(absorbed);
  // Where an add-on was left out because its lines or reads disagreed, only the detailed
  // report says so.
  if (!detailed)
    for (json& b : barcodes)
      if (b.is_object()) b.erase("eanAddOnAmbiguous");
  std::stable_sort(barcodes.begin(), barcodes.end(),
                   [](const json& a, const json& b) { return support_of(a) > support_of(b); });
  // Reads that contradict one another: the outweighed ones leave the report here, before the
  // ranks are given, so the kept reads are ranked without gaps.
  std::vector<json> folded;
  folded.reserve(absorbed.size());
  for (const linear_duplicates::Absorbed& a : absorbed) folded.push_back(a.read);
  const formats::Consistency consistency = formats::consistent_reads(barcodes, &image, folded);
  for (std::size_t i = 0; i < barcodes.size(); ++i)
    if (barcodes[i].is_object()) barcodes[i]["rank"] = static_cast<std::uint64_t>(i + 1);
  if (detailed && !consistency.empty()) root["readConsistency"] = formats::consistency_json(consistency);

  if (detailed) {
    json all = json::array();
    for (const json& b : barcodes) all.push_back(b);
    for (json& r : regions) all.push_back(std::move(r));
    scan["regions"] = std::move(all);
  }
  if ((flags & scan_flags::multiple) == 0 && !barcodes.empty()) barcodes.resize(1);
  scan["barcodes"] = json(std::move(barcodes));
  scan["unfinished"] = is_true(scan, "unfinished") || is_true(root, "localizationLimited");
  root["multiple"] = (flags & scan_flags::multiple) != 0;

  root["elapsedMs"] = timing::elapsed_ms(t0);
  return root;
}

}  // namespace quorvel
