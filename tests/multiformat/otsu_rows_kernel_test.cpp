// The row thresholds that take their Otsu level straight from the samples (the whole row, a
// row padded with 255, the nested class at or below a limit) against the plain form: the
// 64-bit histogram counted sample by sample, walked bin by bin. Rows of few and of many gray
// levels, with the top and bottom levels occupied or not, of lengths around the partial-count
// limits; the bits must agree exactly.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "multiformat/binarization.hpp"
#include "tests/multiformat/plain_forms.hpp"

namespace otsu_rows_kernel_test {

namespace bm = barcode_multiformat;

namespace {

using plain_forms::marked;

std::array<std::uint64_t, 256> counted(const std::vector<std::uint8_t>& row) {
  std::array<std::uint64_t, 256> h{};
  for (const std::uint8_t v : row) ++h[v];
  return h;
}

std::vector<std::vector<std::uint8_t>> rows() {
  std::mt19937 rng(41);
  std::vector<std::vector<std::uint8_t>> out;
  out.push_back({});
  out.push_back({255});
  out.push_back({0, 255});
  out.push_back(std::vector<std::uint8_t>(700, 255));
  out.push_back(std::vector<std::uint8_t>(70, 0));
  for (const std::size_t n : {std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{5}, std::size_t{17},
                              std::size_t{511}, std::size_t{512}, std::size_t{513}, std::size_t{1000},
                              std::size_t{4099}, std::size_t{262128}, std::size_t{262131}}) {
    for (int kind = 0; kind < 6; ++kind) {
      std::vector<std::uint8_t> row(n);
      // Few levels (bars), a few levels with 255 among them, noise over every level, a ramp,
      // two levels in equal halves (tied scores), and wide bars of three levels (blocks of one
      // value between mixed ones).
      const int levels = kind == 0 ? 2 + static_cast<int>(rng() % 5) : kind == 1 ? 3 : 256;
      std::array<std::uint8_t, 8> pick{};
      for (auto& p : pick) p = static_cast<std::uint8_t>(rng() % 256);
      pick[0] = kind == 1 ? 255 : pick[0];
      for (std::size_t i = 0; i < n; ++i) {
        switch (kind) {
          case 0:
          case 1: row[i] = pick[(i / (1 + rng() % 6)) % static_cast<std::size_t>(levels)]; break;
          case 2: row[i] = static_cast<std::uint8_t>(rng() % 256); break;
          case 3: row[i] = static_cast<std::uint8_t>((i * 256) / n); break;
          case 5: row[i] = pick[1 + (i / 37) % 3]; break;
          default: row[i] = i < n / 2 ? 40 : 200; break;
        }
      }
      out.push_back(std::move(row));
    }
  }
  return out;
}

}  // namespace

TEST(OtsuRowsKernel, WholeRowMatchesTheCountedHistogram) {
  for (const auto& row : rows()) {
    std::vector<std::uint8_t> out(3, 7);
    bm::threshold_into(row, 0, out);
    ASSERT_EQ(out, marked(row, plain_forms::otsu(counted(row), 255).value_or(128))) << "length " << row.size();
  }
}

TEST(OtsuRowsKernel, PaddedRowMatchesTheCountedHistogram) {
  // Padding of none, a little, as much as the row and more than a partial count holds.
  for (const auto& row : rows()) {
    for (const std::size_t padding : {std::size_t{1}, std::size_t{2}, std::size_t{600}, row.size(),
                                      std::size_t{262128}, std::size_t{262129}, std::size_t{5'000'000}}) {
      std::array<std::uint64_t, 256> h = counted(row);
      h[255] += padding;
      std::vector<std::uint8_t> out(2, 9);
      bm::threshold_padded_into(row, padding, 0, out);
      ASSERT_EQ(out, marked(row, plain_forms::otsu(h, 255).value_or(128)))
          << "length " << row.size() << " padding " << padding;
    }
  }
}

TEST(OtsuRowsKernel, NestedClassMatchesTheCountedHistogram) {
  std::mt19937 rng(43);
  for (const auto& row : rows()) {
    for (int trial = 0; trial < 4; ++trial) {
      const auto limit = static_cast<std::uint8_t>(trial == 0 ? 255 : trial == 1 ? 0 : rng() % 256);
      std::array<std::uint64_t, 256> h{};
      for (const std::uint8_t v : row)
        if (v <= limit) ++h[v];
      std::vector<std::uint8_t> out(1, 4);
      bm::nested_threshold_into(row, limit, out);
      ASSERT_EQ(out, marked(row, plain_forms::otsu(h, 255).value_or(128)))
          << "length " << row.size() << " limit " << int{limit};
    }
  }
}

}  // namespace otsu_rows_kernel_test
