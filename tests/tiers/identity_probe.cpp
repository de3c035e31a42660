// Compiled against one native configuration and linked with the objects of one: the build of
// tests/tiers links it with its own configuration (it must build and run) and, on demand,
// with another one (that link must fail, so a front end can never pair one configuration's
// headers with another configuration's code).
#include "native-core/region/region_scan.hpp"

#include <cstdio>

int main() {
  namespace core = barcode_research_core;
  const std::uint8_t pixels[9] = {};
  auto view = core::sampling::ImageView::create(pixels, 9, 3, 3, 1, 3);
  core::region_scan::RegionScanner scanner;
  const bool configured = scanner.retail_configure(1).has_value();
  std::printf("%.*s\n", static_cast<int>(core::config::name.size()), core::config::name.data());
  return view && configured ? 0 : 1;
}
