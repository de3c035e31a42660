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

std::expected<nlohmann::json, Error> Scanner::scan_formats_json_with_addons(const ImageRef& image,
                                                                            std::uint32_t flags,
                                                                            std::uint32_t formats,
                                                                            AddonMode) {
  if (formats == 0 || (formats & ~0x27FFFu) != 0) return std::unexpected(Error::Parameters);
  auto view = native::sampling::ImageView::create(image.data, image.length, image.width,
                                                  image.height, image.channels, image.stride);
  if (!view) return std::unexpected(view.error());
  nlohmann::json root = nlohmann::json::object();
  root["schemaVersion"] = 2u;
  root["mode"] = std::string(tier::name);
  root["multiple"] = (flags & scan_flags::multiple) != 0;
  root["elapsedMs"] = 0u;
  root["localizationLimited"] = false;
  root["scan"] = {{"unfinished", false}, {"barcodes", nlohmann::json::array()}};
  return root;
}

}  // namespace quorvel
