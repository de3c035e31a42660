#pragma once
// Run lists of symbols encoded by zint (through the test kit), for run decoder tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/render.hpp"

namespace linear_zint {

// Module counts of the runs of one module row and the colour of its first run.
struct Runs {
  std::vector<int> widths;
  bool first_dark = true;
};

inline Runs module_runs(const std::vector<std::uint8_t>& row) {
  Runs runs;
  runs.first_dark = !row.empty() && row[0] != 0;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i == 0 || row[i] != row[i - 1]) runs.widths.push_back(0);
    ++runs.widths.back();
  }
  return runs;
}

inline std::vector<std::vector<std::uint8_t>> symbol_modules(int symbology, const std::string& data, int input_mode = 0,
                                                             int option_2 = 0) {
  quorvel::testkit::RenderOptions o;
  o.symbology = symbology;
  o.data = data;
  o.input_mode = input_mode;
  o.option_2 = option_2;
  std::string error;
  const auto modules = quorvel::testkit::render_modules(o, &error);
  EXPECT_TRUE(modules) << error;
  return modules ? *modules : std::vector<std::vector<std::uint8_t>>{};
}

// The module runs of row `row_index` of a zint symbol (empty on failure).
inline Runs symbol_runs(int symbology, const std::string& data, int input_mode = 0, std::size_t row_index = 0,
                        int option_2 = 0) {
  const auto modules = symbol_modules(symbology, data, input_mode, option_2);
  if (modules.size() <= row_index) return {};
  return module_runs(modules[row_index]);
}

// Pixel widths in a quiet zone of `quiet` modules on both sides; the list starts light
// (the quiet zone merges with a light first or last run).
inline std::vector<float> in_quiet(const Runs& runs, float unit, float quiet = 10.0f) {
  std::vector<float> out;
  if (runs.first_dark) out.push_back(0.0f);
  for (const int r : runs.widths) out.push_back(static_cast<float>(r) * unit);
  out.front() += quiet * unit;
  if (out.size() % 2 == 0) out.push_back(quiet * unit);  // ended dark
  else out.back() += quiet * unit;
  return out;
}

}  // namespace linear_zint
