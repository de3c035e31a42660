// The recovery core's side of the recovery stage. This file is compiled against the recovery
// core's configuration (quorvel_recovery_core).
#include "scanner/recovery/core.hpp"

#include "native-core/region/region_json.hpp"
#include "native-core/region/region_scan.hpp"

namespace quorvel::detail {

namespace core = ::QUORVEL_NATIVE_NS;

// Scans one pixel crop with the recovery core's region scanner and hands back the frame and retail
// results as JSON, with the barcodes beside them. The handle owns the scanner, and each probe sets
// its retail mode, scans the request's one quad and then finishes the retail result from that
// scan.
struct RecoveryCore {
  core::region_scan::RegionScanner region_scanner;
};

// Defined after RecoveryCore is complete, so that delete runs the scanner's destructor.
void RecoveryCoreDeleter::operator()(RecoveryCore* c) const { delete c; }

RecoveryHandle make_recovery_core() { return RecoveryHandle(new RecoveryCore()); }

std::expected<ProbeScan, RecoveryError> scan_probe(RecoveryCore& c, const ProbeRequest& request) {
  // Rows are taken as tightly packed: a crop 100 pixels wide has a stride of 100 bytes with one
  // channel, and of 300 with any other channel count.
  auto view = request.channels == 1
                  ? core::sampling::ImageView::create_equal_colour(request.crop, request.length, request.width,
                                                                   request.height, request.width)
                  : core::sampling::ImageView::create(request.crop, request.length, request.width,
                                                      request.height, 3, 3 * request.width);
  if (!view) return std::unexpected(RecoveryError::Parameters);
  // The scanner outlives the call, so the mode is set again before every scan.
  if (!c.region_scanner.retail_configure(request.retail_mode))
    return std::unexpected(RecoveryError::Parameters);
  core::region_scan::ScanOptions options;
  options.path_limit = 64;
  options.retry_limit = 64;
  options.check_budget = 200'000;
  options.sample_budget = 2'000'000;
  options.plan_limit = 1024;
  options.unbounded = request.unbounded;
  options.switches = {true, true, true, true, false};
  auto result = c.region_scanner.scan(*view, std::span(&request.quad, 1), options);
  if (!result) return std::unexpected(RecoveryError::Parameters);

  ProbeScan scan;
  scan.frame_json = core::region_json::frame_json(result->frame);
  scan.retail_json = c.region_scanner.retail_finish(*view, *result);
  scan.unfinished = result->frame.unfinished;
  scan.barcodes.reserve(result->frame.barcodes.size());
  // Copied out because the scan result ends with this call.
  for (const core::frame::Barcode& b : result->frame.barcodes)
    scan.barcodes.push_back(b);
  return scan;
}

}  // namespace quorvel::detail
