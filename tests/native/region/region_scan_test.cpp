/*
 * Exercises the region scanner from a single candidate up to whole scans, on symbols that the
 * testkit draws and then places, rotates or warps. The lowest tests hand `initial_candidate` their
 * own battery, collector and connection budget and check the work counted for six lines. The
 * others go through `RegionScanner`, where `retail_configure` comes before `scan`, and
 * `retail_finish` takes the same view together with the scan's result. `scan_with` puts the full
 * frame last in the quad list and sets the mask bit of that index, which fixes the candidate
 * indices the tests expect. Several tests reuse one scanner, so state left over from an earlier
 * scan would show in a later result.
 */
#include "native-core/native.hpp"

#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "native-core/region/experiment.hpp"
#include "native-core/region/region_json.hpp"
#include "native-core/region/region_scan.hpp"
#include "native-core/image/scan.hpp"
#include "testkit/distort.hpp"
#include "testkit/scan.hpp"
#include "testkit/render.hpp"
#include "tests/native/fixtures.hpp"
#include "tests/native/region/front_end_options.hpp"

namespace region_scan_test {

namespace {

using namespace native_test;
namespace experiment = native::experiment;
namespace region_scan = native::region_scan;
namespace sampling = native::sampling;

// Digits are held as numbers and not as characters, so '0' is added to each. This gives readable
// text just for values 0 to 9.
std::string text_of(const experiment::Digits& d) {
  std::string s;
  for (auto v : d) s.push_back(static_cast<char>('0' + v));
  return s;
}

// The data goes in without its check digit, which the renderer appends: "400638133393" is later
// read as "4006381333931". The render result is dereferenced directly, so the data must be
// encodable in the given symbology.
tk::Image ean(const char* data, int scale, int symbology = BARCODE_EANX) {
  tk::RenderOptions o;
  o.symbology = symbology;
  o.data = data;
  o.scale = scale;
  return *tk::render(o);
}

using front_end_options_fixture::front_end_options;

// The corners are the outermost pixel positions, hence width - 1 and height - 1, in the order top
// left, top right, bottom right, bottom left.
Quad full_frame(const tk::Image& img) {
  const double r = static_cast<double>(img.width - 1), b = static_cast<double>(img.height - 1);
  return Quad{{Point{0, 0}, Point{r, 0}, Point{r, b}, Point{0, b}}};
}

// The symbol's quad grown by `pad` pixels on every side (axis-aligned symbols only).
Quad padded(const tk::Image& img, double pad) {
  // The minimum and maximum over the four corners give the upright bounding box whatever corner
  // comes first, and the padding is then applied to that box.
  const Quad q = quad_of(img.quad);
  double x0 = q.corners[0].x, y0 = q.corners[0].y, x1 = x0, y1 = y0;
  for (const auto& p : q.corners) {
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  }
  return Quad{{Point{x0 - pad, y0 - pad}, Point{x1 + pad, y0 - pad}, Point{x1 + pad, y1 + pad},
               Point{x0 - pad, y1 + pad}}};
}

// Follows one upright symbol from sampled lines to a joined detection. The symbol's bars are
// crossed by the lines of axis 0 alone, so the observations must carry that axis although lines of
// the other axis are sampled too.
TEST(InitialCandidate, UprightEan13ReadsOnTheThreeAcrossLines) {
  const tk::Image img = ean("400638133393", 3);
  const Quad quad = quad_of(img.quad);
  experiment::Experiment e;
  experiment::ScanCollector collector;
  experiment::ConnectionBudget budget{200'000, 2'000'000};
  const auto c = experiment::initial_candidate(e, collector, view_of(img), quad, 7, budget);
  EXPECT_FALSE(c.error);
  EXPECT_EQ(c.index, 7u);
  // Six paths with 3072 samples in total make 512 samples a path.
  EXPECT_EQ(c.work.paths, 6u);
  EXPECT_EQ(c.work.samples, 3072u);
  ASSERT_FALSE(c.observations.empty());
  std::vector<double> offsets;
  for (const auto& o : c.observations) {
    EXPECT_EQ(o.axis, 0u);
    if (!o.conflict) {
      EXPECT_EQ(text_of(o.digits), "4006381333931");
      // Several decoders may report the same line, so an offset is added just when it differs from
      // the last one. This relies on observations arriving grouped by line.
      if (offsets.empty() || offsets.back() != o.offset) offsets.push_back(o.offset);
    }
  }
  // Exact equality of doubles is intended: the line offsets must reach the observations unchanged.
  EXPECT_EQ(offsets, (std::vector<double>{0.2, 0.5, 0.8}));
  ASSERT_EQ(c.detections.size(), 1u);
  const auto& d = c.detections[0];
  EXPECT_EQ(text_of(d.digits), "4006381333931");
  // Support counts distinct lines, here 0.2, 0.5 and 0.8, and not the number of observations.
  EXPECT_EQ(d.support, 3u);
  EXPECT_EQ(d.axis, 0u);
  // Corners 0 and 1 on the first reading line (v = 0.2), 2 and 3 on the last (v = 0.8).
  const double top = quad.corners[0].y, height = quad.corners[3].y - quad.corners[0].y;
  // The expected height is interpolated between the top and bottom edge, then shifted by half a
  // pixel; one pixel of tolerance remains for the sampling.
  EXPECT_NEAR(d.polygon.corners[0].y, top + 0.2 * height - 0.5, 1.0);
  EXPECT_NEAR(d.polygon.corners[1].y, top + 0.2 * height - 0.5, 1.0);
  EXPECT_NEAR(d.polygon.corners[2].y, top + 0.8 * height - 0.5, 1.0);
  EXPECT_NEAR(d.polygon.corners[3].y, top + 0.8 * height - 0.5, 1.0);
  EXPECT_NEAR(d.polygon.corners[0].x, quad.corners[0].x, 4.0);
  EXPECT_NEAR(d.polygon.corners[1].x, quad.corners[1].x, 4.0);
  EXPECT_LT(budget.checks, 200'000u);
  // The budget is passed by reference and counts down. What is gone from it must equal the
  // association checks recorded in the candidate's work.
  EXPECT_EQ(budget.checks, 200'000u - c.work.association_checks);
}

// A region without a symbol is a normal result with full work counters, while a quad without a
// valid geometry is an error with no work at all.
TEST(InitialCandidate, BlankAndDegenerateRegions) {
  const tk::Image blank = tk::Image::blank(200, 100, 200);
  experiment::Experiment e;
  experiment::ScanCollector collector;
  experiment::ConnectionBudget budget{1000, 1000};
  const Quad q{{Point{10, 10}, Point{190, 10}, Point{190, 90}, Point{10, 90}}};
  const auto c = experiment::initial_candidate(e, collector, view_of(blank), q, 0, budget);
  EXPECT_FALSE(c.error);
  EXPECT_EQ(c.work.paths, 6u);
  EXPECT_EQ(c.work.samples, 3072u);
  // All six lines are still sampled and counted, then dropped for low contrast. With no
  // observations to associate, the check budget stays at 1000.
  EXPECT_EQ(c.work.low_contrast, 6u);
  EXPECT_TRUE(c.observations.empty());
  EXPECT_TRUE(c.detections.empty());
  EXPECT_EQ(budget.checks, 1000u);

  // Three corners lie on y = 10, so the quad cannot be mapped from a unit square. The candidate
  // must still carry its index 3, so that a caller can tell which region failed.
  const Quad collinear{{Point{10, 10}, Point{100, 10}, Point{190, 10}, Point{10, 90}}};
  const auto d = experiment::initial_candidate(e, collector, view_of(blank), collinear, 3, budget);
  EXPECT_TRUE(d.error);
  EXPECT_EQ(d.index, 3u);
  EXPECT_TRUE(d.observations.empty());
  EXPECT_TRUE(d.detections.empty());
  // Comparing the JSON of both counters covers the whole written set at once, so work counted
  // before the error would be noticed.
  EXPECT_EQ(native::region_json::work(d.work), native::region_json::work(experiment::WorkCounters{}));
}

// Mode 15 turns on the three extra collector passes and mode 3 turns them off again, which shows
// that configuring also clears flags set earlier.
TEST(RegionScanner, RetailConfigure) {
  region_scan::RegionScanner s;
  ASSERT_TRUE(s.retail_configure(15));
  EXPECT_TRUE(s.collector.short_runs && s.collector.peak_passes && s.collector.extended_peaks);
  ASSERT_TRUE(s.retail_configure(3));
  EXPECT_FALSE(s.collector.short_runs || s.collector.peak_passes || s.collector.extended_peaks);
  EXPECT_EQ(s.retail_configure(2).error(), sampling::Error::Parameters);
  EXPECT_EQ(s.retail_configure(17).error(), sampling::Error::Parameters);
  // The two refused values must leave the last accepted mode in force, so 3 is still reported
  // here.
  EXPECT_EQ(s.retail_mode(), 3u);
  const tk::Image img = tk::Image::blank(64, 64);
  ASSERT_TRUE(s.retail_configure(1));
  const auto r = s.scan(view_of(img), {}, front_end_options(0));
  ASSERT_TRUE(r);
  // Mode 1 asks for no short symbols, so the result is an absent value and not an empty JSON
  // object.
  EXPECT_FALSE(s.retail_finish(view_of(img), *r).has_value());
}

TEST(RegionScanner, OptionBoundsAndCandidateCount) {
  const tk::Image img = tk::Image::blank(40, 40);
  region_scan::RegionScanner s;
  // One quad more than the 64 candidates that a scan accepts; the span of the first 64 below tests
  // the limit from its other side.
  const std::vector<Quad> many(65, full_frame(img));
  auto o = front_end_options(0);
  EXPECT_EQ(s.scan(view_of(img), many, o).error(), sampling::Error::Parameters);
  const auto sixty_four = s.scan(view_of(img), std::span(many).first(64), o);
  ASSERT_TRUE(sixty_four);
  EXPECT_EQ(sixty_four->frame.candidates.size(), 64u);
  const auto none = s.scan(view_of(img), {}, o);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->frame.candidates.empty());
  // An empty candidate list is a complete scan with nothing in it, neither an error nor unfinished
  // work.
  EXPECT_FALSE(none->frame.unfinished);
  // A pointer to member names the field, so one loop can change a single option per row and keep
  // the rest from `o`.
  struct Case {
    std::uint64_t region_scan::ScanOptions::*field;
    std::uint64_t value;
  } bad[] = {{&region_scan::ScanOptions::plan_limit, 0},
             {&region_scan::ScanOptions::plan_limit, 4097},
             {&region_scan::ScanOptions::path_limit, 4097},
             {&region_scan::ScanOptions::retry_limit, 65'537},
             {&region_scan::ScanOptions::check_budget, 2'000'001},
             {&region_scan::ScanOptions::sample_budget, 16'000'001}};
  for (const auto& c : bad) {
    auto b = o;
    b.*c.field = c.value;
    EXPECT_EQ(s.scan(view_of(img), many, b).error(), sampling::Error::Parameters) << c.value;
  }
}

// Separates the two limits on extra lines: a path limit of 0 stops them entirely, while a retry
// limit of 3 is one pool shared by both candidates.
TEST(ScanPolicy, LineLimits) {
  const tk::Image img = tk::place(ean("400638133393", 2), 400, 200, 40, 30);
  region_scan::RegionScanner s;
  const std::vector<Quad> two{full_frame(img), full_frame(img)};

  auto o = front_end_options(~0ull);
  o.path_limit = 0;
  const auto none = s.scan_policy(s.collector, view_of(img), two, o);
  ASSERT_TRUE(none);
  for (const auto& c : *none) {
    EXPECT_EQ(c.work.discovery_paths, 0u);
    EXPECT_EQ(c.work.retry_paths, 0u);
    // Ten discovery lines pending, plus what the (never run) plan counts.
    EXPECT_GE(c.work.retry_paths_pending, 10u);
    // The six initial lines are outside the path limit, so they are read even when it is 0.
    EXPECT_EQ(c.work.paths, 6u);
  }

  // The options are built anew so that the path limit of 0 from the first half does not carry
  // over.
  o = front_end_options(~0ull);
  o.retry_limit = 3;
  const auto three = s.scan_policy(s.collector, view_of(img), two, o);
  ASSERT_TRUE(three);
  // Pass 0 for both, pass 1 for the first; the rest only counts as pending.
  EXPECT_EQ((*three)[0].work.discovery_paths, 2u);
  // Lines are handed out pass by pass and not candidate by candidate: 2 + 1 = 3 uses up the pool.
  // Serving the first candidate to its end would leave the second with 0.
  EXPECT_EQ((*three)[1].work.discovery_paths, 1u);
  EXPECT_EQ((*three)[0].work.retry_paths, 2u);
  EXPECT_EQ((*three)[1].work.retry_paths, 1u);
}

// Scans `img` with a full-frame quad and `extra` quads, front end options.
region_scan::ScanResult scan_with(region_scan::RegionScanner& s, const tk::Image& img, std::vector<Quad> extra) {
  std::vector<Quad> quads = std::move(extra);
  quads.push_back(full_frame(img));
  // The full frame has the highest index, so with one extra quad the mask is 0b10. The shift needs
  // at least one quad and at most 64, which the push above and the callers' short lists ensure.
  const std::uint64_t mask = 1ull << (quads.size() - 1);
  auto r = s.scan(view_of(img), quads, front_end_options(mask));
  EXPECT_TRUE(r);
  // ASSERT macros cannot be used in a function that returns a value, so a failed scan is recorded
  // by EXPECT and an empty result lets the caller go on.
  return r ? std::move(*r) : region_scan::ScanResult{};
}

std::vector<std::string> texts(const region_scan::ScanResult& r) {
  std::vector<std::string> out;
  for (const auto& b : r.frame.barcodes) out.push_back(text_of(b.digits));
  return out;
}

TEST(RegionScanner, ReadsRotatedAndPerspectiveSymbols) {
  region_scan::RegionScanner s;
  {
    const tk::Image img = tk::rotate(tk::place(ean("400638133393", 3), 420, 260, 60, 40), 20.0);
    // A looser candidate: the symbol's bounding box grown by 10 pixels.
    Quad loose;
    {
      // The limits start far outside the image, so the first corner replaces all four of them.
      double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
      for (const auto& p : img.quad) x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
      loose = Quad{{Point{x0 - 10, y0 - 10}, Point{x1 + 10, y0 - 10}, Point{x1 + 10, y1 + 10}, Point{x0 - 10, y1 + 10}}};
    }
    const auto r = scan_with(s, img, {loose});
    ASSERT_EQ(texts(r), (std::vector<std::string>{"4006381333931"}));
    // Both the loose candidate and the full frame read it; reconciliation joins them.
    EXPECT_EQ(r.frame.barcodes[0].candidate_indices, (std::vector<std::uint64_t>{0, 1}));
    // The polygon lies on the symbol: its centre within a fifth of the bar height of the
    // symbol's centre.
    double cx = 0, cy = 0, sx = 0, sy = 0;
    for (int i = 0; i < 4; ++i) {
      cx += r.frame.barcodes[0].polygon.corners[i].x / 4, cy += r.frame.barcodes[0].polygon.corners[i].y / 4;
      sx += img.quad[i].x / 4, sy += img.quad[i].y / 4;
    }
    // The distance between corners 0 and 3 is the symbol's left edge, which is the bar height at
    // any rotation.
    const double bar = std::hypot(img.quad[3].x - img.quad[0].x, img.quad[3].y - img.quad[0].y);
    EXPECT_LT(std::hypot(cx - sx, cy - sy), bar / 5);
  }
  {
    const tk::Image flat = tk::place(ean("400638133393", 3), 400, 240, 50, 40);
    // The four points are where the corners of the flat image go, so the symbol gets converging
    // edges and is no longer a rectangle.
    const tk::Image img = tk::perspective(flat, {tk::PointD{10, 0}, {390, 20}, {380, 230}, {0, 240}}, 400, 250);
    const auto r = scan_with(s, img, {padded(img, 8)});
    ASSERT_EQ(texts(r), (std::vector<std::string>{"4006381333931"}));
    EXPECT_EQ(r.frame.barcodes[0].candidate_indices, (std::vector<std::uint64_t>{0, 1}));
  }
}

TEST(RegionScanner, UpcaAndSeveralSymbols) {
  region_scan::RegionScanner s;
  {
    // Eleven digits plus the check digit 2 make a 12-digit UPC-A number; it is reported as EAN-13
    // with a 0 in front, hence the 13 characters expected.
    const tk::Image img = tk::place(ean("03600029145", 3, BARCODE_UPCA), 420, 240, 50, 40);
    EXPECT_EQ(texts(scan_with(s, img, {})), (std::vector<std::string>{"0036000291452"}));
  }
  const tk::Image a = ean("400638133393", 2), b = ean("590123412345", 2);
  {
    tk::Image img = tk::place(a, 700, 260, 20, 30);
    const tk::Image right = tk::place(b, 700, 260, 360, 30);
    // Taking the darker pixel of two canvases of equal size puts both symbols on one white
    // background.
    for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = std::min(img.pixels[i], right.pixels[i]);
    auto got = texts(scan_with(s, img, {}));
    // The order of the barcodes is not part of this check, so the texts are sorted before
    // comparing.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"4006381333931", "5901234123457"}));
  }
  {
    tk::Image img = tk::place(a, 760, 260, 10, 30);
    const tk::Image right = tk::place(a, 760, 260, 500, 30);
    for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = std::min(img.pixels[i], right.pixels[i]);
    // Equal digits alone must not join two detections: the same symbol placed 490 pixels further
    // right has to stay a second barcode.
    EXPECT_EQ(texts(scan_with(s, img, {})), (std::vector<std::string>{"4006381333931", "4006381333931"}));
  }
}

// Scans twice with one scanner and once with a new one. Equal text shows that neither leftover
// state nor a first use affects the output.
TEST(RegionScanner, RegionJsonRepeatsByteForByte) {
  const tk::Image img = tk::rotate(tk::place(ean("400638133393", 2), 360, 220, 60, 50), -8.0);
  region_scan::RegionScanner s, fresh;
  // The region JSON and, with short symbols asked for, the retail JSON.
  const auto run = [&](region_scan::RegionScanner& scanner) {
    EXPECT_TRUE(scanner.retail_configure(15));
    const auto r = scan_with(scanner, img, {padded(img, 6)});
    return native::region_json::frame_json(r.frame) + scanner.retail_finish(view_of(img), r).value_or("absent");
  };
  const std::string first = run(s);
  const std::string again = run(s);
  const std::string other = run(fresh);
  EXPECT_EQ(first, again);
  EXPECT_EQ(first, other);
  // The fallback word stands in for a missing retail JSON. Without this check, three runs that all
  // lacked it would compare as equal.
  EXPECT_EQ(first.find("absent"), std::string::npos);
  EXPECT_NE(first.find("4006381333931"), std::string::npos);
}

// A candidate with a bad quad does not fail the scan. It is listed with its index, the frame is
// marked unfinished, and the valid candidate beside it is not listed.
TEST(RegionScanner, FailedCandidates) {
  const tk::Image img = tk::Image::blank(100, 80);
  region_scan::RegionScanner s;
  const Quad collinear{{Point{10, 10}, Point{50, 10}, Point{90, 10}, Point{10, 70}}};
  const auto r = s.scan(view_of(img), std::vector<Quad>{collinear, full_frame(img)}, front_end_options(~0ull));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->failed.size(), 1u);
  EXPECT_EQ(r->failed[0].index, 0u);
  EXPECT_FALSE(r->failed[0].geometry_valid);
  EXPECT_TRUE(r->frame.unfinished);
}

}  // namespace

}  // namespace region_scan_test
