#pragma once
#include <string>

#include "native-core/region_scan.hpp"

namespace QUORVEL_NATIVE_NS::region_json {

// The JSON text of a scan result's frame, written from a fixed template.
std::string frame_json(const region_scan::ScanResult& result);

}  // namespace QUORVEL_NATIVE_NS::region_json
