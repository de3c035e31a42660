#include <chrono>

#include "scanner/recovery/core.hpp"

namespace quorvel::detail {

// Until the texture search is in place the stage probes nothing and says so.
std::expected<nlohmann::json, RecoveryError> recover(RecoveryCore&, const ImageRef&,
                                                     std::vector<FrameBarcode>&, std::size_t,
                                                     std::span<const geom::Quad>, bool, bool,
                                                     const ProbeScanner&) {
  nlohmann::json report = nlohmann::json::object();
  report["additions"] = nlohmann::json::array();
  report["attempts"] = nlohmann::json::array();
  report["proposals"] = nlohmann::json::array();
  report["extraMs"] = 0.0;
  report["searchLimited"] = true;
  return report;
}

}  // namespace quorvel::detail
