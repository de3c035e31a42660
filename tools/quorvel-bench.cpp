// quorvel-bench: renders a deterministic corpus with the test kit (every symbology the library
// reads, at several distortion levels), scans it with each tier library through its C interface
// and prints, per symbology and tier, the read rate, wrong reads, the images where one symbol
// was reported more than once, and time per image.
#include <zint.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvel_multi.h"
#include "testkit/distort.hpp"
#include "testkit/glare.hpp"
#include "testkit/library.hpp"
#include "testkit/random.hpp"
#include "testkit/render.hpp"
#include "testkit/scan.hpp"
#include "tools/bench_corpus.hpp"
#include "tools/bench_families.hpp"
#include "tools/bench_nosymbol.hpp"
#include "tools/common/image_file.hpp"
#include "tools/common/tiers.hpp"
#include "tools/heap_peak.hpp"

namespace {

using namespace quorvel::testkit;
using quorvel::tools::bench::Expected;
using quorvel::tools::bench::families;
using quorvel::tools::bench::Verdict;

using quorvel::tools::bench::check_digit;
using quorvel::tools::bench::Rng;
using quorvel::tools::bench::upce_expand;

struct Item {
  RenderOptions render;
  std::string text;  // what the library should report
};

struct Symbology {
  const char* name;  // the library's format name
  std::uint32_t bit;
  bool two_d;
  std::function<Item(Rng&)> make;
};

RenderOptions opts(int symbology, std::string data, int input_mode = DATA_MODE) {
  RenderOptions o;
  o.symbology = symbology;
  o.data = std::move(data);
  o.input_mode = input_mode;
  return o;
}

const std::string printable =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 -.:/+%$*!?#&=()";
const std::string alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::vector<Symbology> symbologies() {
  return {
      {"EAN13", 1u << 0, false,
       [](Rng& r) {
         const std::string d = std::to_string(r.between(1, 9)) + r.digits(11);
         return Item{opts(BARCODE_EANX, d), d + check_digit(d)};
       }},
      {"UPCA", 1u << 1, false,
       [](Rng& r) {
         const std::string d = r.digits(11);
         return Item{opts(BARCODE_UPCA, d), d + check_digit(d)};
       }},
      {"EAN8", 1u << 2, false,
       [](Rng& r) {
         const std::string d = r.digits(7);
         return Item{opts(BARCODE_EANX, d), d + check_digit(d)};
       }},
      {"UPCE", 1u << 3, false,
       [](Rng& r) {
         const std::string d = quorvel::tools::bench::upce_digits(r);
         return Item{opts(BARCODE_UPCE, "0" + d), "0" + d + check_digit(upce_expand('0', d))};
       }},
      {"Code128", 1u << 4, false,
       [](Rng& r) {
         const std::string d = r.pick(alnum + "-./", r.between(6, 14));
         return Item{opts(BARCODE_CODE128, d), d};
       }},
      {"Code39", 1u << 5, false,
       [](Rng& r) {
         const std::string d = r.pick("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-./+%", r.between(4, 10));
         return Item{opts(BARCODE_CODE39, d), d};
       }},
      {"ITF", 1u << 6, false,
       [](Rng& r) {
         const std::string d = r.digits(2 * r.between(3, 7));
         return Item{opts(BARCODE_C25INTER, d), d};
       }},
      {"Codabar", 1u << 7, false,
       [](Rng& r) {
         const std::string d = r.pick("0123456789-$:/.+", r.between(4, 12));
         return Item{opts(BARCODE_CODABAR, "A" + d + "B"), d};
       }},
      {"Code93", 1u << 8, false,
       [](Rng& r) {
         const std::string d = r.pick("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%", r.between(4, 12));
         return Item{opts(BARCODE_CODE93, d), d};
       }},
      {"QRCode", 1u << 9, true,
       [](Rng& r) {
         const std::string d = r.pick(printable, r.between(8, 60));
         return Item{opts(BARCODE_QRCODE, d), d};
       }},
      {"DataMatrix", 1u << 10, true,
       [](Rng& r) {
         const std::string d = r.pick(printable, r.between(8, 60));
         return Item{opts(BARCODE_DATAMATRIX, d), d};
       }},
      {"PDF417", 1u << 11, true,
       [](Rng& r) {
         const std::string d = r.pick(printable, r.between(8, 60));
         return Item{opts(BARCODE_PDF417, d), d};
       }},
      {"Aztec", 1u << 12, true,
       [](Rng& r) {
         const std::string d = r.pick(printable, r.between(8, 60));
         return Item{opts(BARCODE_AZTEC, d), d};
       }},
      {"DataBar", 1u << 13, false,
       [](Rng& r) {
         const std::string d = r.digits(13);
         return Item{opts(BARCODE_DBAR_OMN, d), "01" + d + check_digit(d)};
       }},
      {"DataBarExpanded", 1u << 14, false,
       [](Rng& r) {
         std::string gtin = r.digits(13);
         gtin += check_digit(gtin);
         const std::string batch = r.pick(alnum, r.between(3, 10));
         return Item{opts(BARCODE_DBAR_EXP, "[01]" + gtin + "[10]" + batch, GS1_MODE), "01" + gtin + "10" + batch};
       }},
      {"MaxiCode", 1u << 17, true,
       [](Rng& r) {
         const std::string d = r.pick(printable, r.between(8, 60));
         RenderOptions o = opts(BARCODE_MAXICODE, d);
         o.option_1 = 4;  // mode 4: standard symbol without a structured carrier message
         return Item{o, d};
       }},
  };
}

struct Level {
  const char* name;
  // Renders the item and distorts it.
  std::function<std::optional<Image>(RenderOptions, bool two_d, Rng&)> make;
  // Only for QR symbols (the distortion needs the finder layout); other symbologies skip it.
  bool qr_only = false;
  // Scanned only when --levels names it (or with --compare).
  bool asked_for = false;
};

// Modules per side of a rendered QR symbol, from its quad and the render scale.
std::size_t qr_side(const Image& img, int scale) {
  const double w = img.quad[1].x - img.quad[0].x;
  return static_cast<std::size_t>(std::lround(w / scale));
}

// ---- The photo-like level: large cluttered canvases, most of them without a symbol ----

// Whether an image of the corpus shows a symbol (photo canvases without one carry no quad).
bool shows_symbol(const Image& img) {
  return std::any_of(img.quad.begin(), img.quad.end(), [](const PointD& p) { return p.x != 0.0 || p.y != 0.0; });
}

// A canvas like a phone photo of a desk: uneven light, objects, lines of print, a keypad-like
// grid, noise and a little blur. One canvas in four holds the symbol, rotated, on its white
// label; the others hold none (their quad stays zero).
std::optional<Image> photo(RenderOptions o, bool two_d, Rng& r) {
  const std::size_t w = static_cast<std::size_t>(r.between(960, 1600));
  const std::size_t h = w * 3 / 4;
  const long lw = static_cast<long>(w), lh = static_cast<long>(h);
  std::vector<double> g(w * h);
  const double base = r.uniform(110.0, 190.0), gx = r.uniform(-0.05, 0.05), gy = r.uniform(-0.05, 0.05);
  const double cx = r.uniform(0.2, 0.8) * static_cast<double>(w), cy = r.uniform(0.2, 0.8) * static_cast<double>(h);
  const double fall = r.uniform(20.0, 60.0) / (static_cast<double>(w * w + h * h) / 4.0);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const double dx = static_cast<double>(x) - cx, dy = static_cast<double>(y) - cy;
      g[y * w + x] = base + gx * static_cast<double>(x) + gy * static_cast<double>(y) - fall * (dx * dx + dy * dy);
    }
  auto fill = [&](long x, long y, long bw, long bh, double v) {
    for (long yy = std::max(0L, y); yy < std::min(lh, y + bh); ++yy)
      for (long xx = std::max(0L, x); xx < std::min(lw, x + bw); ++xx) g[static_cast<std::size_t>(yy * lw + xx)] = v;
  };
  // Objects.
  for (int k = r.between(8, 20); k > 0; --k)
    fill(r.between(-100, lw), r.between(-100, lh), r.between(20, lw / 3), r.between(20, lh / 3), r.uniform(30.0, 235.0));
  // Paragraphs of print: rows of word-like glyph strokes.
  for (int k = r.between(2, 5); k > 0; --k) {
    const long x0 = r.between(0, lw - 200), y0 = r.between(0, lh - 100);
    const long size = r.between(6, 16), lines = r.between(3, 10), spread = r.between(150, 500);
    const double ink = r.uniform(10.0, 70.0);
    for (long line = 0; line < lines; ++line) {
      long x = x0;
      const long y = y0 + line * size * 2;
      while (x < x0 + spread) {
        for (long glyph = r.between(2, 8); glyph > 0; --glyph) {
          const long gw = r.between(1, size / 3 + 1);
          fill(x, y + r.between(0, size / 3), gw, size - r.between(0, size / 3), ink);
          x += gw + r.between(1, size / 2 + 1);
        }
        x += size;
      }
    }
  }
  // A keypad: a grid of dark keys with light gaps.
  if (r.between(0, 1) == 0) {
    const long key = r.between(12, 40), cols = r.between(4, 12), rows = r.between(3, 6);
    const long x0 = r.between(0, lw - 1), y0 = r.between(0, lh - 1);
    const double v = r.uniform(20.0, 80.0);
    for (long j = 0; j < rows; ++j)
      for (long i = 0; i < cols; ++i) fill(x0 + i * (key + 4), y0 + j * (key + 4), key, key, v);
  }
  Image img = Image::blank(w, h);
  const bool symbol = r.between(0, 3) == 0;
  if (symbol) {
    o.scale = two_d ? r.between(2, 4) : r.between(2, 3);
    const auto rendered = render(o);
    if (!rendered) return rendered;
    const Image turned = rotate(*rendered, r.uniform(0.0, 360.0));
    if (turned.width + 2 > w || turned.height + 2 > h) return std::nullopt;
    const long px = r.between(0, static_cast<long>(w - turned.width)), py = r.between(0, static_cast<long>(h - turned.height));
    for (std::size_t y = 0; y < turned.height; ++y)
      for (std::size_t x = 0; x < turned.width; ++x)
        g[(static_cast<std::size_t>(py) + y) * w + static_cast<std::size_t>(px) + x] = turned.at(x, y);
    for (std::size_t k = 0; k < 4; ++k)
      img.quad[k] = {turned.quad[k].x + static_cast<double>(px), turned.quad[k].y + static_cast<double>(py)};
  }
  for (std::size_t i = 0; i < g.size(); ++i) img.pixels[i] = static_cast<std::uint8_t>(std::clamp(std::lround(g[i]), 0L, 255L));
  const std::array<PointD, 4> quad = img.quad;
  Image out = noise(blur(img, r.uniform(0.5, 1.1)), r.uniform(3.0, 9.0), r.next());
  out.quad = quad;
  if (r.between(0, 1) == 0) {
    out = to_channels(out, 3);
    out.quad = quad;
  }
  return out;
}

std::vector<Level> levels() {
  auto base = [](RenderOptions o, bool two_d) {
    o.scale = two_d ? 3 : 2;
    return o;
  };
  return {
      {"clean",
       [base](RenderOptions o, bool two_d, Rng& r) -> std::optional<Image> {
         auto img = render(base(o, two_d));
         if (!img) return img;
         const long dx = r.between(0, 60), dy = r.between(0, 60);
         return place(*img, img->width + 60, img->height + 60, dx, dy);
       }},
      {"rotated",
       [base](RenderOptions o, bool two_d, Rng& r) -> std::optional<Image> {
         auto img = render(base(o, two_d));
         if (!img) return img;
         return rotate(*img, r.uniform(10.0, 350.0));
       }},
      {"blurred",
       [base](RenderOptions o, bool two_d, Rng& r) -> std::optional<Image> {
         o = base(o, two_d);
         auto img = render(o);
         if (!img) return img;
         return blur(*img, r.uniform(0.5, 0.8) * o.scale);
       }},
      {"noisy",
       [base](RenderOptions o, bool two_d, Rng& r) -> std::optional<Image> {
         auto img = render(base(o, two_d));
         if (!img) return img;
         const Image low = contrast(*img, r.uniform(0.35, 0.5), r.uniform(70.0, 110.0));
         return to_channels(noise(low, r.uniform(20.0, 35.0), r.next()), 3);
       }},
      {"perspective",
       [base](RenderOptions o, bool two_d, Rng& r) -> std::optional<Image> {
         auto img = render(base(o, two_d));
         if (!img) return img;
         const double w = static_cast<double>(img->width), h = static_cast<double>(img->height);
         // Corners move by up to 12% of the shorter side: a keystone and a slant, not a smear.
         const double reach = 0.12 * std::min(w, h);
         auto jitter = [&](double v, double) { return v + r.uniform(-reach, reach); };
         const double mx = 0.15 * w, my = 0.15 * h;
         const std::size_t ow = static_cast<std::size_t>(w + 2 * mx), oh = static_cast<std::size_t>(h + 2 * my);
         const Image warped =
             perspective(*img,
                         {PointD{jitter(mx, w), jitter(my, h)}, {jitter(mx + w, w), jitter(my, h)},
                          {jitter(mx + w, w), jitter(my + h, h)}, {jitter(mx, w), jitter(my + h, h)}},
                         ow, oh);
         return to_channels(clutter(warped, r.next()), 4, 3, -1);
       }},
      {"small",
       [base](RenderOptions o, bool two_d, Rng& r) -> std::optional<Image> {
         auto img = render(base(o, two_d));
         if (!img) return img;
         return scale(*img, two_d ? r.uniform(0.45, 0.6) : r.uniform(0.6, 0.75));
       }},
      {"finder",
       [base](RenderOptions o, bool two_d, Rng& r) -> std::optional<Image> {
         // One of the three finder patterns (with its separator) painted over.
         o = base(o, two_d);
         auto img = render(o);
         if (!img) return img;
         const std::size_t n = qr_side(*img, o.scale);
         const long corner = r.between(0, 2);
         return paint_modules(*img, n, corner == 1 ? n - 8 : 0, corner == 2 ? n - 8 : 0, 8);
       },
       true},
      {"bent",
       [base](RenderOptions o, bool two_d, Rng& r) -> std::optional<Image> {
         // Printed on a cylinder about the vertical or the horizontal axis.
         o = base(o, two_d);
         auto img = render(o);
         if (!img) return img;
         const double w = img->quad[1].x - img->quad[0].x;
         const double amplitude = r.uniform(0.04, 0.08) * w * (r.between(0, 1) == 0 ? 1.0 : -1.0);
         return cylinder(*img, amplitude, r.between(0, 1) == 0);
       },
       true},
      {"photo", photo, false, true},
      {"glare",
       [base](RenderOptions o, bool two_d, Rng& r) -> std::optional<Image> {
         // Light reflected by a glossy pack: a white band across 10 to 35 % of the bars'
         // height, which leaves two strips of one symbol; the symbol turned up to 9 degrees.
         auto img = render(base(o, two_d));
         if (!img) return img;
         const double band = r.uniform(0.10, 0.35), from = r.uniform(0.15, 0.85 - band);
         return rotate(glare(*img, from, from + band), r.uniform(-9.0, 9.0));
       },
       false, true},
  };
}

struct Sample {
  std::size_t symbology;
  std::size_t level;
  Image image;
  std::string text;
  std::size_t index = 0;  // within its symbology and level, or its family
  bool symbol = true;     // false for photo canvases without one
  // An image of a family (tools/bench_families.hpp): the family, the row it counts in (its
  // symbology), what it reads as and its option sets; `symbology` is its format's.
  int family = -1;
  std::string group{};
  Expected expected{};
  std::vector<std::uint32_t> option_sets{};
  std::string note{};
};

// An image of the corpus before it is rendered. The bench renders each image when it scans it
// and lets it go after, so that the process holds one image at a time and its maximum resident
// size is that of the library, not of the corpus.
struct Recipe {
  std::size_t symbology;
  std::size_t level;
  std::size_t index;
  int family = -1;  // an image of that family (symbology and level unused)
};

// The family or level a sample belongs to, and its row there (its symbology).
std::string family_of(const Sample& s, const std::vector<Level>& levels) {
  return s.family >= 0 ? families()[static_cast<std::size_t>(s.family)].name : levels[s.level].name;
}
std::string group_of(const Sample& s, const std::vector<Symbology>& symbologies) {
  return s.family >= 0 ? s.group : symbologies[s.symbology].name;
}

// What a sample reads as: a level's image its symbology's text (nothing where a photo shows
// no symbol), a family's its own expectation.
Expected expected_of(const Sample& s, const std::vector<Symbology>& symbologies) {
  if (s.family >= 0) return s.expected;
  return {s.symbol ? symbologies[s.symbology].name : "", s.text, "", 1};
}

// The option sets a sample is scanned with: a family's own, or the bench's --options.
std::vector<std::uint32_t> options_of(const Sample& s, std::uint32_t options) {
  return s.family >= 0 && !s.option_sets.empty() ? s.option_sets : std::vector<std::uint32_t>{options};
}

// Options that look for add-ons (or require them).
bool addons_asked(std::uint32_t options) { return (options & 12u) != 0; }

using Renderer = std::function<std::optional<Sample>(const Recipe&)>;

struct Tally {
  // repeated: images where one (format, text) pair was reported more than once (one printed
  // symbol counted twice by a host that counts what it scanned).
  std::size_t images = 0, read = 0, wrong = 0, repeated = 0, failed = 0;
  std::vector<double> ms;
  void add(const Tally& o) {
    images += o.images, read += o.read, wrong += o.wrong, repeated += o.repeated, failed += o.failed;
    ms.insert(ms.end(), o.ms.begin(), o.ms.end());
  }
};

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  if (q == 0.5 && v.size() % 2 == 0) return (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2.0;
  const std::size_t k = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size()))) - (q > 0 ? 1 : 0);
  return v[std::min(k, v.size() - 1)];
}

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    const std::size_t comma = s.find(',', start);
    const std::string part = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!part.empty()) out.push_back(part);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

bool iequal(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The thin images of --thin: the longest images the interface accepts with the shortest side
// it accepts, both ways round, and a smaller pair. Only the scan time grows with them.
const char* const default_thin_sizes = "65536x3,3x65536,11184810x3,3x11184810";

// A thin image of seeded random bars across its long side (across the width of a square),
// with a Code 128 symbol (one row of its bars) in the middle; nullopt when the symbol does not
// fit. Without `with_symbol`, the bars alone.
std::optional<Image> thin_image(std::size_t width, std::size_t height, std::uint64_t seed, bool with_symbol = true) {
  const bool wide = width >= height;
  const std::size_t length = wide ? width : height, across = wide ? height : width;
  RenderOptions o = opts(BARCODE_CODE128, "THIN-IMAGE-42");
  o.scale = 2;
  auto symbol = with_symbol ? render(o) : std::optional<Image>(Image::blank(1, 1));
  if (!symbol || (with_symbol && symbol->width + 64 > length)) return std::nullopt;
  std::vector<std::uint8_t> line(length, 255);
  Rng rng{seed};
  bool dark = false;
  for (std::size_t i = 0; i < length;) {
    const std::size_t run = static_cast<std::size_t>(rng.between(1, 12));
    for (std::size_t k = 0; k < run && i < length; ++k, ++i) line[i] = dark ? 40 : 215;
    dark = !dark;
  }
  const std::size_t at = (length - symbol->width) / 2;
  for (std::size_t i = 0; with_symbol && i < symbol->width; ++i) line[at + i] = symbol->at(i, symbol->height / 2);
  Image img = Image::blank(width, height);
  for (std::size_t i = 0; i < length; ++i)
    for (std::size_t j = 0; j < across; ++j) img.pixels[wide ? j * width + i : i * width + j] = line[i];
  return img;
}

// A w x h image of seeded random gray values, each pixel drawn on its own.
Image noise_image(std::size_t width, std::size_t height, std::uint64_t seed) {
  Image img = Image::blank(width, height);
  Rng rng{seed ^ 0x5EEDu};
  for (std::size_t i = 0; i < img.pixels.size();) {
    std::uint64_t word = rng.next();
    for (std::size_t b = 0; b < 8 && i < img.pixels.size(); ++b, ++i, word >>= 8)
      img.pixels[i] = static_cast<std::uint8_t>(word);
  }
  return img;
}

// CPU time of the calling thread, which on a busy machine measures a scan more steadily
// than the wall clock.
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// ---- --compare: this build against another build of the same tier, in one run ----

// A report with its timing values replaced by 0, for comparing two builds.
std::string without_timing(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  std::size_t at = 0;
  while (at < json.size()) {
    std::size_t next = std::string::npos, key_len = 0;
    for (const char* key : {"\"elapsedMs\":", "\"extraMs\":"}) {
      const std::size_t k = json.find(key, at);
      if (k < next) next = k, key_len = std::strlen(key);
    }
    if (next == std::string::npos) {
      out.append(json, at, std::string::npos);
      break;
    }
    out.append(json, at, next + key_len - at);
    out += '0';
    at = next + key_len;
    while (at < json.size() && (std::isdigit(static_cast<unsigned char>(json[at])) || std::strchr("-+.eE", json[at])))
      ++at;
  }
  return out;
}

// A scanner handle and the heap bytes it holds between scans: what its creation left in use
// and what every scan left behind (scratch the handle keeps for the next scan). A scan's peak
// heap is counted on top of them, so that memory a handle keeps is part of every scan's figure
// and not hidden from it by having been allocated in an earlier scan.
struct Held {
  std::uint64_t scanner = 0;
  long long bytes = 0;
};

int create_held(const Library& lib, Held& held) {
  const auto before = static_cast<long long>(quorvel::tools::heap::in_use_now());
  const int status = lib.create(&held.scanner);
  held.bytes = static_cast<long long>(quorvel::tools::heap::in_use_now()) - before;
  return status;
}

// The heap bytes of a scan's outcome (its strings and vectors), which the scan leaves in use
// without the handle holding them.
std::size_t heap_bytes(const ScanOutcome& out) {
  auto text = [](const std::string& s) {
    const char* p = s.data();
    const char* self = reinterpret_cast<const char*>(&s);
    const bool inside = p >= self && p < self + sizeof s;  // a short string kept in the object
    return inside ? 0 : quorvel::tools::heap::block_bytes(p);
  };
  std::size_t n = text(out.json) + quorvel::tools::heap::block_bytes(out.barcodes.data());
  for (const Barcode& b : out.barcodes) n += text(b.text) + text(b.format);
  return n;
}

struct Timed {
  ScanOutcome out;
  double cpu_ms = 0.0;
  std::size_t peak = 0;  // heap bytes: those the handle held at the start and the scan's peak above them
};

Timed timed_scan(const Library& lib, Held& held, const Image& img, std::uint32_t formats, std::uint32_t options) {
  Timed t;
  const auto before = static_cast<long long>(quorvel::tools::heap::in_use_now());
  quorvel::tools::heap::start_window();
  const double cpu_start = thread_cpu_ms();
  t.out = scan(lib, held.scanner, img, formats, options);
  t.cpu_ms = thread_cpu_ms() - cpu_start;
  t.peak = quorvel::tools::heap::window_peak() + static_cast<std::size_t>(std::max(held.bytes, 0LL));
  held.bytes += static_cast<long long>(quorvel::tools::heap::in_use_now()) -
                static_cast<long long>(heap_bytes(t.out)) - before;
  return t;
}

double median_of(const std::vector<double>& v) { return quantile(v, 0.5); }

// How a scan measures up to the sample's expectation (a failed scan reads nothing).
Verdict verdict_of(const Sample& s, const std::vector<Symbology>& symbologies, std::uint32_t options,
                   const ScanOutcome& out) {
  if (out.status != 0) {
    Verdict v;
    v.missed = !expected_of(s, symbologies).format.empty();
    return v;
  }
  return quorvel::tools::bench::judge(expected_of(s, symbologies), addons_asked(options),
                                      quorvel::tools::bench::reported(out));
}

// The counts of a family's row: the figures of the level rows and the family's own.
struct FamilyTally {
  Tally base;
  std::size_t missed = 0, addon_lost = 0, fewer = 0, more = 0;
  // Images with a result of the expected format and another text, with every label printed
  // beside the symbol read, and with a wrong text.
  std::size_t misread = 0, neighbour = 0, wrong_images = 0;
  void add(const FamilyTally& o) {
    base.add(o.base);
    missed += o.missed, addon_lost += o.addon_lost, fewer += o.fewer, more += o.more;
    misread += o.misread, neighbour += o.neighbour, wrong_images += o.wrong_images;
  }
  std::size_t optional(const std::string& column) const {
    return column == "misread" ? misread : column == "neighbour" ? neighbour : wrong_images;
  }
};

// Per tier, the tallies of every family, row (symbology) and option set, in the order first met.
struct FamilyTallies {
  struct Key {
    int family;
    std::string group;
    std::uint32_t options;
    bool operator==(const Key&) const = default;
  };
  std::vector<Key> keys;
  std::vector<std::vector<FamilyTally>> tallies;  // [key][tier]
  std::size_t tiers;
  explicit FamilyTallies(std::size_t tier_count) : tiers(tier_count) {}

  void add(std::size_t tier, const Sample& s, std::uint32_t options, const ScanOutcome& out, const Verdict& v) {
    const Key key{s.family, s.group, options};
    auto at = std::find(keys.begin(), keys.end(), key);
    if (at == keys.end()) {
      keys.push_back(key);
      tallies.emplace_back(tiers);
      at = keys.end() - 1;
    }
    FamilyTally& t = tallies[static_cast<std::size_t>(at - keys.begin())][tier];
    ++t.base.images;
    t.base.ms.push_back(out.elapsed_ms);
    if (out.status != 0) {
      ++t.base.failed;
      return;
    }
    t.base.read += v.read;
    t.base.wrong += v.wrong.size();
    t.base.repeated += v.repeated;
    t.missed += v.missed, t.addon_lost += v.addon_lost, t.fewer += v.fewer, t.more += v.more;
    t.misread += v.misread, t.neighbour += v.besides != 0 && v.besides_read == v.besides;
    t.wrong_images += !v.wrong.empty();
  }

  // One row per family, symbology, option set and tier, then the family's rows over all its
  // symbologies; a count the family does not keep shows as "-". The columns that only some
  // families keep (misread, neighbour, wrong_images) are shown when a family of the table does.
  void print(const std::vector<std::string>& names) const {
    static constexpr const char* optional_columns[] = {"misread", "neighbour", "wrong_images"};
    std::vector<const char*> extra;
    for (const char* column : optional_columns)
      if (std::any_of(keys.begin(), keys.end(), [&](const Key& k) {
            return std::string(families()[static_cast<std::size_t>(k.family)].counts)
                       .find(column) != std::string::npos;
          }))
        extra.push_back(column);
    std::printf("\n%-14s %-14s %4s %-15s %7s %6s %7s %6s %8s %6s %6s %10s %6s %6s", "family",
                "symbology", "opt", "tier", "images", "read", "rate", "wrong", "repeated", "failed",
                "missed", "addon_lost", "fewer", "more");
    for (const char* column : extra) std::printf(" %12s", column);
    std::printf(" %10s %10s\n", "median_ms", "p90_ms");
    const auto row = [&extra](const quorvel::tools::bench::Family& f, const std::string& group,
                              std::uint32_t options, const std::string& tier,
                              const FamilyTally& t) {
      const auto count = [&](const char* column, std::size_t n) {
        return std::string(f.counts).find(column) == std::string::npos ? std::string("-") : std::to_string(n);
      };
      const Tally& b = t.base;
      const double rate = b.images ? 100.0 * static_cast<double>(b.read) / static_cast<double>(b.images) : 0.0;
      std::printf("%-14s %-14s %4u %-15s %7zu %6zu %6.1f%% %6zu %8zu %6zu %6s %10s %6s %6s", f.name,
                  group.c_str(), options, tier.c_str(), b.images, b.read, rate, b.wrong, b.repeated,
                  b.failed, count("missed", t.missed).c_str(),
                  count("addon_lost", t.addon_lost).c_str(), count("fewer", t.fewer).c_str(),
                  count("more", t.more).c_str());
      for (const char* column : extra) std::printf(" %12s", count(column, t.optional(column)).c_str());
      std::printf(" %10.3f %10.3f\n", quantile(b.ms, 0.5), quantile(b.ms, 0.9));
    };
    for (std::size_t f = 0; f < families().size(); ++f) {
      std::vector<std::uint32_t> option_sets;
      for (std::size_t k = 0; k < keys.size(); ++k) {
        if (keys[k].family != static_cast<int>(f)) continue;
        if (std::find(option_sets.begin(), option_sets.end(), keys[k].options) == option_sets.end())
          option_sets.push_back(keys[k].options);
        for (std::size_t t = 0; t < tiers; ++t) row(families()[f], keys[k].group, keys[k].options, names[t], tallies[k][t]);
      }
      for (const std::uint32_t options : option_sets)
        for (std::size_t t = 0; t < tiers; ++t) {
          FamilyTally sum;
          for (std::size_t k = 0; k < keys.size(); ++k)
            if (keys[k].family == static_cast<int>(f) && keys[k].options == options) sum.add(tallies[k][t]);
          row(families()[f], "all", options, names[t], sum);
        }
    }
  }
};

// The texts of `a` that `b` lacks, each as often as `a` has it more often.
std::vector<std::string> missing_from(std::vector<std::string> a, std::vector<std::string> b) {
  std::vector<std::string> out;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

// The reads one tier's two builds differ in, counted over the images (and option sets).
struct ReadChanges {
  std::size_t gained = 0, lost = 0, new_wrong = 0, wrong_gone = 0, new_repeated = 0, repeated_gone = 0;
};

// Renders the images one by one and scans each (with each of its option sets) with both
// builds, `rounds` times, alternating which goes first; a scan's time per build is its median
// over the rounds (thread CPU time: steadier on a busy machine than the wall clock). Prints a
// line for every scan whose read outcome differs between the builds (read, missed, add-on lost,
// fewer results than labels, repeated, wrong texts), then per symbology or family and for the
// images with and without a symbol the medians, the 90th percentiles, their ratios (other build
// / this build, so 2.0 means this build takes half the time), the median of the images' own
// ratios (a group's median may come from another image in each build; this one compares each
// image with itself), the median peak heap per scan (the bytes the handle holds included, see Held) and the reports that differ apart from
// timing keys, and last the reads gained, lost and the wrong texts new and gone. Returns 0 when
// every report is the same, 1 when some differ without a read lost or a new wrong text, 3 when
// a read is lost or a wrong text new, 2 when a scanner cannot be made or an image rendered.
int compare_builds(const std::string& tier, const Library& now, const Library& other, const std::vector<Recipe>& corpus,
                   const Renderer& render_sample, const std::vector<Symbology>& symbologies,
                   const std::vector<Level>& levels, bool own_formats, bool plain_formats, std::uint32_t all_mask,
                   std::uint32_t options, unsigned long rounds) {
  Held scanners[2];
  const Library* libs[2] = {&now, &other};
  for (int b = 0; b < 2; ++b)
    if (create_held(*libs[b], scanners[b]) != 0) {
      std::fprintf(stderr, "quorvel-bench: %s: cannot create a scanner\n", tier.c_str());
      return 2;
    }
  struct PerScan {
    std::vector<double> ms[2];
    std::size_t peak[2] = {0, 0};
    bool differs = false;
    bool symbol = true;
    std::string row;  // its timing row: the symbology, or the family
  };
  std::vector<PerScan> per;
  ReadChanges changes;
  FamilyTallies figures(2);  // the families' rows of this build and the other
  // Image by image, each scanned `rounds` times by both builds, alternating which goes first.
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    const std::optional<Sample> sample = render_sample(corpus[i]);
    if (!sample) {
      for (int b = 0; b < 2; ++b) libs[b]->destroy(scanners[b].scanner);
      return 2;
    }
    const std::uint32_t formats = plain_formats ? plain_scan : own_formats ? symbologies[sample->symbology].bit : all_mask;
    const std::string family = family_of(*sample, levels), group = group_of(*sample, symbologies);
    for (const std::uint32_t scan_options : options_of(*sample, options)) {
      PerScan& p = per.emplace_back();
      p.symbol = sample->symbol;
      p.row = sample->family >= 0 ? family : group;
      for (unsigned long round = 0; round < rounds; ++round) {
        std::string reports[2];
        Verdict verdicts[2];
        for (int k = 0; k < 2; ++k) {
          const int b = (k + static_cast<int>(i + round)) % 2;
          Timed t = timed_scan(*libs[b], scanners[b], sample->image, formats, scan_options);
          p.ms[b].push_back(t.cpu_ms);
          p.peak[b] = std::max(p.peak[b], t.peak);
          if (round != 0) continue;
          reports[b] = t.out.status == 0 ? without_timing(t.out.json) : "status " + std::to_string(t.out.status);
          verdicts[b] = verdict_of(*sample, symbologies, scan_options, t.out);
          if (sample->family >= 0) figures.add(static_cast<std::size_t>(b), *sample, scan_options, t.out, verdicts[b]);
        }
        if (round != 0 || reports[0] == reports[1]) continue;
        p.differs = true;
        if (sample->family < 0)
          std::fprintf(stderr, "%s: reports differ: %s %s %zu\n", tier.c_str(), group.c_str(), family.c_str(),
                       sample->index);
        else
          std::fprintf(stderr, "%s: reports differ: %s %s %zu options %u\n", tier.c_str(), group.c_str(),
                       family.c_str(), sample->index, scan_options);
        const std::string told[2] = {verdicts[0].describe(), verdicts[1].describe()};
        if (told[0] == told[1]) continue;
        const Expected e = expected_of(*sample, symbologies);
        const std::string expected = e.format.empty() ? "(no symbol)" : e.text + (e.addon.empty() ? "" : "+" + e.addon);
        std::printf("read %-10s %-14s %-14s %5zu o%-2u %-22s this: %s | other: %s%s\n", tier.c_str(), family.c_str(),
                    group.c_str(), sample->index, scan_options, expected.c_str(), told[0].c_str(), told[1].c_str(),
                    sample->note.empty() ? "" : ("  [" + sample->note + "]").c_str());
        std::fflush(stdout);
        changes.gained += verdicts[0].read && !verdicts[1].read;
        changes.lost += verdicts[1].read && !verdicts[0].read;
        changes.new_wrong += missing_from(verdicts[0].wrong, verdicts[1].wrong).size();
        changes.wrong_gone += missing_from(verdicts[1].wrong, verdicts[0].wrong).size();
        changes.new_repeated += verdicts[0].repeated && !verdicts[1].repeated;
        changes.repeated_gone += verdicts[1].repeated && !verdicts[0].repeated;
      }
    }
  }
  for (int b = 0; b < 2; ++b) libs[b]->destroy(scanners[b].scanner);

  std::printf("%-16s %-10s %7s %9s %9s %6s %9s %9s %6s %6s %8s %8s %6s\n", "group", "tier", "images", "other_med",
              "this_med", "ratio", "other_p90", "this_p90", "ratio", "image", "other_kb", "this_kb", "differ");
  auto row = [&](const std::string& name, const std::function<bool(const PerScan&)>& in) {
    std::vector<double> ms[2], kb[2], ratios;
    std::size_t images = 0, differ = 0;
    for (const PerScan& p : per) {
      if (!in(p)) continue;
      ++images;
      differ += p.differs;
      for (int b = 0; b < 2; ++b) {
        ms[b].push_back(median_of(p.ms[b]));
        kb[b].push_back(static_cast<double>(p.peak[b]) / 1024.0);
      }
      if (ms[0].back() > 0) ratios.push_back(ms[1].back() / ms[0].back());
    }
    if (images == 0) return;
    const double med[2] = {median_of(ms[0]), median_of(ms[1])}, p90[2] = {quantile(ms[0], 0.9), quantile(ms[1], 0.9)};
    std::printf("%-16s %-10s %7zu %9.3f %9.3f %6.2f %9.3f %9.3f %6.2f %6.2f %8.0f %8.0f %6zu\n", name.c_str(),
                tier.c_str(), images, med[1], med[0], med[0] > 0 ? med[1] / med[0] : 0.0, p90[1], p90[0],
                p90[0] > 0 ? p90[1] / p90[0] : 0.0, median_of(ratios), median_of(kb[1]), median_of(kb[0]), differ);
  };
  std::vector<std::string> shown;
  for (const PerScan& p : per)
    if (std::find(shown.begin(), shown.end(), p.row) == shown.end()) shown.push_back(p.row);
  for (const std::string& name : shown) row(name, [&](const PerScan& p) { return p.row == name && p.symbol; });
  row("symbol", [](const PerScan& p) { return p.symbol; });
  row("no-symbol", [](const PerScan& p) { return !p.symbol; });
  row("all", [](const PerScan&) { return true; });
  if (!figures.keys.empty()) figures.print({tier + ":this", tier + ":other"});
  std::printf("reads %s: gained %zu, lost %zu, new wrong %zu, wrong gone %zu, new repeated %zu, repeated gone %zu\n",
              tier.c_str(), changes.gained, changes.lost, changes.new_wrong, changes.wrong_gone, changes.new_repeated,
              changes.repeated_gone);
  std::fflush(stdout);
  if (changes.lost != 0 || changes.new_wrong != 0) return 3;
  return std::any_of(per.begin(), per.end(), [](const PerScan& p) { return p.differs; }) ? 1 : 0;
}

// ---- Peak heap per scan ----

// Median, 90th percentile and largest peak heap of the scans of each tier (KiB), each with the
// bytes its scanner handle held at the start (see Held).
void print_memory(const std::vector<std::string>& tiers, const std::vector<std::vector<double>>& peaks_kb) {
  std::printf("\n%-10s %12s %12s %12s\n", "tier", "median_kb", "p90_kb", "max_kb");
  for (std::size_t t = 0; t < tiers.size(); ++t) {
    const auto& v = peaks_kb[t];
    std::printf("%-10s %12.0f %12.0f %12.0f\n", tiers[t].c_str(), quantile(v, 0.5), quantile(v, 0.9),
                v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()));
  }
}

struct MultiOutcome {
  int status = -1;  // -1: the library has no session interface
  std::size_t read = 0;  // occurrences of the expected text in the output
  double ms = 0.0, cpu_ms = 0.0;  // the scan call alone
};

// The multi-format session exports of a library (null where it has none).
struct MultiExports {
  QuorvelMultiSession* (*make)();
  void (*free_session)(QuorvelMultiSession*);
  int32_t (*prepare)(QuorvelMultiSession*, size_t, size_t);
  uint8_t* (*input)(QuorvelMultiSession*);
  int32_t (*run)(QuorvelMultiSession*, uint32_t, size_t);
  const uint8_t* (*output)(const QuorvelMultiSession*);
  size_t (*output_len)(const QuorvelMultiSession*);

  explicit MultiExports(const Library& lib)
      : make(reinterpret_cast<decltype(make)>(lib.symbol("multi_new"))),
        free_session(reinterpret_cast<decltype(free_session)>(lib.symbol("multi_free"))),
        prepare(reinterpret_cast<decltype(prepare)>(lib.symbol("multi_prepare"))),
        input(reinterpret_cast<decltype(input)>(lib.symbol("multi_input"))),
        run(reinterpret_cast<decltype(run)>(lib.symbol("multi_scan"))),
        output(reinterpret_cast<decltype(output)>(lib.symbol("multi_output"))),
        output_len(reinterpret_cast<decltype(output_len)>(lib.symbol("multi_output_len"))) {}
  bool complete() const { return make && free_session && prepare && input && run && output && output_len; }
};

// One scan of a gray image through the multi-format session interface.
MultiOutcome multi_scan(const Library& lib, const Image& img, std::uint32_t formats, std::size_t effort,
                        const std::string& text) {
  MultiOutcome out;
  const MultiExports m(lib);
  const auto [make, free_session, prepare, input, run, output, output_len] = m;
  if (!m.complete() || img.channels != 1) return out;
  QuorvelMultiSession* session = make();
  if (!session) return out;
  out.status = prepare(session, img.width, img.height);
  if (out.status == 0) {
    std::uint8_t* to = input(session);
    for (std::size_t y = 0; y < img.height; ++y)
      std::copy_n(img.pixels.begin() + static_cast<std::ptrdiff_t>(y * img.stride), img.width, to + y * img.width);
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_ms();
    out.status = run(session, formats, effort);
    out.cpu_ms = thread_cpu_ms() - cpu_start;
    out.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const std::string report(reinterpret_cast<const char*>(output(session)), output_len(session));
    for (std::size_t at = report.find(text); at != std::string::npos; at = report.find(text, at + 1)) ++out.read;
  }
  free_session(session);
  return out;
}

// ---- --shapes: every export family's thin shapes against the square of the same pixels ----

struct ShapeFigures {
  bool ok = false;
  double cpu_ms = 0.0;
  double peak_mb = 0.0;  // heap of the whole session: its buffers, the input among them
  std::string output;    // multi_scan's JSON text
};

// Thread CPU time of kernel_box (gaussian false) or kernel_process at window 101.
ShapeFigures kernel_figures(const Library& lib, const Image& img, bool gaussian) {
  ShapeFigures f;
  using New = void* (*)(uint64_t, uint64_t);
  const auto make = reinterpret_cast<New>(lib.symbol("kernel_new"));
  const auto destroy = reinterpret_cast<void (*)(void*)>(lib.symbol("kernel_destroy"));
  const auto input = reinterpret_cast<uint8_t* (*)(void*)>(lib.symbol("kernel_input"));
  const auto run = reinterpret_cast<uint8_t (*)(void*, uint64_t, double)>(
      lib.symbol(gaussian ? "kernel_process" : "kernel_box"));
  if (!make || !destroy || !input || !run) return f;
  quorvel::tools::heap::start_window();
  void* k = make(img.width, img.height);
  if (k == nullptr) return f;
  std::copy(img.pixels.begin(), img.pixels.end(), input(k));
  const double start = thread_cpu_ms();
  f.ok = run(k, 101, 2.0) == 1;
  f.cpu_ms = thread_cpu_ms() - start;
  f.peak_mb = static_cast<double>(quorvel::tools::heap::window_peak()) / (1024.0 * 1024.0);
  destroy(k);
  return f;
}

// Thread CPU time and peak heap of one multi_scan at the effort, every format.
ShapeFigures multi_figures(const Library& lib, const Image& img, std::size_t effort) {
  ShapeFigures f;
  const MultiExports m(lib);
  const auto [make, free_session, prepare, input, run, output, output_len] = m;
  if (!m.complete()) return f;
  quorvel::tools::heap::start_window();
  QuorvelMultiSession* session = make();
  if (session == nullptr) return f;
  if (prepare(session, img.width, img.height) == 0) {
    std::copy(img.pixels.begin(), img.pixels.end(), input(session));
    const double start = thread_cpu_ms();
    f.ok = run(session, 0xFFFFFFFFu, effort) == 0;
    f.cpu_ms = thread_cpu_ms() - start;
    if (f.ok) f.output.assign(reinterpret_cast<const char*>(output(session)), output_len(session));
  }
  f.peak_mb = static_cast<double>(quorvel::tools::heap::window_peak()) / (1024.0 * 1024.0);
  free_session(session);
  return f;
}

// Every format bit barcode_scan_formats takes.
constexpr std::uint32_t every_format = 0x27FFF;

// Thread CPU time and peak heap of one barcode_scan_formats with every format the interface
// takes, on a fresh scanner (its creation counted in the peak); the report without its
// timing keys.
ShapeFigures scan_figures(const Library& lib, const Image& img, std::uint32_t options) {
  ShapeFigures f;
  quorvel::tools::heap::start_window();
  std::uint64_t scanner = 0;
  if (lib.create(&scanner) != 0) return f;
  const double start = thread_cpu_ms();
  const ScanOutcome out = scan(lib, scanner, img, every_format, options);
  f.cpu_ms = thread_cpu_ms() - start;
  f.peak_mb = static_cast<double>(quorvel::tools::heap::window_peak()) / (1024.0 * 1024.0);
  f.ok = out.status == 0;
  if (f.ok) f.output = without_timing(out.json);
  lib.destroy(scanner);
  return f;
}

// Thread CPU time and peak heap of one regions_localize (max 8) on a fresh session, input
// included; its JSON.
ShapeFigures regions_figures(const Library& lib, const Image& img) {
  ShapeFigures f;
  const auto make = reinterpret_cast<uint32_t (*)()>(lib.symbol("regions_new"));
  const auto prepare =
      reinterpret_cast<int32_t (*)(uint32_t, uint64_t, uint64_t, uint64_t, uint64_t)>(lib.symbol("regions_prepare"));
  const auto input = reinterpret_cast<uint8_t* (*)(uint32_t)>(lib.symbol("regions_input_ptr"));
  const auto localize = reinterpret_cast<int32_t (*)(uint32_t, uint64_t)>(lib.symbol("regions_localize"));
  const auto output = reinterpret_cast<const uint8_t* (*)(uint32_t)>(lib.symbol("regions_output_ptr"));
  const auto output_len = reinterpret_cast<uint64_t (*)(uint32_t)>(lib.symbol("regions_output_len"));
  const auto destroy = reinterpret_cast<int32_t (*)(uint32_t)>(lib.symbol("regions_destroy"));
  if (!make || !prepare || !input || !localize || !output || !output_len || !destroy) return f;
  quorvel::tools::heap::start_window();
  const uint32_t session = make();
  if (session == 0) return f;
  if (prepare(session, img.width, img.height, 1, img.width) == 0) {
    std::copy(img.pixels.begin(), img.pixels.end(), input(session));
    const double start = thread_cpu_ms();
    f.ok = localize(session, 8) == 0;
    f.cpu_ms = thread_cpu_ms() - start;
    if (f.ok) f.output.assign(reinterpret_cast<const char*>(output(session)), output_len(session));
  }
  f.peak_mb = static_cast<double>(quorvel::tools::heap::window_peak()) / (1024.0 * 1024.0);
  destroy(session);
  return f;
}

// The bounds a thin shape's figures are held to against the square's: its CPU time within
// 1.5 times the square's and its peak heap within 2 times.
constexpr double shape_time_bound = 1.5, shape_memory_bound = 2.0;

// The table of --shapes: per family at its pixel limit (or at `pixels`, when not 0), 1 x N,
// 2 x N, 3 x N, N x 1, N x 2, N x 3 and the square of (about) the same pixels; the thin
// shapes' figures also as a ratio to the square's, marked "OVER" past the bounds above. Each
// kind of image in turn: "bars" (random bars with a Code 128 where it fits) and "noise"
// (random gray pixels, a run at nearly every sample). With compare_dir, the output of multi_scan,
// barcode_scan_formats and regions_localize is compared with the other build's ("same" or
// "DIFFER"). Returns 1 when a shape is over a bound or an output differs.
template <typename Loaded>
int run_shapes(const std::vector<Loaded>& loaded, std::uint64_t seed, std::size_t effort, std::size_t pixels,
               std::uint32_t options, const std::vector<std::string>& wanted, const std::vector<std::string>& kinds,
               const std::string& compare_dir) {
  struct Family {
    const char* name;
    std::size_t pixels;
  };
  const Family families[] = {{"kernel_box", pixels ? pixels : 8'000'000},
                             {"kernel_process", pixels ? pixels : 8'000'000},
                             {"multi_scan", pixels ? pixels : 33'554'432},
                             {"scan_formats", pixels ? pixels : 33'554'432},
                             {"regions_localize", pixels ? pixels : 33'554'432}};
  bool differ = false, over = false;
  std::printf("%-16s %-10s %-6s %-16s %10s %8s %10s %8s %11s %s\n", "family", "tier", "image", "shape", "cpu_ms",
              "x_square", "peak_mb", "x_square", "rss_rise_mb", compare_dir.empty() ? "" : "other");
  for (const std::string& kind : kinds)
  for (const Family& family : families) {
    const std::string family_name = family.name;
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), family_name) == wanted.end()) continue;
    const bool compared = family_name != "kernel_box" && family_name != "kernel_process";
    const auto side = static_cast<std::size_t>(std::sqrt(static_cast<double>(family.pixels)));
    const std::size_t n1 = family.pixels, n2 = family.pixels / 2, n3 = family.pixels / 3;
    const std::pair<std::size_t, std::size_t> shapes[] = {{side, side}, {1, n1}, {2, n2}, {3, n3},
                                                          {n1, 1},      {n2, 2}, {n3, 3}};
    for (const Loaded& t : loaded) {
      ShapeFigures square;
      std::unique_ptr<Library> other;
      if (!compare_dir.empty() && compared) {
        std::string file = t.name, error;
        std::replace(file.begin(), file.end(), '-', '_');
        other = std::make_unique<Library>();
        if (!other->load(compare_dir + "/libquorvel_" + file + ".so", error)) {
          std::fprintf(stderr, "quorvel-bench: cannot load the other %s build: %s\n", t.name.c_str(), error.c_str());
          return 1;
        }
      }
      const auto figures = [&](const Library& lib, const Image& img) {
        if (family_name == "multi_scan") return multi_figures(lib, img, effort);
        if (family_name == "scan_formats") return scan_figures(lib, img, options);
        if (family_name == "regions_localize") return regions_figures(lib, img);
        return kernel_figures(lib, img, family_name == "kernel_process");
      };
      for (const auto& [w, h] : shapes) {
        const auto with_symbol = kind == "noise" ? std::nullopt : thin_image(w, h, seed);
        const Image img =
            kind == "noise" ? noise_image(w, h, seed) : with_symbol ? *with_symbol : *thin_image(w, h, seed, false);
        const std::size_t resident_start = quorvel::tools::resident::start_window();
        const ShapeFigures f = figures(*t.lib, img);
        const std::size_t resident_high = quorvel::tools::resident::high_water_kb();
        const double rise_mb = resident_start != 0 && resident_high > resident_start
                                   ? static_cast<double>(resident_high - resident_start) / 1024.0
                                   : 0.0;
        std::string verdict;
        if (other) {
          const ShapeFigures o = figures(*other, img);
          verdict = o.ok == f.ok && o.output == f.output ? "same" : "DIFFER";
          differ |= verdict != "same";
        }
        const bool is_square = w == side && h == side;
        if (is_square) square = f;
        const std::string shape = std::to_string(w) + "x" + std::to_string(h);
        if (!f.ok) {
          // Under three pixels across, barcode_scan_formats and regions_localize refuse the image.
          std::printf("%-16s %-10s %-6s %-16s %10s %s\n", family.name, t.name.c_str(), kind.c_str(), shape.c_str(),
                      std::min(w, h) < 3 && family_name != "multi_scan" ? "refused" : "failed", verdict.c_str());
          continue;
        }
        const double time_ratio = square.cpu_ms > 0 ? f.cpu_ms / square.cpu_ms : 0.0;
        const double memory_ratio = square.peak_mb > 0 ? f.peak_mb / square.peak_mb : 0.0;
        const bool beyond = !is_square && (time_ratio > shape_time_bound || memory_ratio > shape_memory_bound);
        over |= beyond;
        std::printf("%-16s %-10s %-6s %-16s %10.1f %8.2f %10.1f %8.2f %11.1f %s%s\n", family.name, t.name.c_str(),
                    kind.c_str(), shape.c_str(), f.cpu_ms, time_ratio, f.peak_mb, memory_ratio, rise_mb, verdict.c_str(),
                    beyond ? " OVER" : "");
        std::fflush(stdout);
      }
    }
  }
  if (over)
    std::printf("shapes over the bounds (time %.1f x, peak heap %.1f x the square's): see OVER\n", shape_time_bound,
                shape_memory_bound);
  return differ || over ? 1 : 0;
}

// Whether the level without symbols runs: by default, or when --levels names it.
bool nosymbol_wanted(const std::vector<std::string>& wanted_levels) {
  return wanted_levels.empty() || std::any_of(wanted_levels.begin(), wanted_levels.end(),
                                              [](const std::string& w) { return iequal(w, "nosymbol"); });
}

// The level without symbols (tools/bench_nosymbol.cpp), on the same libraries.
template <typename Loaded>
int run_nosymbol(const std::vector<Loaded>& loaded, unsigned long count, unsigned long seed, std::uint32_t options,
                 std::uint32_t fixed_mask, const std::string& dump_dir) {
  std::vector<quorvel::tools::bench::NamedLibrary> libraries;
  for (const Loaded& t : loaded) libraries.push_back({t.name, t.lib.get()});
  std::uint32_t all = 0, linear = 0;
  for (const Symbology& s : symbologies()) {
    all |= s.bit;
    if (!s.two_d) linear |= s.bit;
  }
  // A fixed mask scans every image with it, the 2D kind too.
  if (fixed_mask != 0) all = linear = fixed_mask;
  return quorvel::tools::bench::run_nosymbol_level(libraries, count, seed, all, linear, options, dump_dir);
}

// ---- The families (tools/bench_families.hpp) ----

// A family's image as a sample; nullopt (with a message) when it cannot be rendered or dumped.
std::optional<Sample> render_family(const Recipe& r, unsigned long count, unsigned long seed,
                                    const std::vector<Symbology>& symbologies, const std::string& dump_dir,
                                    double& render_s) {
  const auto start = std::chrono::steady_clock::now();
  const quorvel::tools::bench::Family& family = families()[static_cast<std::size_t>(r.family)];
  Sample sample{0, 0, Image{}, {}, r.index, true, r.family};
  try {
    quorvel::tools::bench::FamilyImage made = family.make(r.index, count, seed);
    for (std::size_t s = 0; s < symbologies.size(); ++s)
      if (made.expected.format == symbologies[s].name) sample.symbology = s;
    sample.image = std::move(made.image);
    sample.text = made.expected.text;
    sample.group = std::move(made.group);
    sample.expected = std::move(made.expected);
    sample.option_sets = std::move(made.options);
    sample.note = std::move(made.note);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvel-bench: %s image %zu: %s\n", family.name, r.index, e.what());
    return std::nullopt;
  }
  // The photos stay where they are: a dump leaves them out.
  if (!dump_dir.empty() && std::string(family.name) != "photos") {
    const std::string path =
        dump_dir + "/" + family.name + "-" + sample.group + "-" + std::to_string(r.index) + ".png";
    std::string error;
    if (!quorvel::tools::write_png(path, sample.image, error)) {
      std::fprintf(stderr, "quorvel-bench: %s: %s\n", path.c_str(), error.c_str());
      return std::nullopt;
    }
  }
  render_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return sample;
}

void usage(FILE* to) {
  std::fprintf(to,
               "usage: quorvel-bench [--tiers LIST] [--library-dir DIR] [--symbologies LIST] [--levels LIST]\n"
               "                     [--count N] [--seed N] [--formats all|own|plain|MASK] [--options BITS] [--by-level]\n"
               "                     [--resident] [--photos DIR]\n"
               "                     [--thin [--thin-sizes LIST]]\n"
               "                     [--shapes [--shapes-effort N] [--shapes-pixels N] [--shapes-families LIST]]\n"
               "  --tiers        comma-separated tiers (default low,medium,high,very-high)\n"
               "  --library-dir  load libquorvel_<tier>.so from DIR instead of this build's libraries\n"
               "  --symbologies  comma-separated format names (default: every format the library reads)\n"
               "  --levels       clean,rotated,blurred,noisy,perspective,small,finder,bent,photo,glare,\n"
               "                 nosymbol (default all but photo and glare, with --compare all; finder\n"
               "                 and bent apply to QRCode only; photo: large cluttered canvases, three in\n"
               "                 four without a symbol, whose reads count as wrong; glare: a white band\n"
               "                 across the bars, turned up to 9 degrees; nosymbol: images without a\n"
               "                 symbol to read, where every read is wrong)\n"
               "                 and the families, run only when named (with --compare all):\n"
               "                 addon-angles: EAN-8, UPC-E, EAN-13 and UPC-A with 2- and 5-digit\n"
               "                 add-ons, digits printed, ink 30 on paper 225, turned at any angle, 3-5 px\n"
               "                 a module, box-blurred, each scanned with options 0 and 4;\n"
               "                 itf-distorted: ITF of 6-14 digits at 1.5-6 px a module, turned,\n"
               "                 keystoned up to 8 %%, blurred, noisy, faint, text strokes beyond a\n"
               "                 quiet zone of 6-12 modules; stacked: two or three identical EAN-13 or\n"
               "                 UPC-A labels with a gap of 1-20 modules (\"fewer\": images with fewer\n"
               "                 results of the label than labels, \"more\": with more);\n"
               "                 glare-addon: EAN-13+5, UPC-A+2, EAN-8+2, UPC-E+5 and keystoned or bowed\n"
               "                 EAN-13 under a glare band, options 4;\n"
               "                 itf-beside: ITF of 2, 4, 6 and 8 digits at 1-3 px a module with a Code 128,\n"
               "                 an EAN-13 or another ITF 2, 3, 5 or 7 modules to its right (after the\n"
               "                 first 1,008 images drawn texts, either side, either turn), bars 30\n"
               "                 modules, turned 0-30 degrees in steps of 5 (\"misread\": images with an\n"
               "                 ITF result of another text, \"neighbour\": images where the neighbour\n"
               "                 was read; its read is no wrong text);\n"
               "                 itf-alone: ITF of 6-14 digits at 1-3 px a module, zint's bars and\n"
               "                 15-module bars, 10 modules of quiet zone, nothing else, turned 0-30\n"
               "                 degrees in steps of 5, options 0 and 4 (a piece of the text is wrong);\n"
               "                 long-short: EAN-13 with a UPC-E or EAN-8 on its own bars 2, 5 or 10\n"
               "                 modules below it, left guards or centres aligned, 1-3 px a module, bars\n"
               "                 20 or 30 modules, upright or turned 3 degrees, the short symbol's digits\n"
               "                 the EAN-13's (UPC-E: digits 2-7, EAN-8: 2-8), two of them changed, or\n"
               "                 others, options 0 and 4, a row per short symbol (\"UPCE-alike\", ...; read:\n"
               "                 both; \"fewer\": images with fewer of the two read);\n"
               "                 crops: EAN-13+5, UPC-A+2, UPC-E, EAN-8 and EAN-13 at 1-3 px a module,\n"
               "                 without glare or with a white band over 20-30, 35-55 or 60-80 %% of the\n"
               "                 bars, upright or turned 2-5 degrees, the image cut to the symbol with\n"
               "                 0-12 modules of quiet zone, or one border 3 modules into it, touching\n"
               "                 it or 2 modules off it, options 0 and 4 (a symbol cut through a guard,\n"
               "                 rows \"-cut\", is not counted missed; an add-on cut on the right, rows\n"
               "                 \"-noadd\", is to be left out);\n"
               "                 photos: the real photos of DIR/manifest.jsonl (see --photos), each\n"
               "                 with options 0 and 4, judged as DIR/README.md says (texts as GTINs;\n"
               "                 where the manifest gives an add-on a read needs it and another is a\n"
               "                 wrong text; repeated: the label reported twice; wrong_images: photos\n"
               "                 with a wrong text); skipped with a note where DIR has no manifest.\n"
               "                 A family's rows count per\n"
               "                 symbology and option set: read (every label, with its add-on where\n"
               "                 options look for add-ons), wrong (results of another text), repeated\n"
               "                 (one text reported more often than printed), missed, addon_lost (read\n"
               "                 without its add-on, with another, or with one where none is printed),\n"
               "                 fewer and more; it scans with\n"
               "                 its own option sets (itf-distorted, stacked and itf-beside: --options)\n"
               "                 and ignores --symbologies. --count N: addon-angles 8 x 3 x (6 + N) images,\n"
               "                 itf-distorted 16 N, stacked 32 N, glare-addon 24 N, itf-beside 336 N,\n"
               "                 itf-alone 98 N, long-short 144 N, crops 760 N (the fixed set at N = 3,\n"
               "                 drawn texts beyond it); photos: every photo\n"
               "  --count        images per symbology and level (default 3)\n"
               "  --seed         corpus seed (default 1)\n"
               "  --formats      all: scan with every format bit (default); own: only the symbol's bit;\n"
               "                 plain: plain barcode_scan (the retail formats, options 0; --options unused);\n"
               "                 a number (0x27fff, 15): every image scanned with that format mask\n"
               "  --options      scan options (default 0)\n"
               "  --by-level     also print a line per distortion level\n"
               "  --resident     also print each tier's largest resident size of the process while it\n"
               "                 scanned (the free heap given back and the high-water mark reset before\n"
               "                 each scan, so the corpus's rendering does not count) and the most one\n"
               "                 scan raised it\n"
               "  --dump DIR     also write the corpus into DIR as PNG files (DIR must exist)\n"
               "  --thin         time thin images instead of the corpus (one Code 128 in random bars),\n"
               "                 scanned for the --symbologies formats; with --compare also by the other\n"
               "                 build, whose report must be the same\n"
               "  --thin-sizes   their sizes, WxH comma-separated (default %s)\n"
               "  --shapes       the thin shapes of each export family at its pixel limit (kernel_box and\n"
               "                 kernel_process at window 101: 8,000,000 pixels; multi_scan, scan_formats\n"
               "                 (barcode_scan_formats, every format, --options) and regions_localize:\n"
               "                 33,554,432) as 1xN, 2xN, 3xN, Nx1, Nx2 and Nx3 against the square of the\n"
               "                 same pixels: CPU time and peak heap (a session's input included), their\n"
               "                 ratios, the rise of the resident size, and OVER (exit status 1) past\n"
               "                 1.5x the time or 2x the heap\n"
               "  --shapes-effort  multi_scan's effort there (default 1)\n"
               "  --shapes-pixels  the shapes' pixels instead of each family's limit\n"
               "  --shapes-families  comma-separated families of --shapes (default all)\n"
               "  --shapes-images  bars (random bars with a Code 128 where it fits), noise (random gray\n"
               "                 pixels) or both (default bars,noise)\n"
               "                 (with --compare DIR: the outputs but the kernels' compared with DIR's build)\n"
               "  --compare DIR  time this build against the libraries in DIR (another build) on the same\n"
               "                 images, alternating, and compare their reports apart from timing keys;\n"
               "                 a \"read\" line for every image (and option set) whose read outcome\n"
               "                 differs: tier, level or family, symbology, index, options, the expected\n"
               "                 text (+add-on), this build's outcome and DIR's (read, missed, add-on\n"
               "                 lost, fewer or more results than labels, neighbour missed, repeated,\n"
               "                 wrong text \"X\") and in brackets how the image was made (a photo: its\n"
               "                 file), and per tier the families' rows of both builds (tier:this,\n"
               "                 tier:other)\n"
               "                 and a \"reads\" line: gained, lost, new wrong, wrong gone. Exit\n"
               "                 status 0: every report the same; 1: some differ, no read lost and no\n"
               "                 new wrong text; 3: a read lost or a new wrong text; 2: a library, a\n"
               "                 scanner or an image could not be had\n"
               "  --rounds N     scans of each image per build with --compare (default 3)\n"
               "  --photos DIR   the photos level's directory (default %s)\n",
               default_thin_sizes, QUORVEL_PHOTOS_DIR);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> tier_names{"low", "medium", "high", "very-high"};
  std::string library_dir, dump_dir;
  std::vector<std::string> wanted_symbologies, wanted_levels;
  unsigned long count = 3, seed = 1;
  std::uint32_t options = 0;
  bool own_formats = false, by_level = false, thin = false, plain_formats = false, shapes = false, resident = false;
  std::uint32_t fixed_mask = 0;  // --formats MASK: every image scanned with this mask
  unsigned long shapes_effort = 1, shapes_pixels = 0;
  std::string compare_dir;
  unsigned long rounds = 3;
  std::string thin_sizes = default_thin_sizes;
  std::vector<std::string> shapes_families, shapes_images{"bars", "noise"};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "quorvel-bench: %s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    auto number = [&](unsigned long max) {
      const std::string v = value();
      const auto n = quorvel::tools::parse_u32(v);
      if (!n || *n > max) {
        std::fprintf(stderr, "quorvel-bench: %s: bad number %s\n", arg.c_str(), v.c_str());
        std::exit(2);
      }
      return *n;
    };
    if (arg == "--tiers") tier_names = split(value());
    else if (arg == "--library-dir") library_dir = value();
    else if (arg == "--symbologies") wanted_symbologies = split(value());
    else if (arg == "--levels") wanted_levels = split(value());
    else if (arg == "--count") count = number(10000);
    else if (arg == "--seed") seed = number(0xFFFFFFFFul);
    else if (arg == "--options") options = static_cast<std::uint32_t>(number(0xFFFFFFFFul));
    else if (arg == "--by-level") by_level = true;
    else if (arg == "--resident") resident = true;
    else if (arg == "--dump") dump_dir = value();
    else if (arg == "--thin") thin = true;
    else if (arg == "--thin-sizes") thin_sizes = value();
    else if (arg == "--shapes") shapes = true;
    else if (arg == "--shapes-effort") shapes_effort = number(3);
    else if (arg == "--shapes-pixels") shapes_pixels = number(33'554'432);
    else if (arg == "--shapes-families") shapes_families = split(value());
    else if (arg == "--shapes-images") {
      shapes_images = split(value());
      for (const std::string& k : shapes_images)
        if (k != "bars" && k != "noise") {
          std::fprintf(stderr, "quorvel-bench: --shapes-images takes bars and noise\n");
          return 2;
        }
    }
    else if (arg == "--compare") compare_dir = value();
    else if (arg == "--photos") quorvel::tools::bench::set_photos_dir(value());
    else if (arg == "--rounds") rounds = std::max(1ul, number(1000));
    else if (arg == "--formats") {
      const std::string v = value();
      const auto mask = quorvel::tools::parse_u32(v);
      if (v != "all" && v != "own" && v != "plain" && (!mask || *mask == 0)) {
        std::fprintf(stderr, "quorvel-bench: --formats is all, own, plain or a format mask\n");
        return 2;
      }
      fixed_mask = v == "all" || v == "own" || v == "plain" ? 0 : *mask;
      own_formats = v == "own";
      plain_formats = v == "plain";
    } else if (arg == "-h" || arg == "--help") {
      usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "quorvel-bench: unknown argument %s\n", arg.c_str());
      usage(stderr);
      return 2;
    }
  }

  const std::vector<Symbology> all_symbologies = symbologies();
  const std::vector<Level> all_levels = levels();
  std::vector<std::size_t> syms, lvls;
  for (std::size_t s = 0; s < all_symbologies.size(); ++s)
    if (wanted_symbologies.empty() ||
        std::any_of(wanted_symbologies.begin(), wanted_symbologies.end(),
                    [&](const std::string& w) { return iequal(w, all_symbologies[s].name); }))
      syms.push_back(s);
  const bool nosymbol = nosymbol_wanted(wanted_levels);
  for (std::size_t l = 0; l < all_levels.size(); ++l)
    if ((wanted_levels.empty() && (!all_levels[l].asked_for || !compare_dir.empty())) ||
        std::any_of(wanted_levels.begin(), wanted_levels.end(),
                                             [&](const std::string& w) { return iequal(w, all_levels[l].name); }))
      lvls.push_back(l);
  for (const auto& w : wanted_symbologies)
    if (std::none_of(all_symbologies.begin(), all_symbologies.end(), [&](const Symbology& s) { return iequal(w, s.name); })) {
      std::fprintf(stderr, "quorvel-bench: unknown symbology %s\n", w.c_str());
      return 2;
    }
  // The families run when --levels names them, and with --compare when it names none.
  std::vector<int> fams;
  for (std::size_t f = 0; f < families().size(); ++f)
    if ((wanted_levels.empty() && !compare_dir.empty()) ||
        std::any_of(wanted_levels.begin(), wanted_levels.end(),
                    [&](const std::string& w) { return iequal(w, families()[f].name); }))
      fams.push_back(static_cast<int>(f));
  for (const auto& w : wanted_levels)
    if (!iequal(w, "nosymbol") &&
        std::none_of(all_levels.begin(), all_levels.end(), [&](const Level& l) { return iequal(w, l.name); }) &&
        std::none_of(families().begin(), families().end(),
                     [&](const quorvel::tools::bench::Family& f) { return iequal(w, f.name); })) {
      std::fprintf(stderr, "quorvel-bench: unknown level %s\n", w.c_str());
      return 2;
    }

  // Load the libraries first, so a missing one fails before the corpus is rendered.
  struct LoadedTier {
    std::string name;
    std::unique_ptr<Library> lib;
  };
  std::vector<LoadedTier> loaded;
  for (const std::string& name : tier_names) {
    const auto tier = quorvel::tools::find_tier(name);
    if (!tier) {
      std::fprintf(stderr, "quorvel-bench: unknown tier %s\n", name.c_str());
      return 2;
    }
    std::string path = tier->built_at;
    if (!library_dir.empty()) {
      std::string file = tier->name;
      std::replace(file.begin(), file.end(), '-', '_');
      path = library_dir + "/libquorvel_" + file + ".so";
    }
    auto lib = std::make_unique<Library>();
    std::string error;
    if (!lib->load(path, error)) {
      std::fprintf(stderr, "quorvel-bench: cannot load %s: %s\n", path.c_str(), error.c_str());
      return 1;
    }
    loaded.push_back({tier->name, std::move(lib)});
  }

  if (shapes) return run_shapes(loaded, seed, shapes_effort, shapes_pixels, options, shapes_families, shapes_images,
                                compare_dir);
  if (thin) {
    std::uint32_t mask = 0;
    for (std::size_t s : syms) mask |= all_symbologies[s].bit;
    std::printf("%-22s %-10s %-8s %6s %6s %10s %10s\n", "image", "tier", "api", "status", "read", "ms", "cpu_ms");
    bool differ = false;
    for (const std::string& size : split(thin_sizes)) {
      const std::size_t x = size.find('x');
      const auto w = x == std::string::npos ? std::nullopt : quorvel::tools::parse_u32(size.substr(0, x));
      const auto h = x == std::string::npos ? std::nullopt : quorvel::tools::parse_u32(size.substr(x + 1));
      if (!w || !h || *w == 0 || *h == 0 || *w * *h > (1ul << 28)) {
        std::fprintf(stderr, "quorvel-bench: bad thin size %s\n", size.c_str());
        return 2;
      }
      const auto img = thin_image(*w, *h, seed);
      if (!img) {
        std::fprintf(stderr, "quorvel-bench: %s is too short for the symbol\n", size.c_str());
        return 2;
      }
      for (const LoadedTier& t : loaded) {
        std::uint64_t scanner = 0;
        if (t.lib->create(&scanner) != 0) {
          std::fprintf(stderr, "quorvel-bench: %s: cannot create a scanner\n", t.name.c_str());
          return 1;
        }
        const double cpu_start = thread_cpu_ms();
        const ScanOutcome out = scan(*t.lib, scanner, *img, mask, options);
        const double cpu_ms = thread_cpu_ms() - cpu_start;  // with reading the result back
        t.lib->destroy(scanner);
        std::size_t read = 0;
        for (const Barcode& b : out.barcodes) read += b.format == "Code128" && b.text == "THIN-IMAGE-42";
        std::printf("%-22s %-10s %-8s %6d %6zu %10.1f %10.1f\n", size.c_str(), t.name.c_str(), "scan", out.status,
                    read, out.elapsed_ms, cpu_ms);
        // With --compare the other build scans the image too; its report must be the same.
        if (!compare_dir.empty()) {
          std::string file = t.name, error;
          std::replace(file.begin(), file.end(), '-', '_');
          Library other;
          Held other_scanner;
          if (!other.load(compare_dir + "/libquorvel_" + file + ".so", error) || create_held(other, other_scanner) != 0) {
            std::fprintf(stderr, "quorvel-bench: cannot load the other %s build: %s\n", t.name.c_str(), error.c_str());
            return 1;
          }
          const Timed o = timed_scan(other, other_scanner, *img, mask, options);
          other.destroy(other_scanner.scanner);
          const bool same = o.out.status == out.status && without_timing(o.out.json) == without_timing(out.json);
          std::printf("%-22s %-10s %-8s %6d %6s %10.1f %10.1f\n", size.c_str(), t.name.c_str(), "other", o.out.status,
                      same ? "same" : "DIFFER", o.out.elapsed_ms, o.cpu_ms);
          if (!same) differ = true;
        }
        std::fflush(stdout);
        // The multi-format session on the same image, at each effort.
        for (std::size_t effort = 0; effort <= 3; ++effort) {
          const MultiOutcome m = multi_scan(*t.lib, *img, mask, effort, "THIN-IMAGE-42");
          if (m.status < 0) break;  // the library has no session interface
          const std::string api = "multi:" + std::to_string(effort);
          std::printf("%-22s %-10s %-8s %6d %6zu %10.1f %10.1f\n", size.c_str(), t.name.c_str(), api.c_str(),
                      m.status, m.read, m.ms, m.cpu_ms);
          std::fflush(stdout);
        }
      }
    }
    return differ ? 1 : 0;
  }

  // The corpus: the same images for every tier, rendered when they are scanned.
  std::vector<Recipe> corpus;
  std::uint32_t all_mask = 0;
  for (const Symbology& s : all_symbologies) all_mask |= s.bit;
  if (fixed_mask != 0) all_mask = fixed_mask;
  for (std::size_t s : syms)
    for (std::size_t l : lvls)
      for (unsigned long i = 0; i < count; ++i)
        if (!all_levels[l].qr_only || all_symbologies[s].bit == (1u << 9)) corpus.push_back({s, l, i});
  const std::size_t level_images = corpus.size();
  for (const int f : fams)
    for (std::size_t i = 0; i < families()[static_cast<std::size_t>(f)].size(count); ++i) corpus.push_back({0, 0, i, f});
  double render_s = 0.0;
  bool dumping = !dump_dir.empty();
  const Renderer render_sample = [&](const Recipe& r) -> std::optional<Sample> {
    const auto render_start = std::chrono::steady_clock::now();
    if (r.family >= 0) return render_family(r, count, seed, all_symbologies, dumping ? dump_dir : std::string(), render_s);
    Rng rng{seed * 0x100000001B3ull ^ (r.symbology * 1000003ull + r.level * 1009ull + r.index * 7919ull)};
    Item item = all_symbologies[r.symbology].make(rng);
    auto img = all_levels[r.level].make(item.render, all_symbologies[r.symbology].two_d, rng);
    if (!img) {
      std::fprintf(stderr, "quorvel-bench: cannot render %s item %zu\n", all_symbologies[r.symbology].name, r.index);
      return std::nullopt;
    }
    if (dumping) {
      const std::string path = dump_dir + "/" + all_symbologies[r.symbology].name + "-" + all_levels[r.level].name +
                               "-" + std::to_string(r.index) + ".png";
      std::string error;
      // Written without the (arbitrary) fourth byte, so viewers show what the library sees.
      if (!quorvel::tools::write_png(path, img->channels == 4 ? to_channels(*img, 3) : *img, error)) {
        std::fprintf(stderr, "quorvel-bench: %s: %s\n", path.c_str(), error.c_str());
        return std::nullopt;
      }
    }
    const bool symbol = shows_symbol(*img);
    render_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - render_start).count();
    return Sample{r.symbology, r.level, std::move(*img), symbol ? item.text : std::string(), r.index, symbol};
  };
  std::fprintf(stderr, "corpus: %zu images (seed %lu, %lu per symbology and level)\n", corpus.size(), seed, count);
  if (corpus.size() > level_images)
    std::fprintf(stderr, "corpus: %zu of them in families\n", corpus.size() - level_images);

  if (!compare_dir.empty()) {
    int status = 0;
    for (const LoadedTier& t : loaded) {
      std::string file = t.name;
      std::replace(file.begin(), file.end(), '-', '_');
      const std::string path = compare_dir + "/libquorvel_" + file + ".so";
      Library other;
      std::string error;
      if (!other.load(path, error)) {
        std::fprintf(stderr, "quorvel-bench: cannot load %s: %s\n", path.c_str(), error.c_str());
        return 2;
      }
      const int tier_status = compare_builds(t.name, *t.lib, other, corpus, render_sample, all_symbologies,
                                             all_levels, own_formats, plain_formats, all_mask, options, rounds);
      if (tier_status == 2) return 2;
      status = std::max(status, tier_status);
      dumping = false;  // the images are the same for every tier
    }
    return status;
  }

  // tallies[tier][symbology][level]
  std::vector<std::map<std::size_t, std::map<std::size_t, Tally>>> tallies(loaded.size());
  std::vector<std::vector<double>> peaks_kb(loaded.size());  // peak heap of each scan
  std::vector<Held> scanners(loaded.size());
  std::vector<double> scan_s(loaded.size(), 0.0);
  // With --resident: the process's largest resident size while a tier scanned, and the most a
  // scan raised it above where it stood when the scan began.
  std::vector<std::size_t> resident_kb(loaded.size(), 0), scan_resident_kb(loaded.size(), 0);
  for (std::size_t t = 0; t < loaded.size(); ++t)
    if (create_held(*loaded[t].lib, scanners[t]) != 0) {
      std::fprintf(stderr, "quorvel-bench: %s: cannot create a scanner\n", loaded[t].name.c_str());
      return 1;
    }
  FamilyTallies family_tallies(loaded.size());
  // Each image, once rendered, is scanned by every tier (a family's with each of its option sets).
  for (const Recipe& recipe : corpus) {
    const std::optional<Sample> sample = render_sample(recipe);
    if (!sample) return 1;
    const Symbology& sym = all_symbologies[sample->symbology];
    const std::uint32_t formats = plain_formats ? plain_scan : own_formats ? sym.bit : all_mask;
    for (std::size_t t = 0; t < loaded.size(); ++t)
    for (const std::uint32_t scan_options : options_of(*sample, options)) {
      const std::size_t resident_start = resident ? quorvel::tools::resident::start_window() : 0;
      const auto scan_start = std::chrono::steady_clock::now();
      const Timed timed = timed_scan(*loaded[t].lib, scanners[t], sample->image, formats, scan_options);
      scan_s[t] += std::chrono::duration<double>(std::chrono::steady_clock::now() - scan_start).count();
      if (resident) {
        const std::size_t high = quorvel::tools::resident::high_water_kb();
        resident_kb[t] = std::max(resident_kb[t], high);
        if (resident_start != 0 && high > resident_start)
          scan_resident_kb[t] = std::max(scan_resident_kb[t], high - resident_start);
      }
      const ScanOutcome& out = timed.out;
      peaks_kb[t].push_back(static_cast<double>(timed.peak) / 1024.0);
      if (sample->family >= 0) {
        family_tallies.add(t, *sample, scan_options, out, verdict_of(*sample, all_symbologies, scan_options, out));
        continue;
      }
      Tally& tally = tallies[t][sample->symbology][sample->level];
      ++tally.images;
      tally.ms.push_back(out.elapsed_ms);
      if (out.status != 0) {
        ++tally.failed;
        continue;
      }
      bool read = false;
      for (const Barcode& b : out.barcodes) {
        if (b.format == sym.name && b.text == sample->text) read = true;
        else ++tally.wrong;
      }
      tally.read += read;
      const auto& bs = out.barcodes;
      bool repeated = false;
      for (std::size_t i = 1; i < bs.size() && !repeated; ++i)
        repeated = std::any_of(bs.begin(), bs.begin() + static_cast<std::ptrdiff_t>(i),
                               [&](const Barcode& b) { return b.format == bs[i].format && b.text == bs[i].text; });
      tally.repeated += repeated;
    }
  }
  std::fprintf(stderr, "corpus rendered in %.1f s\n", render_s);
  for (std::size_t t = 0; t < loaded.size(); ++t) {
    loaded[t].lib->destroy(scanners[t].scanner);
    std::fprintf(stderr, "%s: scanned in %.1f s\n", loaded[t].name.c_str(), scan_s[t]);
  }

  if (level_images != 0) {
  std::printf("%-16s %-12s %-10s %7s %6s %7s %6s %8s %6s %10s %10s\n", "symbology", "level", "tier", "images", "read",
              "rate", "wrong", "repeated", "failed", "median_ms", "p90_ms");
  auto row = [](const std::string& sym, const std::string& level, const std::string& tier, const Tally& t) {
    const double rate = t.images ? 100.0 * static_cast<double>(t.read) / static_cast<double>(t.images) : 0.0;
    std::printf("%-16s %-12s %-10s %7zu %6zu %6.1f%% %6zu %8zu %6zu %10.3f %10.3f\n", sym.c_str(), level.c_str(),
                tier.c_str(), t.images, t.read, rate, t.wrong, t.repeated, t.failed, quantile(t.ms, 0.5),
                quantile(t.ms, 0.9));
  };
  for (std::size_t s : syms) {
    if (by_level)
      for (std::size_t l : lvls)
        for (std::size_t t = 0; t < loaded.size(); ++t)
          if (tallies[t][s][l].images != 0)
            row(all_symbologies[s].name, all_levels[l].name, loaded[t].name, tallies[t][s][l]);
    for (std::size_t t = 0; t < loaded.size(); ++t) {
      Tally sum;
      for (std::size_t l : lvls) sum.add(tallies[t][s][l]);
      if (sum.images != 0) row(all_symbologies[s].name, "all", loaded[t].name, sum);
    }
  }
  for (std::size_t t = 0; t < loaded.size(); ++t) {
    Tally sum;
    for (std::size_t s : syms)
      for (std::size_t l : lvls) sum.add(tallies[t][s][l]);
    if (sum.images != 0) row("all", "all", loaded[t].name, sum);
  }
  }
  std::vector<std::string> names;
  for (const LoadedTier& t : loaded) names.push_back(t.name);
  if (corpus.size() > level_images) family_tallies.print(names);
  print_memory(names, peaks_kb);
  if (resident) {
    // The process's largest resident size while a tier scanned: the loaded libraries and the
    // runtime, one image and the scan (rendering's own memory is given back before each scan).
    std::printf("\n%-10s %16s %16s\n", "tier", "resident_max_kb", "scan_rise_kb");
    for (std::size_t t = 0; t < loaded.size(); ++t)
      std::printf("%-10s %16zu %16zu\n", loaded[t].name.c_str(), resident_kb[t], scan_resident_kb[t]);
  }
  if (nosymbol) return run_nosymbol(loaded, count, seed, options, fixed_mask, dump_dir);
  return 0;
}
