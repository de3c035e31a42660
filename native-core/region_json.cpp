/*
 * Builds JSON in which only the unfinished flag varies; the object and both arrays are emitted
 * empty.
 */
#include "native-core/region_json.hpp"

namespace QUORVEL_NATIVE_NS::region_json {

std::string frame_json(const region_scan::ScanResult& result) {
  std::string out = R"({"unfinished":)";
  out += result.frame.unfinished ? "true" : "false";
  out += R"(,"reconciliation":{},"barcodes":[],"candidates":[]})";
  return out;
}

}  // namespace QUORVEL_NATIVE_NS::region_json
