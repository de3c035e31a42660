#pragma once
// What one native configuration's profile decoders give for the same inputs, written out as
// text (every float in hexadecimal, so equal texts mean bit-equal results). Each
// configuration's decoder probe (decoders.cpp) is compiled against that configuration alone.
#include <string>
#include <string_view>
#include <vector>

#include "tests/forms/probe/forms.hpp"

namespace quorvel_forms {

struct DecoderInputs {
  std::vector<std::vector<float>> modules;   // module values (95 for a symbol)
  std::vector<std::vector<float>> grids;     // 512-sample profiles
  std::vector<std::vector<float>> widths;    // element widths (59 for a symbol)
  std::vector<std::vector<float>> profiles;  // profiles of any length for the run decoders
  std::vector<Raster> images;                // gray images for the row scanner
};

// One text per input, in input order.
struct DecoderOutcome {
  std::string_view configuration;
  std::vector<std::string> modules, grids, widths, profiles, rows;
};

}  // namespace quorvel_forms
