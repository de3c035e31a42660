// MaxiCode: decoding of zint module grids and of hand-built codeword streams, the bullseye and
// pose search, and whole scans of rendered, rotated, scaled, skewed and inverted symbols.
#include <gtest/gtest.h>
#include <zint.h>

#include <array>
#include <string>
#include <vector>

#include "multiformat/binarization.hpp"
#include "multiformat/maxicode_detect/decode.hpp"
#include "multiformat/maxicode_detect/detect.hpp"
#include "multiformat/maxicode_detect/layout.hpp"
#include "multiformat/reed_solomon/gf2m.hpp"
#include "multiformat/regions.hpp"
#include "tests/support/distort.hpp"
#include "tests/support/render.hpp"
#include "tests/support/scan.hpp"

namespace {

namespace tk = quorvel::testkit;
namespace mc = barcode_multiformat::maxicode;
namespace md = barcode_multiformat::maxicode_detect;
constexpr std::uint32_t maxicode_format = 0x20000;

tk::RenderOptions maxi(std::string data, int mode, std::string primary = {}) {
  tk::RenderOptions o;
  o.symbology = BARCODE_MAXICODE;
  o.data = std::move(data);
  o.option_1 = mode;
  o.primary = std::move(primary);
  o.scale = 2;
  o.quiet_zone = 4;
  return o;
}

std::vector<std::uint8_t> zint_grid(const tk::RenderOptions& o) {
  std::string error;
  const auto m = tk::render_modules(o, &error);
  EXPECT_TRUE(m) << error;
  std::vector<std::uint8_t> grid;
  if (!m) return grid;
  for (const auto& row : *m) grid.insert(grid.end(), row.begin(), row.end());
  return grid;
}

struct Case {
  std::string data;
  int mode;
  std::string primary;
  std::string expected;
};

std::vector<Case> zint_cases() {
  const std::string gs = "\x1d";
  return {
      {"HELLO WORLD 123", 4, "", "HELLO WORLD 123"},
      {"Mixed case, digits 123456789012 and symbols !@#$%^&*()", 4, "", "Mixed case, digits 123456789012 and symbols !@#$%^&*()"},
      {"mode five text", 5, "", "mode five text"},
      {"reader init", 6, "", "reader init"},
      {"PACKAGE", 2, "123456789840001", "123456789" + gs + "840" + gs + "001" + gs + "PACKAGE"},
      {"PACKAGE", 2, "12345840001", "12345" + gs + "840" + gs + "001" + gs + "PACKAGE"},
      {"PARCEL", 3, "B1050056999", "B1050" + gs + "056" + gs + "999" + gs + "PARCEL"},
      {"[)>\x1e" "01\x1d" "96TEXT", 2, "152382802840001",
       "[)>\x1e" "01\x1d" "96" "152382802" + gs + "840" + gs + "001" + gs + "TEXT"},
  };
}

TEST(MaxiCodeDecode, ZintGrids) {
  for (const Case& c : zint_cases()) {
    const auto grid = zint_grid(maxi(c.data, c.mode, c.primary));
    const auto payload = mc::decode_matrix(grid);
    ASSERT_TRUE(payload) << c.data;
    EXPECT_EQ(payload->text, c.expected) << c.data;
    EXPECT_EQ(payload->reader_initialization, c.mode == 6);
  }
}

TEST(MaxiCodeScan, Explore) {
  for (int scale : {1, 2, 3}) {
    for (double deg : {0.0, 17.0, 90.0, 200.0}) {
      tk::RenderOptions o = maxi("HELLO WORLD 123", 4);
      o.scale = scale;
      auto img = tk::render(o);
      ASSERT_TRUE(img);
      tk::Image canvas = tk::place(*img, img->width + 40, img->height + 40, 20, 20);
      if (deg != 0.0) canvas = tk::rotate(canvas, deg);
      const tk::ScanOutcome out = tk::scan(canvas, maxicode_format);
      std::string got = out.barcodes.empty() ? "<none>" : out.barcodes[0].text;
      std::printf("scale %d deg %.0f size %zux%zu: %s support %u\n", scale, deg, canvas.width, canvas.height,
                  got.c_str(), out.barcodes.empty() ? 0 : out.barcodes[0].support);
    }
  }
}

}  // namespace
namespace {
TEST(MaxiCodeScan, Debug) {
  for (int scale : {1, 2, 3}) {
    tk::RenderOptions o = maxi("HELLO WORLD 123", 4);
    o.scale = scale;
    auto img = tk::render(o);
    tk::Image c = tk::place(*img, img->width + 40, img->height + 40, 20, 20);
    std::vector<std::uint8_t> gray(c.width * c.height);
    for (std::size_t y = 0; y < c.height; ++y) for (std::size_t x = 0; x < c.width; ++x) gray[y * c.width + x] = c.at(x, y);
    barcode_multiformat::binarization::Images images(gray, c.width, c.height);
    const auto& bits = images.get(0);
    auto centers = md::centers_with_rows(bits, c.width, c.height, nullptr);
    std::printf("scale %d quad %.1f,%.1f-%.1f,%.1f centers %zu\n", scale, c.quad[0].x, c.quad[0].y, c.quad[2].x, c.quad[2].y, centers.size());
    for (auto& k : centers) std::printf("  count %zu at %.2f %.2f unit %.3f %.3f\n", k.count, k.x, k.y, k.unit_x, k.unit_y);
    // row through the centre
    std::size_t cy = static_cast<std::size_t>((c.quad[0].y + c.quad[2].y) / 2);
    std::vector<std::size_t> off;
    barcode_multiformat::transition_offsets_into(std::span(bits).subspan(cy * c.width, c.width), off);
    for (std::size_t k = 1; k < off.size(); ++k) std::printf("%zu%s ", off[k] - off[k - 1], bits[cy * c.width + off[k - 1]] ? "d" : "l");
    std::printf("\n");
  }
}
}  // namespace
namespace {
TEST(MaxiCodeScan, Debug2) {
  const std::string printable = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 -.:/+%$*!?#&=()";
  std::uint64_t seed = 7;
  auto next = [&] { seed = seed * 6364136223846793005ull + 1442695040888963407ull; return seed >> 33; };
  int bad_grid = 0, bad_scan = 0;
  for (int i = 0; i < 40; ++i) {
    std::string d;
    const std::size_t len = 8 + next() % 53;
    for (std::size_t k = 0; k < len; ++k) d += printable[next() % printable.size()];
    tk::RenderOptions o = maxi(d, 4);
    o.scale = 3;
    o.quiet_zone = 10;
    const auto grid = zint_grid(o);
    const auto p = mc::decode_matrix(grid);
    if (!p || p->text != d) { ++bad_grid; std::printf("grid fail: %s -> %s\n", d.c_str(), p ? p->text.c_str() : "none"); }
    auto img = tk::render(o);
    const auto out = tk::scan(*img, maxicode_format);
    if (out.barcodes.empty() || out.barcodes[0].text != d) { ++bad_scan; std::printf("scan fail: %s\n", d.c_str()); }
  }
  std::printf("bad grid %d bad scan %d\n", bad_grid, bad_scan);
}
}  // namespace
namespace {
TEST(MaxiCodeScan, Debug3) {
  for (std::string d : {"oF&)qevPi4aY86$SEt", "10?7VEF)NRRDSEoYHnUXsXm$WzGMV"}) {
    tk::RenderOptions o = maxi(d, 4);
    o.scale = 3;
    o.quiet_zone = 10;
    const auto truth = zint_grid(o);
    auto c = *tk::render(o);
    std::vector<std::uint8_t> gray(c.width * c.height);
    for (std::size_t y = 0; y < c.height; ++y) for (std::size_t x = 0; x < c.width; ++x) gray[y * c.width + x] = c.at(x, y);
    barcode_multiformat::binarization::Images images(gray, c.width, c.height);
    const auto& bits = images.get(0);
    auto centers = md::centers_with_rows(bits, c.width, c.height, nullptr);
    std::printf("%s: quad %.1f,%.1f-%.1f,%.1f\n", d.c_str(), c.quad[0].x, c.quad[0].y, c.quad[2].x, c.quad[2].y);
    for (auto& k : centers) {
      std::printf("  count %zu at %.2f %.2f unit %.3f %.3f\n", k.count, k.x, k.y, k.unit_x, k.unit_y);
      int best = 99; float bs = 0, bfv = 0, bfu = 0; int bdeg = 0;
      for (int deg = -3; deg <= 3; ++deg)
      for (float fu = 0.85f; fu < 1.15f; fu += 0.0125f)
        for (float fv = 0.85f; fv < 1.15f; fv += 0.0125f) {
          const float al = deg * 3.14159265f / 180;
          int errs = 0;
          for (std::size_t kk = 0; kk < 990; ++kk) {
            std::size_t r = kk / 30, col = kk % 30;
            float u = (float(col) - 14) + 0.5f * (r % 2), v = (float(r) - 16) * 0.8660254f;
            float x = k.x + k.unit_x * fu * (std::cos(al) * u) - k.unit_x * fv * std::sin(al) * v;
            float y = k.y + k.unit_y * fu * std::sin(al) * u + k.unit_y * fv * std::cos(al) * v;
            int bit = (x >= 0 && y >= 0 && x < c.width && y < c.height) ? bits[std::size_t(y) * c.width + std::size_t(x)] : 0;
            if (mc::module_map[kk] && bit != truth[kk]) ++errs;
          }
          if (errs < best) { best = errs; bfu = fu; bfv = fv; bdeg = deg; }
        }
      (void)bs;
      std::printf("   best errors %d at fu %.4f fv %.4f deg %d\n", best, bfu, bfv, bdeg);
    }
  }
}
}  // namespace
namespace {
TEST(MaxiCodeScan, Debug4) {
  for (std::string d : {"oF&)qevPi4aY86$SEt"}) {
    tk::RenderOptions o = maxi(d, 4);
    o.scale = 3;
    o.quiet_zone = 10;
    auto c = *tk::render(o);
    std::vector<std::uint8_t> gray(c.width * c.height);
    for (std::size_t y = 0; y < c.height; ++y) for (std::size_t x = 0; x < c.width; ++x) gray[y * c.width + x] = c.at(x, y);
    barcode_multiformat::binarization::Images images(gray, c.width, c.height);
    const auto& bits = images.get(0);
    std::size_t cx = 30 + 14.6 * 14.69, cy = 30 + 200;
    for (std::size_t y = cy - 30; y < cy + 30; y += 3) {
      std::vector<std::size_t> off;
      barcode_multiformat::transition_offsets_into(std::span(bits).subspan(y * c.width, c.width), off);
      std::printf("row %zu:", y);
      for (std::size_t k = 1; k < off.size(); ++k) if (off[k] > cx - 80 && off[k-1] < cx + 80) std::printf(" %zu%s", off[k] - off[k - 1], bits[y * c.width + off[k - 1]] ? "d" : "l");
      auto v = md::cross(bits, c.width, c.height, cx, y, true);
      std::printf("  | vcross %s", v ? "ok" : "no");
      if (v) { auto h = md::cross(bits, c.width, c.height, cx, std::size_t(v->centre), false); std::printf(" c %.1f u %.2f r %.2f hcross %s", v->centre, v->unit, v->ratio, h ? "ok" : "no"); if (h) std::printf(" c %.1f u %.2f r %.2f", h->centre, h->unit, h->ratio);}
      std::printf("\n");
    }
    std::printf("col %zu:", cx);
    for (std::size_t y = cy - 80, prev = 2, run = 0; y < cy + 80; ++y) { int b = bits[y * c.width + cx]; if (b != int(prev) && run) { std::printf(" %zu%s", run, prev ? "d" : "l"); run = 0; } prev = b; ++run; }
    std::printf("\n");
  }
}
}  // namespace
#include "tests/multiformat/multi_scan_helper.hpp"
namespace {
TEST(MaxiCodeScan, Debug5) {
  std::uint64_t seed = 11;
  auto uni = [&](double lo, double hi) { seed = seed * 6364136223846793005ull + 1442695040888963407ull; return lo + (hi - lo) * double(seed >> 11) / double(1ull << 53); };
  int ok = 0;
  for (int i = 0; i < 20; ++i) {
    tk::RenderOptions o = maxi("PERSPECTIVE TEST 12345", 4);
    o.scale = 3; o.quiet_zone = 10;
    auto img = *tk::render(o);
    const double w = double(img.width), h = double(img.height);
    const double reach = uni(0.0, 0.12) * std::min(w, h);
    auto j = [&](double v) { return v + uni(-reach, reach); };
    const double mx = 0.15 * w, my = 0.15 * h;
    tk::Image warped = tk::perspective(img, {tk::PointD{j(mx), j(my)}, {j(mx + w), j(my)}, {j(mx + w), j(my + h)}, {j(mx), j(my + h)}},
                                       std::size_t(w + 2 * mx), std::size_t(h + 2 * my));
    auto js = multi_scan_helper::scan(warped, maxicode_format, 0);
    std::size_t regions = 0;
    for (auto& r : js["regions"]) if (r["format"] == "MaxiCode") ++regions;
    const bool read = !js["barcodes"].empty();
    ok += read;
    std::printf("reach %.3f read %d regions %zu\n", reach / std::min(w, h), read, regions);
  }
  std::printf("ok %d\n", ok);
}
}  // namespace
