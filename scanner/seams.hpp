#pragma once
// Test seams of the scanner: scripted stand-ins for the recognisers a scan calls, so that
// tests can drive the routing without real images. They exist only in the test build of a
// tier (see scanner/seam.hpp); a scanner built by the C interface has every seam empty,
// which means the real call.
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "scanner/additional.hpp"
#include "scanner/native.hpp"
#include "scanner/recovery/core.hpp"
#include "scanner/seam.hpp"

namespace quorvel {

struct Seams {
  Seam<std::expected<native::stripes::Result, Error>(const native::sampling::ImageView&)> detect;
  Seam<std::optional<native::stripes::Proposal>(const native::sampling::ImageView&,
                                                const geom::Quad&)>
      refine;
  Seam<std::expected<native::region_scan::ScanResult, Error>(
      const native::sampling::ImageView&, std::span<const geom::Quad>,
      const native::region_scan::ScanOptions&)>
      region_scan;
  Seam<std::optional<std::string>(const native::sampling::ImageView&,
                                  const native::region_scan::ScanResult&)>
      retail_finish;
  detail::ProbeScanner recovery_probe;
  formats::MultiformatScan multiformat;
};

}  // namespace quorvel
