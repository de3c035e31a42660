#pragma once
// The barcodes of a scan's report as one line each, "format text" and " +add-on" when the
// read carries one, for the end-to-end tests that compare what a scan reported.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testkit/scan.hpp"

namespace quorvel::test {

inline std::vector<std::string> reads_of(const testkit::ScanOutcome& out) {
  std::vector<std::string> list;
  const nlohmann::json root = nlohmann::json::parse(out.json, nullptr, false);
  if (root.is_discarded()) return {"unparsable report"};
  for (const nlohmann::json& b : root["scan"]["barcodes"]) {
    std::string line = b["format"].get<std::string>() + " " + b["text"].get<std::string>();
    if (b.contains("eanAddOn")) line += " +" + b["eanAddOn"].get<std::string>();
    list.push_back(line);
  }
  return list;
}

}  // namespace quorvel::test
