#pragma once
// Scans a test kit image through the multi_ session interface and parses its JSON.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "multiformat/records.hpp"
#include "quorvel_multi.h"
#include "testkit/distort.hpp"
#include "testkit/render.hpp"

namespace multi_scan_helper {

namespace tk = quorvel::testkit;

struct Free {
  void operator()(QuorvelMultiSession* s) const { multi_free(s); }
};

inline nlohmann::json scan(const tk::Image& img, std::uint32_t formats, std::size_t effort) {
  std::unique_ptr<QuorvelMultiSession, Free> s(multi_new());
  EXPECT_EQ(multi_prepare(s.get(), img.width, img.height), 0);
  for (std::size_t y = 0; y < img.height; ++y)
    for (std::size_t x = 0; x < img.width; ++x) multi_input(s.get())[y * img.width + x] = img.at(x, y);
  EXPECT_EQ(multi_scan(s.get(), formats, effort), 0);
  return nlohmann::json::parse(
      std::string(reinterpret_cast<const char*>(multi_output(s.get())), multi_output_len(s.get())));
}

// A zint symbol on a canvas with room around it, optionally blurred, then rotated.
inline tk::Image symbol_image(const tk::RenderOptions& options, double degrees, double blur = 0.0) {
  std::string error;
  auto img = tk::render(options, &error);
  EXPECT_TRUE(img) << error;
  if (!img) return tk::Image::blank(10, 10);
  tk::Image out = tk::place(*img, img->width + 160, img->height + 140, 80, 70);
  if (blur > 0.0) out = tk::blur(out, blur);
  if (degrees != 0.0) out = tk::rotate(out, degrees);
  return out;
}

inline barcode_multiformat::Polygon polygon_of(const nlohmann::json& p) {
  barcode_multiformat::Polygon out;
  for (int i = 0; i < 4; ++i) out[i] = {p[i][0].get<float>(), p[i][1].get<float>()};
  return out;
}

inline barcode_multiformat::Polygon polygon_of(const std::array<tk::PointD, 4>& q) {
  barcode_multiformat::Polygon out;
  for (int i = 0; i < 4; ++i) out[i] = {static_cast<float>(q[i].x), static_cast<float>(q[i].y)};
  return out;
}

}  // namespace multi_scan_helper
