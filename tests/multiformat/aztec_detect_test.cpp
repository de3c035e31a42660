// The Aztec detector's parts on small synthetic images: the bull's-eye search and its centre
// index, the template and reference-grid measures, the orientation mapping, the centre cap and
// the region of a symbol that is found but cannot be read.
#include <gtest/gtest.h>
#include <zint.h>

#include <cmath>
#include <string>
#include <vector>

#include "multiformat/aztec/decode.hpp"
#include "multiformat/aztec_detect/center_index.hpp"
#include "multiformat/aztec_detect/centers.hpp"
#include "multiformat/aztec_detect/detect.hpp"
#include "multiformat/aztec_detect/templates.hpp"
#include "multiformat/binarization.hpp"
#include "multiformat/regions.hpp"
#include "testkit/render.hpp"

namespace aztec_detect_test {

namespace {

namespace ad = barcode_multiformat::aztec_detect;
namespace bm = barcode_multiformat;
namespace tk = quorvel::testkit;

// Rings 0..4 of a bull's-eye (foreground 1 on even rings) whose centre module starts at
// pixel (x0, y0).
void draw_bullseye(std::vector<std::uint8_t>& img, std::size_t width, std::size_t height, long x0, long y0,
                   long module) {
  for (long y = y0 - 4 * module; y < y0 + 5 * module; ++y) {
    for (long x = x0 - 4 * module; x < x0 + 5 * module; ++x) {
      if (x < 0 || y < 0 || x >= static_cast<long>(width) || y >= static_cast<long>(height)) continue;
      const long ring = std::max(std::labs((x - x0 + 100 * module) / module - 100),
                                 std::labs((y - y0 + 100 * module) / module - 100));
      img[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] = ring % 2 == 0 ? 1 : 0;
    }
  }
}

TEST(AztecCenters, OneCentreForACleanBullseye) {
  std::vector<std::uint8_t> img(100 * 100, 0);
  draw_bullseye(img, 100, 100, 48, 48, 3);
  const auto centers = ad::centers_with_rows(img, 100, 100, nullptr);
  ASSERT_EQ(centers.size(), 1u);
  EXPECT_FLOAT_EQ(centers[0].x, 49.5f);
  EXPECT_FLOAT_EQ(centers[0].y, 49.5f);
  EXPECT_FLOAT_EQ(centers[0].size, 3.0f);
  EXPECT_EQ(centers[0].count, 3u);

  // The cached row runs give the same answer.
  bm::binarization::RunTable table;
  std::vector<std::size_t> offsets;
  for (std::size_t y = 0; y < 100; ++y) {
    bm::transition_offsets_into(std::span(img).subspan(y * 100, 100), offsets);
    table.rows.push_back({y, std::vector<std::uint32_t>(offsets.begin(), offsets.end())});
  }
  const auto cached = ad::centers_with_rows(img, 100, 100, &table);
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_EQ(cached[0].count, 3u);

  EXPECT_TRUE(ad::centers_with_rows(img, 0, 100, nullptr).empty());
  EXPECT_TRUE(ad::centers_with_rows(img, 100, 0, nullptr).empty());
}

TEST(AztecCenters, OuterRingMustShowOnBothSides) {
  // Cut at x = 60: the right side of ring 4 (pixels 60..62) is missing.
  std::vector<std::uint8_t> img(60 * 100, 0);
  draw_bullseye(img, 60, 100, 48, 48, 3);
  EXPECT_TRUE(ad::centers_with_rows(img, 60, 100, nullptr).empty());
}

// One row of runs starting with a foreground run, the rest of the row background.
std::vector<std::uint8_t> row_of(const std::vector<int>& widths, std::size_t length) {
  std::vector<std::uint8_t> row;
  std::uint8_t v = 1;
  for (const int w : widths) {
    row.insert(row.end(), static_cast<std::size_t>(w), v);
    v ^= 1;
  }
  row.resize(length, 0);
  return row;
}

TEST(AztecCenters, CrossCheckRunWidths) {
  struct Case {
    std::vector<int> seven;
    bool found;
  };
  for (const Case& c : {Case{{3, 3, 3, 3, 3, 3, 6}, false}, Case{{2, 3, 3, 4, 3, 3, 3}, true},
                        Case{{3, 3, 3, 3, 3, 3, 3}, true}, Case{{3, 3, 3, 10, 3, 3, 3}, false}}) {
    // The seven runs are light, dark, light, centre, light, dark, light between two dark runs.
    std::vector<int> widths{5};
    widths.insert(widths.end(), c.seven.begin(), c.seven.end());
    widths.push_back(5);
    // Start at the centre run, which is dark; flip so that the seven begin with light.
    const std::vector<std::uint8_t> row = row_of(widths, 60);
    std::size_t start = 5;
    for (std::size_t i = 0; i < 3; ++i) start += static_cast<std::size_t>(c.seven[i]);
    const ad::Cross x = ad::cross(row, 60, 1, start, 0, 3.0f, false);
    EXPECT_EQ(x.found, c.found) << c.seven[0] << c.seven[3] << c.seven[6];
    if (c.found) {
      EXPECT_FLOAT_EQ(x.center, static_cast<float>(start) + static_cast<float>(c.seven[3]) / 2.0f);
      EXPECT_NEAR(x.module, 3.0f, 1e-5f);
    }
  }
  // The same column read vertically, and a start on background.
  const std::vector<std::uint8_t> column = row_of({4, 3, 3, 3, 3, 3, 3, 3, 4}, 40);
  EXPECT_TRUE(ad::cross(column, 1, 40, 0, 14, 3.0f, true).found);
  EXPECT_FALSE(ad::cross(column, 1, 40, 0, 11, 3.0f, true).found);
}

TEST(AztecCenters, IndexMergesIntoTheEarliestCentre) {
  ad::center_index::Index index(100, 100);
  index.insert(10, 10, 2, 3);
  index.insert(12, 10, 4, 3);
  ASSERT_EQ(index.centers().size(), 1u);
  EXPECT_FLOAT_EQ(index.centers()[0].x, 11.0f);
  EXPECT_FLOAT_EQ(index.centers()[0].size, 3.0f);
  EXPECT_EQ(index.centers()[0].count, 2u);
  index.insert(14, 10, 3, 4);
  EXPECT_FLOAT_EQ(index.centers()[0].x, 12.0f);
  EXPECT_EQ(index.centers()[0].count, 3u);

  // The earlier centre wins over the nearer one; a centre that moved into another cell is
  // found there.
  ad::center_index::Index two(100, 100);
  two.insert(31, 50, 2, 1);
  two.insert(36, 50, 2, 1);
  two.insert(35, 50, 2, 4.5f);  // 4 from centre 0, 1 from centre 1
  ASSERT_EQ(two.centers().size(), 2u);
  EXPECT_EQ(two.centers()[0].count, 2u);
  EXPECT_FLOAT_EQ(two.centers()[0].x, 33.0f);  // now in the second column of cells
  EXPECT_EQ(two.centers()[1].count, 1u);
  two.insert(33.2f, 50, 2, 0.5f);
  EXPECT_EQ(two.centers()[0].count, 3u);
  EXPECT_EQ(two.centers().size(), 2u);
}

TEST(AztecTemplates, TemplateError) {
  std::vector<std::uint8_t> img(100 * 100, 0);
  draw_bullseye(img, 100, 100, 48, 48, 3);
  EXPECT_EQ(ad::template_error(img, 100, 100, ad::rotated_template_frame(49.5f, 49.5f, 0.0f, 3.0f), 8), 0u);
  EXPECT_NEAR(ad::angle_factor(45.0f * ad::radians_per_degree) * 3.0f, 3.0f * 0.70710677f, 1e-6f);
  // Off the image: 81 even though only one point leaves it.
  EXPECT_EQ(ad::template_error(img, 100, 100, ad::rotated_template_frame(11.0f, 49.5f, 0.0f, 3.0f), 81), 81u);
  // The first row of the template is dark: on a blank image it exceeds limit 8 at once.
  const std::vector<std::uint8_t> blank(100 * 100, 0);
  EXPECT_EQ(ad::template_error(blank, 100, 100, ad::rotated_template_frame(49.5f, 49.5f, 0.0f, 3.0f), 8), 9u);
  EXPECT_EQ(ad::template_error(blank, 100, 100, ad::rotated_template_frame(49.5f, 49.5f, 0.0f, 3.0f), 81), 49u);
  // Non-finite frames are outside.
  EXPECT_EQ(ad::template_error(img, 100, 100, ad::rotated_template_frame(NAN, 49.5f, 0.0f, 3.0f), 8), 81u);

  const std::vector<ad::center_index::Center> centers{{3, 49.5f, 49.5f, 3.0f}, {1, 2.0f, 2.0f, 3.0f}};
  const auto scores = ad::center_scores(img, 100, 100, centers);
  ASSERT_EQ(scores.size(), 2u);
  EXPECT_EQ(scores[0].score, 0u);
  EXPECT_EQ(scores[0].count, 3u);
  EXPECT_EQ(scores[1].score, 81u);
  EXPECT_EQ(scores[1].index, 1u);
}

TEST(AztecTemplates, ReferencePoints) {
  struct Case {
    std::size_t size, points;
  };
  for (const Case c : {Case{15, 81}, Case{19, 89}, Case{37, 265}, Case{151, 2689}}) {
    const auto points = ad::reference_points::build(c.size);
    EXPECT_EQ(points.size(), c.points) << c.size;
    EXPECT_EQ(ad::reference_points::grid(c.size).size(), c.points);
  }
  const auto inner = ad::reference_points::build(15);
  EXPECT_EQ(std::count_if(inner.begin(), inner.end(), [](const auto& p) { return p.bit == 1; }), 49);
  EXPECT_TRUE(ad::reference_points::grid(153).empty());
}

TEST(AztecTemplates, ReferenceErrorOfAPerfectFrame) {
  tk::RenderOptions o;
  o.symbology = BARCODE_AZTEC;
  o.data = "reference grid";
  o.option_2 = 9;  // five full-range layers, 37 x 37
  const auto m = tk::render_modules(o);
  ASSERT_TRUE(m);
  const std::size_t n = m->size();
  ASSERT_EQ(n, 37u);
  constexpr std::size_t px = 4, margin = 8;
  const std::size_t side = n * px + 2 * margin;
  std::vector<std::uint8_t> img(side * side, 0);
  for (std::size_t y = 0; y < n * px; ++y)
    for (std::size_t x = 0; x < n * px; ++x) img[(y + margin) * side + x + margin] = (*m)[y / px][x / px];
  const ad::Frame frame{4.0f, 0.0f, 8.0f, 0.0f, 4.0f, 8.0f, 0.0f, 0.0f};
  EXPECT_FLOAT_EQ(ad::reference_error(img, side, side, frame, n), 0.0f);
  const ad::Frame outside{4.0f, 0.0f, -1000.0f, 0.0f, 4.0f, 8.0f, 0.0f, 0.0f};
  EXPECT_FLOAT_EQ(ad::reference_error(img, side, side, outside, n), 1.0f);
  // Half a module off: clearly worse, still finite.
  const ad::Frame shifted{4.0f, 0.0f, 10.0f, 0.0f, 4.0f, 8.0f, 0.0f, 0.0f};
  EXPECT_GT(ad::reference_error(img, side, side, shifted, n), 0.2f);
}

TEST(AztecDetect, OrientedUndoesEveryOrientation) {
  tk::RenderOptions o;
  o.symbology = BARCODE_AZTEC;
  o.data = "orient";
  o.option_2 = 2;
  const auto m = tk::render_modules(o);
  ASSERT_TRUE(m);
  const std::size_t n = m->size();
  std::vector<std::uint8_t> upright;
  for (const auto& row : *m) upright.insert(upright.end(), row.begin(), row.end());
  for (const bool mirror : {false, true}) {
    for (unsigned rotation = 0; rotation < 4; ++rotation) {
      // The matrix as seen in that orientation: oriented() reads output (r, c) from it.
      std::vector<std::uint8_t> seen(n * n);
      const auto probe = ad::oriented(std::vector<std::uint8_t>(n * n, 0), n, mirror, rotation);
      ASSERT_EQ(probe.size(), n * n);
      for (std::size_t i = 0; i < n * n; ++i) {
        std::vector<std::uint8_t> unit(n * n, 0);
        unit[i] = 1;
        const auto moved = ad::oriented(unit, n, mirror, rotation);
        const auto to = static_cast<std::size_t>(std::find(moved.begin(), moved.end(), 1) - moved.begin());
        seen[i] = upright[to];
      }
      EXPECT_TRUE(bm::aztec::orientation_valid(seen, n, true, rotation, mirror)) << mirror << rotation;
      EXPECT_EQ(ad::oriented(seen, n, mirror, rotation), upright);
      const auto p = bm::aztec::decode_matrix(ad::oriented(seen, n, mirror, rotation), n);
      ASSERT_TRUE(p);
      EXPECT_EQ(p->text, "orient");
    }
  }
}

TEST(AztecDetect, QuadTransformsMapTheSquare) {
  const std::vector<bm::Polygon> quads{{bm::PointF{10, 10}, {20, 10}, {20, 20}, {10, 20}},
                                       {bm::PointF{0, 0}, {0, 0}, {0, 0}, {0, 0}}};
  const auto frames = ad::quad_transforms(quads, 2.5f);
  ASSERT_EQ(frames.size(), 1u);
  const bm::PointF centre = bm::qr_detect::project(frames[0], 0.0f, 0.0f);
  EXPECT_NEAR(centre.x, 15.0f, 1e-4f);
  EXPECT_NEAR(centre.y, 15.0f, 1e-4f);
  const bm::PointF corner = bm::qr_detect::project(frames[0], 2.5f, -2.5f);
  EXPECT_NEAR(corner.x, 20.0f, 1e-4f);
  EXPECT_NEAR(corner.y, 10.0f, 1e-4f);
}

// Gray image (0 dark) of a binary pattern (1 dark).
std::vector<std::uint8_t> gray_of(const std::vector<std::uint8_t>& bits) {
  std::vector<std::uint8_t> g(bits.size());
  for (std::size_t i = 0; i < bits.size(); ++i) g[i] = bits[i] ? 20 : 235;
  return g;
}

TEST(AztecDetect, MoreThan64CentresAreCut) {
  // 9 x 8 bull's-eyes of 2-pixel modules without mode messages: found, never read.
  constexpr std::size_t w = 9 * 24, h = 8 * 24;
  std::vector<std::uint8_t> bits(w * h, 0);
  for (long r = 0; r < 8; ++r)
    for (long c = 0; c < 9; ++c) draw_bullseye(bits, w, h, 24 * c + 11, 24 * r + 11, 2);
  const std::vector<std::uint8_t> gray = gray_of(bits);
  bm::binarization::Images images(gray, w, h);
  EXPECT_EQ(ad::centers_with_rows(images.get(0), w, h, nullptr).size(), 72u);
  bm::regions::Regions regions;
  const bm::DetectorOutput out = ad::detect(w, h, regions, images);
  EXPECT_TRUE(out.unfinished);
  EXPECT_TRUE(out.detections.empty());
  EXPECT_TRUE(regions.list().empty());

  // With fewer centres nothing is cut.
  std::vector<std::uint8_t> one(100 * 100, 0);
  draw_bullseye(one, 100, 100, 48, 48, 3);
  const std::vector<std::uint8_t> gray_one = gray_of(one);
  bm::binarization::Images images_one(gray_one, 100, 100);
  EXPECT_TRUE(ad::detect(100, 100, regions, images_one).detections.empty());
}

TEST(AztecDetect, UnreadableSymbolLeavesARegion) {
  tk::RenderOptions o;
  o.symbology = BARCODE_AZTEC;
  o.data = "a symbol whose outer layers are gone";
  o.option_2 = 4;  // compact, four layers, 27 x 27
  const auto m = tk::render_modules(o);
  ASSERT_TRUE(m);
  const std::size_t n = m->size();
  constexpr std::size_t px = 4, margin = 20;
  const std::size_t side = n * px + 2 * margin;
  std::vector<std::uint8_t> bits(side * side, 0);
  for (std::size_t y = 0; y < n; ++y)
    for (std::size_t x = 0; x < n; ++x) {
      // Keep the core and the first layer; scramble the three outer layers.
      const std::size_t ring = std::max(y > n / 2 ? y - n / 2 : n / 2 - y, x > n / 2 ? x - n / 2 : n / 2 - x);
      const std::uint8_t v = ring <= 7 ? (*m)[y][x] : static_cast<std::uint8_t>((x * 7 + y * 3) % 5 < 2);
      for (std::size_t dy = 0; dy < px; ++dy)
        for (std::size_t dx = 0; dx < px; ++dx) bits[(margin + y * px + dy) * side + margin + x * px + dx] = v;
    }
  const std::vector<std::uint8_t> gray = gray_of(bits);
  bm::binarization::Images images(gray, side, side);
  bm::regions::Regions regions;
  const bm::DetectorOutput out = ad::detect(side, side, regions, images);
  EXPECT_TRUE(out.detections.empty());
  ASSERT_EQ(regions.list().size(), 1u);
  const bm::regions::Region& r = regions.list()[0];
  EXPECT_EQ(r.format, "Aztec");
  EXPECT_TRUE(r.text.empty());
  EXPECT_FLOAT_EQ(r.localization_score, 1.0f);
  const auto centers = ad::centers_with_rows(images.get(0), side, side, nullptr);
  ASSERT_FALSE(centers.empty());
  EXPECT_EQ(r.support, centers[0].count);
  const bm::Polygon expected{bm::PointF{20, 20}, {20 + 108.0f, 20}, {20 + 108.0f, 20 + 108.0f}, {20, 20 + 108.0f}};
  EXPECT_GT(bm::regions::overlap(r.polygon, expected), 0.9f);
}

}  // namespace

}  // namespace aztec_detect_test
