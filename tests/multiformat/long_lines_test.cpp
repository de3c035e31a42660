// Lines of a million samples and more (the length of a thin image): the PDF417 reader and the
// sweep let the shared line cache forget such a line's runs and release it once they are done
// with it, and the sweep drops the line buffers the reader grew. None of that may change a
// read: the sweep after the reader, through the cache, gives what the sweep alone gives, and
// the whole scan reads the symbol, on one- and two-sample-thin images both ways round.
#include <gtest/gtest.h>
#include <zint.h>

#include <string>
#include <vector>

#include "multiformat/binarization.hpp"
#include "multiformat/linear/sweep.hpp"
#include "multiformat/pdf417/detect.hpp"
#include "multiformat/scan.hpp"
#include "testkit/random.hpp"
#include "testkit/render.hpp"

namespace long_lines_test {

namespace {

namespace bm = barcode_multiformat;
namespace tk = quorvel::testkit;

struct Thin {
  std::size_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

// Random bars along the long side with one row of a symbol (by default a Code 128) in the
// middle.
Thin thin_image(std::size_t width, std::size_t height, std::uint64_t seed, int symbology = BARCODE_CODE128,
                const std::string& data = "LONG-LINE-7") {
  const bool wide = width >= height;
  const std::size_t length = wide ? width : height, across = wide ? height : width;
  tk::RenderOptions o;
  o.symbology = symbology;
  o.data = data;
  o.scale = 2;
  std::string error;
  const auto symbol = tk::render(o, &error);
  EXPECT_TRUE(symbol) << error;
  std::vector<std::uint8_t> line(length);
  tk::SplitMix rng{seed};
  std::uint8_t v = 40;
  for (std::size_t i = 0; i < length;) {
    for (std::size_t n = 1 + rng.below(12); n > 0 && i < length; --n, ++i) line[i] = v;
    v = v == 40 ? 215 : 40;
  }
  if (symbol) {
    const std::size_t at = (length - symbol->width) / 2;
    for (std::size_t i = 0; i < symbol->width; ++i) line[at + i] = symbol->at(i, symbol->height / 2);
  }
  Thin img{width, height, std::vector<std::uint8_t>(width * height)};
  for (std::size_t i = 0; i < length; ++i)
    for (std::size_t j = 0; j < across; ++j) img.pixels[wide ? j * width + i : i * width + j] = line[i];
  return img;
}

std::string texts(const std::vector<bm::Detection>& detections) {
  std::string out;
  for (const bm::Detection& d : detections) d.serialize(out);
  return out;
}

TEST(LongLines, ForgettingAndReleasingChangeNoRead) {
  const std::size_t length = bm::binarization::long_line + 4099;
  const std::pair<std::size_t, std::size_t> shapes[] = {{1, length}, {length, 1}, {2, length / 2 + 3},
                                                        {length / 2 + 3, 2}};
  for (const auto& [w, h] : shapes) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    const Thin img = thin_image(w, h, w + 3 * h);
    for (const std::size_t effort : {0u, 1u, 2u}) {
      SCOPED_TRACE(effort);
      bm::regions::Regions alone_regions, shared_regions;
      const auto alone = bm::linear::sweep(img.pixels, w, h, 0x7FFF, effort, alone_regions);
      bm::binarization::LineCache lines;
      bm::pdf417::detect(img.pixels, w, h, shared_regions, &lines);
      bm::regions::Regions sweep_regions;
      const auto shared = bm::linear::sweep(img.pixels, w, h, 0x7FFF, effort, sweep_regions, &lines);
      EXPECT_EQ(texts(shared.accepted), texts(alone.accepted));
      EXPECT_EQ(shared.lines, alone.lines);
      EXPECT_EQ(sweep_regions.list().size(), alone_regions.list().size());
      // The whole scan, which runs the reader and the sweep on one cache, reads the symbol.
      const bm::Scan scan = bm::scan(img.pixels, w, h, 0x27FFF, effort);
      std::size_t reads = 0;
      for (const bm::Detection& d : scan.barcodes) reads += d.format == "Code128" && d.text == "LONG-LINE-7";
      EXPECT_EQ(reads, 1u) << texts(scan.barcodes);
    }
  }
}

// Codabar reads a long line's whole-pixel widths from the block of its refined widths, which
// then get their values back: the symbol is read once, and the same scan without Codabar
// reads the Code 128 beside it as the sweep alone does.
TEST(LongLines, CodabarOnALongLineReadsAndLeavesTheOtherReads) {
  const std::size_t length = bm::binarization::long_line + 977;
  for (const auto& [w, h] : {std::pair{length, std::size_t{1}}, std::pair{std::size_t{1}, length}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    Thin img = thin_image(w, h, 41, BARCODE_CODABAR, "A40156B");
    const Thin other = thin_image(w, h, 43);
    // The Code 128 row a quarter along the line.
    const std::size_t along = w >= h ? w : h;
    for (std::size_t i = along / 8; i < 3 * along / 8; ++i) img.pixels[i] = other.pixels[i + along / 4];
    for (const std::size_t effort : {1u, 2u}) {
      SCOPED_TRACE(effort);
      const bm::Scan scan = bm::scan(img.pixels, w, h, 0x27FFF, effort);
      std::size_t codabar = 0, code128 = 0;
      for (const bm::Detection& d : scan.barcodes) {
        codabar += d.format == "Codabar" && d.text == "40156";
        code128 += d.format == "Code128" && d.text == "LONG-LINE-7";
      }
      EXPECT_EQ(codabar, 1u) << texts(scan.barcodes);
      EXPECT_EQ(code128, 1u) << texts(scan.barcodes);
    }
  }
}

}  // namespace

}  // namespace long_lines_test
