#pragma once
// Renders symbols with libzint into test kit images.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testkit/image.hpp"

namespace quorvel::testkit {

struct RenderOptions {
  int symbology = 0;   // zint BARCODE_* (include <zint.h>)
  std::string data{};
  int input_mode = 0;  // zint DATA_MODE / UNICODE_MODE / GS1_MODE, optionally | ESCAPE_MODE ...
  int option_1 = -1, option_2 = 0, option_3 = 0;
  int eci = 0;
  int scale = 2;        // pixels per module (>= 1)
  int quiet_zone = 10;  // modules of white around the symbol
  bool text = false;    // human-readable text (linear codes), off by default
  int height = 0;       // bar height in modules for linear codes, 0 = zint default
  std::string primary{};  // MaxiCode primary message / composite linear part
  int structapp_index = 0, structapp_count = 0;
  std::string structapp_id{};
  int output_options = 0;  // extra zint output options (e.g. READER_INIT), ORed in
};

// A 1-channel gray image (black on white) at `scale` pixels per module, surrounded by
// `quiet_zone` modules of white; `quad` holds the symbol's corners (the bar/module area,
// without text and quiet zone). nullopt (and *error filled) when zint rejects the input.
std::optional<Image> render(const RenderOptions& options, std::string* error = nullptr);

// The symbol's module matrix as zint encodes it, one cell per module, 1 = dark, no quiet
// zone: rows x width. Linear codes give one row per stacked row; MaxiCode gives its 33 x 30
// hexagon grid as zint stores it (odd rows offset by half a module when drawn).
std::optional<std::vector<std::vector<std::uint8_t>>> render_modules(const RenderOptions& options,
                                                                     std::string* error = nullptr);

}  // namespace quorvel::testkit
