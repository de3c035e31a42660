#pragma once
// The scan-line sweep: reads the linear symbologies of one gray image along families of
// parallel scan lines, groups the reads of neighbouring lines into candidates and accepts
// the confident ones.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "multiformat/records.hpp"
#include "multiformat/regions.hpp"

namespace barcode_multiformat::linear {

struct SweepResult {
  // Accepted linear detections, in acceptance order.
  std::vector<Detection> accepted;
  // Stacked accumulators' results and their limit flags.
  std::vector<Detection> databar;
  bool databar_limited = false;
  std::vector<Detection> expanded;
  bool expanded_limited = false;
  // Number of scan-line positions visited over the whole sweep.
  std::size_t lines = 0;
};

// gray holds at least width * height bytes (validated by the scan driver); formats is
// the scan's format mask. Incomplete candidates become regions; the run decoder's length
// caps set the list's limited flag.
SweepResult sweep(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                  std::uint32_t formats, std::size_t effort, regions::Regions& regions);

}  // namespace barcode_multiformat::linear
