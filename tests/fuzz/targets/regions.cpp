// The regions_ sessions: fuzzer-chosen geometry (channels, stride, re-prepares), localisation
// with any max, scans of raw quads (NaN, infinities and huge values straight from the input)
// with any count, mode, budgets and region mask, retail settings, the JSON read back after
// every call, and handles used after destroy and on a second thread.
//
// Input: flags u8, width u16, height u16, channels u8, stride padding u8, max u8, retail mask
// u8, retail level u8, count u8, mode u8, five budgets u32, mask low u32, mask high u32, then
// count quads of eight f64, then the pixel bytes.
// flags: bit 0 prepare a smaller image first, bit 1 localise, bit 2 scan, bit 3 scan with the
// mask form (where the library has it), bit 4 set retail before the scan, bit 5 destroy and
// keep calling, bit 6 call from a second thread too.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvel_regions.h"
#include "testkit/render.hpp"
#include <zint.h>
#include "tests/fuzz/fuzz.hpp"
#include "tests/fuzz/seeds.hpp"

namespace {

using quorvel_fuzz::Reader;

// Larger sessions only make a run slow.
constexpr std::size_t max_bytes = std::size_t{1} << 18;

void check_json(std::uint32_t h, bool localised) {
  const std::uint8_t* out = regions_output_ptr(h);
  const std::uint64_t n = regions_output_len(h);
  FUZZ_CHECK(out != nullptr && n > 0);
  const nlohmann::json j = nlohmann::json::parse(out, out + n, nullptr, false);
  FUZZ_CHECK(!j.is_discarded() && j.is_object());
  if (localised) {
    FUZZ_CHECK(j["proposals"].is_array() && j["trace"].is_object() && j["workLimited"].is_boolean());
  } else {
    FUZZ_CHECK(j["unfinished"].is_boolean() && j["barcodes"].is_array());
  }
}

void unknown_answers(std::uint32_t h) {
  FUZZ_CHECK(regions_prepare(h, 4, 4, 1, 4) == 1);
  FUZZ_CHECK(regions_input_ptr(h) == nullptr && regions_input_len(h) == 0 && regions_quads_ptr(h) == nullptr);
  FUZZ_CHECK(regions_localize(h, 1) == 1);
  FUZZ_CHECK(regions_scan(h, 0, 15, 512, 8192, 200000, 2000000, 1024) == 1);
  FUZZ_CHECK(regions_retail(h, 5, 1) == 1);
  FUZZ_CHECK(regions_output_ptr(h) == nullptr && regions_output_len(h) == 0);
  FUZZ_CHECK(regions_destroy(h) == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const std::uint8_t flags = in.take<std::uint8_t>();
  const std::uint64_t width = in.take<std::uint16_t>();
  const std::uint64_t height = in.take<std::uint16_t>();
  const std::uint64_t channels = in.take<std::uint8_t>();
  const std::uint64_t padding = in.take<std::uint8_t>();
  const std::uint64_t max = in.take<std::uint8_t>();
  const std::uint32_t retail_mask = in.take<std::uint8_t>();
  const std::uint32_t retail_level = in.take<std::uint8_t>();
  const std::uint64_t count = in.take<std::uint8_t>();
  const std::uint32_t mode = in.take<std::uint8_t>();
  std::uint64_t budgets[5];
  for (std::uint64_t& b : budgets) b = in.take<std::uint32_t>();
  const std::uint32_t low = in.take<std::uint32_t>(), high = in.take<std::uint32_t>();
  std::vector<double> quads(8 * std::min<std::uint64_t>(count, 64));
  for (double& v : quads) v = in.take<double>();
  // A stride below width x channels is the fuzzer's to choose too (an invalid geometry).
  const std::uint64_t stride = width * channels + padding - (padding >= 250 ? 250 + width * channels / 2 : 0);
  if (stride * (height == 0 ? 0 : height - 1) + width * channels > max_bytes) return 0;

  const std::uint32_t h = regions_new();
  FUZZ_CHECK(h != 0);
  FUZZ_CHECK(regions_output_ptr(h) != nullptr && regions_output_len(h) == 0);
  if ((flags & 1) && (1 + width / 2) * (1 + height / 2) <= max_bytes)
    FUZZ_CHECK(regions_prepare(h, 1 + width / 2, 1 + height / 2, 1, 1 + width / 2) == 0);
  const std::int32_t prepared = regions_prepare(h, width, height, channels, stride);
  const bool valid = width > 0 && height > 0 && (channels == 1 || channels == 3 || channels == 4) &&
                     stride >= width * channels;
  FUZZ_CHECK(prepared == (valid ? 0 : 2));
  bool retail_valid = false;
  if (flags & 16) {
    // Whether prepared or not.
    retail_valid = (retail_mask & 1u) && retail_mask <= 15 && retail_level <= 3;
    FUZZ_CHECK(regions_retail(h, retail_mask, retail_level) == (retail_valid ? 0 : 5));
  }
  if (prepared == 0) {
    const std::uint64_t n = regions_input_len(h);
    FUZZ_CHECK(n == width * channels + stride * (height - 1));
    const std::vector<std::uint8_t> bytes = quorvel_fuzz::fill(in.rest(), n);
    std::memcpy(regions_input_ptr(h), bytes.data(), n);
    if (!quads.empty()) std::memcpy(regions_quads_ptr(h), quads.data(), quads.size() * sizeof(double));
  } else {
    FUZZ_CHECK(regions_input_ptr(h) == nullptr && regions_quads_ptr(h) == nullptr);
  }

  if (flags & 2) {
    const std::int32_t s = regions_localize(h, max);
    if (max > 8) FUZZ_CHECK(s == 5);
    else if (prepared != 0) FUZZ_CHECK(s == 4);
    else if (width < 3 || height < 3) FUZZ_CHECK(s == 6);
    else FUZZ_CHECK(s == 0);
    if (s == 0) check_json(h, true);
    else FUZZ_CHECK(regions_output_len(h) == 0);
  }
  if (flags & 4) {
    const bool mask_form = (flags & 8) != 0;
    const std::int32_t s = mask_form ? regions_scan_mask(h, count, mode, budgets[0], budgets[1], budgets[2],
                                                         budgets[3], budgets[4], low, high)
                                     : regions_scan(h, count, mode, budgets[0], budgets[1], budgets[2], budgets[3],
                                                    budgets[4]);
    const bool in_bounds = budgets[0] <= 4096 && budgets[1] <= 65536 && budgets[2] <= 2'000'000 &&
                           budgets[3] <= 16'000'000 && budgets[4] >= 1 && budgets[4] <= 4096;
    if (prepared != 0) FUZZ_CHECK(s == 4);
    else if (count > 64 || mode > 63 || !in_bounds) FUZZ_CHECK(s == 5);
    else FUZZ_CHECK(s == 0 || s == 5);
    if (s == 0) {
      check_json(h, false);
      const std::uint8_t* out = regions_output_ptr(h);
      const std::string text(reinterpret_cast<const char*>(out), regions_output_len(h));
      const bool wants_retail = retail_valid && (retail_mask & 12u) != 0;
      FUZZ_CHECK((text.find(",\"retail\":{") != std::string::npos) == wants_retail);
    } else {
      FUZZ_CHECK(regions_output_len(h) == 0);
    }
  }
  if (flags & 64) {
    std::thread([h] {
      // Another thread knows no session of this one, whatever the number.
      unknown_answers(h);
      const std::uint32_t own = regions_new();
      FUZZ_CHECK(own == 1);
      FUZZ_CHECK(regions_destroy(own) == 0);
    }).join();
  }
  if (flags & 32) {
    FUZZ_CHECK(regions_destroy(h) == 0);
    unknown_answers(h);
  } else {
    FUZZ_CHECK(regions_destroy(h) == 0);
  }
  return 0;
}

namespace {

namespace tk = quorvel::testkit;

std::vector<std::uint8_t> seed(const tk::Image& img, std::uint8_t flags, std::uint8_t max, std::uint8_t mask,
                               std::uint8_t level, const std::vector<std::array<double, 8>>& quads,
                               std::uint8_t mode = 15) {
  quorvel_fuzz::Writer w;
  w.put<std::uint8_t>(flags)
      .put<std::uint16_t>(static_cast<std::uint16_t>(img.width))
      .put<std::uint16_t>(static_cast<std::uint16_t>(img.height))
      .put<std::uint8_t>(1)
      .put<std::uint8_t>(0)
      .put<std::uint8_t>(max)
      .put<std::uint8_t>(mask)
      .put<std::uint8_t>(level)
      .put<std::uint8_t>(static_cast<std::uint8_t>(quads.size()))
      .put<std::uint8_t>(mode);
  for (std::uint32_t b : {512u, 8192u, 200'000u, 2'000'000u, 1024u}) w.put(b);
  w.put<std::uint32_t>(0xFFFFFFFFu).put<std::uint32_t>(0x80000000u);
  for (const auto& q : quads)
    for (double v : q) w.put(v);
  for (std::size_t y = 0; y < img.height; ++y)
    w.append(std::span<const std::uint8_t>(img.pixels.data() + y * img.stride, img.width));
  return std::move(w.bytes());
}

std::array<double, 8> quad_of(const tk::Image& img) {
  return {img.quad[0].x, img.quad[0].y, img.quad[1].x, img.quad[1].y,
          img.quad[2].x, img.quad[2].y, img.quad[3].x, img.quad[3].y};
}

}  // namespace

QUORVEL_FUZZ_SEEDS(sink) {
  const quorvel_fuzz::SeedSymbol symbols[] = {{"ean13", BARCODE_EANX, "400638133393"},
                                               {"ean8", BARCODE_EANX, "9638507"},
                                               {"upce", BARCODE_UPCE, "0123456"}};
  for (const quorvel_fuzz::SeedSymbol& s : symbols) {
    std::optional<tk::Image> img = quorvel_fuzz::render_seed(s, 8);
    if (!img || img->width * img->height > max_bytes) continue;
    const double r = static_cast<double>(img->width - 1), b = static_cast<double>(img->height - 1);
    const std::array<double, 8> frame{0, 0, r, 0, r, b, 0, b};
    sink.add(std::string(s.name) + "_localise", seed(*img, 2, 8, 1, 0, {}));
    sink.add(std::string(s.name) + "_scan_retail", seed(*img, 4 | 16, 0, 13, 3, {quad_of(*img), frame}));
    sink.add(std::string(s.name) + "_mask_threads", seed(*img, 1 | 4 | 8 | 32 | 64, 0, 5, 1, {frame}, 47));
  }
  // Quads that are no regions at all, on a small blank image.
  const tk::Image blank = tk::Image::blank(24, 16, 200);
  const double nan = std::nan(""), inf = HUGE_VAL;
  sink.add("blank_odd_quads",
           seed(blank, 2 | 4, 9, 2, 4, {{nan, 0, 1, 0, 1, 1, 0, 1}, {inf, -inf, 1e308, 0, 0, 1e-308, 5, 5}, {}}));
}
