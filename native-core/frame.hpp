#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "common/retail_read.hpp"
#include "native-core/sampling.hpp"

namespace QUORVEL_NATIVE_NS::frame {

// One image-level retail barcode after reconciliation.
struct Barcode : quorvel::geom::RetailRead {
  std::vector<std::uint64_t> candidate_indices;  // one candidate per scanned quad
};

struct Frame {
  std::vector<Barcode> barcodes;  // in reconciliation order
  bool unfinished = false;
};

}  // namespace QUORVEL_NATIVE_NS::frame
