/*
 * Makes images on which any reported barcode counts as a wrong read, scans them with each library
 * under test and prints how many such reads there were and how long the scans took. nosymbol_image
 * seeds a random generator for one image, and one of five drawing functions uses it to paint and
 * distort a page, bars, textures, patterns or a 2D symbol. The 2D symbols are real, so they go
 * with the caller's linear formats instead of all formats. run_nosymbol_level keeps one scanner
 * per library for the whole level and adds each outcome to two tallies, one for the kind and one
 * for the total.
 */
#include "tools/bench_nosymbol.hpp"

#include <zint.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "testkit/distort.hpp"
#include "testkit/render.hpp"
#include "testkit/scan.hpp"
#include "tools/bench_corpus.hpp"
#include "tools/common/image_file.hpp"

namespace quorvel::tools::bench {

namespace {

using testkit::Image;

// Seeded per image so one kind never shifts another's images.
using Random = Rng;

// A gray drawing surface of floats, 255 white.
struct Canvas {
  std::size_t w, h;
  // Stored row by row, w values to a row. Values are floats until image() rounds them, so the
  // drawing code can work without caring about bytes.
  std::vector<float> v;
  Canvas(std::size_t width, std::size_t height, float fill = 255.0f)
      : w(width), h(height), v(width * height, fill) {}
  // There is no bounds check here: stroke and rect clip to the canvas first, and the per-pixel
  // loops stay below w and h.
  float& at(std::size_t x, std::size_t y) { return v[y * w + x]; }

  // A straight stroke of the given thickness (a capsule), painted with value.
  void stroke(double x0, double y0, double x1, double y1, double thickness, float value) {
    const double r = thickness / 2.0;
    // The box around the stroke, widened by its radius and clipped to the canvas, limits the
    // pixels tested. A stroke wholly outside gives an empty range and paints nothing, so callers
    // may draw past the edges.
    const long bx0 = std::max(0L, static_cast<long>(std::floor(std::min(x0, x1) - r)));
    const long by0 = std::max(0L, static_cast<long>(std::floor(std::min(y0, y1) - r)));
    const long bx1 =
        std::min(static_cast<long>(w) - 1, static_cast<long>(std::ceil(std::max(x0, x1) + r)));
    const long by1 =
        std::min(static_cast<long>(h) - 1, static_cast<long>(std::ceil(std::max(y0, y1) + r)));
    const double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    for (long y = by0; y <= by1; ++y)
      for (long x = bx0; x <= bx1; ++x) {
        const double px = static_cast<double>(x) + 0.5 - x0, py = static_cast<double>(y) + 0.5 - y0;
        // The nearest point of the segment to the pixel's centre, as a fraction t of its length;
        // clamping makes the ends round. For a stroke from (0,0) to (10,0) of thickness 2, pixel
        // (10,0) has t = 1.05, clamped to 1, and a squared distance of 0.25 + 0.25, within 1, so
        // it is painted. With equal end points t is 0 and the stroke is a disc, without a division
        // by zero.
        const double t = len2 > 0 ? std::clamp((px * dx + py * dy) / len2, 0.0, 1.0) : 0.0;
        const double ex = px - t * dx, ey = py - t * dy;
        if (ex * ex + ey * ey <= r * r)
          at(static_cast<std::size_t>(x), static_cast<std::size_t>(y)) = value;
      }
  }

  // Covers x up to but not including x + bw, and likewise for y. Whatever lies off the canvas is
  // cut, which text_image relies on when a box up to 120 wide starts 40 from the right edge.
  void rect(long x, long y, long bw, long bh, float value) {
    for (long yy = std::max(0L, y); yy < std::min(static_cast<long>(h), y + bh); ++yy)
      for (long xx = std::max(0L, x); xx < std::min(static_cast<long>(w), x + bw); ++xx)
        at(static_cast<std::size_t>(xx), static_cast<std::size_t>(yy)) = value;
  }

  Image image() const {
    Image out = Image::blank(w, h, 0);
    for (std::size_t i = 0; i < w * h; ++i)
      out.pixels[i] = static_cast<std::uint8_t>(std::lround(std::clamp(v[i], 0.0f, 255.0f)));
    // The quad is the whole canvas, from the top left corner by way of the top right, as no
    // smaller area is marked out.
    out.quad = {{{0, 0},
                 {static_cast<double>(w), 0},
                 {static_cast<double>(w), static_cast<double>(h)},
                 {0, static_cast<double>(h)}}};
    return out;
  }
};

// One glyph in a box of gh x 0.6 gh at (x, y): a few of the fourteen strokes of a segment
// display, so rows of them look like print of an unknown script (digits included).
void glyph(Canvas& c, Random& r, double x, double y, double gh, double thickness, float ink) {
  const double gw = 0.6 * gh;
  // Segment end points in a unit box: outer frame, middle bar, centre vertical, diagonals.
  static constexpr double seg[14][4] = {{0, 0, 1, 0},       {1, 0, 1, 0.5},     {1, 0.5, 1, 1},
                                        {0, 1, 1, 1},       {0, 0.5, 0, 1},     {0, 0, 0, 0.5},
                                        {0, 0.5, 0.5, 0.5}, {0.5, 0.5, 1, 0.5}, {0.5, 0, 0.5, 0.5},
                                        {0.5, 0.5, 0.5, 1}, {0, 0, 0.5, 0.5},   {1, 0, 0.5, 0.5},
                                        {0, 1, 0.5, 0.5},   {1, 1, 0.5, 0.5}};
  const int strokes = r.between(2, 6);
  // Strokes are picked independently, so the same one may come twice and a glyph may show fewer
  // strokes than were drawn.
  for (int i = 0; i < strokes; ++i) {
    const auto& s = seg[r.between(0, 13)];
    c.stroke(x + s[0] * gw, y + s[1] * gh, x + s[2] * gw, y + s[3] * gh, thickness, ink);
  }
}

// Lines of words in several sizes, a ruled table and a few boxes: a page of a printed form.
Image text_image(Random& r) {
  Canvas c(static_cast<std::size_t>(r.between(360, 560)),
           static_cast<std::size_t>(r.between(280, 420)));
  double y = r.uniform(4, 20);
  // Each row picks its own glyph height, thickness and ink. The last row may start close to the
  // bottom and have its glyphs cut by the clipping in stroke.
  while (y < static_cast<double>(c.h) - 10) {
    const double gh = r.uniform(7, 28);
    // At a thickness of 1 or more a stroke has no gaps, since a band that wide covers at least one
    // pixel centre in each column or row it runs along. Thinner strokes could fall between the
    // centres.
    const double thickness = std::max(1.0, gh / r.uniform(5, 9));
    const float ink = static_cast<float>(r.between(0, 90));
    double x = r.uniform(4, 30);
    while (x < static_cast<double>(c.w) - gh) {
      const int letters = r.between(1, 10);
      // The width is tested again for each letter, so a word stops at the right margin. A glyph is
      // 0.6 gh wide, so one that starts left of w - gh fits.
      for (int i = 0; i < letters && x < static_cast<double>(c.w) - gh; ++i) {
        glyph(c, r, x, y, gh, thickness, ink);
        x += 0.6 * gh + r.uniform(0.15, 0.4) * gh;
      }
      x += r.uniform(0.5, 1.5) * gh;
    }
    if (r.between(0, 4) == 0)  // a ruled line under the row
      c.stroke(0, y + gh + 3, static_cast<double>(c.w), y + gh + 3, r.uniform(1, 2.5), ink);
    // The step is at least 1.3 glyph heights, so glyph rows do not overlap: a height of 20 moves y
    // by 26 to 44.
    y += gh * r.uniform(1.3, 2.2);
  }
  for (int i = r.between(0, 3); i > 0; --i)  // boxes of a form
    c.rect(r.between(0, static_cast<int>(c.w) - 40), r.between(0, static_cast<int>(c.h) - 20),
           r.between(20, 120), r.between(2, 5), static_cast<float>(r.between(0, 120)));
  Image img = c.image();
  if (r.between(0, 1) == 0) img = testkit::rotate(img, r.uniform(-30, 30));
  if (r.between(0, 2) == 0) img = testkit::blur(img, r.uniform(0.4, 1.2));
  return img;
}

// Bars: a regular grating, random bar widths across the whole image, patches of random bars
// with white around them, or soft shadow stripes.
Image stripes_image(Random& r) {
  const std::size_t w = static_cast<std::size_t>(r.between(360, 560)),
                    h = static_cast<std::size_t>(r.between(260, 400));
  Canvas c(w, h);
  const int variant = r.between(0, 3);
  const float dark = static_cast<float>(r.between(0, 100)),
              light = static_cast<float>(r.between(170, 255));
  // Paints bars of alternating dark and light from x0 to x1. The position keeps its fraction while
  // the bar edges are truncated, so each bar starts where the last one ended: runs of 2.6 and 1.2
  // from 0 paint columns 0 and 1, then column 2, and the next bar starts at 3. The last bar is cut
  // at x1.
  auto fill_bars = [&](long x0, long x1, long y0, long y1, double min_run, double max_run) {
    bool ink = r.between(0, 1) == 0;
    for (double x = static_cast<double>(x0); x < static_cast<double>(x1);) {
      const double run = r.uniform(min_run, max_run);
      const long a = static_cast<long>(x), b = std::min(x1, static_cast<long>(x + run));
      c.rect(a, y0, std::max(1L, b - a), y1 - y0, ink ? dark : light);
      x += run, ink = !ink;
    }
  };
  if (variant == 0) {
    // The duty is the dark share of a period: with period 8 and duty 0.5, columns 0 to 3 are dark
    // and 4 to 7 light.
    const double period = r.uniform(3, 24), duty = r.uniform(0.3, 0.7);
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        const double phase = std::fmod(static_cast<double>(x) / period, 1.0);
        c.at(x, y) = phase < duty ? dark : light;
      }
  } else if (variant == 1) {
    fill_bars(0, static_cast<long>(w), 0, static_cast<long>(h), 1.0, r.uniform(4, 14));
  } else if (variant == 2) {
    for (int p = r.between(1, 3); p > 0; --p) {
      // A patch is at most half the canvas in each direction, which keeps the position ranges
      // below valid: at width 360 and patch width 180, px runs from 10 to 170. Patches may
      // overlap, and a later one then paints over an earlier one.
      const long pw = r.between(60, static_cast<int>(w) / 2),
                 ph = r.between(20, static_cast<int>(h) / 2);
      const long px = r.between(10, static_cast<int>(w) - static_cast<int>(pw) - 10);
      const long py = r.between(10, static_cast<int>(h) - static_cast<int>(ph) - 10);
      fill_bars(px, px + pw, py, py + ph, 1.0, r.uniform(3, 10));
    }
  } else {
    // The sine swings between 28 and 228, so image() has nothing to clamp and the stripes keep
    // soft edges.
    const double period = r.uniform(8, 60);
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x)
        c.at(x, y) = static_cast<float>(
            128.0 + 100.0 * std::sin(2 * std::numbers::pi * static_cast<double>(x) / period));
  }
  Image img = c.image();
  img = testkit::rotate(img, r.uniform(0, 360));
  if (r.between(0, 1) == 0) img = testkit::blur(img, r.uniform(0.5, 1.5));
  // The noise takes its seed from r, so it belongs to the image's own random sequence and repeats
  // with it.
  if (r.between(0, 1) == 0) img = testkit::noise(img, r.uniform(5, 25), r.next());
  return img;
}

// Noise, blotches, wood grain and woven cloth.
Image texture_image(Random& r) {
  const std::size_t w = static_cast<std::size_t>(r.between(320, 520)),
                    h = static_cast<std::size_t>(r.between(240, 400));
  Canvas c(w, h, 128.0f);
  const int variant = r.between(0, 3);
  if (variant == 0) {
    for (float& v : c.v) v = static_cast<float>(r.between(0, 255));
    Image img = testkit::blur(c.image(), r.uniform(0.0, 2.5));
    return img;
  }
  if (variant == 1) {  // blotches: blurred noise, hard thresholded
    for (float& v : c.v) v = static_cast<float>(r.between(0, 255));
    Image img = testkit::blur(c.image(), r.uniform(2.0, 6.0));
    // Blurred noise stays around the middle of the range, so cutting at 128 gives dark and light
    // areas of roughly equal share. A wider blur gives larger blotches.
    for (auto& p : img.pixels) p = p < 128 ? 30 : 225;
    return img;
  }
  // The frequencies are in radians per pixel: 0.05 is a wave of about 126 pixels, 0.4 one of about
  // 16.
  const double f1 = r.uniform(0.05, 0.4), f2 = r.uniform(0.05, 0.4),
               a = r.uniform(0, std::numbers::pi);
  const double ca = std::cos(a), sa = std::sin(a);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      // u and v are the pixel's coordinates turned by the angle a, so the grain or the threads run
      // at a slant without rotating the image and filling its corners.
      const double u = ca * static_cast<double>(x) + sa * static_cast<double>(y);
      const double v = -sa * static_cast<double>(x) + ca * static_cast<double>(y);
      double value;
      if (variant == 2)  // wood: rings bent by a slow wave
        value = 128 + 110 * std::sin(f1 * (u + 12 * std::sin(0.02 * v) + 4 * std::sin(0.11 * v)));
      else  // cloth: two crossed threads
        value = 128 + 60 * std::sin(f1 * u) + 60 * std::sin(f2 * v);
      c.at(x, y) = static_cast<float>(value);
    }
  Image img = c.image();
  return testkit::noise(img, r.uniform(0, 20), r.next());
}

// Checkerboards, dot screens, graph paper, rings and chevrons.
Image pattern_image(Random& r) {
  const std::size_t w = static_cast<std::size_t>(r.between(320, 520)),
                    h = static_cast<std::size_t>(r.between(240, 400));
  Canvas c(w, h);
  const int variant = r.between(0, 4);
  const double cell = r.uniform(3, 20);
  const float dark = static_cast<float>(r.between(0, 90));
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const double fx = static_cast<double>(x) + 0.5, fy = static_cast<double>(y) + 0.5;
      bool ink = false;
      if (variant == 0) {
        // Ink where column and row of the cell add up to an odd number: with cell 10, pixel (12,3)
        // is in cell (1,0) and inked, pixel (12,15) in cell (1,1) and not.
        ink = ((static_cast<long>(fx / cell) + static_cast<long>(fy / cell)) & 1) != 0;
      } else if (variant == 1) {  // dot screen
        const double dx = std::fmod(fx, cell) - cell / 2, dy = std::fmod(fy, cell) - cell / 2;
        // The dot's radius is about 0.32 of a cell, so dots never touch and ink covers about 31%
        // of the area.
        ink = dx * dx + dy * dy < 0.1 * cell * cell;
      } else if (variant == 2) {  // graph paper
        ink = std::fmod(fx, cell) < 1.2 || std::fmod(fy, cell) < 1.2;
      } else if (variant == 3) {  // rings
        const double d =
            std::hypot(fx - static_cast<double>(w) / 2, fy - static_cast<double>(h) / 2);
        ink = std::fmod(d, cell) < cell / 2;
      } else {  // chevrons
        // A triangle wave that falls from cell to 0 and climbs back over two cells. Added to fy,
        // it bends level bands into zigzags with slopes of 45 degrees.
        const double zig = std::fabs(std::fmod(fx, 2 * cell) - cell);
        ink = std::fmod(fy + zig, cell) < cell / 2;
      }
      if (ink) c.at(x, y) = dark;
    }
  Image img = c.image();
  if (r.between(0, 1) == 0) img = testkit::rotate(img, r.uniform(0, 360));
  if (r.between(0, 2) == 0) img = testkit::blur(img, r.uniform(0.5, 1.5));
  return img;
}

// A 2D symbol, plain, turned or blurred: to be scanned for the linear formats only.
Image two_d_image(Random& r) {
  static constexpr int symbologies[] = {BARCODE_QRCODE, BARCODE_DATAMATRIX, BARCODE_AZTEC,
                                        BARCODE_PDF417, BARCODE_MAXICODE};
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 -.:/+%$*!?#&=()";
  testkit::RenderOptions o;
  o.symbology = symbologies[r.between(0, 4)];
  const int length = r.between(8, 120);
  for (int i = 0; i < length; ++i) o.data += alphabet[r.next() % alphabet.size()];
  o.input_mode = DATA_MODE;
  // MaxiCode's mode 4 takes free data, while modes 2 and 3 want a postal primary message that
  // random text does not supply.
  if (o.symbology == BARCODE_MAXICODE) o.option_1 = 4;
  if (o.symbology == BARCODE_QRCODE && r.between(0, 2) == 0) o.option_2 = 10;  // version 10
  o.scale = r.between(2, 4);
  auto img = testkit::render(o);
  // If rendering fails, a white 64 x 64 image takes the symbol's place, so the kind still has its
  // full number of images.
  if (!img) return Canvas(64, 64).image();
  const int distortion = r.between(0, 2);
  if (distortion == 1) return testkit::rotate(*img, r.uniform(5, 355));
  // The blur grows with the scale, 1.0 to 1.6 at scale 2 and 2.0 to 3.2 at scale 4, so large
  // symbols are blurred in proportion.
  if (distortion == 2) return testkit::blur(*img, r.uniform(0.5, 0.8) * o.scale);
  return *img;
}

}  // namespace

// The position in this list is the kind number that nosymbol_image switches on, and also the order
// of the printed rows. A new kind needs its place here and its case there.
const std::vector<std::string>& nosymbol_kinds() {
  static const std::vector<std::string> kinds{"text", "stripes", "texture", "pattern", "2d"};
  return kinds;
}

NoSymbolImage nosymbol_image(std::size_t kind, unsigned long index, unsigned long seed,
                             std::uint32_t all_formats, std::uint32_t linear_formats) {
  const auto& kinds = nosymbol_kinds();
  // Seed, kind and index all go into the state and the count does not, so a longer run starts with
  // the same images as a shorter one. Within an image, adding or removing a draw changes
  // everything drawn after it.
  Random r{seed * 0x9E3779B97F4A7C15ull ^ (0x5A17ull + kind * 1000033ull + index * 104729ull)};
  Image img;
  std::uint32_t formats = all_formats;
  switch (kind) {
    case 0:
      img = text_image(r);
      break;
    case 1:
      img = stripes_image(r);
      break;
    case 2:
      img = texture_image(r);
      break;
    case 3:
      img = pattern_image(r);
      break;
    default:
      img = two_d_image(r);
      // With the 2D formats left out, a scanner is not charged for reading the symbol that is
      // really there; only a linear read inside it counts as wrong.
      formats = linear_formats;
  }
  if (r.between(0, 3) == 0) img = testkit::to_channels(img, 3);
  return {kinds[std::min(kind, kinds.size() - 1)], std::move(img), formats};
}

namespace {

// Takes a copy because sorting would otherwise reorder the tally's times. An even number of values
// gives the mean of the middle two: 1, 2, 3, 10 gives 2.5.
double median_of(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2.0;
}

double p90_of(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  // The smallest value that at least 90% of the values do not exceed: for 5 values ceil(4.5) - 1 =
  // 4, the largest. The empty case must return earlier, since the subtraction would wrap around.
  const std::size_t k =
      static_cast<std::size_t>(std::ceil(0.9 * static_cast<double>(v.size()))) - 1;
  return v[std::min(k, v.size() - 1)];
}

struct KindTally {
  // wrong counts results, not images, so one image can add several; failed counts scans that
  // returned a nonzero status.
  std::size_t images = 0, wrong = 0, failed = 0;
  std::vector<double> ms;
};

void print_row(const std::string& level, const std::string& tier, const KindTally& t) {
  // The 0 and 0.0% are fixed, as nothing in these images counts as a proper read.
  std::printf("%-16s %-12s %-10s %7zu %6d %6.1f%% %6zu %6zu %10.3f %10.3f\n", "none", level.c_str(),
              tier.c_str(), t.images, 0, 0.0, t.wrong, t.failed, median_of(t.ms), p90_of(t.ms));
}

}  // namespace

int run_nosymbol_level(const std::vector<NamedLibrary>& libraries, unsigned long count,
                       unsigned long seed, std::uint32_t all_formats, std::uint32_t linear_formats,
                       std::uint32_t options, const std::string& dump_dir) {
  const auto& kinds = nosymbol_kinds();
  std::vector<std::uint64_t> scanners(libraries.size(), 0);
  for (std::size_t l = 0; l < libraries.size(); ++l)
    if (libraries[l].library->create(&scanners[l]) != 0) {
      std::fprintf(stderr, "quorvel-bench: %s: cannot create a scanner\n", libraries[l].tier.c_str());
      // Only the scanners before l were created, so only those are destroyed.
      for (std::size_t made = 0; made < l; ++made) libraries[made].library->destroy(scanners[made]);
      return 1;
    }
  // tallies[library][kind], the last kind entry the level's total
  std::vector<std::vector<KindTally>> tallies(libraries.size(),
                                              std::vector<KindTally>(kinds.size() + 1));
  // A nonzero status ends both loops but not the function, so the scanners are still destroyed
  // below before it returns without printing a table.
  int status = 0;
  // One image at a time, scanned by every library, so that the process holds one image and
  // its maximum resident size is the libraries' and not the corpus's.
  for (std::size_t k = 0; k < kinds.size() && status == 0; ++k)
    for (unsigned long i = 0; i < count && status == 0; ++i) {
      const NoSymbolImage sample = nosymbol_image(k, i, seed, all_formats, linear_formats);
      if (!dump_dir.empty()) {
        // The name has the same none-kind-index form as the lines for wrong reads on stderr, so a
        // read leads straight to its image.
        const std::string path = dump_dir + "/none-" + sample.kind + "-" + std::to_string(i) + ".png";
        std::string error;
        if (!write_png(path, sample.image, error)) {
          std::fprintf(stderr, "quorvel-bench: %s: %s\n", path.c_str(), error.c_str());
          status = 1;
          break;
        }
      }
      for (std::size_t l = 0; l < libraries.size(); ++l) {
        const NamedLibrary& lib = libraries[l];
        const testkit::ScanOutcome out =
            testkit::scan(*lib.library, scanners[l], sample.image, sample.formats, options);
        // Every scan goes into its kind's tally and into the total, and its time counts even if it
        // failed.
        for (KindTally* t : {&tallies[l][k], &tallies[l][kinds.size()]}) {
          ++t->images;
          t->ms.push_back(out.elapsed_ms);
          if (out.status != 0)
            ++t->failed;
          else
            t->wrong += out.barcodes.size();
        }
        // Each wrong read on its own line, so it can be looked at (--dump writes the image).
        for (const testkit::Barcode& b : out.barcodes)
          std::fprintf(stderr, "nosymbol wrong: %s none-%s-%lu %s \"%s\" support %u\n",
                       lib.tier.c_str(), sample.kind.c_str(), i, b.format.c_str(), b.text.c_str(),
                       b.support);
      }
    }
  for (std::size_t l = 0; l < libraries.size(); ++l) libraries[l].library->destroy(scanners[l]);
  if (status != 0) return status;
  // The index runs one past the kinds to reach the total, printed last; within a kind the
  // libraries follow one another for comparison.
  for (std::size_t k = 0; k <= kinds.size(); ++k)
    for (std::size_t l = 0; l < libraries.size(); ++l)
      print_row(k < kinds.size() ? "nosymbol:" + kinds[k] : "nosymbol", libraries[l].tier,
                tallies[l][k]);
  // Wrong reads and failed scans show only in the table and on stderr; they do not change the
  // return value.
  return 0;
}

}  // namespace quorvel::tools::bench
