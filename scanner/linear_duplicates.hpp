#pragma once
// Folding of reads that lie side by side along the bars of one tall linear symbol.
#include <vector>

#include <nlohmann/json.hpp>

#include "scanner/image.hpp"
#include "scanner/native.hpp"

namespace quorvel::linear_duplicates {

// The merged list of barcode objects.
std::vector<nlohmann::json> merge(std::vector<nlohmann::json> values, const ImageRef& image);

// Merges the native pass's reconciled barcodes in place.
void merge_primary(native::frame::Frame& frame, const ImageRef& image);

}  // namespace quorvel::linear_duplicates
