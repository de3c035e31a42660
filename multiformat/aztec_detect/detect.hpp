#pragma once
#include <cstddef>

#include "multiformat/binarization.hpp"
#include "multiformat/records.hpp"
#include "multiformat/regions.hpp"

namespace barcode_multiformat::aztec_detect {

// Reads "Aztec" symbols from the cached binarisations; the flag is set when a binarisation holds
// more than 64 bull's-eye candidates.
// May add "Aztec" regions and build images in the cache.
DetectorOutput detect(std::size_t width, std::size_t height, regions::Regions& regions,
                      binarization::Images& images);

}  // namespace barcode_multiformat::aztec_detect
