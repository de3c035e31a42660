#pragma once
// Shared pieces of the C interface tests that reach the library only through its exports:
// small images, the calls that scan them, readers of a published result, and a fresh process
// for tests that may leave the handle registry unusable.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quorvel.h"

namespace quorvel_test {

struct Image {
  std::vector<std::uint8_t> bytes;
  std::size_t width, height, channels, stride;
};

inline Image white(std::size_t width = 8, std::size_t height = 8, std::size_t channels = 1) {
  return {std::vector<std::uint8_t>(width * height * channels, 255), width, height, channels,
          width * channels};
}

inline std::uint64_t create_scanner() {
  std::uint64_t id = 0;
  EXPECT_EQ(quorvel_create(&id), 0);
  return id;
}

inline std::int32_t scan(std::uint64_t scanner, const Image& image, std::uint64_t* out) {
  return barcode_scan(scanner, image.bytes.data(), image.bytes.size(), image.width, image.height,
                      static_cast<std::uint32_t>(image.channels), image.stride, out);
}

// Scans the small white image and returns the result handle (0 on failure).
inline std::uint64_t scan_result(std::uint64_t scanner) {
  std::uint64_t result = 0;
  EXPECT_EQ(scan(scanner, white(), &result), 0);
  return result;
}

inline std::string json_of(std::uint64_t result) {
  QuorvelResultInfo info{};
  EXPECT_EQ(barcode_result_info(result, &info), 0);
  std::string text(info.json_length + 1, '\x7f');
  EXPECT_EQ(barcode_result_copy_json(result, text.data(), text.size()), 0);
  EXPECT_EQ(text.back(), '\0');
  text.pop_back();
  return text;
}

inline std::string text_of(std::uint64_t result, std::size_t index) {
  QuorvelBarcodeRecord record{};
  EXPECT_EQ(barcode_result_read(result, index, &record), 0);
  std::string text(record.text_length + 1, '\x7f');
  EXPECT_EQ(barcode_result_copy_text(result, index, text.data(), text.size()), 0);
  text.pop_back();
  return text;
}

inline bool all_bytes(const void* data, std::size_t size, unsigned char value) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i)
    if (p[i] != value) return false;
  return true;
}

// Runs body in a newly started copy of this test program, so it sees a registry that
// nothing else has touched and may leave it unusable. The child's assertion failures
// are collected, written to stderr and carried back by its exit code.
template <typename Body>
void in_fresh_process(Body body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::testing::TestPartResultArray failures;
        {
          ::testing::ScopedFakeTestPartResultReporter collect(
              ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
          body();
        }
        for (int i = 0; i < failures.size(); ++i) {
          const ::testing::TestPartResult& r = failures.GetTestPartResult(i);
          std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(),
                       r.message());
        }
        std::exit(failures.size() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace quorvel_test
