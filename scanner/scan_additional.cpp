#include "scanner/additional.hpp"

#include <algorithm>
#include <span>

#include "common/gray.hpp"
#include "scanner/formats.hpp"

#include QUORVEL_TIER_HEADER

namespace quorvel::formats {

GrayCopy gray_copy(const ImageRef& image) {
  const std::size_t size = image.width * image.height;
  GrayCopy gray{std::make_unique_for_overwrite<std::uint8_t[]>(size), size};
  std::uint8_t* out = gray.bytes.get();
  for (std::size_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.data + y * image.stride;
    if (image.channels == 1) {
      std::copy(row, row + image.width, out);
      out += image.width;
      continue;
    }
    for (std::size_t x = 0; x < image.width; ++x, row += image.channels)
      *out++ = gray::to_byte<gray::Rounding::nearest>(row[0], row[1], row[2]);
  }
  return gray;
}

std::expected<Additional, Error> scan_additional(const ImageRef& image, std::uint32_t formats,
                                                 AddonMode addon_mode,
                                                 const MultiformatScan& scan) {
  // Without add-ons EAN-13 and UPC-A belong to the native retail pass.
  const std::uint32_t mask = addon_mode != 0 ? formats : formats & ~retail_long;
  Additional additional;
  if (mask == 0) return additional;

  // A gray image whose rows lie back to back is scanned where it is; any other layout is
  // converted to such a copy first (a thin image has tens of millions of pixels, and a copy
  // costs the pass over them and the first touch of every page).
  GrayCopy converted;
  std::span<const std::uint8_t> gray;
  const bool in_place = image.channels == 1 && image.stride == image.width && image.data != nullptr &&
                        (image.width == 0 || image.height <= image.length / image.width);
  if (in_place) {
    gray = std::span<const std::uint8_t>(image.data, image.width * image.height);
  } else {
    converted = gray_copy(image);
    gray = converted.span();
  }
  auto run = [&](std::uint32_t group, std::size_t effort) {
    return through(scan, barcode_multiformat::scan, gray, image.width, image.height, group,
                   effort);
  };
  const bool collect_windows =
      tier::search_windows && addon_mode == 0 && (formats & retail_long) != 0;
  const std::uint32_t addon_bits = std::uint32_t{addon_mode} << 15;

  if (const std::uint32_t linear = mask & linear_group; linear != 0) {
    barcode_multiformat::Scan result = run(linear | addon_bits, tier::linear_effort);
    if (collect_windows) {
      for (const barcode_multiformat::Detection& d : result.barcodes) {
        if (!confident_read(d)) continue;
        geom::Quad window;
        for (std::size_t i = 0; i < 4; ++i)
          window.corners[i] = {static_cast<double>(d.polygon[i].x),
                               static_cast<double>(d.polygon[i].y)};
        additional.windows.push_back(window);
      }
    }
    additional.scans.push_back(std::move(result));
  }
  if (const std::uint32_t other = mask & ~linear_group; other != 0) {
    const std::size_t effort = (other & barcode_multiformat::format::qr_code) != 0
                                   ? tier::other_effort_with_qr
                                   : tier::other_effort;
    additional.scans.push_back(run(other | addon_bits, effort));
  }
  return additional;
}

}  // namespace quorvel::formats
