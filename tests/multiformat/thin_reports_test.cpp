// The linear and PDF417 readers on thin and square images: what each scan reports (the
// barcodes, the regions, the flag and the line count) is pinned by a digest of its full text
// form, recorded before the thin-image work on the sweep, the stacked DataBar accumulators,
// the run decoders, the PDF417 reader and the transition and edge helpers. That work only
// removes repeated and wasted work, so every report must stay exactly the same.
#include <gtest/gtest.h>
#include <zint.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "multiformat/records.hpp"
#include "multiformat/scan.hpp"
#include "testkit/random.hpp"
#include "testkit/render.hpp"

namespace thin_reports_test {

namespace {

namespace bm = barcode_multiformat;
namespace tk = quorvel::testkit;

constexpr std::uint32_t formats = bm::format::linear_group | bm::format::pdf417;

struct Picture {
  std::string name;
  std::size_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

// Seeded random bars across the long side with one row of a Code 128 symbol in the middle,
// the same on every line across the short side.
Picture thin(std::size_t width, std::size_t height, std::uint64_t seed) {
  const bool wide = width >= height;
  const std::size_t length = wide ? width : height, across = wide ? height : width;
  std::vector<std::uint8_t> line(length, 255);
  tk::SplitMix rng{seed};
  bool dark = false;
  for (std::size_t i = 0; i < length;) {
    const std::size_t run = 1 + rng.below(12);
    for (std::size_t k = 0; k < run && i < length; ++k, ++i) line[i] = dark ? 40 : 215;
    dark = !dark;
  }
  tk::RenderOptions o;
  o.symbology = BARCODE_CODE128;
  o.data = "THIN-9";
  const auto symbol = tk::render(o);
  EXPECT_TRUE(symbol);
  if (symbol && symbol->width + 20 <= length) {
    const std::size_t at = (length - symbol->width) / 2;
    for (std::size_t i = 0; i < symbol->width; ++i) line[at + i] = symbol->at(i, symbol->height / 2);
  }
  Picture p{std::to_string(width) + "x" + std::to_string(height), width, height,
            std::vector<std::uint8_t>(width * height)};
  for (std::size_t i = 0; i < length; ++i)
    for (std::size_t j = 0; j < across; ++j) p.pixels[wide ? j * width + i : i * width + j] = line[i];
  return p;
}

// A rendered symbol, as zint draws it.
Picture rendered(const char* name, int symbology, const std::string& data, int input_mode = 0) {
  tk::RenderOptions o;
  o.symbology = symbology;
  o.data = data;
  o.input_mode = input_mode;
  const auto image = tk::render(o);
  EXPECT_TRUE(image) << name;
  if (!image) return {name, 0, 0, {}};
  return {name, image->width, image->height, image->pixels};
}

// Random gray blocks: many short runs both ways, no symbol.
Picture blocks(std::size_t width, std::size_t height, std::uint64_t seed) {
  tk::SplitMix rng{seed};
  Picture p{"blocks", width, height, std::vector<std::uint8_t>(width * height)};
  for (std::size_t y = 0; y < height; y += 3)
    for (std::size_t x = 0; x < width; x += 2) {
      const auto v = static_cast<std::uint8_t>(rng.chance(50) ? 30 : 220);
      for (std::size_t dy = 0; dy < 3 && y + dy < height; ++dy)
        for (std::size_t dx = 0; dx < 2 && x + dx < width; ++dx) p.pixels[(y + dy) * width + x + dx] = v;
    }
  return p;
}

std::string report(const bm::Scan& scan) {
  std::string out;
  for (const bm::Detection& d : scan.barcodes) {
    d.serialize(out);
    out += '\n';
  }
  char buffer[96];
  for (const bm::regions::Region& r : scan.regions) {
    out += r.format;
    out += ' ';
    out += r.text;
    for (const bm::PointF& c : r.polygon) {
      std::snprintf(buffer, sizeof buffer, " %a,%a", static_cast<double>(c.x), static_cast<double>(c.y));
      out += buffer;
    }
    std::snprintf(buffer, sizeof buffer, " %zu %a\n", r.support, static_cast<double>(r.localization_score));
    out += buffer;
  }
  out += scan.unfinished ? "unfinished " : "finished ";
  out += std::to_string(scan.lines);
  return out;
}

std::uint64_t digest(const std::string& text) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3u;
  }
  return h;
}

TEST(ThinReports, EveryReportIsTheSameAsBefore) {
  const std::vector<Picture> pictures = {
      thin(4099, 3, 1),
      thin(3, 4099, 1),
      thin(9000, 1, 2),
      thin(1, 9000, 2),
      thin(2500, 7, 3),
      thin(7, 2500, 3),
      thin(1200, 40, 4),
      rendered("code128", BARCODE_CODE128, "SQUARE-128"),
      rendered("codabar", BARCODE_CODABAR, "A40156B"),
      rendered("databar-stacked", BARCODE_DBAR_OMNSTK, "2401234567890"),
      rendered("expanded-stacked", BARCODE_DBAR_EXPSTK, "[01]98898765432106[3202]012345[15]991231", GS1_MODE),
      rendered("pdf417", BARCODE_PDF417, "Thin and square images give the same reports."),
      blocks(301, 297, 5),
  };
  // Recorded from the readers before the work above, by efforts 0, 1 and 2.
  const std::vector<std::array<std::uint64_t, 3>> want = {
      {0x70898ee8c3b51e19u, 0x54911dd709c93028u, 0x2c4663ef14f9c06eu},
      {0x3f64bde09b59d548u, 0x85f6eece87ce373du, 0x15da9d0b3389431u},
      {0x9fc0203cd597e6deu, 0xbb09ee4b0508c524u, 0x3fe680f2956d7983u},
      {0x9de6029278181552u, 0x7975794474a08ce0u, 0x43157bec2bd0ec47u},
      {0xefea0091893e84c1u, 0xc8ab34820cba0fb0u, 0xbb40645868786f24u},
      {0xc8e1f97978585947u, 0x4493358b689c1d2eu, 0x1313b161af83196au},
      {0x9c051f03f6dd8bdbu, 0x7ab5a0c54f9b2317u, 0xbb0d43d4da164936u},
      {0x44cde363958f3a2eu, 0x5e4cde63a3dcdb9au, 0xc3e9752e2f2a30bcu},
      {0x96cd713b9d93313au, 0x84ef233b934cceedu, 0xe4b8d03bc9b2e51cu},
      {0xcfea6bd7adfe6deu, 0x1d66f6bd83e8662fu, 0xfb314cbd70a7e360u},
      {0x2839e82021b1b519u, 0x3157292026fc41c4u, 0x5fa983817da1ef57u},
      {0x286ef99619d9571bu, 0xfd1c3296014e84cdu, 0xe3d03595f32c3994u},
      {0x88719f541deb5aa7u, 0xbcc294543ba5e8c8u, 0xc46c5aeed6eafc2du},
  };
  ASSERT_EQ(pictures.size(), want.size());
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const Picture& p = pictures[i];
    for (std::size_t effort = 0; effort < 3; ++effort) {
      const bm::Scan scan = bm::scan(p.pixels, p.width, p.height, formats, effort);
      const std::string text = report(scan);
      EXPECT_EQ(digest(text), want[i][effort])
          << p.name << " effort " << effort << " (0x" << std::hex << digest(text) << std::dec << "):\n" << text;
    }
  }
}

}  // namespace

}  // namespace thin_reports_test
