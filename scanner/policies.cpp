#include "scanner/policies.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "scanner/formats.hpp"
#include "scanner/json_access.hpp"

namespace quorvel::formats {

namespace {

using nlohmann::json;

using json_access::field;
using json_access::is_true;

using json_access::non_negative_integer;
using json_access::support_of;

json region(const json& format, const json& polygon) {
  return {{"format", format}, {"polygon", polygon}, {"support", 0u}, {"text", ""}};
}

}  // namespace

std::vector<json> unread_regions(const json& report, const std::vector<json>& reads) {
  std::set<std::uint64_t> claimed;
  for (const json& read : reads) {
    const json& indices = field(read, "candidate_indices");
    if (!indices.is_array()) continue;
    for (const json& index : indices)
      if (const auto i = non_negative_integer(index)) claimed.insert(*i);
  }

  std::vector<json> regions;
  const json& proposals = field(field(report, "localization"), "proposals");
  if (proposals.is_array())
    for (std::size_t i = 0; i < proposals.size(); ++i)
      if (!claimed.contains(i))
        regions.push_back(region("Unknown", field(proposals[i], "polygon")));

  // The reads of a recovery attempt only claim that attempt's own proposals.
  const json& attempts = field(field(report, "recovery"), "attempts");
  if (attempts.is_array()) {
    for (const json& attempt : attempts) {
      const json& attempt_reads = field(attempt, "reads");
      if (!attempt_reads.is_array()) continue;
      const json sub = {{"localization", {{"proposals", field(attempt, "proposals")}}}};
      const std::vector<json> own(attempt_reads.begin(), attempt_reads.end());
      for (json& r : unread_regions(sub, own)) regions.push_back(std::move(r));
    }
  }
  return regions;
}

void apply_supplement_policy(std::vector<json>& barcodes, std::vector<json>& regions,
                             AddonMode addon_mode, bool detailed) {
  // Donors: the reads with an add-on, and those whose add-on's lines read texts without a
  // clear majority (the multi-format reader gives them none and says so).
  std::vector<json> donors;
  for (const json& b : barcodes)
    if (field(b, "eanAddOn").is_string() || is_true(b, "eanAddOnAmbiguous")) donors.push_back(b);
  // The add-on reported with a symbol is the one its reads agree on: a read takes the text
  // of the donors on its place when they all carry it; where they carry different texts, or
  // one of them found its add-on's lines disagreeing (a two-digit add-on holds only a parity
  // check), neither is evidence enough, and every read of that place is reported without an
  // add-on, marked "eanAddOnAmbiguous".
  std::vector<std::vector<std::string>> texts(barcodes.size());
  std::vector<bool> ambiguous(barcodes.size(), false);
  for (std::size_t i = 0; i < barcodes.size(); ++i) {
    const json& b = barcodes[i];
    if (!b.is_object()) continue;
    if (const json& own = field(b, "eanAddOn"); own.is_string())
      texts[i].push_back(own.get<std::string>());
    ambiguous[i] = is_true(b, "eanAddOnAmbiguous");
    for (const json& d : donors) {
      if (field(b, "format") != field(d, "format") || field(b, "text") != field(d, "text"))
        continue;
      const json& theirs = field(d, "eanAddOn");
      if (theirs.is_string() && std::find(texts[i].begin(), texts[i].end(),
                                          theirs.get_ref<const std::string&>()) != texts[i].end())
        continue;
      if (!(overlap(b, d).of_smaller >= overlap_threshold)) continue;
      if (theirs.is_string())
        texts[i].push_back(theirs.get<std::string>());
      else
        ambiguous[i] = true;
    }
  }
  for (std::size_t i = 0; i < barcodes.size(); ++i) {
    if (ambiguous[i] || texts[i].size() > 1) {
      barcodes[i].erase("eanAddOn");
      barcodes[i]["eanAddOnAmbiguous"] = true;
    } else if (texts[i].size() == 1) {
      barcodes[i]["eanAddOn"] = texts[i].front();
    }
  }
  if (addon_mode != 2) return;
  std::vector<json> kept;
  kept.reserve(barcodes.size());
  for (json& b : barcodes) {
    if (!is_retail(b) || field(b, "eanAddOn").is_string()) {
      kept.push_back(std::move(b));
      continue;
    }
    if (detailed) regions.push_back(region(field(b, "format"), field(b, "polygon")));
  }
  barcodes = std::move(kept);
}

std::vector<json> distinct(std::vector<json> list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const json& a, const json& b) { return support_of(a) > support_of(b); });
  std::vector<json> kept;
  kept.reserve(list.size());
  for (json& v : list) {
    const bool duplicate = std::any_of(kept.begin(), kept.end(), [&](const json& k) {
      return field(k, "text") == field(v, "text") && field(k, "format") == field(v, "format") &&
             field(k, "eanAddOn") == field(v, "eanAddOn") &&
             field(k, "structuredAppend") == field(v, "structuredAppend") &&
             is_true(k, "readerInitialization") == is_true(v, "readerInitialization") &&
             overlap(k, v).of_smaller >= overlap_threshold;
    });
    if (!duplicate) kept.push_back(std::move(v));
  }
  return kept;
}

void drop_covered_regions(std::vector<json>& regions, const std::vector<json>& barcodes) {
  std::erase_if(regions, [&](const json& r) {
    return std::any_of(barcodes.begin(), barcodes.end(),
                       [&](const json& b) { return overlap(r, b).of_first >= overlap_threshold; });
  });
}

}  // namespace quorvel::formats
