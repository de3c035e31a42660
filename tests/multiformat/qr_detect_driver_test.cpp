// The QR detection driver end to end on rendered symbols, through the binarisation cache.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "multiformat/binarization.hpp"
#include "multiformat/qr_detect/detect.hpp"
#include "multiformat/regions.hpp"
#include "testkit/distort.hpp"
#include "testkit/render.hpp"
#include "testkit/scan.hpp"

namespace qr_detect_driver_test {

namespace bm = barcode_multiformat;
namespace tk = quorvel::testkit;

namespace {

tk::RenderOptions qr_options(const std::string& text, int version) {
  tk::RenderOptions o;
  o.symbology = BARCODE_QRCODE;
  o.data = text;
  o.option_2 = version;
  o.scale = 4;
  o.quiet_zone = 4;
  return o;
}

tk::Image render_qr(const std::string& text, int version) {
  std::string error;
  auto img = tk::render(qr_options(text, version), &error);
  EXPECT_TRUE(img.has_value()) << error;
  return img ? *img : tk::Image{};
}

struct Outcome {
  bm::qr_detect::QrDetections result;
  bm::regions::Regions regions;
  bm::qr_detect::detail::Counters counters;
  int trials = 0;
};

Outcome detect(const tk::Image& img, int trial_budget = bm::qr_detect::max_trials, bool extended = false) {
  const auto gray = tk::gray_bytes(img);
  Outcome out;
  bm::binarization::Images images(gray, img.width, img.height);
  out.result = bm::qr_detect::detail::detect_with_trial_budget(img.width, img.height, out.regions, images, 0,
                                                               extended, trial_budget, &out.counters);
  out.trials = out.counters.trials;
  return out;
}

std::array<tk::PointD, 4> to_points(const bm::Polygon& p) {
  std::array<tk::PointD, 4> q{};
  for (int i = 0; i < 4; ++i) q[i] = {p[i].x, p[i].y};
  return q;
}

// The image with x and y exchanged: a mirrored symbol.
tk::Image transpose(const tk::Image& img) {
  tk::Image t = tk::Image::blank(img.height, img.width);
  for (std::size_t y = 0; y < t.height; ++y)
    for (std::size_t x = 0; x < t.width; ++x) t.pixels[y * t.stride + x] = img.at(y, x);
  for (int i = 0; i < 4; ++i) t.quad[i] = {img.quad[i].y, img.quad[i].x};
  return t;
}

void expect_one_read(const Outcome& out, const std::string& text, const tk::Image& img, double tolerance,
                     const std::string& what) {
  ASSERT_EQ(out.result.detections.size(), 1u) << what;
  const bm::Detection& d = out.result.detections[0];
  EXPECT_EQ(d.format, "QRCode") << what;
  EXPECT_EQ(d.text, text) << what;
  ASSERT_TRUE(d.bytes.has_value()) << what;
  EXPECT_EQ(std::string(d.bytes->begin(), d.bytes->end()), text) << what;
  EXPECT_FALSE(d.reader_initialization) << what;
  EXPECT_FALSE(d.ean_add_on.has_value()) << what;
  EXPECT_GE(d.support, 2u) << what;
  EXPECT_LT(tk::max_corner_distance(to_points(d.polygon), img.quad), tolerance) << what;
}

}  // namespace

TEST(QrDetectDriver, ReadsUprightSymbolsOnce) {
  for (const int version : {1, 2, 7, 10, 25}) {
    const std::string text = "quorvel version " + std::to_string(version);
    const tk::Image img = render_qr(text, version);
    const Outcome out = detect(img);
    const std::string what = "version " + std::to_string(version);
    expect_one_read(out, text, img, 2.0, what);
    if (out.result.detections.empty()) continue;
    const bm::Detection& d = out.result.detections[0];
    EXPECT_EQ(d.error, 0.0f) << what;
    // Upright and unscaled: the polygon is in symbol order, top-left first.
    EXPECT_LT(std::hypot(d.polygon[0].x - img.quad[0].x, d.polygon[0].y - img.quad[0].y), 2.0) << what;
    if (version <= 10) {
      // Finder-like spots with outlined stones in the data area can still spend the
      // two-finder recovery's budget after the read, so only small symbols finish.
      if (version <= 7) {
        EXPECT_FALSE(out.result.unfinished) << what;
      }
      EXPECT_FALSE(out.regions.limited()) << what;
    } else {
      // The data area of a large symbol holds many finder-like spots whose stones cannot be
      // outlined; their triples spend the trial budget after the symbol is read.
      EXPECT_TRUE(out.result.unfinished) << what;
      EXPECT_TRUE(out.regions.limited()) << what;
    }
  }
}

TEST(QrDetectDriver, ReadsRotatedPerspectiveAndClutteredSymbols) {
  for (const int version : {1, 2, 7, 10}) {
    const std::string text = "rotated " + std::to_string(version);
    const tk::Image base = render_qr(text, version);
    // From version 7 on the single-finder recovery, which runs before the triples, reads
    // the symbol from one finder's affine frame: its polygon is within about 3 modules.
    const double tolerance = version >= 7 ? 12.0 : 3.0;
    for (const double degrees : {30.0, 45.0}) {
      const tk::Image img = tk::rotate(base, degrees);
      expect_one_read(detect(img), text, img, tolerance,
                      "version " + std::to_string(version) + " at " + std::to_string(degrees));
    }
    const double w = static_cast<double>(base.width), h = static_cast<double>(base.height);
    const tk::Image tilted =
        tk::perspective(base, {{{0.06 * w, 0.02 * h}, {0.97 * w, 0.08 * h}, {0.92 * w, 0.95 * h}, {0.02 * w, 0.9 * h}}},
                        base.width, base.height);
    expect_one_read(detect(tilted), text, tilted, tolerance, "perspective, version " + std::to_string(version));
    const tk::Image cluttered =
        tk::clutter(tk::place(tk::rotate(base, 30.0), 3 * base.width, 2 * base.height,
                              static_cast<long>(base.width), static_cast<long>(base.height / 3)),
                    7);
    expect_one_read(detect(cluttered), text, cluttered, tolerance, "cluttered, version " + std::to_string(version));
  }
}

TEST(QrDetectDriver, ReadsMirroredSymbolWithTheSamePolygon) {
  const std::string text = "mirror image";
  const tk::Image img = render_qr(text, 3);
  const tk::Image mirrored = transpose(img);
  const Outcome straight = detect(img);
  const Outcome mirror = detect(mirrored);
  expect_one_read(mirror, text, mirrored, 2.0, "mirrored");
  ASSERT_EQ(straight.result.detections.size(), 1u);
  if (mirror.result.detections.empty()) return;
  // The mirrored polygon is the straight one with x and y exchanged (as a point set).
  std::array<tk::PointD, 4> swapped{};
  for (int i = 0; i < 4; ++i)
    swapped[i] = {straight.result.detections[0].polygon[i].y, straight.result.detections[0].polygon[i].x};
  EXPECT_LT(tk::max_corner_distance(to_points(mirror.result.detections[0].polygon), swapped), 0.01);
}

TEST(QrDetectDriver, SameTextAtTwoPlacesIsReadTwice) {
  const std::string text = "twice";
  const tk::Image one = render_qr(text, 2);
  tk::Image two = tk::place(one, 3 * one.width, one.height, 0, 0);
  for (std::size_t y = 0; y < one.height; ++y)
    for (std::size_t x = 0; x < one.width; ++x) two.pixels[y * two.stride + 2 * one.width + x] = one.at(x, y);
  const Outcome out = detect(two);
  ASSERT_EQ(out.result.detections.size(), 2u);
  EXPECT_EQ(out.result.detections[0].text, text);
  EXPECT_EQ(out.result.detections[1].text, text);
  const float gap = std::fabs(out.result.detections[0].polygon[0].x - out.result.detections[1].polygon[0].x);
  EXPECT_NEAR(gap, 2.0f * static_cast<float>(one.width), 2.0f);
}

TEST(QrDetectDriver, UndecodableQrLikeGridAddsOneRegion) {
  // Invert a block of data modules: format information, timing and finders stay intact,
  // the codewords are beyond correction.
  auto options = qr_options("region only", 2);
  options.option_1 = 1;  // level L: 10 check codewords in one block
  auto modules = tk::render_modules(options);
  ASSERT_TRUE(modules.has_value());
  const std::size_t n = modules->size();
  ASSERT_EQ(n, 25u);
  for (std::size_t r = 9; r < 16; ++r)
    for (std::size_t c = 9; c < 25; ++c) (*modules)[r][c] ^= 1;
  const std::size_t scale = 4, quiet = 4;
  const std::size_t side = (n + 2 * quiet) * scale;
  tk::Image img = tk::Image::blank(side, side);
  for (std::size_t y = 0; y < side; ++y)
    for (std::size_t x = 0; x < side; ++x) {
      const std::size_t r = y / scale, c = x / scale;
      if (r >= quiet && c >= quiet && r < n + quiet && c < n + quiet && (*modules)[r - quiet][c - quiet])
        img.pixels[y * img.stride + x] = 0;
    }
  const double lo = static_cast<double>(quiet * scale), hi = static_cast<double>((quiet + n) * scale);
  img.quad = {{{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}}};

  const Outcome out = detect(img);
  EXPECT_TRUE(out.result.detections.empty());
  ASSERT_EQ(out.regions.list().size(), 1u);
  const bm::regions::Region& region = out.regions.list()[0];
  EXPECT_EQ(region.format, "QRCode");
  EXPECT_TRUE(region.text.empty());
  EXPECT_GE(region.localization_score, 0.8f);
  EXPECT_LE(region.localization_score, 1.0f);
  EXPECT_GE(region.support, 2u);
  EXPECT_LT(tk::max_corner_distance(to_points(region.polygon), img.quad), 2.0);
}

TEST(QrDetectDriver, TrialBudgetEndsTheCallAfterTheLastAllowedTrial) {
  // A large symbol whose spurious finders make far more trials than one read needs.
  const std::string text = "budget";
  const tk::Image img = render_qr(text, 25);
  const Outcome unbounded = detect(img, 1'000'000);
  const int needed = unbounded.trials;
  ASSERT_GT(needed, bm::qr_detect::max_trials);
  // (Its spurious finders also spend the two-finder recovery's budget, which reports
  // unfinished on its own; only the trial counts are compared here.)
  ASSERT_EQ(unbounded.result.detections.size(), 1u);

  // Exactly as many trials as the call makes: every one is made and the call finishes.
  const Outcome exact = detect(img, needed);
  EXPECT_EQ(exact.trials, needed);
  // One fewer: the last trial would exceed the budget and ends the call, keeping the read.
  const Outcome short_by_one = detect(img, needed - 1);
  EXPECT_EQ(short_by_one.trials, needed - 1);
  EXPECT_TRUE(short_by_one.result.unfinished);
  EXPECT_EQ(short_by_one.result.detections.size(), 1u);

  // The real budget.
  EXPECT_EQ(bm::qr_detect::max_trials, 1200);
  const Outcome real = detect(img);
  EXPECT_EQ(real.trials, 1200);
  EXPECT_TRUE(real.result.unfinished);
  EXPECT_EQ(real.result.detections.size(), 1u);
}

TEST(QrDetectDriver, EmptyAndMismatchedInputsFindNothing) {
  const tk::Image blank = tk::Image::blank(64, 48);
  const Outcome out = detect(blank);
  EXPECT_TRUE(out.result.detections.empty());
  EXPECT_FALSE(out.result.unfinished);
  EXPECT_EQ(out.trials, 0);

  // A cache of another size than the one the caller states.
  const auto gray = tk::gray_bytes(blank);
  bm::binarization::Images images(gray, blank.width, blank.height);
  bm::regions::Regions regions;
  const auto result = bm::qr_detect::detect_with_recovery(blank.width + 1, blank.height, regions, images, 1, true);
  EXPECT_TRUE(result.detections.empty());
}

TEST(QrDetectDriver, BentSymbolRecoveryIsCalledAtMost24Times) {
  // A version-1 candidate never calls it.
  const Outcome v1 = detect(render_qr("flat", 1), bm::qr_detect::max_trials, true);
  ASSERT_EQ(v1.result.detections.size(), 1u);
  EXPECT_EQ(v1.counters.curved_calls, 0);
  // A version-2 symbol: one call on its first transform before the plain decode reads it.
  const Outcome v2 = detect(render_qr("flat", 2), bm::qr_detect::max_trials, true);
  ASSERT_EQ(v2.result.detections.size(), 1u);
  EXPECT_GE(v2.counters.curved_calls, 1);
  EXPECT_FALSE(v2.counters.curved_limited);
  // Many large candidates: the 25th due call is not made and marks the call unfinished,
  // although the trial budget is not reached.
  const Outcome many = detect(render_qr("bent budget", 25), 1'000'000, true);
  ASSERT_EQ(many.result.detections.size(), 1u);
  EXPECT_EQ(many.counters.curved_calls, 24);
  EXPECT_TRUE(many.counters.curved_limited);
  EXPECT_TRUE(many.result.unfinished);
  const Outcome off = detect(render_qr("bent budget", 25), 1'000'000, false);
  EXPECT_EQ(off.counters.curved_calls, 0);
  EXPECT_FALSE(off.counters.curved_limited);
}

TEST(QrDetectDriver, PassesOverTheBinarisations) {
  struct Case {
    const char* what;
    tk::Image image;
    std::uint32_t dark_class;
    std::array<bool, 6> built;  // which images of the cache the passes asked for
  };
  // An image without a symbol whose local and global binarisations agree: passes 1 and 3
  // are skipped (image 1 is built only to compare), and without dark-class contrast 4 and 5.
  tk::Image blank = tk::Image::blank(90, 70);
  // A symbol of small modules: both binarisations agree too, and the pass over the
  // inverted global image finds nothing, so the inverted local one is skipped.
  tk::Image symbol = render_qr("passes", 2);
  // A gray symbol beside a black block wider than the local window: the block is light in
  // the local binarisation, so the passes over it run, and being darker than the symbol it
  // forms a dark class of its own, so passes 4 and 5 run when switched on.
  tk::Image layered = tk::place(symbol, symbol.width + 80, symbol.height, 0, 0);
  for (std::size_t y = 0; y < layered.height; ++y)
    for (std::size_t x = 0; x < layered.width; ++x) {
      std::uint8_t& v = layered.pixels[y * layered.stride + x];
      if (x >= symbol.width + 10 && x < symbol.width + 70 && y > 20 && y < 80) {
        v = 0;
      } else if (v < 128) {
        v = 90;
      }
    }
  const Case cases[] = {
      {"blank, dark class off", blank, 0, {true, true, true, false, false, false}},
      {"blank, dark class on", blank, 1, {true, true, true, false, false, false}},
      {"symbol", symbol, 1, {true, true, true, false, false, false}},
      {"symbol with a dark class, switch off", layered, 0, {true, true, true, true, false, false}},
      {"symbol with a dark class, switch on", layered, 1, {true, true, true, true, true, true}},
  };
  for (const Case& c : cases) {
    const auto gray = tk::gray_bytes(c.image);
    bm::binarization::Images images(gray, c.image.width, c.image.height);
    bm::regions::Regions regions;
    const auto result = bm::qr_detect::detect_with_recovery(c.image.width, c.image.height, regions, images,
                                                            c.dark_class, false);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(images.built(i), c.built[i]) << c.what << ", image " << i;
    const std::size_t expected_reads = c.image.width == blank.width ? 0u : 1u;
    EXPECT_EQ(result.detections.size(), expected_reads) << c.what;
  }
}

}  // namespace qr_detect_driver_test
