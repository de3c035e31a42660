#pragma once
// Reading a QR symbol of version 7 or more from one finder pattern and its version block.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "multiformat/qr_detect/finder.hpp"
#include "multiformat/records.hpp"

namespace barcode_multiformat::qr_detect::single {

// Tries the pass's finders one by one; appends what it reads to detections and the
// finders of those symbols to used. attempts and refinements are the driver's budgets,
// shared by every pass. Answers whether a budget stopped work.
bool recover(std::span<const std::uint8_t> image, std::size_t width, std::size_t height,
             std::span<const Finder> finders, std::vector<Detection>& detections, std::vector<Finder>& used,
             std::size_t& attempts, std::size_t& refinements);

}  // namespace barcode_multiformat::qr_detect::single
