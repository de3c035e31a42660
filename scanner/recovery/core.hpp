#pragma once
// The recovery stage and its hold on the recovery core. The recovery core is compiled under
// its own namespace, and only the files in scanner/recovery/ see its types; everything the
// rest of the front end exchanges with them is in the plain records below.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/geom.hpp"
#include "common/retail_read.hpp"
#include "scanner/image.hpp"
#include "scanner/seam.hpp"

namespace quorvel::detail {

struct RecoveryCore;  // defined by the recovery stage

struct RecoveryCoreDeleter {
  void operator()(RecoveryCore* core) const;
};

using RecoveryHandle = std::unique_ptr<RecoveryCore, RecoveryCoreDeleter>;

// A fresh recovery core (an empty recovery region scanner).
RecoveryHandle make_recovery_core();

// One barcode of the native pass's frame as the recovery stage reads and extends it.
using FrameBarcode = geom::RetailRead;

// One region scan of the recovery core over a magnified crop.
struct ProbeRequest {
  const std::uint8_t* crop = nullptr;  // `channels` bytes a pixel, rows back to back
  std::size_t length = 0;
  // 3: colour pixels; 1: colour pixels whose three bytes are equal, each kept as its one byte.
  std::size_t channels = 3;
  std::size_t width = 0;
  std::size_t height = 0;
  geom::Quad quad;  // in crop pixels
  bool unbounded = false;
  std::uint32_t retail_mode = 1;
};

struct ProbeScan {
  std::string frame_json;                  // the recovery core's frame JSON
  std::optional<std::string> retail_json;  // its retail collector's JSON, when it made one
  std::vector<FrameBarcode> barcodes;      // the frame's barcodes, in crop pixels
  bool unfinished = false;                 // the frame's flag
};

enum class RecoveryError : std::uint8_t {
  Parameters,   // the crop was refused or the recovery scan failed
  OutputShape,  // a JSON text of the recovery core did not read back
};

// The recovery core's scan of one probe; tests put a scripted one in its place.
using ProbeScanner = Seam<std::expected<ProbeScan, RecoveryError>(const ProbeRequest& request)>;

// The real one: the recovery core's region scanner over the crop, with its retail collector.
std::expected<ProbeScan, RecoveryError> scan_probe(RecoveryCore& core, const ProbeRequest& request);

// Re-scans texture the native pass left unread on a magnified crop. `frame` holds the
// native pass's barcodes and grows by the reads the stage adds. Returns the recovery report.
// An empty `probe` means the real recovery core.
std::expected<nlohmann::json, RecoveryError> recover(RecoveryCore& core, const ImageRef& image,
                                                     std::vector<FrameBarcode>& frame,
                                                     std::size_t max_probes,
                                                     std::span<const geom::Quad> windows,
                                                     bool unbounded, bool retail,
                                                     const ProbeScanner& probe = {});

}  // namespace quorvel::detail
