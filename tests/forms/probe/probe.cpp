// One configuration's probe: compiled once per native configuration (see tests/CMakeLists.txt),
// under the entry name QUORVEL_FORMS_ENTRY.
#include "native-core/region_json.hpp"
#include "native-core/region_scan.hpp"

#include <span>

#include "tests/forms/probe/forms.hpp"

namespace quorvel_forms {

namespace {
template <typename Options>
constexpr bool has_window_mask = requires(Options o) { o.window_mask; };
}  // namespace

Outcome QUORVEL_FORMS_ENTRY(std::span<const ViewInput> inputs) {
  namespace core = QUORVEL_NATIVE_NS;
  Outcome out;
  out.configuration = core::config::name;
  out.window_retries = has_window_mask<core::region_scan::ScanOptions>;
  static const std::uint8_t pixels[4096] = {};
  for (const ViewInput& in : inputs) {
    auto view = core::sampling::ImageView::create(pixels, in.length, in.width, in.height,
                                                  in.channels, in.stride);
    out.views.push_back(view ? -1 : static_cast<int>(view.error()));
  }
  auto view = core::sampling::ImageView::create(pixels, 4096, 64, 64, 1, 64);
  core::region_scan::RegionScanner scanner;
  core::region_scan::ScanOptions options;
  options.plan_limit = 1024;
  const std::vector<core::Quad> quads(core::region_scan::max_regions + 1);
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, core::region_scan::max_regions,
                        core::region_scan::max_regions + 1}) {
    auto scanned = scanner.scan(*view, std::span(quads).first(n), options);
    out.scans.push_back(scanned ? -1 : static_cast<int>(scanned.error()));
    if (n == 1 && scanned) out.frame_json = core::region_json::frame_json(scanned->frame);
  }
  const core::region_scan::ScanResult empty;
  for (std::uint32_t mode = 1; mode <= 15; mode += 2) {
    if (!scanner.retail_configure(mode)) {
      out.retail.push_back("refused");
      continue;
    }
    out.retail.push_back(scanner.retail_finish(*view, empty));
  }
  return out;
}

}  // namespace quorvel_forms
