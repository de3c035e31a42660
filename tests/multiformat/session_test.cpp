#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "multiformat/session.hpp"
#include "quorvel_multi.h"

namespace session_test {

namespace bm = barcode_multiformat;

namespace {

struct Free {
  void operator()(QuorvelMultiSession* s) const { multi_free(s); }
};
using SessionPtr = std::unique_ptr<QuorvelMultiSession, Free>;

SessionPtr make() {
  SessionPtr s(multi_new());
  EXPECT_NE(s, nullptr);
  return s;
}

std::string output(const QuorvelMultiSession* s) {
  return std::string(reinterpret_cast<const char*>(multi_output(s)), multi_output_len(s));
}

constexpr const char* kEmpty = R"({"barcodes":[],"regions":[],"unfinished":false,"lines":0})";

TEST(MultiSession, NullSessions) {
  EXPECT_EQ(multi_capabilities(), 31);
  EXPECT_EQ(multi_prepare(nullptr, 4, 4), 1);
  EXPECT_EQ(multi_prepare_rgba(nullptr, 4, 4), 1);
  EXPECT_EQ(multi_capture_source(nullptr), 1);
  EXPECT_EQ(multi_crop(nullptr, 4, 4), 1);
  EXPECT_EQ(multi_scan(nullptr, 0x200, 1), 1);
  EXPECT_EQ(multi_scan_rgba(nullptr, 0x200, 1), 1);
  EXPECT_EQ(multi_input(nullptr), nullptr);
  EXPECT_EQ(multi_input_rgba(nullptr), nullptr);
  EXPECT_EQ(multi_crop_transform(nullptr), nullptr);
  EXPECT_EQ(multi_output(nullptr), nullptr);
  EXPECT_EQ(multi_output_len(nullptr), 0u);
  multi_free(nullptr);
}

TEST(MultiSession, PrepareLimits) {
  auto s = make();
  EXPECT_EQ(multi_prepare(s.get(), 8192, 4096), 0);
  EXPECT_EQ(multi_prepare(s.get(), 8193, 4096), 2);
  EXPECT_EQ(multi_prepare_rgba(s.get(), 8193, 4096), 2);
  EXPECT_EQ(multi_prepare(s.get(), 0, 4096), 2);
  EXPECT_EQ(multi_prepare(s.get(), 16, 0), 2);
  EXPECT_EQ(multi_prepare(s.get(), std::numeric_limits<size_t>::max(), 2), 2);
  EXPECT_EQ(multi_prepare(s.get(), std::numeric_limits<size_t>::max() / 2 + 1, 2), 2);
  EXPECT_EQ(multi_prepare(s.get(), 33'554'432, 1), 0);
  // Bytes are kept up to the new length and new bytes are zero.
  ASSERT_EQ(multi_prepare(s.get(), 2, 2), 0);
  std::memcpy(multi_input(s.get()), "\x01\x02\x03\x04", 4);
  ASSERT_EQ(multi_prepare(s.get(), 3, 2), 0);
  const std::uint8_t* in = multi_input(s.get());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(in), 6), std::string("\x01\x02\x03\x04\0\0", 6));
  ASSERT_EQ(multi_prepare_rgba(s.get(), 2, 1), 0);
  EXPECT_EQ(std::memcmp(multi_input_rgba(s.get()), std::string(8, '\0').data(), 8), 0);
}

TEST(MultiSession, ScanOutput) {
  auto s = make();
  // Never prepared: the empty report.
  EXPECT_EQ(multi_scan(s.get(), 0x3FFFF, 1), 0);
  EXPECT_EQ(output(s.get()), kEmpty);
  ASSERT_EQ(multi_prepare(s.get(), 64, 48), 0);
  std::memset(multi_input(s.get()), 255, 64 * 48);
  EXPECT_EQ(multi_scan(s.get(), 0x200, 1), 0);
  EXPECT_EQ(output(s.get()).rfind(R"({"barcodes":[],"regions":[],"unfinished":)", 0), 0u);
}

TEST(MultiSession, RgbaInput) {
  auto s = make();
  ASSERT_EQ(multi_prepare(s.get(), 4, 4), 0);
  EXPECT_EQ(multi_scan_rgba(s.get(), 0x200, 1), 3);  // no RGBA input
  ASSERT_EQ(multi_prepare_rgba(s.get(), 2, 1), 0);
  std::uint8_t* rgba = multi_input_rgba(s.get());
  const std::uint8_t pixels[8] = {255, 0, 0, 9, 10, 200, 30, 0};
  std::memcpy(rgba, pixels, 8);
  EXPECT_EQ(multi_scan_rgba(s.get(), 0x200, 1), 0);
  EXPECT_EQ(multi_input(s.get())[0], (77 * 255 + 128) >> 8);
  EXPECT_EQ(multi_input(s.get())[1], (77 * 10 + 150 * 200 + 29 * 30 + 128) >> 8);
  EXPECT_EQ(output(s.get()), kEmpty);  // a 2 x 1 image holds nothing
  // A plain prepare after it leaves the RGBA input behind.
  ASSERT_EQ(multi_prepare(s.get(), 3, 1), 0);
  EXPECT_EQ(multi_scan_rgba(s.get(), 0x200, 1), 3);
}

void fill_source(QuorvelMultiSession* s, std::size_t w, std::size_t h) {
  ASSERT_EQ(multi_prepare(s, w, h), 0);
  for (std::size_t i = 0; i < w * h; ++i) multi_input(s)[i] = static_cast<std::uint8_t>(i * 10);
  ASSERT_EQ(multi_capture_source(s), 0);
}

TEST(MultiSession, IdentityCropInterpolatesHalfAPixelIn) {
  auto s = make();
  fill_source(s.get(), 4, 3);  // value 10 * (x + 4 y)
  double* c = multi_crop_transform(s.get());
  for (int i = 0; i < 8; ++i) EXPECT_EQ(c[i], 0.0);
  c[0] = 1;
  c[4] = 1;
  ASSERT_EQ(multi_crop(s.get(), 2, 2), 0);
  const std::uint8_t* out = multi_input(s.get());
  // (0.5, 0.5): mean of 0, 10, 40, 50 = 25; (1.5, 0.5) = 35; (0.5, 1.5) = 65; (1.5, 1.5) = 75.
  EXPECT_EQ(out[0], 25);
  EXPECT_EQ(out[1], 35);
  EXPECT_EQ(out[2], 65);
  EXPECT_EQ(out[3], 75);
  // The crop became the input: capturing again captures the crop.
  ASSERT_EQ(multi_capture_source(s.get()), 0);
  ASSERT_EQ(multi_crop(s.get(), 1, 1), 0);
  // Source (0.5, 0.5) of the 2 x 2 crop: mean of 25, 35, 65, 75.
  EXPECT_EQ(multi_input(s.get())[0], 50);
}

TEST(MultiSession, CropBeyondTheSource) {
  auto s = make();
  fill_source(s.get(), 4, 3);
  double* c = multi_crop_transform(s.get());
  c[0] = 1;
  c[4] = 1;
  ASSERT_EQ(multi_crop(s.get(), 6, 4), 0);
  const std::uint8_t* out = multi_input(s.get());
  // Columns 0-2 and rows 0-1 lie inside; the last source column and row stand still.
  EXPECT_EQ(out[0 * 6 + 2], 45);   // (2.5, 0.5) between columns 2 and 3
  EXPECT_EQ(out[1 * 6 + 2], 85);   // (2.5, 1.5)
  EXPECT_EQ(out[0 * 6 + 3], 255);  // x 3.5 > 3
  EXPECT_EQ(out[2 * 6 + 0], 255);  // y 2.5 > 2
  EXPECT_EQ(out[3 * 6 + 5], 255);
  // Shift so that sample points land exactly on the last column and row: neighbours are
  // clamped to the source, never read past it.
  c[2] = 2.5;
  c[5] = 1.5;
  ASSERT_EQ(multi_crop(s.get(), 1, 1), 0);  // source (3, 2), the last pixel
  EXPECT_EQ(multi_input(s.get())[0], 110);
}

TEST(MultiSession, CropFailures) {
  auto s = make();
  // Nothing captured yet.
  EXPECT_EQ(multi_crop(s.get(), 2, 2), 2);
  EXPECT_EQ(multi_capture_source(s.get()), 1);
  fill_source(s.get(), 4, 3);
  double* c = multi_crop_transform(s.get());
  EXPECT_EQ(multi_crop(s.get(), 0, 2), 2);
  EXPECT_EQ(multi_crop(s.get(), 8193, 4096), 2);
  c[3] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(multi_crop(s.get(), 2, 2), 2);
  // Nothing changed on failure.
  EXPECT_EQ(multi_input(s.get())[5], 50);
  // A projective map that is undefined at the sample point gives 0, an infinite one 255.
  c[3] = 0;
  c[6] = -2;  // w = 0 at (0.5, 0.5)
  ASSERT_EQ(multi_crop(s.get(), 1, 1), 0);
  EXPECT_EQ(multi_input(s.get())[0], 0);
  // Both coordinates x / 0 = inf: outside.
  ASSERT_EQ(multi_capture_source(s.get()), 0);
  c[0] = 1;
  c[4] = 1;
  ASSERT_EQ(multi_crop(s.get(), 1, 1), 0);
  EXPECT_EQ(multi_input(s.get())[0], 255);
}

TEST(ScanJson, TextForm) {
  bm::Scan scan;
  bm::Detection d;
  d.format = "QRCode";
  d.text = "hi";
  d.bytes = std::vector<std::uint8_t>{104, 105};
  scan.barcodes.push_back(d);
  scan.barcodes.push_back(d);
  scan.regions.push_back(bm::regions::Region{"Aztec", "", {}, 1, 0.5f});
  scan.unfinished = true;
  scan.lines = 12;
  std::string out;
  bm::write_scan_json(scan, out);
  const std::string detection =
      R"({"bytes":[104,105],"format":"QRCode","text":"hi","polygon":[[0.0,0.0],[0.0,0.0],[0.0,0.0],[0.0,0.0]],)"
      R"("support":0,"error":0.0,"gs1":false})";
  EXPECT_EQ(out, R"({"barcodes":[)" + detection + "," + detection +
                     R"(],"regions":[{"format":"Aztec","text":"","polygon":[[0.0,0.0],[0.0,0.0],[0.0,0.0],[0.0,0.0]],)"
                     R"("localizationScore":0.5,"support":1}],"unfinished":true,"lines":12})");
}

}  // namespace

}  // namespace session_test
