// Bar evidence, coverage by a read, and the recovery stage with a scripted recovery core.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "scanner/evidence.hpp"
#include "scanner/formats.hpp"
#include "tests/scanner/bars.hpp"

#include QUORVEL_TIER_HEADER

namespace recovery_test {

namespace {

using nlohmann::json;
using quorvel::geom::Point;
using quorvel::geom::Quad;
using quorvel::test::Image;
using quorvel::test::draw_bars;
using quorvel::test::rect;
namespace detail = quorvel::detail;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Bars 4 pixels dark, 4 light, from x 42 (edges on the texture grid's sample columns).
Image striped(std::size_t w, std::size_t h, std::size_t x0, std::size_t x1, std::size_t y0,
              std::size_t y1) {
  Image image(w, h);
  draw_bars(image, x0, x1, y0, y1, {4, 4});
  return image;
}

TEST(BarEvidence, FlatAndBarred) {
  const Image flat(300, 150, 1, 128);
  EXPECT_EQ(detail::evidence(flat.ref, rect(20, 50, 260, 100), 0, 48), 0u);
  EXPECT_EQ(detail::evidence(flat.ref, rect(20, 50, 260, 100), 1, 32), 0u);

  // 30 clean dark bars crossed by the sides P0-P1 and P3-P2.
  const Image bars = striped(300, 150, 20, 260, 0, 150);
  EXPECT_GE(detail::evidence(bars.ref, rect(20, 50, 260, 100), 0, 48), 48u);
  EXPECT_GE(detail::evidence(bars.ref, rect(20, 50, 260, 100), 1, 32), 32u);
  // Along the bars only: the second family sees them across, the first does not.
  EXPECT_GE(detail::evidence(bars.ref, {{Point{30, 10}, Point{30, 140}, Point{230, 140},
                                         Point{230, 10}}},
                             0, 48),
            48u);
  // A non-finite corner shows nothing.
  EXPECT_EQ(detail::evidence(bars.ref, {{Point{20, 50}, Point{nan, 50}, Point{260, 100},
                                         Point{20, 100}}},
                             0, 48),
            0u);
  // Low contrast counts only in mode 1.
  Image faint(300, 150, 1, 120);
  draw_bars(faint, 20, 260, 0, 150, {4, 4}, 110, 126);
  EXPECT_EQ(detail::evidence(faint.ref, rect(20, 50, 260, 100), 0, 48), 0u);
  EXPECT_GE(detail::evidence(faint.ref, rect(20, 50, 260, 100), 1, 32), 32u);
}

TEST(BarEvidence, RetryMask) {
  const Image bars = striped(300, 150, 20, 260, 0, 150);
  const std::vector<Quad> proposals = {rect(20, 50, 260, 100), rect(270, 10, 299, 140),
                                       rect(30, 20, 250, 60)};
  EXPECT_EQ(detail::retry_mask(bars.ref, proposals), 0b1101u);
  EXPECT_EQ(detail::retry_mask(bars.ref, {}), 1u);
  const std::vector<Quad> many(64, rect(270, 10, 299, 140));
  EXPECT_EQ(detail::retry_mask(bars.ref, many), 0u);  // no full-frame bit beyond 63
}

TEST(BarEvidence, BilinearSample) {
  Image image(3, 2);
  image.bytes = {0, 100, 200, 50, 150, 250};
  EXPECT_DOUBLE_EQ(detail::sample(image.ref, 0.5, 0.5), 75.0);
  EXPECT_DOUBLE_EQ(detail::sample(image.ref, 2.0, 1.0), 250.0);
  EXPECT_DOUBLE_EQ(detail::sample(image.ref, 9.0, -3.0), 200.0);  // clamped
  EXPECT_DOUBLE_EQ(detail::sample(image.ref, nan, nan), 0.0);
  // Colour: (77 R + 150 G + 29 B) / 256.
  Image rgb(1, 1, 3);
  rgb.bytes = {100, 200, 50};
  EXPECT_DOUBLE_EQ(detail::gray(rgb.ref, 0, 0), (77.0 * 100 + 150.0 * 200 + 29.0 * 50) / 256.0);
}

TEST(Coverage, ByAReadAndTheBarsBeyondIt) {
  Image image(400, 300);
  draw_bars(image, 50, 350, 40, 160, quorvel::test::symbol_widths());
  const Quad strip = rect(50, 60, 350, 70);
  EXPECT_TRUE(detail::covered(image.ref, strip, {200, 65}));    // inside
  EXPECT_TRUE(detail::covered(image.ref, strip, {200, 140}));   // bars run on down to here
  EXPECT_FALSE(detail::covered(image.ref, strip, {200, 200}));  // beyond the bars
  EXPECT_FALSE(detail::covered(image.ref, strip, {380, 100}));  // past the axis' end
  EXPECT_FALSE(detail::covered(image.ref, strip, {nan, 65}));
  EXPECT_FALSE(detail::covered(image.ref, {{Point{50, 60}, Point{nan, 60}, Point{350, 70},
                                            Point{50, 70}}},
                               {200, 65}));
  // A short read explains only what lies inside it.
  const Quad short_read = rect(100, 60, 140, 70);
  EXPECT_TRUE(detail::covered(image.ref, short_read, {120, 65}));
  EXPECT_FALSE(detail::covered(image.ref, short_read, {120, 75}));
  // Other bars beyond a gap are not the same symbol.
  Image two(400, 300);
  draw_bars(two, 50, 350, 40, 90, quorvel::test::symbol_widths());
  draw_bars(two, 50, 350, 110, 160, quorvel::test::symbol_widths());
  EXPECT_FALSE(detail::covered(two.ref, strip, {200, 140}));
}

// A recovery core that answers each probe from a list and records what it was asked.
struct Core {
  struct Answer {
    std::vector<detail::FrameBarcode> barcodes;
    std::optional<std::string> retail_json;
    std::optional<std::string> frame_json;  // default: written from the barcodes
    bool unfinished = false;
    std::optional<detail::RecoveryError> error;

    static Answer with(std::vector<detail::FrameBarcode> barcodes,
                       std::optional<std::string> retail = {}) {
      Answer a;
      a.barcodes = std::move(barcodes);
      a.retail_json = std::move(retail);
      return a;
    }
    static Answer frame(std::string text) {
      Answer a;
      a.frame_json = std::move(text);
      return a;
    }
    static Answer retail(std::string text) {
      Answer a;
      a.retail_json = std::move(text);
      return a;
    }
    static Answer failing(detail::RecoveryError e) {
      Answer a;
      a.error = e;
      return a;
    }
  };
  std::vector<Answer> answers;
  std::vector<detail::ProbeRequest> requests;
  std::vector<std::vector<std::uint8_t>> crops;

  detail::ProbeScanner scanner() {
    return [this](const detail::ProbeRequest& r) -> std::expected<detail::ProbeScan, detail::RecoveryError> {
      requests.push_back(r);
      crops.emplace_back(r.crop, r.crop + r.length);
      const std::size_t i = requests.size() - 1;
      const Answer a = i < answers.size() ? answers[i] : Answer{};
      if (a.error) return std::unexpected(*a.error);
      detail::ProbeScan scan;
      scan.barcodes = a.barcodes;
      scan.retail_json = a.retail_json;
      scan.unfinished = a.unfinished;
      if (a.frame_json) {
        scan.frame_json = *a.frame_json;
      } else {
        json frame = {{"unfinished", a.unfinished}, {"barcodes", json::array()}};
        for (const auto& b : a.barcodes)
          frame["barcodes"].push_back({{"text", "4006381333931"}, {"support", b.support},
                                       {"axis", b.axis}, {"candidate_indices", {0}},
                                       {"polygon", "crop"}});
        scan.frame_json = frame.dump();
      }
      return scan;
    };
  }
};

detail::FrameBarcode crop_read(const Quad& polygon, const char* text = "4006381333931") {
  return {polygon, 5, 2, quorvel::test::digits(text)};
}

struct Recovery {
  detail::RecoveryHandle core = detail::make_recovery_core();
  Core script;
  std::vector<detail::FrameBarcode> frame;
  std::expected<json, detail::RecoveryError> run(const Image& image, std::vector<Quad> windows = {},
                                                 bool retail = false) {
    return detail::recover(*core, image.ref, frame, 1, windows, false, retail, script.scanner());
  }
};

json mapped(const Quad& crop, double x, double y) {
  json polygon = json::array();
  for (const Point& p : crop.corners) polygon.push_back({x + p.x / 3, y + p.y / 3});
  return polygon;
}

TEST(RecoveryStage, SmallImagesHaveNoCells) {
  for (auto [w, h] : {std::pair<std::size_t, std::size_t>{25, 300}, {300, 25}, {25, 25}}) {
    Recovery r;
    r.frame = {crop_read(rect(0, 0, 5, 5))};
    Image image = striped(w, h, 0, w, 0, h);
    auto report = r.run(image);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ((*report)["additions"], json::array());
    EXPECT_EQ((*report)["attempts"], json::array());
    EXPECT_EQ((*report)["proposals"], json::array());
    EXPECT_TRUE((*report)["extraMs"].is_number_float());
    EXPECT_EQ((*report)["searchLimited"], true);
    EXPECT_EQ(r.frame.size(), 1u);
    EXPECT_TRUE(r.script.requests.empty());
  }
}

TEST(RecoveryStage, ReadsMapBackToImagePixels) {
  const Image image = striped(400, 300, 42, 400, 42, 300);
  Recovery r;
  const Quad in_crop = rect(30, 60, 330, 90);
  r.script.answers = {Core::Answer::with({crop_read(in_crop)}, R"({"barcodes":[],"unfinished":false})")};
  auto report = r.run(image, {}, true);
  ASSERT_TRUE(report.has_value());
  ASSERT_GE(r.script.requests.size(), 1u);
  const json& attempt = (*report)["attempts"][0];
  const double x = attempt["x"].get<double>();
  const double y = attempt["y"].get<double>();
  EXPECT_EQ(attempt["w"], 256);
  EXPECT_EQ(attempt["h"], 256);
  EXPECT_EQ(attempt["factor"], 3);
  EXPECT_EQ(attempt["unfinished"], false);
  EXPECT_EQ(attempt["frame"]["retail"], json({{"barcodes", json::array()}, {"unfinished", false}}));

  // The read: its corners divided by 3 and moved by the crop's origin.
  ASSERT_EQ(attempt["reads"].size(), 1u);
  EXPECT_EQ(attempt["reads"][0]["polygon"], mapped(in_crop, x, y));
  EXPECT_EQ(attempt["reads"][0]["text"], "4006381333931");
  EXPECT_EQ(attempt["deferredReads"], json::array());
  ASSERT_EQ((*report)["additions"].size(), 1u);
  EXPECT_EQ((*report)["additions"][0], attempt["reads"][0]);
  ASSERT_EQ(r.frame.size(), 1u);
  EXPECT_EQ(r.frame[0].polygon, rect(x + 10, y + 20, x + 110, y + 30));
  EXPECT_EQ(r.frame[0].support, 5u);
  EXPECT_EQ(r.frame[0].axis, 2u);

  // The probe: a proposal in image pixels, handed to the core in magnified crop pixels.
  const json& proposal = (*report)["proposals"][0];
  EXPECT_EQ(attempt["proposals"], json::array({proposal}));
  EXPECT_EQ(proposal["text"], "");
  EXPECT_GT(proposal["score"].get<double>(), 5.0);
  const detail::ProbeRequest& request = r.script.requests[0];
  EXPECT_EQ(request.width, 768u);
  EXPECT_EQ(request.height, 768u);
  EXPECT_EQ(request.retail_mode, 15u);
  EXPECT_FALSE(request.unbounded);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(request.quad.corners[i].x, (proposal["polygon"][i][0].get<double>() - x) * 3, 1e-9);
    EXPECT_NEAR(request.quad.corners[i].y, (proposal["polygon"][i][1].get<double>() - y) * 3, 1e-9);
  }
  // The probe runs across the vertical bars: 192 pixels along x, 48 along y.
  const Quad probe = quorvel::formats::quad(proposal);
  EXPECT_NEAR(std::fabs(probe.corners[1].x - probe.corners[0].x), 192.0, 1e-6);
  EXPECT_NEAR(std::fabs(probe.corners[3].y - probe.corners[0].y), 48.0, 1e-6);

  // The crop of a gray image: one byte a pixel (the colour pixel's three equal bytes), three
  // times larger, bilinear between source pixels.
  EXPECT_EQ(request.channels, 1u);
  const std::vector<std::uint8_t>& crop = r.script.crops[0];
  ASSERT_EQ(crop.size(), 768u * 768u);
  auto src = [&](double sx, double sy) {
    return image.bytes[static_cast<std::size_t>(y + sy) * 400 + static_cast<std::size_t>(x + sx)];
  };
  for (std::size_t c : {1u, 2u, 300u, 767u}) {
    const double sx = std::clamp((c + 0.5) / 3 - 0.5, 0.0, 255.0);
    const double x0 = std::floor(sx), f = sx - x0;
    const double x1 = std::min(x0 + 1, 255.0);
    const double v = src(x0, 100) * (1 - f) + src(x1, 100) * f;
    const std::size_t r3 = 301;  // (301 + 0.5) / 3 - 0.5 = 100 exactly
    EXPECT_EQ(crop[r3 * 768 + c], static_cast<std::uint8_t>(std::round(v))) << c;
  }
}

// A colour image whose crop holds only gray pixels gives the gray image's crop, one byte a
// pixel; one coloured pixel in the crop keeps all three bytes of every pixel.
TEST(RecoveryStage, GrayPixelsOfAColourImageCropAsGray) {
  const Image gray = striped(400, 300, 42, 400, 42, 300);
  Image colour(400, 300, 3);
  for (std::size_t k = 0; k < 400 * 300; ++k)
    for (std::size_t c = 0; c < 3; ++c) colour.bytes[3 * k + c] = gray.bytes[k];
  Recovery g, c;
  const auto gray_report = g.run(gray);
  ASSERT_TRUE(gray_report.has_value());
  ASSERT_TRUE(c.run(colour).has_value());
  ASSERT_FALSE(g.script.requests.empty());
  ASSERT_EQ(c.script.requests.size(), g.script.requests.size());
  EXPECT_EQ(c.script.requests[0].channels, 1u);
  EXPECT_EQ(c.script.crops[0], g.script.crops[0]);

  // A tint at the image's centre, inside every crop of a 400 x 300 image (256 pixels a side).
  colour.bytes[3 * (150 * 400 + 200) + 1] ^= 1;
  Recovery t;
  const auto tinted = t.run(colour);
  ASSERT_TRUE(tinted.has_value());
  ASSERT_FALSE(t.script.requests.empty());
  ASSERT_FALSE((*tinted)["attempts"].empty());
  EXPECT_EQ((*tinted)["attempts"][0]["x"], (*gray_report)["attempts"][0]["x"]);
  EXPECT_EQ((*tinted)["attempts"][0]["y"], (*gray_report)["attempts"][0]["y"]);
  EXPECT_EQ(t.script.requests[0].channels, 3u);
  const std::vector<std::uint8_t>& crop = t.script.crops[0];
  ASSERT_EQ(crop.size(), 768u * 768u * 3u);
  // Away from the tint, every pixel's three bytes are the gray crop's byte.
  for (const std::size_t at : {0u, 767u, 768u * 700u + 5u}) {
    EXPECT_EQ(crop[3 * at], g.script.crops[0][at]) << at;
    EXPECT_EQ(crop[3 * at + 1], g.script.crops[0][at]) << at;
    EXPECT_EQ(crop[3 * at + 2], g.script.crops[0][at]) << at;
  }
}

// The real recovery core reads a one-byte crop of equal colour pixels as the colour crop it
// stands for: the same frame, retail JSON and barcodes.
TEST(RecoveryStage, OneByteCropScansAsItsColourForm) {
  quorvel::testkit::PointD corners[4];
  const Image symbol = quorvel::test::zint_ean13(corners);
  const std::size_t w = symbol.ref.width, h = symbol.ref.height;
  std::vector<std::uint8_t> colour(3 * w * h);
  for (std::size_t k = 0; k < w * h; ++k)
    for (std::size_t c = 0; c < 3; ++c) colour[3 * k + c] = symbol.bytes[k];
  detail::ProbeRequest one;
  one.crop = symbol.bytes.data();
  one.length = w * h;
  one.width = w;
  one.height = h;
  one.channels = 1;
  for (std::size_t i = 0; i < 4; ++i) one.quad.corners[i] = {corners[i].x, corners[i].y};
  one.retail_mode = 15;
  detail::ProbeRequest three = one;
  three.crop = colour.data();
  three.length = colour.size();
  three.channels = 3;
  detail::RecoveryHandle core = detail::make_recovery_core();
  const auto a = detail::scan_probe(*core, one);
  const auto b = detail::scan_probe(*core, three);
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_FALSE(a->barcodes.empty());
  EXPECT_EQ(a->frame_json, b->frame_json);
  EXPECT_EQ(a->retail_json, b->retail_json);
  EXPECT_EQ(a->unfinished, b->unfinished);
  ASSERT_EQ(a->barcodes.size(), b->barcodes.size());
  for (std::size_t i = 0; i < a->barcodes.size(); ++i) {
    EXPECT_EQ(a->barcodes[i].polygon, b->barcodes[i].polygon);
    EXPECT_EQ(a->barcodes[i].support, b->barcodes[i].support);
    EXPECT_EQ(a->barcodes[i].digits, b->barcodes[i].digits);
  }
  // A crop shorter than its pixels is refused.
  one.length -= 1;
  EXPECT_FALSE(detail::scan_probe(*core, one).has_value());
}

TEST(RecoveryStage, ThinReadsAreDeferred) {
  const Image image = striped(400, 300, 42, 400, 42, 300);
  Recovery r;
  r.script.answers = {Core::Answer::with(
      {crop_read({{Point{30, 60}, Point{330, 60}, Point{330, 60.9}, Point{30, 60.9}}})})};
  auto report = r.run(image);
  ASSERT_TRUE(report.has_value());
  const json& attempt = (*report)["attempts"][0];
  EXPECT_EQ(attempt["reads"], json::array());
  ASSERT_EQ(attempt["deferredReads"].size(), 1u);
  EXPECT_EQ(attempt["unfinished"], true);
  EXPECT_EQ((*report)["additions"], json::array());
  EXPECT_TRUE(r.frame.empty());
  EXPECT_EQ(r.script.requests[0].retail_mode, 1u);
}

TEST(RecoveryStage, ReadsAlreadyExplainedAreNotAdded) {
  const Image image = striped(400, 300, 42, 400, 42, 300);
  // Find where the first probe's crop lies, then place a known read there.
  Recovery dry;
  auto first = dry.run(image);
  ASSERT_TRUE(first.has_value());
  const json& attempt = (*first)["attempts"][0];
  const double x = attempt["x"].get<double>(), y = attempt["y"].get<double>();
  // 100 pixels below the cell centre: far enough not to explain the cell itself.
  const Quad proposal = quorvel::formats::quad((*first)["proposals"][0]);
  double cx = 0, cy = 0;
  for (const Point& p : proposal.corners) cx += p.x / 4, cy += p.y / 4;
  const Quad in_image = rect(cx - 50, cy + 95, cx + 50, cy + 105);
  Quad in_crop;
  for (std::size_t i = 0; i < 4; ++i)
    in_crop.corners[i] = {(in_image.corners[i].x - x) * 3, (in_image.corners[i].y - y) * 3};

  for (const char* existing : {"4006381333931", "9780201379624"}) {
    SCOPED_TRACE(existing);
    Recovery r;
    r.frame = {crop_read(in_image, existing)};
    r.script.answers = {Core::Answer::with({crop_read(in_crop)})};
    auto report = r.run(image);
    ASSERT_TRUE(report.has_value());
    ASSERT_FALSE((*report)["attempts"].empty());
    const json& a = (*report)["attempts"][0];
    ASSERT_EQ(a["reads"].size(), 1u);
    const bool same = std::string(existing) == "4006381333931";
    EXPECT_EQ((*report)["additions"].size(), same ? 0u : 1u);
    EXPECT_EQ(r.frame.size(), same ? 1u : 2u);
  }
}

// A read of the crop beside a read of the pass, on one symbol's footprint, where the bars do
// not run on between the two (a white band of glare): no better supported than the pass's
// read, it is folded into it, whose polygon then spans both; better supported, it is added
// (the linear duplicate merge folds the weaker one into it).
TEST(RecoveryStage, ReadsBesideAReadOnItsFootprint) {
  // White rows 200 to 210 across the bars.
  Image image = striped(400, 300, 42, 400, 42, 300);
  for (std::size_t row = 200; row < 210; ++row)
    std::fill_n(image.bytes.begin() + static_cast<std::ptrdiff_t>(row * image.ref.stride),
                image.ref.stride, 255);
  Recovery dry;
  auto first = dry.run(image);
  ASSERT_TRUE(first.has_value());
  ASSERT_FALSE((*first)["attempts"].empty());
  const json& attempt = (*first)["attempts"][0];
  const double x = attempt["x"].get<double>(), y = attempt["y"].get<double>();
  const Quad proposal = quorvel::formats::quad((*first)["proposals"][0]);
  double cx = 0, cy = 0;
  for (const Point& p : proposal.corners) cx += p.x / 4, cy += p.y / 4;
  // An EAN-13 of 2 pixels per module, right of the cell centre (so it does not explain the
  // cell): the pass read a strip above the white rows, the crop one below them.
  ASSERT_LT(cx + 200, 400.0);
  const Quad pass = rect(cx + 10, 170, cx + 200, 190);
  const Quad beside = rect(cx + 10, 220, cx + 200, 230);
  Quad in_crop;
  for (std::size_t i = 0; i < 4; ++i)
    in_crop.corners[i] = {(beside.corners[i].x - x) * 3, (beside.corners[i].y - y) * 3};
  ASSERT_FALSE(detail::covered(image.ref, pass, {cx, cy}));
  ASSERT_FALSE(detail::covered(image.ref, pass, {cx + 105, 225}));

  for (const std::uint64_t support : {3u, 5u, 9u}) {
    SCOPED_TRACE(support);
    Recovery r;
    r.frame = {crop_read(pass)};  // support 5
    detail::FrameBarcode read = crop_read(in_crop);
    read.support = support;
    r.script.answers = {Core::Answer::with({read})};
    auto report = r.run(image);
    ASSERT_TRUE(report.has_value());
    ASSERT_FALSE((*report)["attempts"].empty());
    ASSERT_EQ((*report)["attempts"][0]["reads"].size(), 1u);
    if (support > 5) {
      EXPECT_EQ((*report)["additions"].size(), 1u);
      ASSERT_EQ(r.frame.size(), 2u);
      EXPECT_EQ(r.frame[0].polygon, pass);
      continue;
    }
    EXPECT_EQ((*report)["additions"], json::array());
    ASSERT_EQ(r.frame.size(), 1u);
    EXPECT_EQ(r.frame[0].support, 5u);
    EXPECT_EQ(r.frame[0].polygon, rect(cx + 10, 170, cx + 200, 230));
  }
}

TEST(RecoveryStage, CallerWindowsAreNeverProbed) {
  const Image image = striped(400, 300, 42, 400, 42, 300);
  Recovery r;
  auto report = r.run(image, {rect(0, 0, 399, 299)});
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(r.script.requests.empty());
  EXPECT_EQ((*report)["attempts"], json::array());
}

TEST(RecoveryStage, CellsExplainedByTheFrameAreSkipped) {
  const Image image = striped(400, 300, 42, 400, 42, 300);
  Recovery r;
  r.frame = {crop_read(rect(0, 0, 399, 299))};  // one read over everything
  ASSERT_TRUE(r.run(image).has_value());
  EXPECT_TRUE(r.script.requests.empty());
}

TEST(RecoveryStage, NarrowImageCropsItsWholeWidth) {
  const Image image = striped(200, 300, 2, 200, 30, 300);
  Recovery r;
  auto report = r.run(image);
  ASSERT_TRUE(report.has_value());
  ASSERT_FALSE((*report)["attempts"].empty());
  EXPECT_EQ((*report)["attempts"][0]["x"], 0);
  EXPECT_EQ((*report)["attempts"][0]["w"], 200);
  EXPECT_EQ(r.script.requests[0].width, 600u);
  EXPECT_EQ(r.script.requests[0].length, 600u * 768u);
}

TEST(RecoveryStage, FailuresEndTheStage) {
  const Image image = striped(400, 300, 42, 400, 42, 300);
  struct Case {
    const char* name;
    Core::Answer answer;
    detail::RecoveryError error;
  } cases[] = {
      {"core refused", Core::Answer::failing(detail::RecoveryError::Parameters),
       detail::RecoveryError::Parameters},
      {"frame not JSON", Core::Answer::frame("{\"barcodes\":"), detail::RecoveryError::OutputShape},
      {"barcodes not a list", Core::Answer::frame(R"({"barcodes":{}})"),
       detail::RecoveryError::OutputShape},
      {"retail not JSON", Core::Answer::retail("nope"), detail::RecoveryError::OutputShape},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recovery r;
    r.script.answers = {c.answer};
    auto report = r.run(image);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error(), c.error);
  }
}

TEST(RecoveryStage, RealRecoveryCoreOnBars) {
  // The recovery core's stand-in reads nothing, but every step around it runs.
  const Image image = striped(400, 300, 42, 400, 42, 300);
  detail::RecoveryHandle core = detail::make_recovery_core();
  std::vector<detail::FrameBarcode> frame;
  auto report = detail::recover(*core, image.ref, frame, 1, {}, true, true);
  ASSERT_TRUE(report.has_value());
  ASSERT_FALSE((*report)["attempts"].empty());
  EXPECT_TRUE((*report)["attempts"][0]["frame"].contains("retail"));
  EXPECT_TRUE(frame.empty());
}

// Through the retail pass: recovery reads join the frame and the retail list.
TEST(RecoveryStage, RetailPassTakesTheRecoveryReads) {
  const Image image = striped(400, 300, 42, 400, 42, 300);
  quorvel::test::Script script;
  quorvel::Scanner scanner;
  Core core;
  const Quad in_crop = rect(30, 60, 330, 90);
  core.answers = {Core::Answer::with(
      {crop_read(in_crop)},
      R"({"barcodes":[{"format":"EAN8","text":"12345670","support":3,)"
      R"("polygon":[[30,60],[330,60],[330,90],[30,90]]}],"unfinished":false})")};
  auto seams = quorvel::test::seams_for(script);
  seams.recovery_probe = core.scanner();
  scanner.set_seams(seams);
  // Only the tier with the native retail pass looks for retail reads on the crops.
  constexpr bool retail = quorvel::tier::native_retail_pass;
  auto result = scanner.scan_with_coverage(image.ref, quorvel::scan_flags::multiple, {}, false, retail);
  ASSERT_TRUE(result.has_value());
  const json& attempt = (*result->recovery)["attempts"][0];
  const double x = attempt["x"].get<double>(), y = attempt["y"].get<double>();
  ASSERT_FALSE(core.requests.empty());
  EXPECT_EQ(core.requests[0].retail_mode, retail ? 15u : 1u);
  if constexpr (retail) {
    ASSERT_EQ(result->retail.size(), 1u);
    EXPECT_EQ(result->retail[0]["polygon"], mapped(in_crop, x, y));
    EXPECT_EQ(result->retail[0]["text"], "12345670");
  } else {
    EXPECT_TRUE(result->retail.empty());
  }
  ASSERT_EQ(result->scan.frame.barcodes.size(), 1u);
  EXPECT_TRUE(result->scan.frame.barcodes[0].candidate_indices.empty());
  EXPECT_EQ(result->scan.frame.barcodes[0].polygon, rect(x + 10, y + 20, x + 110, y + 30));
  const json report = json::parse(result->to_json(quorvel::tier::name, 0));
  EXPECT_EQ(report["scan"]["barcodes"][0]["candidate_indices"], json::array());

  // A failing recovery core fails the pass.
  core.answers = {Core::Answer::failing(detail::RecoveryError::Parameters)};
  core.requests.clear();
  seams.recovery_probe = core.scanner();
  scanner.set_seams(seams);
  EXPECT_EQ(scanner.scan_with_coverage(image.ref, 0, {}, false, retail).error(),
            quorvel::Error::Parameters);
}

}  // namespace

namespace {

// The scanner pass's recovery stage keeps as many probe orientations per cell as the tier
// allows (medium one, high and very-high two): on clean bars all three orientations pass.
TEST(RecoveryStage, ProbesPerCellOfTheTier) {
  const Image image = striped(400, 300, 42, 400, 42, 300);
  quorvel::test::Script script;
  quorvel::Scanner scanner;
  Core core;
  auto seams = quorvel::test::seams_for(script);
  seams.recovery_probe = core.scanner();
  scanner.set_seams(seams);
  auto result = scanner.scan_with_coverage(image.ref, quorvel::scan_flags::multiple, {}, false, false);
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(core.requests.empty());
  // Probes of one cell share its centre.
  std::map<std::pair<long, long>, std::size_t> per_cell;
  for (const json& attempt : (*result->recovery)["attempts"]) {
    const Quad q = quorvel::formats::quad(attempt["proposals"][0]);
    double cx = 0, cy = 0;
    for (const Point& p : q.corners) cx += p.x / 4, cy += p.y / 4;
    ++per_cell[{std::lround(cx * 16), std::lround(cy * 16)}];
  }
  std::size_t most = 0;
  for (const auto& [centre, count] : per_cell) most = std::max(most, count);
  EXPECT_EQ(most, quorvel::tier::recovery_probes_per_cell);
  EXPECT_EQ(core.requests.size(), (*result->recovery)["attempts"].size());
  for (const detail::ProbeRequest& r : core.requests) EXPECT_EQ(r.retail_mode, 1u);
}

}  // namespace

}  // namespace recovery_test
