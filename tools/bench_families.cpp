#include "tools/bench_families.hpp"

#include <zint.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "testkit/distort.hpp"
#include "testkit/glare.hpp"
#include "testkit/render.hpp"
#include "testkit/stacked.hpp"
#include "tools/bench_corpus.hpp"

namespace quorvel::tools::bench {

namespace {

using testkit::Image;
using testkit::PointD;
using testkit::RenderOptions;

constexpr std::uint32_t look_for_addons = 4;

// The generator of image `index` of family `family`: one seed per image, so that one image
// never shifts another's.
Rng image_rng(std::size_t family, std::size_t index, unsigned long seed) {
  return Rng{seed * 0x100000001B3ull ^ (0xFA41ull << 40) ^ (family * 1000003ull + index * 7919ull)};
}

// A retail symbol of the bench's families: the library's format name, the zint symbology and
// its data without the check digit.
struct Retail {
  const char* format;
  int symbology;
  std::string data;  // what zint encodes before any "+add-on"
  std::string text;  // what the library reports
};

Retail retail(const std::string& format, const std::string& data) {
  if (format == "EAN13") return {"EAN13", BARCODE_EANX, data, data + check_digit(data)};
  if (format == "UPCA") return {"UPCA", BARCODE_UPCA, data, data + check_digit(data)};
  if (format == "EAN8") return {"EAN8", BARCODE_EANX, data, data + check_digit(data)};
  // UPC-E: the number system digit and six digits.
  return {"UPCE", BARCODE_UPCE, data, data + check_digit(upce_expand(data[0], data.substr(1)))};
}

Retail random_retail(const std::string& format, Rng& r) {
  if (format == "EAN13") return retail(format, std::to_string(r.between(1, 9)) + r.digits(11));
  if (format == "UPCA") return retail(format, r.digits(11));
  if (format == "EAN8") return retail(format, r.digits(7));
  std::string upce = upce_digits(r);
  upce.insert(upce.begin(), '0');  // number system 0
  return retail(format, upce);
}

// The symbol rendered with its add-on ("" for none) at `scale`, its digits printed or not.
Image render_retail(const Retail& symbol, const std::string& addon, int scale, bool digits,
                    int quiet_zone = 10, int height = 0) {
  RenderOptions o;
  o.symbology = symbol.symbology;
  o.data = addon.empty() ? symbol.data : symbol.data + "+" + addon;
  o.scale = scale;
  o.text = digits;
  o.quiet_zone = quiet_zone;
  o.height = height;
  std::string error;
  auto img = testkit::render(o, &error);
  if (!img) throw std::runtime_error("cannot render " + o.data + ": " + error);
  return *img;
}

// Black ink and white paper printed as `ink` on `paper`.
Image printed(const Image& img, double ink, double paper) {
  return testkit::contrast(img, (paper - ink) / 255.0, ink);
}

// Magnitude in [lo, hi) with a random sign, drawn in that order.
double either_way(Rng& r, double lo, double hi) {
  const double magnitude = r.uniform(lo, hi);
  return r.between(0, 1) ? magnitude : -magnitude;
}

// printf into a string, for the notes that say how an image was made.
template <typename... Args>
std::string note(const char* format, Args... args) {
  char text[160];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

std::string group_name(const std::string& format, const std::string& addon) {
  return addon.empty() ? format : format + "+" + std::to_string(addon.size());
}

// ---- addon-angles: retail symbols with add-ons, their digits printed, turned at any angle ----

struct AddonKind {
  const char* format;
  const char* data;   // the symbol at the fixed angles
  const char* addon;  // its add-on there; random images keep its length
};

// Two- and five-digit add-ons on each retail format; the symbols of the fixed angles are ones
// whose reads were lost before.
constexpr AddonKind addon_kinds[] = {
    {"EAN8", "9638507", "12"},       {"EAN8", "0741203", "14167"},
    {"UPCE", "0123456", "12"},       {"UPCE", "0858876", "28998"},
    {"EAN13", "400638133393", "12"}, {"EAN13", "590123412345", "51234"},
    {"UPCA", "03600029145", "12"},   {"UPCA", "01234567890", "12345"},
};
constexpr double addon_angles[] = {12.0, 33.0, 57.0, 168.0, 192.0, 258.0};
constexpr std::size_t addon_scales = 3;  // 3, 4 and 5 pixels a module

std::size_t addon_angles_size(unsigned long count) {
  return std::size(addon_kinds) * addon_scales * (std::size(addon_angles) + count);
}

FamilyImage addon_angles_image(std::size_t index, unsigned long, unsigned long seed) {
  Rng r = image_rng(0, index, seed);
  const AddonKind& kind = addon_kinds[index % std::size(addon_kinds)];
  const std::size_t rest = index / std::size(addon_kinds);
  const int scale = 3 + static_cast<int>(rest % addon_scales);
  const std::size_t turn = rest / addon_scales;
  const bool fixed = turn < std::size(addon_angles);
  const double degrees = fixed ? addon_angles[turn] : r.uniform(0.0, 360.0);
  const Retail symbol = fixed ? retail(kind.format, kind.data) : random_retail(kind.format, r);
  const std::string addon =
      fixed ? kind.addon : r.digits(static_cast<int>(std::string(kind.addon).size()));
  // Ink 30 on paper 225, one 3 x 3 box blur.
  const Image img = testkit::box_blur(
      testkit::rotate(printed(render_retail(symbol, addon, scale, true), 30.0, 225.0), degrees,
                      225),
      1);
  return {group_name(kind.format, addon),
          img,
          {symbol.format, symbol.text, addon, 1},
          {0, look_for_addons},
          note("%d px a module, turned %.1f", scale, degrees)};
}

// ---- itf-distorted: ITF in print: small, turned, keystoned, blurred, noisy, faint, amid text ----

std::size_t itf_size(unsigned long count) { return 16 * count; }

FamilyImage itf_image(std::size_t index, unsigned long, unsigned long seed) {
  Rng r = image_rng(1, index, seed);
  const std::string data = r.digits(2 * r.between(3, 7));
  const double ppm = r.uniform(1.5, 6.0);  // pixels a module in the image
  const int scale = std::max(2, static_cast<int>(std::ceil(ppm)));
  const int quiet = r.between(6, 12);
  RenderOptions o;
  o.symbology = BARCODE_C25INTER;
  o.data = data;
  o.scale = scale;
  o.quiet_zone = quiet;
  const auto rendered = testkit::render(o);
  if (!rendered) throw std::runtime_error("cannot render ITF " + data);
  // Text-like strokes all around, beyond the white quiet zone.
  const long room = 30L * scale;
  Image img = testkit::place(*rendered, rendered->width + 2 * static_cast<std::size_t>(room),
                             rendered->height + 2 * static_cast<std::size_t>(room), room, room);
  const auto stroke_ink = static_cast<std::uint8_t>(r.between(0, 60));
  img = testkit::strokes_beyond(img, static_cast<double>(quiet * scale), stroke_ink, r.next());
  const double ink = r.uniform(20.0, 100.0), paper = std::min(250.0, ink + r.uniform(70.0, 160.0));
  img = printed(img, ink, paper);
  // One projective map: down to `ppm`, one side shorter than the other by up to 8 %, turned.
  const double f = ppm / scale, w = static_cast<double>(img.width) * f,
               h = static_cast<double>(img.height) * f;
  const double p = r.uniform(0.0, 0.08);
  std::array<PointD, 4> c{PointD{0, 0}, {w, 0}, {w, h}, {0, h}};
  // The side farther away: right, left, top or bottom.
  const int far = r.between(0, 3);
  if (far == 0)
    c[1].y += p * h / 2, c[2].y -= p * h / 2;
  else if (far == 1)
    c[0].y += p * h / 2, c[3].y -= p * h / 2;
  else if (far == 2)
    c[0].x += p * w / 2, c[1].x -= p * w / 2;
  else
    c[3].x += p * w / 2, c[2].x -= p * w / 2;
  const double degrees = r.uniform(0.0, 360.0), t = degrees * std::numbers::pi / 180.0;
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (PointD& q : c) {
    const double dx = q.x - w / 2, dy = q.y - h / 2;
    q = {std::cos(t) * dx - std::sin(t) * dy, std::sin(t) * dx + std::cos(t) * dy};
    x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
  }
  for (PointD& q : c) q = {q.x - x0 + 2.0, q.y - y0 + 2.0};
  const auto bg = static_cast<std::uint8_t>(std::lround(paper));
  img = testkit::perspective(img, c, static_cast<std::size_t>(std::ceil(x1 - x0 + 4.0)),
                             static_cast<std::size_t>(std::ceil(y1 - y0 + 4.0)), bg);
  const double sigma = r.uniform(0.0, std::min(2.0, 0.5 * ppm)), amplitude = r.uniform(3.0, 12.0);
  img = testkit::noise(testkit::blur(img, sigma), amplitude, r.next());
  return {data.size() <= 8 ? "ITF6-8" : "ITF10-14",
          img,
          {"ITF", data, "", 1},
          {},
          note("%.2f px a module, quiet zone %d, turned %.1f, %s side %.1f %% shorter, blur %.2f, "
               "noise %.1f, ink %.0f on %.0f",
               ppm, quiet, degrees,
               far == 0   ? "right"
               : far == 1 ? "left"
               : far == 2 ? "top"
                          : "bottom",
               100.0 * p, sigma, amplitude, ink, paper)};
}

// ---- stacked: identical EAN-13 or UPC-A labels one above the other ----

constexpr std::size_t stacked_cells = 32;  // format, digits, labels, scale, turned: 2 ways each
constexpr double nominal_height = 69.24;   // modules: 22.85 mm bars at 0.33 mm a module

std::size_t stacked_size(unsigned long count) { return stacked_cells * count; }

FamilyImage stacked_image(std::size_t index, unsigned long, unsigned long seed) {
  Rng r = image_rng(2, index, seed);
  const std::size_t cell = index % stacked_cells;
  const std::string format = cell & 1 ? "UPCA" : "EAN13";
  const bool digits = (cell >> 1) & 1;
  const std::size_t labels = (cell >> 2) & 1 ? 3 : 2;
  const int scale = (cell >> 3) & 1 ? 3 : 2;
  const bool turned = (cell >> 4) & 1;
  const Retail symbol = random_retail(format, r);
  const int height =
      std::max(8, static_cast<int>(std::lround(r.uniform(0.12, 1.0) * nominal_height)));
  const Image label = render_retail(symbol, "", scale, digits, 0, height);
  const auto gap = static_cast<std::size_t>(r.between(1, 20) * scale);
  const Image labels_img = testkit::stacked_labels(label, labels, gap);
  const long margin = 10L * scale;
  Image img =
      testkit::place(labels_img, labels_img.width + 2 * static_cast<std::size_t>(margin),
                     labels_img.height + 2 * static_cast<std::size_t>(margin), margin, margin);
  const double degrees = turned ? either_way(r, 1.0, 5.0) : 0.0;
  if (turned) img = testkit::rotate(img, degrees);
  return {format + "x" + std::to_string(labels),
          img,
          {symbol.format, symbol.text, "", labels},
          {},
          note("%d px a module, bars %d modules, gap %zu modules, %s, turned %.1f", scale, height,
               gap / static_cast<std::size_t>(scale), digits ? "digits" : "no digits", degrees)};
}

// ---- glare-addon: add-on symbols under a glare band, and glared EAN-13 keystoned or bowed ----

struct GlareKind {
  const char* format;
  int addon_digits;
  const char* shape;  // "": flat; "keystone" or "bowed"
};
constexpr GlareKind glare_kinds[] = {{"EAN13", 5, ""},         {"UPCA", 2, ""},
                                     {"EAN8", 2, ""},          {"UPCE", 5, ""},
                                     {"EAN13", 0, "keystone"}, {"EAN13", 0, "bowed"}};

std::size_t glare_addon_size(unsigned long count) { return std::size(glare_kinds) * 2 * 2 * count; }

FamilyImage glare_addon_image(std::size_t index, unsigned long, unsigned long seed) {
  Rng r = image_rng(3, index, seed);
  const GlareKind& kind = glare_kinds[index % std::size(glare_kinds)];
  const int scale = (index / std::size(glare_kinds)) % 2 ? 5 : 3;
  const Retail symbol = random_retail(kind.format, r);
  const std::string addon = r.digits(kind.addon_digits);
  const double ink = r.uniform(20.0, 60.0), paper = r.uniform(200.0, 255.0);
  const auto bg = static_cast<std::uint8_t>(std::lround(paper));
  const bool digits = r.between(0, 1) == 1;
  Image img = printed(render_retail(symbol, addon, scale, digits), ink, paper);
  // A band as bright as the paper or brighter, over 10 to 60 % of the bars' height, with
  // some of the data bars (above the guards' last 9 %) on either side.
  const double band = r.uniform(0.10, 0.60), from = r.uniform(0.05, 0.85 - band);
  const int white = r.between(std::max(250, static_cast<int>(bg)), 255);
  img = testkit::glare(img, from, from + band, static_cast<std::uint8_t>(white));
  const std::string shape = kind.shape;
  // The middles of the strips above and below the band, as parts of the bars' height.
  const double upper = from / 2.0, lower = (1.0 + from + band) / 2.0;
  std::string how;
  if (shape == "keystone") {
    // The strips' right guards 4 modules apart where their left guards line up.
    const double shift = 4.0 * scale / (lower - upper);
    const double lean = r.between(0, 1) ? shift : -shift;
    img = testkit::keystone(img, lean, bg);
    how = note(", right edge leaning %.1f px", lean);
  } else if (shape == "bowed") {
    // Bars bowed so that the strips' axes stand 5 degrees apart: a bar at t of the height
    // leans by amplitude * pi * cos(pi t) / height.
    const double quad_h = img.quad[3].y - img.quad[0].y, pi = std::numbers::pi;
    const double amplitude =
        std::tan(5.0 * pi / 180.0) * quad_h / (pi * (std::cos(pi * upper) - std::cos(pi * lower)));
    const double bow = r.between(0, 1) ? amplitude : -amplitude;
    img = testkit::cylinder(img, bow, false, bg);
    how = note(", bowed %.1f px", bow);
  }
  const double degrees = either_way(r, 0.0, 12.0);
  img = testkit::rotate(img, degrees, bg);
  const std::string group =
      shape.empty() ? group_name(kind.format, addon) : std::string(kind.format) + "-" + shape;
  return {group,
          img,
          {symbol.format, symbol.text, addon, 1},
          {look_for_addons},
          note("%d px a module, %s, band %.0f-%.0f %% at %d, ink %.0f on %.0f, turned %.1f", scale,
               digits ? "digits" : "no digits", 100.0 * from, 100.0 * (from + band), white, ink,
               paper, degrees) +
              how};
}

// ---- What the families of print beside print share ----

// Any symbol zint renders, without quiet zone or digits, `height` modules high (0: zint's).
Image render_bars(int symbology, const std::string& data, int scale, int height,
                  int quiet_zone = 0) {
  RenderOptions o;
  o.symbology = symbology;
  o.data = data;
  o.scale = scale;
  o.quiet_zone = quiet_zone;
  o.height = height;
  std::string error;
  auto img = testkit::render(o, &error);
  if (!img) throw std::runtime_error("cannot render " + data + ": " + error);
  return *img;
}

// `img` printed onto `canvas` with its top-left at (x, y), ink over ink (the darker sample wins).
void print_onto(Image& canvas, const Image& img, std::size_t x, std::size_t y) {
  for (std::size_t j = 0; j < img.height && y + j < canvas.height; ++j)
    for (std::size_t i = 0; i < img.width && x + i < canvas.width; ++i) {
      std::uint8_t& p = canvas.pixels[(y + j) * canvas.stride + x + i];
      p = std::min(p, img.at(i, j));
    }
}

// A symbol's box at `at` in another image: the quad of `img` moved there.
std::array<PointD, 4> moved_quad(const Image& img, std::size_t x, std::size_t y) {
  std::array<PointD, 4> q = img.quad;
  for (PointD& p : q) p = {p.x + static_cast<double>(x), p.y + static_cast<double>(y)};
  return q;
}

// ---- itf-beside: short ITF with other print a few modules beside it, turned ----

// A neighbour of the ITF: the library's format, zint's symbology, the data zint takes and the
// text read back.
struct Print {
  const char* format;
  int symbology;
  std::string data, text;
};

Print neighbour_print(std::size_t kind, Rng& r, bool fixed) {
  if (kind == 0) {
    const std::string d = fixed ? "QV12345" : r.pick("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 7);
    return {"Code128", BARCODE_CODE128, d, d};
  }
  if (kind == 1) {
    const std::string d = fixed ? "590123412345" : std::to_string(r.between(1, 9)) + r.digits(11);
    return {"EAN13", BARCODE_EANX, d, d + check_digit(d)};
  }
  const std::string d = fixed ? "98765432" : r.digits(8);
  return {"ITF", BARCODE_C25INTER, d, d};
}

constexpr const char* itf_beside_texts[] = {"12", "1234", "123456", "12345678"};
constexpr int itf_beside_gaps[] = {2, 3, 5, 7};  // modules between the ITF and its neighbour
constexpr std::size_t itf_beside_cells =
    4 * 3 * 3 * 4 * 7;             // texts, scales, neighbours, gaps, angles
constexpr int beside_height = 30;  // modules of both symbols' bars

std::size_t itf_beside_size(unsigned long count) { return itf_beside_cells / 3 * count; }

FamilyImage itf_beside_image(std::size_t index, unsigned long, unsigned long seed) {
  Rng r = image_rng(4, index, seed);
  std::size_t cell = index % itf_beside_cells;
  // The first round is the set of fixed texts with the neighbour on the right; later rounds
  // draw the texts and put the neighbour on either side, the turn either way.
  const bool fixed = index < itf_beside_cells;
  const std::size_t length = cell % 4;
  cell /= 4;
  const int scale = 1 + static_cast<int>(cell % 3);
  cell /= 3;
  const std::size_t kind = cell % 3;
  cell /= 3;
  const int gap = itf_beside_gaps[cell % 4];
  cell /= 4;
  const double degrees = 5.0 * static_cast<double>(cell) * (fixed || r.between(0, 1) ? 1.0 : -1.0);
  const std::string data =
      fixed ? itf_beside_texts[length]
            : r.digits(static_cast<int>(std::string(itf_beside_texts[length]).size()));
  const Print other = neighbour_print(kind, r, fixed);
  const bool left = !fixed && r.between(0, 1) == 1;
  const Image itf = render_bars(BARCODE_C25INTER, data, scale, beside_height);
  const Image beside = render_bars(other.symbology, other.data, scale, beside_height);
  // Both on one line of print, bars top-aligned, 20 modules of paper around the two.
  const std::size_t margin = 20 * static_cast<std::size_t>(scale),
                    space = static_cast<std::size_t>(gap * scale);
  Image img = Image::blank(2 * margin + itf.width + space + beside.width,
                           2 * margin + std::max(itf.height, beside.height));
  const std::size_t itf_x = left ? margin + beside.width + space : margin;
  print_onto(img, itf, itf_x, margin);
  print_onto(img, beside, left ? margin : margin + itf.width + space, margin);
  img.quad = moved_quad(itf, itf_x, margin);
  img = testkit::rotate(img, degrees);
  return {std::string("ITF-") + other.format,
          img,
          {"ITF", data, "", 1, {{other.format, other.text}}},
          {},
          note("%d px a module, %s \"%s\" %d modules to its %s, turned %.0f", scale, other.format,
               other.text.c_str(), gap, left ? "left" : "right", degrees)};
}

// ---- itf-alone: ITF with nothing beside it, turned, whose pieces read as a shorter ITF ----

constexpr std::size_t itf_alone_cells = 7 * 3 * 2 * 7;  // texts, scales, bar heights, angles
constexpr int short_itf_height = 15;                    // modules; zint's own is 50

std::size_t itf_alone_size(unsigned long count) { return itf_alone_cells / 3 * count; }

FamilyImage itf_alone_image(std::size_t index, unsigned long, unsigned long seed) {
  Rng r = image_rng(5, index, seed);
  std::size_t cell = index % itf_alone_cells;
  const bool fixed = index < itf_alone_cells;
  // 6 to 14 digits: the first digits of 12345678901234, then two drawn texts of 10 and 14.
  constexpr int lengths[] = {6, 8, 10, 12, 14, 10, 14};
  const std::size_t which = cell % 7;
  cell /= 7;
  const int scale = 1 + static_cast<int>(cell % 3);
  cell /= 3;
  const int height = cell % 2 ? short_itf_height : 0;
  cell /= 2;
  const double degrees = 5.0 * static_cast<double>(cell) * (fixed || r.between(0, 1) ? 1.0 : -1.0);
  const std::string data =
      fixed && which < 5
          ? std::string("12345678901234").substr(0, static_cast<std::size_t>(lengths[which]))
          : r.digits(lengths[which]);
  const Image img =
      testkit::rotate(render_bars(BARCODE_C25INTER, data, scale, height, 10), degrees);
  return {"ITF" + std::to_string(data.size()),
          img,
          {"ITF", data, "", 1},
          {0, look_for_addons},
          note("%d px a module, bars %s, turned %.0f", scale, height ? "15 modules" : "zint's",
               degrees)};
}

// ---- long-short: an EAN-13 with a UPC-E or EAN-8 on its own bars below it ----

// A valid UPC-E body (six digits) or not: the zero-suppressed forms that are ambiguous.
bool upce_body(const std::string& d) {
  return !((d[5] == '3' && d[2] <= '2') || (d[5] == '4' && d[3] == '0') ||
           (d[5] >= '5' && d[4] == '0'));
}

// `d` with two of its digits changed, drawn until `valid` takes it.
std::string two_changed(const std::string& d, Rng& r, bool (*valid)(const std::string&)) {
  for (;;) {
    std::string c = d;
    const int i = r.between(0, static_cast<int>(d.size()) - 1),
              j = r.between(0, static_cast<int>(d.size()) - 1);
    if (i == j) continue;
    c[static_cast<std::size_t>(i)] =
        static_cast<char>('0' + (c[static_cast<std::size_t>(i)] - '0' + r.between(1, 9)) % 10);
    c[static_cast<std::size_t>(j)] =
        static_cast<char>('0' + (c[static_cast<std::size_t>(j)] - '0' + r.between(1, 9)) % 10);
    if (valid(c)) return c;
  }
}

bool any_digits(const std::string&) { return true; }

constexpr std::size_t long_short_cells =
    6 * 3 * 2 * 3 * 2 * 2;  // shorts, scales, heights, gaps, aligns, turns
constexpr int long_short_gaps[] = {2, 5, 10};

std::size_t long_short_size(unsigned long count) { return long_short_cells / 3 * count; }

FamilyImage long_short_image(std::size_t index, unsigned long, unsigned long seed) {
  Rng r = image_rng(6, index, seed);
  std::size_t cell = index % long_short_cells;
  const bool fixed = index < long_short_cells;
  // The short symbol: UPC-E or EAN-8, its digits the EAN-13's (UPC-E: digits 2-7, EAN-8:
  // digits 2-8), those with two changed, or others.
  const std::size_t kind = cell % 6;
  cell /= 6;
  const int scale = 1 + static_cast<int>(cell % 3);
  cell /= 3;
  const int height = cell % 2 ? 30 : 20;
  cell /= 2;
  const int gap = long_short_gaps[cell % 3];
  cell /= 3;
  const bool centred = cell % 2 == 1;
  cell /= 2;
  const double degrees = cell % 2 ? (fixed || r.between(0, 1) ? 3.0 : -3.0) : 0.0;
  const bool upce = kind < 3;
  const std::size_t likeness = kind % 3;  // 0 alike, 1 two digits changed, 2 unlike
  std::string ean = "590123412345";
  if (!fixed) do
      ean = std::to_string(r.between(1, 9)) + r.digits(11);
    while (!upce_body(ean.substr(1, 6)));
  std::string digits = upce ? ean.substr(1, 6) : ean.substr(1, 7);
  if (likeness == 1)
    digits = fixed && upce ? "901299" : two_changed(digits, r, upce ? upce_body : any_digits);
  else if (likeness == 2)
    digits = upce ? upce_digits(r) : r.digits(7);
  const Retail long_symbol = retail("EAN13", ean);
  const Retail short_symbol = upce ? retail("UPCE", "0" + digits) : retail("EAN8", digits);
  const Image a = render_retail(long_symbol, "", scale, false, 0, height);
  const Image b = render_retail(short_symbol, "", scale, false, 0, height);
  const std::size_t margin = 10 * static_cast<std::size_t>(scale),
                    space = static_cast<std::size_t>(gap * scale);
  Image img = Image::blank(2 * margin + a.width, 2 * margin + a.height + space + b.height);
  print_onto(img, a, margin, margin);
  print_onto(img, b, margin + (centred ? (a.width - b.width) / 2 : 0), margin + a.height + space);
  img.quad = moved_quad(a, margin, margin);
  if (degrees != 0.0) img = testkit::rotate(img, degrees);
  static constexpr const char* likenesses[] = {"alike", "two", "unlike"};
  return {std::string(short_symbol.format) + "-" + likenesses[likeness],
          img,
          {"EAN13", long_symbol.text, "", 1, {{short_symbol.format, short_symbol.text}}, true},
          {0, look_for_addons},
          note("%d px a module, bars %d modules, %s %s %d modules below, %s aligned, turned %.0f",
               scale, height, short_symbol.format, short_symbol.text.c_str(), gap,
               centred ? "centres" : "left guards", degrees)};
}

// ---- crops: retail symbols cut by, touching or just inside the image's borders ----

struct CropSymbol {
  const char* format;
  const char* data;  // the symbol of the first round
  const char* addon;
};
constexpr CropSymbol crop_symbols[] = {{"EAN13", "400638133393", "51234"},
                                       {"UPCA", "03600029145", "12"},
                                       {"UPCE", "0123456", ""},
                                       {"EAN8", "9638507", ""},
                                       {"EAN13", "590123412345", ""}};
// The glare bands: none, then over 20-30, 35-55 and 60-80 % of the bars.
constexpr double crop_bands[][2] = {{0, 0}, {0.20, 0.30}, {0.35, 0.55}, {0.60, 0.80}};
// The crops: the same quiet zone on every side (in modules), or one border cutting 3 modules
// into the symbol, touching it, or 2 modules off it, with 10 modules on the other sides.
constexpr int crop_quiet_zones[] = {0, 1, 2, 3, 5, 8, 12};
constexpr std::size_t crop_kinds = std::size(crop_quiet_zones) + 4 * 3;
constexpr std::size_t crop_cells =
    std::size(crop_symbols) * 3 * std::size(crop_bands) * crop_kinds * 2;

std::size_t crops_size(unsigned long count) { return crop_cells / 3 * count; }

FamilyImage crops_image(std::size_t index, unsigned long, unsigned long seed) {
  Rng r = image_rng(7, index, seed);
  std::size_t cell = index % crop_cells;
  const bool fixed = index < crop_cells;
  const CropSymbol& kind = crop_symbols[cell % std::size(crop_symbols)];
  cell /= std::size(crop_symbols);
  const int scale = 1 + static_cast<int>(cell % 3);
  cell /= 3;
  const auto& band = crop_bands[cell % std::size(crop_bands)];
  cell /= std::size(crop_bands);
  const std::size_t crop = cell % crop_kinds;
  cell /= crop_kinds;
  const double degrees = cell % 2 ? either_way(r, 2.0, 5.0) : 0.0;
  const Retail symbol = fixed ? retail(kind.format, kind.data) : random_retail(kind.format, r);
  const std::string addon =
      fixed ? kind.addon : r.digits(static_cast<int>(std::string(kind.addon).size()));
  Image img = render_retail(symbol, addon, scale, false, 14);
  if (band[1] > 0) img = testkit::glare(img, band[0], band[1]);
  if (degrees != 0.0) img = testkit::rotate(img, degrees);
  // Modules of paper kept beyond the symbol's box on the left, top, right and bottom; negative
  // ones cut into it.
  int sides[4];
  std::string how;
  static constexpr const char* borders[] = {"left", "top", "right", "bottom"};
  if (crop < std::size(crop_quiet_zones)) {
    std::fill(std::begin(sides), std::end(sides), crop_quiet_zones[crop]);
    how = note("%d modules of quiet zone", crop_quiet_zones[crop]);
  } else {
    const std::size_t border = (crop - std::size(crop_quiet_zones)) / 3,
                      way = (crop - std::size(crop_quiet_zones)) % 3;
    std::fill(std::begin(sides), std::end(sides), 10);
    sides[border] = way == 0 ? -3 : way == 1 ? 0 : 2;
    how = std::string(way == 0   ? "cut 3 modules by the "
                      : way == 1 ? "touching the "
                                 : "2 modules inside the ") +
          borders[border] + " border";
  }
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (const PointD& q : img.quad)
    x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
  const long left = std::max(0L, std::lround(x0) - sides[0] * scale),
             top = std::max(0L, std::lround(y0) - sides[1] * scale);
  const long right = std::min(static_cast<long>(img.width), std::lround(x1) + sides[2] * scale);
  const long bottom = std::min(static_cast<long>(img.height), std::lround(y1) + sides[3] * scale);
  img = testkit::place(img, static_cast<std::size_t>(right - left),
                       static_cast<std::size_t>(bottom - top), -left, -top);
  // A symbol that the image cuts is read where it can be: cut at the top or bottom it keeps
  // every bar; cut on the right an add-on loses its last bars and is not to be reported;
  // cut through a guard it cannot be read and counts only for wrong texts and repeats.
  const bool cut_across = sides[0] < 0 || (sides[2] < 0 && addon.empty());
  const bool addon_cut = sides[2] < 0 && !addon.empty();
  Expected expected{symbol.format, symbol.text, addon_cut ? "" : addon, 1};
  expected.optional = cut_across;
  return {group_name(kind.format, addon) + (cut_across  ? "-cut"
                                            : addon_cut ? "-noadd"
                                                        : ""),
          img,
          expected,
          {0, look_for_addons},
          note("%d px a module, ", scale) +
              (band[1] > 0 ? note("band %.0f-%.0f %%, ", 100.0 * band[0], 100.0 * band[1])
                           : std::string("no glare, ")) +
              how + note(", turned %.1f, %zu x %zu", degrees, img.width, img.height)};
}

}  // namespace

const std::vector<Family>& families() {
  static const std::vector<Family> list = {
      {"addon-angles", "missed addon_lost", addon_angles_size, addon_angles_image},
      {"itf-distorted", "missed", itf_size, itf_image},
      {"stacked", "missed fewer more", stacked_size, stacked_image},
      {"glare-addon", "missed addon_lost", glare_addon_size, glare_addon_image},
      {"itf-beside", "missed misread neighbour", itf_beside_size, itf_beside_image},
      {"itf-alone", "missed", itf_alone_size, itf_alone_image},
      {"long-short", "missed fewer", long_short_size, long_short_image},
      {"crops", "missed addon_lost", crops_size, crops_image},
      {"photos", "missed addon_lost wrong_images", photos_size, photos_image},
  };
  return list;
}

std::vector<Reported> reported(const testkit::ScanOutcome& out) {
  std::vector<Reported> list;
  const auto root = nlohmann::json::parse(out.json, nullptr, false);
  if (root.is_discarded() || !root.contains("scan") || !root["scan"].contains("barcodes")) {
    for (const testkit::Barcode& b : out.barcodes) list.push_back({b.format, b.text, ""});
    return list;
  }
  for (const auto& b : root["scan"]["barcodes"])
    list.push_back({b.value("format", ""), b.value("text", ""), b.value("eanAddOn", "")});
  return list;
}

namespace {

// A retail text as its 13-digit GTIN: a UPC-A with a leading 0, a UPC-E expanded to its UPC-A
// first; other texts as they are.
std::string gtin_of(const std::string& format, const std::string& text) {
  std::string gtin(1, '0');
  if (format == "UPCA" && text.size() == 12) return gtin.append(text);
  if (format == "UPCE" && text.size() == 8)
    return gtin.append(upce_expand(text[0], text.substr(1, 6))).append(1, text[7]);
  return text;
}

std::string told(const Reported& b) {
  return b.format + " " + b.text + (b.addon.empty() ? "" : "+" + b.addon);
}

// A photo's scan judged as its truth says (Expected::gtin).
Verdict judge_photo(const Expected& expected, const std::vector<Reported>& results) {
  Verdict v;
  const std::string want = gtin_of(expected.format, expected.text);
  bool read = false;
  for (const Reported& b : results) {
    const std::string g = gtin_of(b.format, b.text);
    if (g == want) {
      ++v.matches;
      const bool right = expected.addon.empty() || b.addon == expected.addon;
      read |= right;
      if (!right) {
        if (!v.addons_seen.empty()) v.addons_seen += ", ";
        v.addons_seen += b.addon.empty() ? "none" : "\"" + b.addon + "\"";
        if (!b.addon.empty()) v.wrong.push_back(told(b));
      }
    } else if (std::find(expected.others.begin(), expected.others.end(), b.text) ==
                   expected.others.end() &&
               std::find(expected.others.begin(), expected.others.end(), g) ==
                   expected.others.end()) {
      v.wrong.push_back(told(b));
      v.misread |= b.format == expected.format;
    }
  }
  v.repeated = v.matches >= 2;
  v.missed = v.matches == 0;
  v.addon_lost = !v.missed && !read;
  v.read = read;
  return v;
}

}  // namespace

Verdict judge(const Expected& expected, bool addons_looked_for,
              const std::vector<Reported>& results) {
  if (expected.gtin) return judge_photo(expected, results);
  Verdict v;
  std::map<std::pair<std::string, std::string>, std::size_t> times;
  std::vector<bool> beside_read(expected.besides.size(), false);
  bool addon_found = false;
  for (const Reported& b : results) {
    const std::size_t n = ++times[{b.format, b.text}];
    const bool match =
        !expected.format.empty() && b.format == expected.format && b.text == expected.text;
    const auto beside =
        std::find_if(expected.besides.begin(), expected.besides.end(),
                     [&](const Label& l) { return l.format == b.format && l.text == b.text; });
    if (match) {
      ++v.matches;
      addon_found |= b.addon == expected.addon;
      if (b.addon != expected.addon) {
        if (!v.addons_seen.empty()) v.addons_seen += ", ";
        v.addons_seen += b.addon.empty() ? "none" : "\"" + b.addon + "\"";
      }
    } else if (beside != expected.besides.end()) {
      beside_read[static_cast<std::size_t>(beside - expected.besides.begin())] = true;
    } else {
      v.wrong.push_back(told(b));
      v.misread |= !expected.format.empty() && b.format == expected.format;
    }
    if (n > (match ? expected.labels : 1)) v.repeated = true;
  }
  v.besides = expected.besides.size();
  v.besides_read =
      static_cast<std::size_t>(std::count(beside_read.begin(), beside_read.end(), true));
  if (expected.format.empty()) return v;
  v.missed = v.matches == 0;
  v.addon_lost = !v.missed && addons_looked_for && !addon_found;
  if (expected.labels > 1) {
    v.fewer = v.matches < expected.labels;
    v.more = v.matches > expected.labels;
  }
  if (expected.all_labels) v.fewer |= v.missed || v.besides_read < expected.besides.size();
  v.read = !v.missed && !v.addon_lost && !v.fewer;
  if (expected.optional) v.missed = false;
  return v;
}

std::string Verdict::describe() const {
  std::vector<std::string> parts;
  if (missed)
    parts.push_back("missed");
  else if (addon_lost)
    parts.push_back("add-on lost (" + addons_seen + ")");
  else if (fewer && besides != 0)
    parts.push_back("fewer results than labels (" + std::to_string((matches != 0) + besides_read) +
                    " of " + std::to_string(1 + besides) + ")");
  else if (fewer)
    parts.push_back("fewer results than labels (" + std::to_string(matches) + ")");
  else if (more)
    parts.push_back("more results than labels (" + std::to_string(matches) + ")");
  else if (read)
    parts.push_back("read");
  if (besides_read < besides && !fewer) parts.push_back("neighbour missed");
  if (repeated && !more) parts.push_back("repeated");
  for (const std::string& w : wrong) parts.push_back("wrong text \"" + w + "\"");
  if (parts.empty()) return "nothing";
  std::string s;
  for (const std::string& p : parts) s += (s.empty() ? "" : ", ") + p;
  return s;
}

}  // namespace quorvel::tools::bench
