#pragma once
// Builds run lists of linear symbols in modules, for the run decoder tests (no images).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace linear_runs {

// Module counts of alternating runs; the first run is light (a quiet zone) unless stated.
struct Modules {
  std::vector<int> runs;
  void add(std::initializer_list<int> widths) { runs.insert(runs.end(), widths); }
  void add(const std::vector<int>& widths) { runs.insert(runs.end(), widths.begin(), widths.end()); }
};

inline const int l_set[10][4] = {{3, 2, 1, 1}, {2, 2, 2, 1}, {2, 1, 2, 2}, {1, 4, 1, 1}, {1, 1, 3, 2},
                                 {1, 2, 3, 1}, {1, 1, 1, 4}, {1, 3, 1, 2}, {1, 2, 1, 3}, {3, 1, 1, 2}};
inline const char* ean13_parity[10] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                       "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};
inline const char* upce_parity0[10] = {"GGGLLL", "GGLGLL", "GGLLGL", "GGLLLG", "GLGGLL",
                                       "GLLGGL", "GLLLGG", "GLGLGL", "GLGLLG", "GLLGLG"};
inline const char* ean5_parity[10] = {"GGLLL", "GLGLL", "GLLGL", "GLLLG", "LGGLL",
                                      "LLGGL", "LLLGG", "LGLGL", "LGLLG", "LLGLG"};

inline void digit(Modules& m, int d, bool g) {
  const int* w = l_set[d];
  if (g) m.add({w[3], w[2], w[1], w[0]});
  else m.add({w[0], w[1], w[2], w[3]});
}

// Widths in modules of an EAN-13 (13 digits) including the check digit as given.
inline Modules ean13(std::string_view text, int quiet = 10) {
  Modules m;
  m.add({quiet, 1, 1, 1});
  const char* parity = ean13_parity[text[0] - '0'];
  for (int i = 0; i < 6; ++i) digit(m, text[1 + i] - '0', parity[i] == 'G');
  m.add({1, 1, 1, 1, 1});
  for (int i = 0; i < 6; ++i) digit(m, text[7 + i] - '0', false);
  m.add({1, 1, 1, quiet});
  return m;
}

inline Modules ean8(std::string_view text, int quiet = 10) {
  Modules m;
  m.add({quiet, 1, 1, 1});
  for (int i = 0; i < 4; ++i) digit(m, text[i] - '0', false);
  m.add({1, 1, 1, 1, 1});
  for (int i = 4; i < 8; ++i) digit(m, text[i] - '0', false);
  m.add({1, 1, 1, quiet});
  return m;
}

// text: number system, six digits, check digit.
inline Modules upce(std::string_view text, int quiet = 10) {
  Modules m;
  m.add({quiet, 1, 1, 1});
  const char* parity = upce_parity0[text[7] - '0'];
  const bool ns1 = text[0] == '1';
  for (int i = 0; i < 6; ++i) digit(m, text[1 + i] - '0', (parity[i] == 'G') != ns1);
  m.add({1, 1, 1, 1, 1, 1, quiet});
  return m;
}

// Appends an add-on after a symbol whose last run (the quiet zone) is replaced by `gap`.
inline void addon(Modules& m, std::string_view digits, int gap = 9, int quiet = 10) {
  m.runs.back() = gap;
  m.add({1, 1, 2});
  std::string parity;
  if (digits.size() == 2) {
    const int v = ((digits[0] - '0') * 10 + (digits[1] - '0')) % 4;
    parity = std::string(v & 2 ? "G" : "L") + (v & 1 ? "G" : "L");
  } else {
    const int sum = 3 * ((digits[0] - '0') + (digits[2] - '0') + (digits[4] - '0')) +
                    9 * ((digits[1] - '0') + (digits[3] - '0'));
    parity = ean5_parity[sum % 10];
  }
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0) m.add({1, 1});
    digit(m, digits[i] - '0', parity[i] == 'G');
  }
  m.add({quiet});
}

// Pixel widths: modules x unit; dark runs grow by `gain` pixels and light runs shrink.
inline std::vector<float> pixels(const Modules& m, float unit, float gain = 0.0f, bool first_dark = false) {
  std::vector<float> out;
  for (std::size_t i = 0; i < m.runs.size(); ++i) {
    const bool dark = ((i % 2) == 0) == first_dark;
    out.push_back(static_cast<float>(m.runs[i]) * unit + (dark ? gain : -gain));
  }
  return out;
}

}  // namespace linear_runs
