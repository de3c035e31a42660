#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "multiformat/binarization.hpp"
#include "multiformat/qr_detect/transform.hpp"
#include "multiformat/records.hpp"
#include "multiformat/regions.hpp"

namespace barcode_multiformat::aztec_detect {

// Reads "Aztec" symbols and runes from binarisations 0 to 3 of the cache (1 and 3 only when
// they differ from 0 and 2). The flag is set when a binarisation holds more than 64 bull's-eye
// candidates, a centre keeps 13 or more sweep angles or 7 or more refit records, or an
// outline had to leave edges out.
// Adds an "Aztec" region for every whole-symbol grid sampled and may build images in the cache.
DetectorOutput detect(std::size_t width, std::size_t height, regions::Regions& regions,
                      binarization::Images& images);

// For each quad the map from the square (-a, -a), (a, -a), (a, a), (-a, a) in module units
// around the bull's-eye centre to the quad's corners 0..3; degenerate quads are dropped.
std::vector<qr_detect::Homography> quad_transforms(std::span<const Polygon> quads, float half_size);

// The n x n matrix read mirrored (row and column exchanged) and then turned `rotation` quarter
// turns, the same mapping that aztec::orientation_valid tests.
std::vector<std::uint8_t> oriented(std::span<const std::uint8_t> matrix, std::size_t n, bool mirror,
                                   unsigned rotation);

}  // namespace barcode_multiformat::aztec_detect
