#pragma once
// What the line policy tests share: rendered symbols and regions around them, and readers of
// the probes' plan and counter texts.
#include <zint.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "testkit/image.hpp"
#include "testkit/render.hpp"
#include "tests/forms/probe/policy.hpp"

namespace quorvel_forms {
// The policy probes of the configurations the policy tests compare.
PolicyOutcome policy_medium(const PolicyInputs&);
PolicyOutcome policy_recovery(const PolicyInputs&);
PolicyOutcome policy_very_high(const PolicyInputs&);
}  // namespace quorvel_forms

namespace quorvel_forms::policy_text {

namespace tk = quorvel::testkit;

inline Raster raster_of(const tk::Image& img) {
  return {img.pixels.data(), img.pixels.size(), img.width, img.height, img.channels, img.stride};
}

inline tk::Image ean13(const std::string& text, int scale = 2) {
  tk::RenderOptions o;
  o.symbology = BARCODE_EANX;
  o.data = text;
  o.scale = scale;
  o.quiet_zone = 12;
  o.height = 30;
  auto img = tk::render(o);
  EXPECT_TRUE(img.has_value()) << text;
  return img ? *img : tk::Image{};
}

inline Corners rect(double x0, double y0, double x1, double y1) { return {x0, y0, x1, y0, x1, y1, x0, y1}; }

// The image's own frame, (0, 0) ... (w - 1, h - 1), shifted inwards by `inset`.
inline Corners frame_of(const tk::Image& img, double inset = 0.0) {
  return rect(inset, inset, double(img.width) - 1 - inset, double(img.height) - 1 - inset);
}

// The symbol's quad with `margin` pixels around it.
inline Corners around(const tk::Image& img, double margin) {
  return rect(img.quad[0].x - margin, img.quad[0].y - margin, img.quad[2].x + margin, img.quad[2].y + margin);
}

struct Parsed {
  std::uint64_t axis;
  double offset, start, end;
  std::uint64_t samples;
  bool capped, probe;
};

// The segments of a plan text.
inline std::vector<Parsed> parse(const std::string& text) {
  std::vector<Parsed> out;
  std::size_t at = 0;
  while ((at = text.find('[', at)) != std::string::npos) {
    const std::size_t end = text.find(']', at);
    const std::string item = text.substr(at + 1, end - at - 1);
    Parsed p{};
    unsigned long long axis = 0, samples = 0;
    if (std::sscanf(item.c_str(), "%llu %la %la %la %llu", &axis, &p.offset, &p.start, &p.end, &samples) == 5) {
      p.axis = axis;
      p.samples = samples;
      p.capped = item.find("capped") != std::string::npos;
      p.probe = item.find("probe") != std::string::npos;
      out.push_back(p);
    }
    at = end;
  }
  return out;
}

// The value of one counter in a counters text ("work: key=value ..."), 0 when absent.
inline std::uint64_t counter(const std::string& text, const std::string& key) {
  const std::string needle = " " + key + "=";
  const std::size_t at = text.find(needle);
  if (at == std::string::npos) return 0;
  return std::stoull(text.substr(at + needle.size()));
}

}  // namespace quorvel_forms::policy_text
