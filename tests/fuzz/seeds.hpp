#pragma once
// The symbols the image targets' seeds are rendered from, and their rendering.
#include <optional>

#include <zint.h>

#include "testkit/render.hpp"

namespace quorvel_fuzz {

struct SeedSymbol {
  const char* name;
  int symbology;  // zint BARCODE_*
  const char* data;
  int input_mode = DATA_MODE;
};

// Two pixels per module (MaxiCode three, the least it is read at) and the quiet zone given.
inline std::optional<quorvel::testkit::Image> render_seed(const SeedSymbol& s, int quiet_zone) {
  quorvel::testkit::RenderOptions o;
  o.symbology = s.symbology;
  o.data = s.data;
  o.input_mode = s.input_mode;
  o.scale = s.symbology == BARCODE_MAXICODE ? 3 : 2;
  o.quiet_zone = quiet_zone;
  return quorvel::testkit::render(o);
}

}  // namespace quorvel_fuzz
