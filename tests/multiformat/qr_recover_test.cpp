// QR symbols missing finder patterns or printed on a bent surface: the two-finder, the
// single-finder and the bent-symbol recoveries, directly and end to end through the C
// interface (barcode_scan_formats with the QR bit).
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "multiformat/binarization.hpp"
#include "quorvel_multi.h"
#include "multiformat/qr_detect/detect.hpp"
#include "multiformat/qr_detect/finder.hpp"
#include "multiformat/qr_detect/partial.hpp"
#include "multiformat/qr_detect/single.hpp"
#include "multiformat/qr_detect/curved.hpp"
#include "multiformat/regions.hpp"
#include "testkit/distort.hpp"
#include "testkit/render.hpp"
#include "testkit/scan.hpp"
#include "tests/multiformat/multi_scan_helper.hpp"

namespace qr_recover_test {

namespace bm = barcode_multiformat;
namespace qd = barcode_multiformat::qr_detect;
namespace tk = quorvel::testkit;

namespace {

constexpr std::uint32_t qr_format = 0x200;

std::size_t side_of(int version) { return static_cast<std::size_t>(4 * version + 17); }

tk::Image render_qr(const std::string& text, int version, int scale = 4, int quiet_zone = 6) {
  tk::RenderOptions o;
  o.symbology = BARCODE_QRCODE;
  o.data = text;
  o.option_2 = version;
  o.scale = scale;
  o.quiet_zone = quiet_zone;
  std::string error;
  auto img = tk::render(o, &error);
  EXPECT_TRUE(img.has_value()) << error;
  return img ? *img : tk::Image::blank(10, 10);
}

enum Corner { top_left, top_right, bottom_left };

// Paints the finder of that corner white, with its separator.
tk::Image without_finder(const tk::Image& img, int version, Corner corner) {
  const std::size_t n = side_of(version);
  const std::size_t column = corner == top_right ? n - 8 : 0;
  const std::size_t row = corner == bottom_left ? n - 8 : 0;
  return tk::paint_modules(img, n, column, row, 8);
}

std::array<tk::PointD, 4> to_points(const bm::Polygon& p) {
  std::array<tk::PointD, 4> q{};
  for (int i = 0; i < 4; ++i) q[i] = {p[i].x, p[i].y};
  return q;
}

// The global binarisation of an image and its finder candidates.
struct Binary {
  std::vector<std::uint8_t> gray;
  std::vector<std::uint8_t> image;
  std::vector<qd::Finder> finders;
  std::size_t width = 0, height = 0;
};

Binary binarise(const tk::Image& img) {
  Binary b;
  b.gray = tk::gray_bytes(img);
  b.width = img.width;
  b.height = img.height;
  bm::binarization::Images images(b.gray, img.width, img.height);
  b.image = images.get(0);
  b.finders = qd::finders_with_rows(b.image, b.width, b.height, nullptr).finders;
  return b;
}

// Keeps the k finders with quads whose 7 x 7 patterns read cleanest: the true ones.
void keep_cleanest(Binary& b, std::size_t k) {
  std::erase_if(b.finders, [](const qd::Finder& f) { return !f.quad || f.hits < 2; });
  std::stable_sort(b.finders.begin(), b.finders.end(), [&](const qd::Finder& x, const qd::Finder& y) {
    return qd::partial::finder_errors(b.image, b.width, b.height, x) <
           qd::partial::finder_errors(b.image, b.width, b.height, y);
  });
  if (b.finders.size() > k) b.finders.resize(k);
}

struct PartialOutcome {
  std::vector<bm::Detection> detections;
  std::vector<qd::Finder> used;
  bm::regions::Regions regions;
  bool limited = false;
};

PartialOutcome run_partial(const Binary& b, const std::vector<qd::Finder>& finders) {
  PartialOutcome out;
  out.limited = qd::partial::recover(b.image, b.width, b.height, finders, out.detections, out.used, out.regions);
  return out;
}

// The quad scaled about the finder's centre.
qd::Finder scaled(qd::Finder f, float factor) {
  for (bm::PointF& p : *f.quad) p = {f.x + (p.x - f.x) * factor, f.y + (p.y - f.y) * factor};
  return f;
}

void expect_read(const tk::ScanOutcome& out, const std::string& text, const tk::Image& img, const std::string& what) {
  ASSERT_EQ(out.status, 0) << what;
  ASSERT_EQ(out.barcodes.size(), 1u) << what << "\n" << out.json;
  EXPECT_EQ(out.barcodes[0].format, "QRCode") << what;
  EXPECT_EQ(out.barcodes[0].text, text) << what;
  EXPECT_LT(tk::max_corner_distance(out.barcodes[0].polygon, img.quad), 4.0) << what;
}

}  // namespace

TEST(QrTwoFinderRecovery, ReadsVersion10WithOneFinderMissingThroughTheCInterface) {
  for (const Corner corner : {bottom_left, top_left, top_right}) {
    const std::string text = "two finders " + std::to_string(corner);
    const tk::Image img = without_finder(render_qr(text, 10), 10, corner);
    const std::string what = "corner " + std::to_string(corner);
    expect_read(tk::scan(img, qr_format), text, img, what);

    // The recovery alone, on the two remaining finders.
    const Binary b = binarise(img);
    ASSERT_GE(b.finders.size(), 2u) << what;
    const PartialOutcome out = run_partial(b, b.finders);
    ASSERT_EQ(out.detections.size(), 1u) << what;
    EXPECT_EQ(out.detections[0].text, text) << what;
    EXPECT_EQ(out.detections[0].format, "QRCode") << what;
    EXPECT_LT(tk::max_corner_distance(to_points(out.detections[0].polygon), img.quad), 4.0) << what;
    EXPECT_EQ(out.used.size(), 2u) << what;
  }
}

TEST(QrTwoFinderRecovery, VersionOneQualifiesAndTheSpacingEstimateToleratesThreeVersions) {
  // Version 1: centres 14 modules apart, above the 10-pitch minimum.
  {
    const tk::Image img = without_finder(render_qr("v1", 1, 6), 1, bottom_left);
    expect_read(tk::scan(img, qr_format), "v1", img, "version 1");
  }
  // The pitch of the stones scaled so that the estimated version is 3 too high or too low.
  const tk::Image img = without_finder(render_qr("estimate", 10), 10, bottom_left);
  const Binary b = binarise(img);
  for (const float factor : {0.86f, 1.2f}) {
    std::vector<qd::Finder> finders;
    for (const qd::Finder& f : b.finders) finders.push_back(scaled(f, factor));
    const PartialOutcome out = run_partial(b, finders);
    // The refit follows the scaled stones; the plain corner transform still reads.
    ASSERT_EQ(out.detections.size(), 1u) << factor;
    EXPECT_EQ(out.detections[0].text, "estimate");
  }
}

TEST(QrTwoFinderRecovery, PairsOutsideThePitchRatioOrTooCloseAreNeverTried) {
  const tk::Image img = without_finder(render_qr("never paired", 10), 10, bottom_left);
  Binary b = binarise(img);
  keep_cleanest(b, 2);
  ASSERT_EQ(b.finders.size(), 2u);
  struct Case {
    float first, second;  // quad scale factors of the two finders
    bool read;
  };
  // Pitch ratios 1.8 and 1 / 1.8 are outside [0.6, 1.7]; stones 5.1 times larger put the
  // centres (50 modules apart) 9.8 pitches apart, under the minimum of 10.
  const Case cases[] = {{1.0f, 1.0f, true}, {1.8f, 1.0f, false}, {1.0f, 1.8f, false}, {5.1f, 5.1f, false}};
  for (const Case& c : cases) {
    const std::vector<qd::Finder> finders{scaled(b.finders[0], c.first), scaled(b.finders[1], c.second)};
    const PartialOutcome out = run_partial(b, finders);
    EXPECT_EQ(out.detections.size(), c.read ? 1u : 0u) << c.first << " " << c.second;
    EXPECT_TRUE(out.regions.list().empty() || c.read) << c.first << " " << c.second;
  }
}

TEST(QrTwoFinderRecovery, ThirteenUsableFindersReportLimitedAndFinderPatternsAloneReadNothing) {
  // A sheet of isolated finder patterns: no symbol, and more finders than the pairing takes.
  const std::size_t m = 4, cell = 16 * m;
  tk::Image img = tk::Image::blank(5 * cell, 3 * cell);
  for (std::size_t k = 0; k < 14; ++k) {
    const std::size_t ox = (k % 5) * cell + 4 * m, oy = (k / 5) * cell + 4 * m;
    for (std::size_t y = 0; y < 7 * m; ++y)
      for (std::size_t x = 0; x < 7 * m; ++x) {
        const std::size_t r = std::max(std::max(x / m, 6 - x / m), std::max(y / m, 6 - y / m));
        // Rings of the 7 x 7 pattern: 6 outer dark, 5 light, 4 and in dark.
        if (r != 5) img.pixels[(oy + y) * img.stride + ox + x] = 0;
      }
  }
  const Binary b = binarise(img);
  ASSERT_GE(b.finders.size(), 13u);
  const PartialOutcome out = run_partial(b, b.finders);
  EXPECT_TRUE(out.limited);
  EXPECT_TRUE(out.detections.empty());

  const tk::ScanOutcome scan = tk::scan(img, qr_format);
  ASSERT_EQ(scan.status, 0);
  EXPECT_TRUE(scan.barcodes.empty()) << scan.json;
}

namespace {

struct SingleOutcome {
  std::vector<bm::Detection> detections;
  std::vector<qd::Finder> used;
  std::size_t attempts = 0, refinements = 0;
  bool limited = false;
};

SingleOutcome run_single(const Binary& b, std::size_t attempts = 0) {
  SingleOutcome out;
  out.attempts = attempts;
  out.limited = qd::single::recover(b.image, b.width, b.height, b.finders, out.detections, out.used, out.attempts,
                                    out.refinements);
  return out;
}

// The symbol with the module (column, row) inverted.
tk::Image flip_module(const tk::Image& img, const std::string& text, int version, std::size_t column,
                      std::size_t row) {
  tk::RenderOptions o;
  o.symbology = BARCODE_QRCODE;
  o.data = text;
  o.option_2 = version;
  const auto modules = tk::render_modules(o);
  EXPECT_TRUE(modules.has_value());
  const bool dark = modules && (*modules)[row][column] != 0;
  return tk::paint_modules(img, side_of(version), column, row, 1, dark ? 255 : 0);
}

}  // namespace

TEST(QrSingleFinderRecovery, VersionWordsAreTheStandardOnes) {
  EXPECT_EQ(qd::single::version_word(7), 0x07C94u);
  EXPECT_EQ(qd::single::version_word(21), 0x15683u);
  EXPECT_EQ(qd::single::version_word(40), 0x28C69u);
  EXPECT_EQ(qd::single::version_word(6), 0u);
}

TEST(QrSingleFinderRecovery, ReadsFromTheTopRightFinderAlone) {
  for (const int version : {7, 12}) {
    const std::string text = "one finder v" + std::to_string(version);
    const tk::Image img =
        without_finder(without_finder(render_qr(text, version), version, top_left), version, bottom_left);
    const std::string what = "version " + std::to_string(version);
    expect_read(tk::scan(img, qr_format), text, img, what);

    const SingleOutcome out = run_single(binarise(img));
    ASSERT_EQ(out.detections.size(), 1u) << what;
    EXPECT_EQ(out.detections[0].text, text) << what;
    EXPECT_LT(tk::max_corner_distance(to_points(out.detections[0].polygon), img.quad), 4.0) << what;
    EXPECT_FALSE(out.used.empty()) << what;
    EXPECT_FALSE(out.limited) << what;
  }
}

TEST(QrSingleFinderRecovery, ReadsFromTheBottomLeftFinderThroughTheMirrorRetry) {
  const std::string text = "bottom left alone";
  const tk::Image img = without_finder(without_finder(render_qr(text, 8), 8, top_left), 8, top_right);
  const SingleOutcome out = run_single(binarise(img));
  ASSERT_EQ(out.detections.size(), 1u);
  EXPECT_EQ(out.detections[0].text, text);
  EXPECT_LT(tk::max_corner_distance(to_points(out.detections[0].polygon), img.quad), 4.0);
  expect_read(tk::scan(img, qr_format), text, img, "through the C interface");
}

TEST(QrSingleFinderRecovery, NothingWithoutAnExactVersionWord) {
  // Versions 1 .. 6 have no version block; the top-left finder has none beside it; one
  // wrong module of the block is not corrected.
  const tk::Image v6 = without_finder(without_finder(render_qr("six", 6), 6, top_left), 6, bottom_left);
  EXPECT_TRUE(run_single(binarise(v6)).detections.empty());
  const tk::Image tl = without_finder(without_finder(render_qr("top left", 7), 7, top_right), 7, bottom_left);
  EXPECT_TRUE(run_single(binarise(tl)).detections.empty());
  const std::size_t n = side_of(7);
  const tk::Image v7 = without_finder(without_finder(render_qr("wrong bit", 7), 7, top_left), 7, bottom_left);
  ASSERT_EQ(run_single(binarise(v7)).detections.size(), 1u);
  const tk::Image wrong = flip_module(v7, "wrong bit", 7, n - 10, 2);
  EXPECT_TRUE(run_single(binarise(wrong)).detections.empty());
}

TEST(QrSingleFinderRecovery, SpentAttemptBudgetDecodesNothing) {
  const tk::Image img = without_finder(without_finder(render_qr("budget", 7), 7, top_left), 7, bottom_left);
  const SingleOutcome out = run_single(binarise(img), qd::single::max_attempts);
  EXPECT_TRUE(out.detections.empty());
  EXPECT_TRUE(out.limited);
  EXPECT_EQ(out.attempts, qd::single::max_attempts);
  // A finder without a version block never asks for a decode: not limited.
  const tk::Image v2 = render_qr("no block", 2);
  const SingleOutcome none = run_single(binarise(v2), qd::single::max_attempts);
  EXPECT_TRUE(none.detections.empty());
  EXPECT_FALSE(none.limited);
}

namespace {

nlohmann::json multi_scan_json(const tk::Image& img, std::size_t effort) {
  return multi_scan_helper::scan(img, qr_format, effort);
}

// The transform of a symbol of n modules drawn exactly into img.quad.
qd::Homography exact_transform(const tk::Image& img, std::size_t n) {
  const float s = static_cast<float>(n);
  std::array<bm::PointF, 4> to{};
  for (int i = 0; i < 4; ++i) to[i] = {static_cast<float>(img.quad[i].x), static_cast<float>(img.quad[i].y)};
  return *qd::homography({bm::PointF{0.0f, 0.0f}, bm::PointF{s, 0.0f}, bm::PointF{s, s}, bm::PointF{0.0f, s}}, to);
}

}  // namespace

TEST(QrCurvedRecovery, TentProfile) {
  EXPECT_FLOAT_EQ(qd::curved::tent(0.0f, 0.35f), 0.0f);
  EXPECT_FLOAT_EQ(qd::curved::tent(0.35f, 0.35f), 1.0f);
  EXPECT_FLOAT_EQ(qd::curved::tent(1.0f, 0.35f), 0.0f);
  EXPECT_FLOAT_EQ(qd::curved::tent(0.25f, 0.5f), 0.5f);
  EXPECT_LT(qd::curved::tent(1.2f, 0.5f), 0.0f);
}

TEST(QrCurvedRecovery, FlatSymbolHasNoHypothesesAndSmallSymbolsAreNotHandled) {
  const tk::Image img = render_qr("flat", 7);
  const Binary b = binarise(img);
  const auto t = exact_transform(img, side_of(7));
  EXPECT_TRUE(qd::curved::hypotheses(b.image, b.width, b.height, side_of(7), t).empty());
  EXPECT_FALSE(qd::curved::recover(b.image, b.width, b.height, side_of(7), t).has_value());
  const tk::Image v1 = render_qr("v1", 1);
  const Binary b1 = binarise(v1);
  EXPECT_FALSE(qd::curved::recover(b1.image, b1.width, b1.height, 21, exact_transform(v1, 21)).has_value());
}

TEST(QrCurvedRecovery, BentSymbolsReadAtTheHighestEffort) {
  struct Case {
    bool about_vertical_axis;
    double amplitude_modules;
  };
  const Case cases[] = {{true, 1.5}, {true, -1.5}, {false, 1.5}, {false, -1.5}};
  for (const Case& c : cases) {
    const std::string text = std::string("bent ") + (c.about_vertical_axis ? "rows " : "columns ") +
                             std::to_string(static_cast<int>(2.0 * c.amplitude_modules));
    const tk::Image flat = render_qr(text, 7);
    const tk::Image img = tk::cylinder(flat, c.amplitude_modules * 4.0, c.about_vertical_axis);
    const Binary b = binarise(img);
    const std::size_t n = side_of(7);
    // Bent along the expected axis.
    const auto bends = qd::curved::hypotheses(b.image, b.width, b.height, n, exact_transform(img, n));
    ASSERT_FALSE(bends.empty()) << text;
    EXPECT_EQ(bends[0].axis, c.about_vertical_axis ? 0 : 1) << text;
    const auto payload = qd::curved::recover(b.image, b.width, b.height, n, exact_transform(img, n));
    ASSERT_TRUE(payload.has_value()) << text;
    EXPECT_EQ(payload->text, text);

    // Only the highest effort looks for bends.
    EXPECT_TRUE(multi_scan_json(img, 1)["barcodes"].empty()) << text;
    const nlohmann::json out = multi_scan_json(img, 3);
    ASSERT_EQ(out["barcodes"].size(), 1u) << text << "\n" << out.dump();
    EXPECT_EQ(out["barcodes"][0]["text"], text);
  }
}

TEST(QrCurvedRecovery, MirroredBentSymbolReadsThroughTheTransposedGrid) {
  const tk::Image flat = render_qr("mirror bent", 7);
  tk::Image t = tk::Image::blank(flat.height, flat.width);
  for (std::size_t y = 0; y < t.height; ++y)
    for (std::size_t x = 0; x < t.width; ++x) t.pixels[y * t.stride + x] = flat.at(y, x);
  for (int i = 0; i < 4; ++i) t.quad[i] = {flat.quad[i].y, flat.quad[i].x};
  // The corners in image order (top-left, top-right, ...): the grid read through them is
  // the transposed one.
  std::swap(t.quad[1], t.quad[3]);
  const tk::Image img = tk::cylinder(t, 6.0, true);
  const Binary b = binarise(img);
  const auto payload = qd::curved::recover(b.image, b.width, b.height, side_of(7), exact_transform(img, side_of(7)));
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(payload->text, "mirror bent");
}
TEST(QrLargeSymbols, CleanLargeSymbolsReadThroughTheCInterface) {
  // Their data areas hold many finder-like spots that crowd the finder triples out; the
  // version block beside the top-right finder reads them.
  struct Case {
    int version, scale;
    const char* data;
  };
  const Case cases[] = {{35, 5, "byte data: hello, world! 0123"},
                        {37, 3, "0123456789012345678901234567890"},
                        {40, 2, "ALPHA NUMERIC 123"},
                        {35, 2, "9876543210"}};
  for (const Case& c : cases) {
    const tk::Image img = render_qr(c.data, c.version, c.scale, 4);
    expect_read(tk::scan(img, qr_format), c.data, img,
                "version " + std::to_string(c.version) + " at " + std::to_string(c.scale) + " px");
  }
}

TEST(QrTwoFinderRecovery, UndecodableSymbolBecomesARegionAndSpendsTheCandidateBudget) {
  // The data area painted over: format and timing still say QR, the codewords do not.
  const tk::Image whole = tk::paint_modules(render_qr("lost", 10), side_of(10), 12, 12, 33, 255);
  // Two finders: one pair, at most 7 x 6 x 2 = 84 candidates, within the budget.
  {
    Binary b = binarise(without_finder(whole, 10, bottom_left));
    keep_cleanest(b, 2);
    ASSERT_EQ(b.finders.size(), 2u);
    const PartialOutcome out = run_partial(b, b.finders);
    EXPECT_TRUE(out.detections.empty());
    EXPECT_FALSE(out.limited);
    ASSERT_FALSE(out.regions.list().empty());
    EXPECT_EQ(out.regions.list()[0].format, "QRCode");
    EXPECT_EQ(out.regions.list()[0].support, std::min(b.finders[0].hits, b.finders[1].hits));
  }
  // Three finders: three pairs run past 128 candidates.
  Binary b = binarise(whole);
  keep_cleanest(b, 3);
  ASSERT_EQ(b.finders.size(), 3u);
  const PartialOutcome out = run_partial(b, b.finders);
  EXPECT_TRUE(out.detections.empty());
  EXPECT_TRUE(out.limited);
}

TEST(QrSingleFinderRecovery, RefinementBudget) {
  // Version block and format intact, data painted over: every decode fails, so each
  // orientation that reads the block asks for an alignment refinement.
  const std::size_t n = side_of(7);
  const tk::Image lost = tk::paint_modules(
      without_finder(without_finder(render_qr("refine", 7), 7, top_left), 7, bottom_left), n, 10, 10, 24, 255);
  const Binary b = binarise(lost);
  const SingleOutcome fresh = run_single(b);
  EXPECT_TRUE(fresh.detections.empty());
  EXPECT_GE(fresh.refinements, 1u);
  EXPECT_LE(fresh.refinements, qd::single::max_refinements);

  SingleOutcome spent;
  spent.refinements = qd::single::max_refinements;
  spent.limited = qd::single::recover(b.image, b.width, b.height, b.finders, spent.detections, spent.used,
                                      spent.attempts, spent.refinements);
  EXPECT_TRUE(spent.limited);
  EXPECT_EQ(spent.refinements, qd::single::max_refinements);
  EXPECT_TRUE(spent.detections.empty());
}

TEST(QrSingleFinderRecovery, RingQuadOfACleanFinder) {
  const tk::Image img = render_qr("ring", 7);
  const Binary b = binarise(img);
  const bm::PointF centre{static_cast<float>(img.quad[0].x + 14.0), static_cast<float>(img.quad[0].y + 14.0)};
  const auto quad = qd::ring::ring_square_quad(b.image, b.width, b.height, centre, {4.0f, 0.0f}, {0.0f, 4.0f});
  ASSERT_TRUE(quad.has_value());
  for (int i = 0; i < 4; ++i) {
    const bm::PointF p = (*quad)[i], q = (*quad)[(i + 1) % 4];
    EXPECT_NEAR(std::hypot(q.x - p.x, q.y - p.y), 28.0, 1.0) << i;
  }
  // Axis-aligned: the first corner is the top-left one.
  EXPECT_NEAR((*quad)[0].x, centre.x - 14.0f, 1.0f);
  EXPECT_NEAR((*quad)[0].y, centre.y - 14.0f, 1.0f);
  // A centre too close to the border for the window, and degenerate vectors, give nothing.
  EXPECT_FALSE(qd::ring::ring_square_quad(b.image, b.width, b.height, {2.0f, 2.0f}, {4.0f, 0.0f}, {0.0f, 4.0f}));
  EXPECT_FALSE(qd::ring::ring_square_quad(b.image, b.width, b.height, centre, {0.0f, 0.0f}, {0.0f, 0.0f}));
  const float nan = std::nanf("");
  EXPECT_FALSE(qd::ring::ring_square_quad(b.image, b.width, b.height, {nan, 5.0f}, {4.0f, 0.0f}, {0.0f, 4.0f}));
}

}  // namespace qr_recover_test
