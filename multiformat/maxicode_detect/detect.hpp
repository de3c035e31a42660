#pragma once
#include <cstddef>

#include "multiformat/binarization.hpp"
#include "multiformat/records.hpp"
#include "multiformat/regions.hpp"

namespace barcode_multiformat::maxicode_detect {

// Reads "MaxiCode" symbols from the cached binarisations; the flag is set when a binarisation
// yields more than 32 centre candidates.
// May add "MaxiCode" regions and build images in the cache.
DetectorOutput detect(std::size_t width, std::size_t height, regions::Regions& regions,
                      binarization::Images& images);

}  // namespace barcode_multiformat::maxicode_detect
