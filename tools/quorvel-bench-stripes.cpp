// quorvel-bench-stripes: times the stripe detector and shear refinement of the native core it
// is linked with (medium, or very-high for quorvel-bench-stripes-very-high) on rendered retail
// scenes (an EAN-13 on a cluttered canvas), one call at a time on one core, and prints the
// median and the fastest time per image size and channel count. In a tier with the secondary
// stripe pass it also times that pass (detection, the appended proposals' refinements) on the
// images it runs on.
#include <zint.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include QUORVEL_TIER_HEADER
#include "native-core/localizers/shear.hpp"
#include "native-core/localizers/stripes.hpp"
#include "scanner/secondary_pass.hpp"
#include "testkit/distort.hpp"
#include "testkit/render.hpp"

namespace {

namespace native = ::QUORVEL_NATIVE_NS;
namespace tk = quorvel::testkit;

// Builds the scene from constants only, so runs at one size and channel count time the same
// picture. The channels are converted last, which gives the gray and RGB rows the same gray
// content. Ends the program when the symbol cannot be rendered, so callers get a usable image.
tk::Image scene(std::size_t w, std::size_t h, std::uint32_t channels) {
  tk::RenderOptions o;
  o.symbology = BARCODE_EANX;
  o.data = "400638133393";
  // Integer division lets the module size grow with the canvas: 640 gives 2, 1280 gives 4 and 1600
  // gives 5. The floor of 2 holds for narrower canvases.
  o.scale = static_cast<int>(std::max<std::size_t>(2, w / 320));
  auto symbol = tk::render(o);
  if (!symbol) {
    std::fprintf(stderr, "quorvel-bench-stripes: zint failed\n");
    std::exit(1);
  }
  // The symbol's offset is a quarter of the width and a third of the height, for example (160,
  // 160) on 640x480.
  tk::Image img = tk::place(*symbol, w, h, static_cast<long>(w / 4), static_cast<long>(h / 3));
  img = tk::clutter(tk::noise(img, 6, 7), 11);
  return tk::to_channels(img, channels);
}

// Takes a copy, so sorting leaves the caller's samples in their order. An even count averages the
// middle two: 1, 2, 4, 9 gives 3. The list must not be empty, because the index size / 2 - 1 would
// wrap.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 51;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A trailing --runs without a number fails this test and ends in the usage text with status 2.
    if (arg == "--runs" && i + 1 < argc) {
      // atoi gives 0 for text that is no number, which max raises to 1. At least one run is what
      // keeps detect_ms from being empty when its median and minimum are taken below.
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr,
                   "usage: quorvel-bench-stripes [--runs N]\n"
                   "  times stripes::detect and shear::refine on 640x480, 1280x960 and 1600x1200\n"
                   "  scenes, gray and RGB, and the secondary pass where the tier has one;\n"
                   "  N runs each (default 51)\n");
      return arg == "-h" || arg == "--help" ? 0 : 2;
    }
  }
  // A compile-time constant tested with a plain if, so the code of the secondary pass must compile
  // in every tier, including those that skip it.
  constexpr bool secondary = quorvel::tier::secondary_stripe_pass;
  std::printf("%-10s %-3s %9s %12s %12s %12s %12s", "size", "ch", "proposals", "detect med",
              "detect min", "refine med", "refine min");
  if (secondary) std::printf(" %9s %14s %14s", "secondary", "second med", "second min");
  std::printf("\n");
  const std::pair<std::size_t, std::size_t> sizes[] = {{640, 480}, {1280, 960}, {1600, 1200}};
  for (auto [w, h] : sizes) {
    for (std::uint32_t channels : {1u, 3u}) {
      const tk::Image img = scene(w, h, channels);
      // create is handed a pointer into img, which therefore stays in scope for as long as the
      // view is used.
      auto view = native::sampling::ImageView::create(img.pixels.data(), img.pixels.size(), img.width,
                                                      img.height, img.channels, img.stride);
      if (!view) return 1;
      std::vector<double> detect_ms, refine_ms, secondary_ms;
      std::size_t proposals = 0, secondary_proposals = 0;
      for (int r = 0; r < runs; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        auto result = native::stripes::detect(*view);
        const auto t1 = std::chrono::steady_clock::now();
        detect_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        // Checked after the second clock reading, so the test is not part of the measured time.
        if (!result) return 1;
        proposals = result->proposals.size();
        // Only the first proposal is refined, so the refine columns show the cost of one call, not
        // of all proposals. A run without proposals adds no sample.
        if (!result->proposals.empty()) {
          const auto t2 = std::chrono::steady_clock::now();
          auto refined = native::shear::refine(*view, result->proposals.front().quad);
          const auto t3 = std::chrono::steady_clock::now();
          (void)refined;
          refine_ms.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
        }
        if (secondary && quorvel::secondary_pass::runs_on(*view)) {
          // What the pass adds to a scan: the detection and the refinements of its first
          // proposals.
          std::vector<native::stripes::Proposal> added;
          // The clock starts after the empty list is made. A new list per run keeps proposals
          // appended in one run from reaching the next.
          const auto t4 = std::chrono::steady_clock::now();
          // The refinements happen inside run through this callback, so one interval covers both
          // detection and refinement.
          const auto terms = quorvel::secondary_pass::run(*view, added, [&](const native::Quad& q) {
            return native::shear::refine(*view, q);
          });
          const auto t5 = std::chrono::steady_clock::now();
          secondary_ms.push_back(std::chrono::duration<double, std::milli>(t5 - t4).count());
          secondary_proposals = terms.proposals;
        }
      }
      const std::string size = std::to_string(w) + "x" + std::to_string(h);
      std::printf("%-10s %-3u %9zu %9.3f ms %9.3f ms", size.c_str(), channels, proposals,
                  median(detect_ms), *std::min_element(detect_ms.begin(), detect_ms.end()));
      // Dashes stand in when nothing was refined; median and min_element cannot take an empty
      // list.
      if (refine_ms.empty())
        std::printf(" %12s %12s", "-", "-");
      else
        std::printf(" %9.3f ms %9.3f ms", median(refine_ms),
                    *std::min_element(refine_ms.begin(), refine_ms.end()));
      // Follows the header: a tier without the pass prints no extra columns, while a tier that has
      // it prints dashes for images it did not run on.
      if (secondary && secondary_ms.empty())
        std::printf(" %9s %14s %14s", "-", "-", "-");
      else if (secondary)
        std::printf(" %9zu %11.3f ms %11.3f ms", secondary_proposals, median(secondary_ms),
                    *std::min_element(secondary_ms.begin(), secondary_ms.end()));
      std::printf("\n");
    }
  }
  return 0;
}
