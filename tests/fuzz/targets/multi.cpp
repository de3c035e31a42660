// The multi_ sessions: prepare (gray or RGBA) with fuzzer-chosen sizes, the input written,
// scans, the crop source captured, crops through raw transform coefficients (NaN, infinities
// and huge values come straight from the input bytes), scans of the crops, and the JSON
// output read back after every scan. The null session answers every call.
//
// Input: flags u8, width u16, height u16, formats u32, effort u8, crop count u8, then per
// crop: width u16, height u16, eight f64 coefficients; then the pixel bytes.
// flags: bit 0 RGBA input, bit 1 scan before the crops, bit 2 skip capturing the source,
// bit 3 prepare a second time (resize) before writing the input.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvel_multi.h"
#include "testkit/render.hpp"
#include <zint.h>
#include "tests/fuzz/fuzz.hpp"
#include "tests/fuzz/seeds.hpp"

namespace {

using quorvel_fuzz::Reader;

// Larger sessions only make a run slow.
constexpr std::size_t max_pixels = std::size_t{1} << 18;
constexpr std::size_t max_crops = 4;

struct Crop {
  std::uint16_t width = 0, height = 0;
  double c[8] = {};
};

void check_output(const QuorvelMultiSession* s) {
  const std::size_t n = multi_output_len(s);
  const std::uint8_t* out = multi_output(s);
  FUZZ_CHECK(out != nullptr || n == 0);
  FUZZ_CHECK(n > 0);
  const nlohmann::json report = nlohmann::json::parse(out, out + n, nullptr, false);
  FUZZ_CHECK(!report.is_discarded() && report.is_object());
  FUZZ_CHECK(report["barcodes"].is_array() && report["regions"].is_array());
  FUZZ_CHECK(report["unfinished"].is_boolean());
  for (const auto& b : report["barcodes"]) FUZZ_CHECK(b.is_object() && b["text"].is_string());
}

std::int32_t scan(QuorvelMultiSession* s, bool rgba, std::uint32_t formats, std::size_t effort) {
  return rgba ? multi_scan_rgba(s, formats, effort) : multi_scan(s, formats, effort);
}

void null_session_answers() {
  FUZZ_CHECK(multi_prepare(nullptr, 8, 8) == 1 && multi_prepare_rgba(nullptr, 8, 8) == 1);
  FUZZ_CHECK(multi_input(nullptr) == nullptr && multi_input_rgba(nullptr) == nullptr);
  FUZZ_CHECK(multi_capture_source(nullptr) == 1 && multi_crop_transform(nullptr) == nullptr);
  FUZZ_CHECK(multi_crop(nullptr, 8, 8) == 1);
  FUZZ_CHECK(multi_scan(nullptr, 0x200, 0) == 1 && multi_scan_rgba(nullptr, 0x200, 0) == 1);
  FUZZ_CHECK(multi_output(nullptr) == nullptr && multi_output_len(nullptr) == 0);
  multi_free(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const std::uint8_t flags = in.take<std::uint8_t>();
  const std::size_t width = in.take<std::uint16_t>();
  const std::size_t height = in.take<std::uint16_t>();
  const std::uint32_t formats = in.take<std::uint32_t>();
  const std::size_t effort = in.take<std::uint8_t>();
  const std::size_t crop_count = in.take<std::uint8_t>() % (max_crops + 1);
  std::vector<Crop> crops(crop_count);
  for (Crop& c : crops) {
    c.width = in.take<std::uint16_t>();
    c.height = in.take<std::uint16_t>();
    for (double& v : c.c) v = in.take<double>();
  }
  if (width * height > max_pixels) return 0;
  for (const Crop& c : crops)
    if (std::size_t{c.width} * c.height > max_pixels) return 0;
  const bool rgba = flags & 1;

  null_session_answers();
  QuorvelMultiSession* s = multi_new();
  FUZZ_CHECK(s != nullptr);
  FUZZ_CHECK(multi_output_len(s) == 0);
  // Nothing captured yet: no source to crop from.
  FUZZ_CHECK(multi_crop(s, 4, 4) == 2);

  if (flags & 8) {
    const std::size_t w0 = 1 + width / 2, h0 = 1 + height / 3;
    FUZZ_CHECK((rgba ? multi_prepare_rgba(s, w0, h0) : multi_prepare(s, w0, h0)) == 0);
  }
  const std::int32_t prepared = rgba ? multi_prepare_rgba(s, width, height) : multi_prepare(s, width, height);
  if (width == 0 || height == 0) {
    FUZZ_CHECK(prepared == 2);
    multi_free(s);
    return 0;
  }
  FUZZ_CHECK(prepared == 0);
  const std::size_t pixels = width * height;
  const std::vector<std::uint8_t> bytes = quorvel_fuzz::fill(in.rest(), rgba ? 4 * pixels : pixels);
  std::uint8_t* input = rgba ? multi_input_rgba(s) : multi_input(s);
  FUZZ_CHECK(input != nullptr);
  std::memcpy(input, bytes.data(), bytes.size());

  if (flags & 2) {
    FUZZ_CHECK(scan(s, rgba, formats, effort) == 0);
    check_output(s);
  } else if (rgba) {
    // The crops work on the gray input: convert it once.
    FUZZ_CHECK(multi_scan_rgba(s, 0, 0) == 0);
  }
  if (!(flags & 4)) FUZZ_CHECK(multi_capture_source(s) == 0);
  for (const Crop& c : crops) {
    double* t = multi_crop_transform(s);
    FUZZ_CHECK(t != nullptr);
    std::memcpy(t, c.c, sizeof c.c);
    const std::int32_t cropped = multi_crop(s, c.width, c.height);
    bool finite = true;
    for (double v : c.c) finite = finite && std::isfinite(v);
    const bool expect_ok = !(flags & 4) && c.width != 0 && c.height != 0 && finite;
    FUZZ_CHECK(cropped == (expect_ok ? 0 : 2));
    if (cropped != 0) continue;
    // After a crop the gray input is the crop; an RGBA scan no longer matches it unless the
    // sizes agree by chance, so the crops are scanned as gray.
    FUZZ_CHECK(multi_scan(s, formats, effort) == 0);
    check_output(s);
  }
  multi_free(s);
  return 0;
}

namespace {

namespace tk = quorvel::testkit;

std::vector<std::uint8_t> seed(const tk::Image& img, std::uint8_t flags, std::uint32_t formats, std::uint8_t effort,
                               const std::vector<Crop>& crops) {
  quorvel_fuzz::Writer w;
  w.put<std::uint8_t>(flags)
      .put<std::uint16_t>(static_cast<std::uint16_t>(img.width))
      .put<std::uint16_t>(static_cast<std::uint16_t>(img.height))
      .put<std::uint32_t>(formats)
      .put<std::uint8_t>(effort)
      .put<std::uint8_t>(static_cast<std::uint8_t>(crops.size()));
  for (const Crop& c : crops) {
    w.put(c.width).put(c.height);
    for (double v : c.c) w.put(v);
  }
  if (flags & 1) {
    for (std::size_t y = 0; y < img.height; ++y)
      for (std::size_t x = 0; x < img.width; ++x) {
        const std::uint8_t g = img.pixels[y * img.stride + x];
        w.put(g).put(g).put(g).put<std::uint8_t>(255);
      }
  } else {
    for (std::size_t y = 0; y < img.height; ++y)
      w.append(std::span<const std::uint8_t>(img.pixels.data() + y * img.stride, img.width));
  }
  return std::move(w.bytes());
}

// The crop that maps the symbol's quad (with a margin) onto a square of the given side.
Crop quad_crop(const tk::Image& img, std::uint16_t side) {
  const double x0 = img.quad[0].x, y0 = img.quad[0].y;
  const double sx = (img.quad[1].x - x0) / side, sy = (img.quad[3].y - y0) / side;
  Crop c;
  c.width = c.height = side;
  const double m = 0.15;
  c.c[0] = sx * (1 + 2 * m);
  c.c[2] = x0 - m * side * sx;
  c.c[4] = sy * (1 + 2 * m);
  c.c[5] = y0 - m * side * sy;
  return c;
}

}  // namespace

QUORVEL_FUZZ_SEEDS(sink) {
  struct S {
    quorvel_fuzz::SeedSymbol symbol;
    std::uint32_t formats;
  };
  const S symbols[] = {
      {{"qr", BARCODE_QRCODE, "multi session"}, 0x200},
      {{"datamatrix", BARCODE_DATAMATRIX, "multi DM"}, 0x400},
      {{"aztec", BARCODE_AZTEC, "multi Aztec"}, 0x1000},
      {{"pdf417", BARCODE_PDF417, "multi PDF"}, 0x800},
      {{"maxicode", BARCODE_MAXICODE, "multi Maxi"}, 0x20000},
      {{"code128", BARCODE_CODE128, "MULTI-128"}, 0x10},
      {{"ean13", BARCODE_EANX, "400638133393"}, 0x1},
      {{"databar_expanded", BARCODE_DBAR_EXP, "[01]98898765432106[3103]001750", GS1_MODE}, 0x4000},
  };
  for (const S& s : symbols) {
    std::optional<tk::Image> img = quorvel_fuzz::render_seed(s.symbol, 4);
    if (!img || img->width * img->height > max_pixels) continue;
    sink.add(std::string(s.symbol.name) + "_scan", seed(*img, 2, s.formats, 1, {}));
    sink.add(std::string(s.symbol.name) + "_rgba_all", seed(*img, 3, 0x27FFF, 2, {}));
    const std::uint16_t side = static_cast<std::uint16_t>(std::max<double>(32, img->quad[1].x - img->quad[0].x));
    Crop tilted = quad_crop(*img, side);
    tilted.c[1] = 0.05;
    tilted.c[6] = 1e-4;
    sink.add(std::string(s.symbol.name) + "_crops", seed(*img, 0, s.formats, 2, {quad_crop(*img, side), tilted}));
  }
  // Non-finite and huge coefficients on a small image.
  tk::Image blank = tk::Image::blank(16, 16, 200);
  Crop odd;
  odd.width = odd.height = 8;
  odd.c[0] = odd.c[4] = 1e308;
  odd.c[6] = -1e-300;
  Crop nan = odd;
  nan.c[2] = std::nan("");
  Crop inf = odd;
  inf.c[5] = HUGE_VAL;
  sink.add("blank_odd_crops", seed(blank, 8, 0x27FFF, 3, {odd, nan, inf}));
}
