// A short retail symbol printed on bars of its own below an EAN-13, its guards or its centre
// lined up with the EAN-13's, a few modules of paper between them: both are read and neither
// leaves the report, whatever digits the short symbol spells (the EAN-13's own ones too).
// Scans through the C interface on libzint renders, upright and turned.
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/numeric.hpp"
#include "testkit/distort.hpp"
#include "testkit/render.hpp"
#include "testkit/scan.hpp"

#include "tests/scanner/report_reads.hpp"

namespace short_beside_long_test {

namespace {

namespace tk = quorvel::testkit;
using nlohmann::json;
using quorvel::numeric::saturate;

constexpr std::uint32_t all_formats = 0x27FFF;
constexpr std::uint32_t look_for_addons = 4, detailed = 2;

// Whether p lies inside the convex quad q (either turning order).
bool inside(const std::array<tk::PointD, 4>& q, tk::PointD p) {
  int sign = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const tk::PointD a = q[i], b = q[(i + 1) % 4];
    const double cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    const int s = cross > 0.0 ? 1 : (cross < 0.0 ? -1 : 0);
    if (s == 0) continue;
    if (sign == 0) sign = s;
    if (s != sign) return false;
  }
  return true;
}

tk::PointD centre(const std::array<tk::PointD, 4>& q) {
  return {(q[0].x + q[1].x + q[2].x + q[3].x) / 4.0, (q[0].y + q[1].y + q[2].y + q[3].y) / 4.0};
}

std::array<tk::PointD, 4> polygon_of(const json& read) {
  std::array<tk::PointD, 4> q{};
  for (std::size_t i = 0; i < 4; ++i)
    q[i] = {read["polygon"][i][0].get<double>(), read["polygon"][i][1].get<double>()};
  return q;
}

struct Pair {
  const char* long_data;  // the EAN-13 as rendered
  const char* long_read;  // as reported
  int symbology;          // the short symbol's
  const char* short_data;
  const char* short_read;
};

// EAN-13 5901234123457 and, below it, a UPC-E whose six digits differ from the EAN-13's
// second to seventh in two, in none, or in all, and an EAN-8; and two EAN-13 whose bars
// spell the short symbol below them exactly (a UPC-E of number system 1 whose check
// character is the EAN-13's first digit, an EAN-8 of the EAN-13's fourth to eleventh).
constexpr std::array<Pair, 6> pairs = {{
    {"590123412345", "EAN13 5901234123457", BARCODE_UPCE, "0901299", "UPCE 09012998"},
    {"590123412345", "EAN13 5901234123457", BARCODE_UPCE, "0901234", "UPCE 09012345"},
    {"590123412345", "EAN13 5901234123457", BARCODE_UPCE, "0425261", "UPCE 04252614"},
    {"590123412345", "EAN13 5901234123457", BARCODE_EANX, "9638507", "EAN8 96385074"},
    {"290123412345", "EAN13 2901234123450", BARCODE_UPCE, "1901234", "UPCE 19012342"},
    {"590963850741", "EAN13 5909638507415", BARCODE_EANX, "9638507", "EAN8 96385074"},
}};

TEST(ShortBesideLong, ShortSymbolOnItsOwnBarsStays) {
  std::vector<std::string> failures;
  for (const Pair& s : pairs)
    for (const int scale : {1, 2, 3})
      for (const int height : {20, 30})
        for (const int gap : {2, 5, 10})
          for (const bool centres : {false, true})
            for (const double degrees : {0.0, 3.0}) {
              tk::RenderOptions lo;
              lo.symbology = BARCODE_EANX;
              lo.data = s.long_data;
              lo.scale = scale;
              lo.height = height;
              tk::RenderOptions so = lo;
              so.symbology = s.symbology;
              so.data = s.short_data;
              const auto long_symbol = tk::render(lo), short_symbol = tk::render(so);
              ASSERT_TRUE(long_symbol && short_symbol);
              // The short symbol's bars start `gap` modules below the long one's, its first
              // guard bar (or its centre) under the long one's.
              const double lx = long_symbol->quad[0].x, ly = long_symbol->quad[3].y;
              const double sx = short_symbol->quad[0].x, sy = short_symbol->quad[0].y;
              const double long_width = long_symbol->quad[1].x - lx;
              const double short_width = short_symbol->quad[1].x - sx;
              const double dx = centres ? lx + (long_width - short_width) / 2.0 - sx : lx - sx;
              const double dy = ly + gap * scale - sy;
              const auto ox = saturate<long>(dx), oy = saturate<long>(dy);
              tk::Image img = tk::Image::blank(
                  long_symbol->width,
                  saturate<std::size_t>(static_cast<double>(short_symbol->height) + dy));
              for (std::size_t y = 0; y < long_symbol->height; ++y)
                for (std::size_t x = 0; x < long_symbol->width; ++x)
                  img.pixels[y * img.stride + x] = long_symbol->at(x, y);
              for (std::size_t y = 0; y < short_symbol->height; ++y)
                for (std::size_t x = 0; x < short_symbol->width; ++x) {
                  const long tx = static_cast<long>(x) + ox, ty = static_cast<long>(y) + oy;
                  if (tx < 0 || ty < 0 || tx >= static_cast<long>(img.width) ||
                      ty >= static_cast<long>(img.height))
                    continue;
                  auto& p = img.pixels[static_cast<std::size_t>(ty) * img.stride +
                                       static_cast<std::size_t>(tx)];
                  p = std::min(p, short_symbol->at(x, y));
                }
              // Each symbol's corners in the image, turned with it.
              img.quad = long_symbol->quad;
              tk::Image short_only = img;
              for (std::size_t i = 0; i < 4; ++i)
                short_only.quad[i] = {short_symbol->quad[i].x + static_cast<double>(ox),
                                      short_symbol->quad[i].y + static_cast<double>(oy)};
              std::array<tk::PointD, 4> long_quad = img.quad, short_quad = short_only.quad;
              if (degrees != 0.0) {
                short_quad = tk::rotate(short_only, degrees).quad;
                img = tk::rotate(img, degrees);
                long_quad = img.quad;
              }
              for (const std::uint32_t options : {0u, look_for_addons}) {
                const tk::ScanOutcome out = tk::scan(img, all_formats, options | detailed);
                std::vector<std::string> reads = quorvel::test::reads_of(out);
                std::sort(reads.begin(), reads.end());
                std::vector<std::string> expected = {s.long_read, s.short_read};
                std::sort(expected.begin(), expected.end());
                bool placed = reads == expected;
                for (const tk::Barcode& b : out.barcodes)
                  placed = placed &&
                           inside(b.format == "EAN13" ? long_quad : short_quad, centre(b.polygon));
                // Nothing on the short symbol's bars leaves the report as a read of the EAN-13's
                // (the readers' misreads of the EAN-13's own bars as the short symbol do).
                const json report = json::parse(out.json, nullptr, false);
                std::string dropped;
                if (report.is_object() && report.contains("readConsistency"))
                  for (const json& d : report["readConsistency"]["droppedReads"])
                    if (d["droppedBecause"] == "insideLongerRetailSymbol" &&
                        inside(short_quad, centre(polygon_of(d))))
                      dropped += " dropped " + d["text"].get<std::string>();
                if (out.status != 0 || !placed || !dropped.empty())
                  failures.push_back((testing::Message()
                                      << s.short_read << " scale " << scale << " height " << height
                                      << " gap " << gap << (centres ? " centres" : " guards")
                                      << " turned " << degrees << " options " << options << ": "
                                      << testing::PrintToString(reads) << dropped)
                                         .GetString());
              }
            }
  std::string list;
  for (const std::string& f : failures) list += f + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed:\n" << list;
}

}  // namespace

}  // namespace short_beside_long_test
