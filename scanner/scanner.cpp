/*
 * Gives a scanner the recovery state its tier calls for, and cuts a frame to one barcode for
 * single-result scans.
 */
#include "scanner/scanner.hpp"

namespace quorvel {

namespace {
auto make_recovery() {
  if constexpr (tier::has_recovery_stage)
    return detail::make_recovery_core();
  else
    return detail::NoRecovery{};
}
}  // namespace

Scanner::Scanner() : recovery_(make_recovery()) {}

void select_one(native::frame::Frame& frame) {
  if (frame.barcodes.empty()) return;
  std::size_t best = 0;
  // The strict comparison lets the first of equals stand: supports 3, 5, 5 select index 1.
  for (std::size_t i = 1; i < frame.barcodes.size(); ++i)
    if (frame.barcodes[i].support > frame.barcodes[best].support) best = i;
  // Moved out first, because clear() destroys the elements.
  native::frame::Barcode kept = std::move(frame.barcodes[best]);
  frame.barcodes.clear();
  frame.barcodes.push_back(std::move(kept));
}

}  // namespace quorvel
