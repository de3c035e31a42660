#pragma once
#include <cstddef>

#include "multiformat/binarization.hpp"
#include "multiformat/records.hpp"
#include "multiformat/regions.hpp"

namespace barcode_multiformat::dm_detect {

// Reads "DataMatrix" symbols from binarisations 0 to 3 of the cache; stops with the flag set once
// 800 candidates were tried.
// May add "DataMatrix" regions and build images in the cache.
DetectorOutput detect(std::size_t width, std::size_t height, regions::Regions& regions,
                      binarization::Images& images);

}  // namespace barcode_multiformat::dm_detect
