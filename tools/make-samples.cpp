// make-samples: renders the sample images of samples/ with the test kit, so they can be
// regenerated: make-samples DIR writes the PNG files, the JPEG photo and the PGM file into DIR
// (which must exist).
#include <zint.h>

#include <cstdio>
#include <functional>
#include <string>

#include "testkit/distort.hpp"
#include "testkit/render.hpp"
#include "tools/common/image_file.hpp"

namespace {

using namespace quorvel::testkit;

// One row of the table in main: the render settings go to the test kit, and the result passes
// through distort before it is written. distort is called without a check, so each row needs a
// callable; an empty std::function would throw.
struct Sample {
  const char* file;
  RenderOptions render;
  std::function<Image(const Image&)> distort;
};

RenderOptions opts(int symbology, std::string data, int scale, bool text = false) {
  RenderOptions o;
  o.symbology = symbology;
  o.data = std::move(data);
  o.scale = scale;
  o.text = text;
  return o;
}

// The identity step, for rows whose rendering is written as it is.
Image keep(const Image& img) { return img; }

bool ends_with(const std::string& s, const char* suffix) {
  const std::string t = suffix;
  // The length test has to come first: for "a" and ".jpg" the subtraction 1 - 4 would wrap round
  // to a huge position, and compare would throw.
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

}  // namespace

// Returns 2 on wrong usage, 1 when at least one sample could not be rendered or written, 0
// otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-samples DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  // The EAN and UPC data leave out the check digit, which zint appends: 590123412345 is printed as
  // 5901234123457. With BARCODE_EANX the number of digits picks the symbol, so 7 digits give an
  // EAN-8 and 12 an EAN-13.
  const Sample samples[] = {
      {"ean13.png", opts(BARCODE_EANX, "590123412345", 2, true), keep},
      {"upca-tilted.png", opts(BARCODE_UPCA, "03600029145", 2, true),
       [](const Image& i) { return rotate(i, 8.0); }},
      {"ean8-blurred.png", opts(BARCODE_EANX, "9638507", 3, true),
       [](const Image& i) { return blur(i, 1.2); }},
      {"code128.png", opts(BARCODE_CODE128, "QUORVEL-0042", 2), keep},
      {"qr-tilted.png", opts(BARCODE_QRCODE, "https://example.com/quorvel", 4),
       [](const Image& i) { return rotate(i, 21.0); }},
      {"datamatrix-blurred.png", opts(BARCODE_DATAMATRIX, "Quorvel Data Matrix sample", 5),
       [](const Image& i) { return blur(rotate(i, -12.0), 1.0); }},
      {"ean13-perspective.png", opts(BARCODE_EANX, "400638133393", 2, true),
       [](const Image& i) {
         const double w = static_cast<double>(i.width), h = static_cast<double>(i.height);
         // The corners run top left, top right, bottom right, bottom left, as fractions of the
         // image. At 200x100 they land on (16,10), (190,0), (200,100) and (0,92), all within the
         // unchanged canvas size.
         return noise(perspective(i, {PointD{w * 0.08, h * 0.10}, {w * 0.95, 0}, {w, h}, {0, h * 0.92}},
                                  i.width, i.height),
                      6.0, 1);
       }},
      // A plain PGM, which the C example reads.
      {"code128-small.pgm", opts(BARCODE_CODE128, "QUORVEL-PGM", 1), keep},
      // A colour JPEG, as phones and cameras give them: tilted, a little blurred and noisy.
      {"ean13-photo.jpg", opts(BARCODE_EANX, "978020137962", 3, true),
       [](const Image& i) { return to_channels(noise(blur(rotate(i, -6.0), 0.8), 4.0, 2), 3); }},
  };
  int failures = 0;
  for (const Sample& s : samples) {
    std::string error;
    auto img = render(s.render, &error);
    if (!img) {
      std::fprintf(stderr, "make-samples: %s: %s\n", s.file, error.c_str());
      // A failed sample is counted and skipped, so one bad row does not keep the remaining files
      // from being made.
      ++failures;
      continue;
    }
    const std::string path = dir + "/" + s.file;
    const Image out = s.distort(*img);
    // The file name's extension picks the writer, and a name with neither .jpg nor .pgm is written
    // as PNG. A new format needs its own branch here.
    const bool written = ends_with(path, ".jpg")   ? quorvel::tools::write_jpeg(path, out, {}, error)
                         : ends_with(path, ".pgm") ? quorvel::tools::write_pgm(path, out, error)
                                                   : quorvel::tools::write_png(path, out, error);
    if (!written) {
      std::fprintf(stderr, "make-samples: %s: %s\n", path.c_str(), error.c_str());
      ++failures;
      continue;
    }
    // Only files that were written are listed on stdout; failures go to stderr.
    std::printf("%s\n", path.c_str());
  }
  return failures ? 1 : 0;
}
