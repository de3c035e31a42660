// A gray image is read the same whatever its row layout: rows back to back (scanned where
// they lie) or rows with padding after them (converted to a packed copy first), end to end
// through the C interface, with linear and two-dimensional formats and the retail pass.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testkit/distort.hpp"
#include "testkit/render.hpp"
#include "testkit/scan.hpp"

namespace gray_layout_test {

namespace {

namespace tk = quorvel::testkit;
using nlohmann::json;

json timeless(const std::string& text) {
  json root = json::parse(text);
  root.erase("elapsedMs");
  if (root.contains("recovery")) root["recovery"].erase("extraMs");
  return root;
}

// The same pixels with `padding` bytes of 0 after every row.
tk::Image padded(const tk::Image& img, std::size_t padding) {
  tk::Image out = img;
  out.stride = img.width + padding;
  out.pixels.assign(out.stride * img.height, 0);
  for (std::size_t y = 0; y < img.height; ++y)
    std::copy_n(img.pixels.begin() + static_cast<std::ptrdiff_t>(y * img.stride), img.width,
                out.pixels.begin() + static_cast<std::ptrdiff_t>(y * out.stride));
  return out;
}

}  // namespace

TEST(GrayLayout, PaddedAndPackedRowsGiveTheSameReport) {
  for (const int symbology : {BARCODE_CODE128, BARCODE_EANX, BARCODE_QRCODE}) {
    tk::RenderOptions o;
    o.symbology = symbology;
    o.data = symbology == BARCODE_EANX ? "5901234123457" : "GRAY-LAYOUT-7";
    o.scale = 2;
    const auto symbol = tk::render(o);
    ASSERT_TRUE(symbol);
    const tk::Image image = tk::place(*symbol, symbol->width + 60, symbol->height + 40, 30, 20);
    ASSERT_EQ(image.stride, image.width);
    for (const std::uint32_t formats : {0x27FFFu, 0x211u, 0x10u}) {
      const tk::ScanOutcome packed = tk::scan(image, formats);
      const tk::ScanOutcome spaced = tk::scan(padded(image, 13), formats);
      ASSERT_EQ(packed.status, 0);
      ASSERT_EQ(spaced.status, 0);
      if (formats == 0x27FFFu) {
        EXPECT_FALSE(packed.barcodes.empty()) << symbology;
      }
      EXPECT_EQ(timeless(packed.json), timeless(spaced.json)) << symbology << " " << formats;
    }
  }
}

}  // namespace gray_layout_test
