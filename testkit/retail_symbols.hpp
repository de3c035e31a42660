#pragma once
// The four retail symbols the end-to-end tests render: one of each retail format, with the
// data zint takes (the check digit left to it) and the text and format name a reader reports.
#include <zint.h>

#include <optional>

#include "testkit/render.hpp"

namespace quorvel::testkit {

struct RetailSymbol {
  int symbology;     // zint BARCODE_*
  const char* data;  // what zint encodes
  const char* format;
  const char* text;  // the full text read back, check digit included
};

inline constexpr RetailSymbol retail_symbols[] = {
    {BARCODE_EANX, "400638133393", "EAN13", "4006381333931"},
    {BARCODE_UPCA, "01234567890", "UPCA", "012345678905"},
    {BARCODE_EANX, "9638507", "EAN8", "96385074"},
    {BARCODE_UPCE, "0123456", "UPCE", "01234565"},
};

// A retail symbol rendered at `scale` pixels a module, with zint's other defaults.
inline std::optional<Image> render_retail(const RetailSymbol& symbol, int scale) {
  RenderOptions o;
  o.symbology = symbol.symbology;
  o.data = symbol.data;
  o.scale = scale;
  return render(o);
}

}  // namespace quorvel::testkit
