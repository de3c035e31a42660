// Data Matrix symbols rendered by zint, read through the detector and through the C interface.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "multiformat/binarization.hpp"
#include "multiformat/datamatrix/decode.hpp"
#include "multiformat/dm_detect/candidates.hpp"
#include "multiformat/dm_detect/detect.hpp"
#include "multiformat/regions.hpp"
#include "testkit/distort.hpp"
#include "testkit/random.hpp"
#include "testkit/render.hpp"
#include "testkit/scan.hpp"

namespace datamatrix_scan_test {

namespace {

namespace bm = barcode_multiformat;
namespace tk = quorvel::testkit;

// Renders Data Matrix symbols with zint, distorts or damages them, and checks that the right text
// comes back and that the reported polygon lies on the symbol. A rendered image carries its true
// corners in quad, and the distortions used here move those corners along with the pixels, so the
// expected position follows the picture. Tests take one of two ways in: detect() calls the
// detector directly and exposes regions, flags and the unfinished mark, while tk::scan goes
// through the C interface with dm_format as its mask. Symbol sizes are chosen by zint's option
// number, which zint_sizes() ties to rows and columns.
constexpr std::uint32_t dm_format = 0x400;

// Regions are kept beside the output because the detector fills them through a separate argument:
// a symbol that is located but not decoded is looked up there, not in out.detections.
struct Outcome {
  bm::DetectorOutput out;
  bm::regions::Regions regions;
};

Outcome detect(const tk::Image& img) {
  const auto gray = tk::gray_bytes(img);
  // Built over the gray bytes with the image's width and height; gray is declared first, so it
  // outlives this object and the detector call that uses it.
  bm::binarization::Images images(gray, img.width, img.height);
  Outcome o;
  o.out = bm::dm_detect::detect(img.width, img.height, o.regions, images);
  return o;
}

// Corner i stays at index i, so the result keeps the polygon's corner order when it is compared
// with an image's quad.
std::array<tk::PointD, 4> to_points(const bm::Polygon& p) {
  std::array<tk::PointD, 4> q{};
  for (int i = 0; i < 4; ++i) q[i] = {p[i].x, p[i].y};
  return q;
}

// zint size option of a grid: 1-24 square, 25-30 rectangular, 31-48 rectangular extension.
struct ZintSize {
  int option;
  std::size_t rows, cols;
};

// The position in each table gives the option number, so the order of the entries matters. Index 9
// of the squares is option 10, 32x32; index 5 of the rectangles is option 30, 16x48; index 15 of
// the extension is option 46, 26x40. The symbols with fixed options further down rely on the same
// numbering.
std::vector<ZintSize> zint_sizes() {
  const std::size_t square[24] = {10, 12, 14, 16, 18, 20, 22, 24, 26, 32, 36, 40,
                                  44, 48, 52, 64, 72, 80, 88, 96, 104, 120, 132, 144};
  std::vector<ZintSize> out;
  for (int i = 0; i < 24; ++i) out.push_back({i + 1, square[i], square[i]});
  const std::size_t rect[6][2] = {{8, 18}, {8, 32}, {12, 26}, {12, 36}, {16, 36}, {16, 48}};
  for (int i = 0; i < 6; ++i) out.push_back({25 + i, rect[i][0], rect[i][1]});
  const std::size_t dmre[18][2] = {{8, 48},  {8, 64},  {8, 80},  {8, 96},  {8, 120}, {8, 144},
                                   {12, 64}, {12, 88}, {16, 64}, {20, 36}, {20, 44}, {20, 64},
                                   {22, 48}, {24, 48}, {24, 64}, {26, 40}, {26, 48}, {26, 64}};
  for (int i = 0; i < 18; ++i) out.push_back({31 + i, dmre[i][0], dmre[i][1]});
  return out;
}

// Printable text that fits the size in ASCII encodation, varied by seed.
std::string text_for(std::size_t data_codewords, unsigned seed) {
  static const std::string alphabet = "ABCdef0123456789 -./:+XYZ*klm";
  // ASCII encodation spends at most one codeword on a character of this alphabet, so one character
  // fewer than the data codewords fits. The cap of 40 keeps the text short in the large sizes. A
  // 10x10 symbol has 3 data codewords and gets 2 characters.
  const std::size_t n = std::min<std::size_t>(data_codewords - 1, 40);
  std::string s;
  // The alphabet has 29 characters, and a step of 13 shares no factor with 29, so 29 characters
  // pass before the sequence repeats. With seed 1 the indices start 7, 20, which gives "1:".
  for (std::size_t i = 0; i < std::max<std::size_t>(n, 1); ++i) s += alphabet[(seed * 7 + i * 13) % alphabet.size()];
  return s;
}

// A size_option of 0 leaves the choice of size to zint; other values are the options listed by
// zint_sizes().
tk::Image render_dm(const std::string& data, int size_option, int scale, int input_mode = DATA_MODE) {
  tk::RenderOptions o;
  o.symbology = BARCODE_DATAMATRIX;
  o.data = data;
  o.input_mode = input_mode;
  o.option_2 = size_option;
  o.scale = scale;
  o.quiet_zone = 3;
  std::string error;
  auto img = tk::render(o, &error);
  EXPECT_TRUE(img.has_value()) << error;
  // A failed render is already recorded by the expectation above. The blank image lets the caller
  // run on to its own checks instead of dereferencing an empty optional.
  return img ? *img : tk::Image::blank(10, 10);
}

TEST(DataMatrixScan, EverySizeReadsThroughTheDetector) {
  for (const ZintSize& z : zint_sizes()) {
    // The lookup takes columns before rows, the reverse of the order in ZintSize; swapped
    // arguments would matter for the rectangular sizes.
    const bm::datamatrix::SymbolSize* size = bm::datamatrix::find_size(z.cols, z.rows);
    ASSERT_NE(size, nullptr);
    const std::string text = text_for(size->data_codewords, static_cast<unsigned>(z.option));
    // Cycles through 3 to 6 pixels per module, so neighbouring sizes are tested at different
    // scales: option 1 uses 4, option 3 uses 6, option 4 uses 3.
    const int scale = 3 + z.option % 4;
    const tk::Image img = render_dm(text, z.option, scale);
    const Outcome o = detect(img);
    // Must stop the test on failure, since the lines below index the first detection.
    ASSERT_EQ(o.out.detections.size(), 1u) << z.rows << "x" << z.cols << " scale " << scale;
    EXPECT_EQ(o.out.detections[0].text, text) << z.rows << "x" << z.cols;
    // The tolerance is one and a half modules in pixels, 6 at scale 4, so it grows with the
    // rendering.
    EXPECT_LT(tk::max_corner_distance(to_points(o.out.detections[0].polygon), img.quad), 1.5 * scale)
        << z.rows << "x" << z.cols;
  }
}

// x mirrored: the L finder moves to the right.
tk::Image mirror(const tk::Image& img) {
  tk::Image out = tk::Image::blank(img.width, img.height);
  for (std::size_t y = 0; y < img.height; ++y)
    for (std::size_t x = 0; x < img.width; ++x) out.pixels[y * out.stride + x] = img.at(img.width - 1 - x, y);
  // Corners are points on pixel borders, not pixel indices, so they map to w - x while the columns
  // above map to width - 1 - x. In an image 10 wide, column 0 moves to column 9, and its left
  // border at 0 moves to 10. Indices are kept, so corner i still names the same corner of the
  // symbol and the winding is reversed.
  const double w = static_cast<double>(img.width);
  for (int i = 0; i < 4; ++i) out.quad[i] = {w - img.quad[i].x, img.quad[i].y};
  return out;
}

struct Variant {
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  tk::Image (*make)(const tk::Image&);
};

// The symbol alone and in scenes through the C interface: text, format and polygon.
TEST(DataMatrixScan, VariantsThroughTheCInterface) {
  const Variant variants[] = {
      {"plain", [](const tk::Image& i) { return i; }},
      {"light on dark", [](const tk::Image& i) { return tk::contrast(i, -1.0, 255.0); }},
      {"mirrored", [](const tk::Image& i) { return mirror(i); }},
      {"rotated 90", [](const tk::Image& i) { return tk::rotate(i, 90.0); }},
      {"rotated 180", [](const tk::Image& i) { return tk::rotate(i, 180.0); }},
      {"rotated 270", [](const tk::Image& i) { return tk::rotate(i, 270.0); }},
      {"rotated 7", [](const tk::Image& i) { return tk::rotate(i, 7.0); }},
      {"rotated -13", [](const tk::Image& i) { return tk::rotate(i, -13.0); }},
      {"mirrored rotated 33", [](const tk::Image& i) { return tk::rotate(mirror(i), 33.0); }},
      {"cluttered canvas",
       [](const tk::Image& i) {
         // The canvas grows with the symbol, 3 widths plus 80 by 2 heights plus 60, so symbols of
         // different shapes leave room around them for the clutter.
         return tk::clutter(tk::place(i, 3 * i.width + 80, 2 * i.height + 60, static_cast<long>(i.width),
                                      static_cast<long>(i.height / 2)),
                            7);
       }},
      {"rgb padded", [](const tk::Image& i) { return tk::to_channels(tk::rotate(i, 20.0), 3, 5); }},
      {"rgba padded", [](const tk::Image& i) { return tk::to_channels(i, 4, 3, -1); }},
  };
  struct Symbol {
    std::string text;
    int size;
    int scale;
  };
  // Options 2, 10, 30 and 46 stand for a small square of 12x12, a square split into several data
  // regions, a rectangle of 16x48 and an extension size of 26x40.
  const Symbol symbols[] = {{"DM12", 2, 5},
                            {"Data Matrix 32x32 with two by two data regions", 10, 3},
                            {"Rectangle 16x48 0123456789", 30, 4},
                            {"DMRE 26x40", 46, 3}};
  for (const Symbol& s : symbols) {
    const tk::Image symbol = render_dm(s.text, s.size, s.scale);
    for (const Variant& v : variants) {
      const tk::Image img = v.make(symbol);
      const tk::ScanOutcome r = tk::scan(img, dm_format);
      ASSERT_EQ(r.status, 0);
      ASSERT_EQ(r.barcodes.size(), 1u) << s.text << ", " << v.name;
      EXPECT_EQ(r.barcodes[0].text, s.text) << v.name;
      EXPECT_EQ(r.barcodes[0].format, "DataMatrix") << v.name;
      // Compared with the quad of the distorted image, not of the original symbol, so a variant
      // has to carry its corners along with its pixels.
      EXPECT_LT(tk::max_corner_distance(r.barcodes[0].polygon, img.quad), 1.5 * s.scale) << s.text << ", " << v.name;
    }
  }
}

TEST(DataMatrixScan, BytesAndFlagsInTheReport) {
  tk::RenderOptions o;
  o.symbology = BARCODE_DATAMATRIX;
  // The brackets only mark the application identifiers for zint and are not encoded. What remains
  // is 2 + 14 + 2 + 4 = 22 characters, the byte count expected below, so the leading FNC1 adds no
  // byte and shows only as the gs1 flag.
  o.data = "[01]09501101530003[10]AB12";
  o.input_mode = GS1_MODE;
  o.scale = 4;
  const tk::Image img = *tk::render(o);
  const tk::ScanOutcome r = tk::scan(img, dm_format);
  const auto json = nlohmann::json::parse(r.json);
  const auto& b = json["scan"]["barcodes"];
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0]["text"], "010950110153000310AB12");
  EXPECT_EQ(b[0]["gs1"], true);
  EXPECT_EQ(b[0]["bytes"].size(), 22u);
  EXPECT_EQ(b[0]["support"], 1);

  tk::RenderOptions ri;
  ri.symbology = BARCODE_DATAMATRIX;
  ri.data = "CONFIG";
  ri.output_options = READER_INIT;
  ri.scale = 4;
  // The reader initialization flag is checked on the detector's own result. The byte comparison
  // also shows that the flag leaves no extra byte before the six letters.
  const Outcome d = detect(*tk::render(ri));
  ASSERT_EQ(d.out.detections.size(), 1u);
  EXPECT_TRUE(d.out.detections[0].reader_initialization);
  EXPECT_EQ(d.out.detections[0].bytes, (std::vector<std::uint8_t>{'C', 'O', 'N', 'F', 'I', 'G'}));
}

// Inverts the modules strictly inside the symbol's two-module border ring: the finder and
// timing pattern stay, the data become unreadable.
tk::Image scramble_inside(const tk::Image& img, std::size_t modules, int scale) {
  // Needs an upright image whose quad[0] is the top left corner, because modules are counted from
  // there in steps of scale pixels. For 24 modules at scale 4, pixels 8 to 87 from the corner are
  // visited, which are modules 2 to 21. Module (2, 4) has sum 6 and is inverted, (2, 2) has sum 4
  // and stays. One diagonal in three is hit, which spreads the errors over far more codewords than
  // error correction can repair.
  tk::Image out = img;
  const std::size_t x0 = static_cast<std::size_t>(img.quad[0].x), y0 = static_cast<std::size_t>(img.quad[0].y);
  const std::size_t s = static_cast<std::size_t>(scale);
  for (std::size_t y = y0 + 2 * s; y < y0 + (modules - 2) * s; ++y)
    for (std::size_t x = x0 + 2 * s; x < x0 + (modules - 2) * s; ++x)
      if (((x - x0) / s + (y - y0) / s) % 3 == 0) out.pixels[y * out.stride + x] ^= 0xFF;
  return out;
}

TEST(DataMatrixDetect, UnreadSymbolIsARegion) {
  const tk::Image good = render_dm("REGION TEST 24", 8, 4);  // 24 x 24
  // Inverting modules does not move the symbol, so the quad of the undamaged image still gives the
  // expected corners below.
  const Outcome o = detect(scramble_inside(good, 24, 4));
  EXPECT_TRUE(o.out.detections.empty());
  const auto& list = o.regions.list();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].format, "DataMatrix");
  EXPECT_EQ(list[0].support, 1u);
  EXPECT_GE(list[0].localization_score, 0.92f);
  EXPECT_LE(list[0].localization_score, 1.0f);
  EXPECT_LT(tk::max_corner_distance(to_points(list[0].polygon), good.quad), 6.0);
}

TEST(DataMatrixDetect, SymbolTouchingTheBorder) {
  tk::RenderOptions o;
  o.symbology = BARCODE_DATAMATRIX;
  o.data = "EDGE";
  o.scale = 4;
  // Without a quiet zone the outer modules lie on the image's edge, so there are no light pixels
  // outside the symbol to measure against.
  o.quiet_zone = 0;
  const tk::Image img = *tk::render(o);
  const Outcome r = detect(img);
  ASSERT_EQ(r.out.detections.size(), 1u);
  EXPECT_EQ(r.out.detections[0].text, "EDGE");
}

TEST(DataMatrixDetect, LFinderNeedsEighteenDarkSamples) {
  // An axis-aligned quad with a solid bottom edge and a left edge whose dark band covers the
  // first n of the 24 samples taken from the bottom up.
  auto counts = [](std::size_t n) {
    const std::size_t w = 120, h = 120;
    std::vector<std::uint8_t> img(w * h, 0);
    for (std::size_t y = 104; y < 110; ++y)
      for (std::size_t x = 10; x < 110; ++x) img[y * w + x] = 1;
    // Sample k lies at t_k = (frac(0.381966 k) 0.6 + k + 0.2) / 24 along the edge.
    const float k = static_cast<float>(n) - 0.5f;
    const float top = 110.0f - 100.0f * (k + 0.5f) / 24.0f;
    for (std::size_t y = static_cast<std::size_t>(top); y < 110; ++y)
      for (std::size_t x = 10; x < 16; ++x) img[y * w + x] = 1;
    // Corners run from the top left through top right and bottom right to bottom left. Edge i
    // starts at corner i, so result 2 is the bottom, 3 the left side and 0 the top.
    const barcode_multiformat::dm_detect::Quad q{
        barcode_multiformat::PointF{10, 10}, {110, 10}, {110, 110}, {10, 110}};
    return barcode_multiformat::dm_detect::l_border_edges(img, w, h, q);
  };
  const auto c17 = counts(17);
  // The bottom band covers the whole edge, yet the result is 18 and not 24: counting ends once the
  // required number is reached. The left edge with 17 shows the value just below that limit.
  EXPECT_EQ(c17[2], 18u);
  EXPECT_EQ(c17[3], 17u);
  EXPECT_EQ(c17[0], 0u);
  EXPECT_EQ(counts(18)[3], 18u);
  EXPECT_EQ(counts(10)[3], 10u);
}

TEST(DataMatrixDetect, DamageGivesTheTextOrNothing) {
  const std::string text = "Damage never yields a wrong text 0123";
  const tk::Image good = render_dm(text, 0, 4);
  // The generator state runs on across trials, so each trial gets other blocks while the whole
  // sequence is the same on every run.
  std::uint64_t s = 99;
  int read = 0;
  for (int trial = 0; trial < 24; ++trial) {
    tk::Image img = good;
    const int blocks = 1 + trial % 6;
    // Between 3 and 18 squares of 8 pixels, two modules at scale 4, are painted over the symbol.
    // Subtracting 8 from the ranges keeps them inside it. A square may match what it covers, so
    // not every one does damage.
    for (int b = 0; b < blocks * 3; ++b) {
      s = quorvel::testkit::lcg_next(s);
      const std::size_t bx = static_cast<std::size_t>(img.quad[0].x) + (s >> 33) % static_cast<std::size_t>(img.quad[1].x - img.quad[0].x - 8);
      const std::size_t by = static_cast<std::size_t>(img.quad[0].y) + (s >> 13) % static_cast<std::size_t>(img.quad[2].y - img.quad[0].y - 8);
      const std::uint8_t v = (s >> 7) & 1 ? 0 : 255;
      for (std::size_t y = by; y < by + 8; ++y)
        for (std::size_t x = bx; x < bx + 8; ++x) img.pixels[y * img.stride + x] = v;
    }
    const Outcome o = detect(img);
    // Finding nothing is accepted at any damage level; a detection with another text is not.
    for (const auto& d : o.out.detections) EXPECT_EQ(d.text, text) << "trial " << trial;
    read += o.out.detections.empty() ? 0 : 1;
  }
  // Both outcomes must occur among the 24 trials, otherwise the damage would be too heavy or too
  // light to test anything.
  EXPECT_GT(read, 0);
  EXPECT_LT(read, 24);
}

// Many bordered symbols that never decode: the 801st grid ends the search, the symbol read
// before it stays.
TEST(DataMatrixDetect, GridCapEndsTheSearch) {
  const tk::Image good = render_dm("FIRST", 8, 6);
  const tk::Image bad = scramble_inside(render_dm("X", 8, 3), 24, 3);
  tk::Image img = tk::place(good, 900, 700, 0, 0);
  for (std::size_t i = 0; i < 40; ++i) {
    // Eight columns and five rows, with the last symbol starting at (795, 530) on the 900 by 700
    // canvas. The readable symbol is 24 modules of 6 pixels, 144 wide, so columns from 200 on do
    // not overwrite it.
    const std::size_t x = 200 + (i % 8) * 85, y = 10 + (i / 8) * 130;
    for (std::size_t r = 0; r < bad.height; ++r)
      for (std::size_t c = 0; c < bad.width; ++c) img.pixels[(y + r) * img.stride + x + c] = bad.at(c, r);
  }
  const Outcome o = detect(img);
  // Stopping early is reported by this flag and must not discard what has been read up to then.
  EXPECT_TRUE(o.out.unfinished);
  ASSERT_EQ(o.out.detections.size(), 1u);
  EXPECT_EQ(o.out.detections[0].text, "FIRST");
}

}  // namespace

}  // namespace datamatrix_scan_test
