// Code 39 (narrow/wide classification with an optional bar-gain correction) and Code 93
// (module patterns, C and K check characters, full-ASCII shifts).
#include <algorithm>
#include <array>
#include <cmath>

#include "multiformat/linear/decode.hpp"
#include "multiformat/linear/decoders.hpp"
#include "multiformat/records.hpp"

namespace barcode_multiformat::linear {

namespace {

// Indexed by character value and shared by two symbologies: code39_bits follows this order with
// the star at 43, and code93 reads entries 0 to 42 for its unshifted values. Reordering it would
// change the text of both.
constexpr char code39_chars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%*";
// Wide elements of each character, first element in the most significant of nine bits.
constexpr std::array<std::uint16_t, 44> code39_bits = {
    0x034, 0x121, 0x061, 0x160, 0x031, 0x130, 0x070, 0x025, 0x124, 0x064, 0x109, 0x049, 0x148, 0x019, 0x118,
    0x058, 0x00D, 0x10C, 0x04C, 0x01C, 0x103, 0x043, 0x142, 0x013, 0x112, 0x052, 0x007, 0x106, 0x046, 0x016,
    0x181, 0x0C1, 0x1C0, 0x091, 0x190, 0x0D0, 0x085, 0x184, 0x0C4, 0x0A8, 0x0A2, 0x08A, 0x02A, 0x094};
constexpr std::size_t code39_star = 43;
constexpr std::size_t code39_max_text = 128;

// Code 93 characters by value: modules of bars (1) and spaces (0), nine bits; 43-46 are
// the shifts ($), (%), (/), (+) and 47 the start/stop character.
constexpr std::array<std::uint16_t, 48> code93_bits = {
    0x114, 0x148, 0x144, 0x142, 0x128, 0x124, 0x122, 0x150, 0x112, 0x10A, 0x1A8, 0x1A4, 0x1A2, 0x194, 0x192, 0x18A,
    0x168, 0x164, 0x162, 0x134, 0x11A, 0x158, 0x14C, 0x146, 0x12C, 0x116, 0x1B4, 0x1B2, 0x1AC, 0x1A6, 0x196, 0x19A,
    0x16C, 0x166, 0x136, 0x13A, 0x12E, 0x1D4, 0x1D2, 0x1CA, 0x16E, 0x176, 0x1AE, 0x126, 0x1DA, 0x1D6, 0x132, 0x15E};
constexpr std::size_t code93_stop = 47;
constexpr std::size_t code93_max_values = 256;

// Element module counts of the Code 93 patterns, derived once from their bits.
constexpr std::array<std::array<std::uint8_t, 6>, 48> code93_widths = [] {
  // A new element begins wherever two neighbouring modules differ. Value 0, for example, is 0x114
  // or 100010100 in nine bits, which gives widths 1, 3, 1, 1, 1, 2.
  std::array<std::array<std::uint8_t, 6>, 48> out{};
  for (std::size_t c = 0; c < 48; ++c) {
    std::size_t element = 0;
    int previous = -1;
    for (int bit = 8; bit >= 0; --bit) {
      const int v = (code93_bits[c] >> bit) & 1;
      if (previous != -1 && v != previous) ++element;
      if (element < 6) ++out[c][element];
      previous = v;
    }
  }
  return out;
}();

// One Code 39 character at runs[at..at+8] with the bar gain g (pixels).
struct C39Char {
  std::size_t index = 0;
  float error = 0.0f;
};

// The caller must have checked that at + 9 runs exist. Even elements are bars and lose g, odd ones
// are spaces and gain it, so a positive g undoes bars that came out too wide.
std::optional<C39Char> code39_char(std::span<const float> runs, std::size_t at, float g) {
  std::array<float, 9> w{};
  for (std::size_t k = 0; k < 9; ++k) w[k] = runs[at + k] + (k % 2 == 0 ? -g : g);
  const std::array<float, 9> sorted = sorted_nine(w);
  const auto bits = wide_bits_fixed<9, 3>(w.data(), sorted.data());
  if (!bits) return std::nullopt;
  // Nine elements allow 84 choices of three wide ones and the table holds 44, so a clean
  // narrow/wide split may still match no character.
  const auto* found = std::find(code39_bits.begin(), code39_bits.end(), bits->bits);
  if (found == code39_bits.end()) return std::nullopt;
  return C39Char{static_cast<std::size_t>(found - code39_bits.begin()), bits->error};
}


}  // namespace

std::array<float, 9> sorted_nine(std::span<const float> widths) {
  // One layer of independent pairs per line.
  static constexpr std::array<std::array<std::uint8_t, 2>, 25> network{{
      {0, 3}, {1, 7}, {2, 5}, {4, 8},
      {0, 7}, {2, 4}, {3, 8}, {5, 6},
      {0, 2}, {1, 3}, {4, 5}, {7, 8},
      {1, 4}, {3, 6}, {5, 7},
      {0, 1}, {2, 4}, {3, 5}, {6, 8},
      {2, 3}, {4, 5}, {6, 7},
      {1, 2}, {3, 4}, {5, 6}}};
  return sorted_by_network<9, network>(widths);
}

// Reads one symbol from its start star at run s, with the same gain g applied to every character.
// Nothing is returned until the closing star and both quiet zones have passed.
std::optional<Read> code39_with_gain(std::span<const float> runs, std::size_t s, bool& cap, float g) {
  const std::size_t n = runs.size();
  if (s + 9 > n) return std::nullopt;
  // The start character, classified on its corrected widths.
  std::array<float, 9> c{};
  for (std::size_t k = 0; k < 9; ++k) c[k] = runs[s + k] + (k % 2 == 0 ? -g : g);
  const std::array<float, 9> sorted = sorted_nine(c);
  const auto start = wide_bits_fixed<9, 3>(c.data(), sorted.data());
  if (!start || start->bits != code39_bits[code39_star]) return std::nullopt;
  // The narrowest corrected width of the start character is the unit for the quiet zones and gaps
  // of the whole symbol.
  const float mu = sorted[0];
  // This early quiet zone test spares the character loop. With s at 1 the preceding run is the
  // first of the list, and it is left to quiet_run below.
  if (s >= 2 && !(runs[s - 1] >= 5.0f * mu)) return std::nullopt;

  std::string text;
  float error_sum = start->error;
  // A character takes nine runs and the gap after it one, hence the step of ten: with s = 1 the
  // characters start at runs 11, 21, 31 and so on.
  for (std::size_t pos = s + 10;; pos += 10) {
    if (pos + 9 > n) return std::nullopt;
    // Tested before the next character is classified, so the longest text returned has 127
    // characters.
    if (text.size() >= code39_max_text) {
      cap = true;
      return std::nullopt;
    }
    const auto ch = code39_char(runs, pos, g);
    if (!ch) return std::nullopt;
    if (ch->index == code39_star) {
      const std::size_t end = pos + 9;
      if (text.size() < 2) return std::nullopt;
      if (s >= 1 && !quiet_run(runs, s - 1, mu, 5.0f)) return std::nullopt;
      if (end < n && !quiet_run(runs, end, mu, 5.0f)) return std::nullopt;
      Read read;
      read.text = std::move(text);
      read.format = format::name_of<format::code39>;
      read.start = s;
      read.end = end;
      // The mean covers the text and both stars. The size comes from read.text because text has
      // already been moved from.
      read.error = (error_sum + ch->error) / static_cast<float>(read.text.size() + 2);
      read.complete = true;
      return read;
    }
    text.push_back(code39_chars[ch->index]);
    error_sum += ch->error;
    if (pos + 9 >= n) return std::nullopt;
    // The gap is measured without gain correction and carries no data, but one wider than three
    // narrow widths ends the attempt.
    if (!(runs[pos + 9] <= 3.0f * mu)) return std::nullopt;
  }
}

std::optional<Read> code39(std::span<const float> runs, std::size_t s, bool& cap) {
  if (s + 9 > runs.size()) return std::nullopt;
  const float* r = runs.data() + s;
  // "*" has its wide elements at 1, 4 and 6.
  if (!(std::min(r[4], r[6]) > std::max({r[0], r[2], r[8]}) && r[1] > std::max({r[3], r[5], r[7]}))) {
    // Bars were compared only with bars and spaces only with spaces, so a uniform bar gain, which
    // shifts each kind alike, does not hide a star here.
    return std::nullopt;
  }
  // When the wide elements stand out across both colours, the widths are first tried as measured;
  // a failed read still goes on to the corrected attempt.
  if (std::min({r[1], r[4], r[6]}) > std::max({r[0], r[2], r[3], r[5], r[7], r[8]})) {
    if (auto read = code39_with_gain(runs, s, cap, 0.0f)) return read;
  }
  const float b = (r[0] + r[2] + r[8]) / 3.0f;
  const float p = (r[3] + r[5] + r[7]) / 3.0f;
  // Half the difference between narrow bars and narrow spaces brings both to their mean. With b =
  // 5 and p = 3 the gain is 1 and both become 4; a negative gain means the spaces are the wider
  // ones.
  const float gain = (b - p) / 2.0f;
  const float narrow = (b + p) / 2.0f;
  // For a narrow width of 4 pixels this admits gains from 0.4 to 3 pixels in either direction.
  if (!(std::fabs(gain) >= 0.1f * narrow && std::fabs(gain) <= 0.75f * narrow)) return std::nullopt;
  return code39_with_gain(runs, s, cap, gain);
}

// Reads one symbol whose start pattern begins at run s, which needs a run before it as quiet zone.
// With sweep set, a symbol that fails only its check characters comes back without text and with
// complete false.
std::optional<Read> code93(std::span<const float> runs, std::size_t s, bool sweep, bool& cap) {
  const std::size_t n = runs.size();
  if (s == 0 || s + 6 > n) return std::nullopt;
  static constexpr std::array<std::uint8_t, 6> start_pattern = {1, 1, 1, 1, 4, 1};
  // The quiet zone before the start pattern: cheaper than the pattern's fit, and most
  // starts fail it.
  float sum = 0.0f;
  for (std::size_t i = 0; i < 6; ++i) sum += runs[s + i];
  const float m = sum / 9.0f;
  if (s != 1 && !(runs[s - 1] >= 5.0f * m)) return std::nullopt;
  if (!(pattern_error(runs.subspan(s, 6), start_pattern) <= 0.2f)) return std::nullopt;
  // Six runs of start, six of stop and the bar that ends the symbol are the least that can follow.
  if (s + 13 > n) return std::nullopt;

  std::array<std::uint8_t, code93_max_values> values{};
  std::size_t count = 0;
  float error_sum = 0.0f;
  std::size_t pos = s + 6;
  for (;;) {
    if (count >= code93_max_values) {
      cap = true;
      return std::nullopt;
    }
    if (pos + 6 > n) return std::nullopt;
    float total = 0.0f;
    for (std::size_t i = 0; i < 6; ++i) total += runs[pos + i];
    // Each character is nine modules wide and gets its own module size, so a gradual change of
    // scale along the line does not add up.
    const float u = total / 9.0f;
    const auto fit = best_six_run_fit(runs.subspan(pos, 6), total, u, code93_widths, 0, 48);
    if (!fit) return std::nullopt;
    const float best = fit->error;
    const std::size_t best_value = fit->code;
    error_sum += best;
    // The stop is not stored, so values ends with the two check characters, and pos stays on the
    // stop for the tests after the loop.
    if (best_value == code93_stop) break;
    values[count++] = static_cast<std::uint8_t>(best_value);
    pos += 6;
    // Even a stop here needs its six runs and the closing bar, which keeps the later read of
    // runs[pos + 6] in range.
    if (pos + 7 > n) return std::nullopt;
  }

  // One data value and the two check characters at least.
  if (count < 3) return std::nullopt;
  if (!quiet_run(runs, s - 1, m, 5.0f)) return std::nullopt;
  const std::size_t end = pos + 7;
  if (end < n && !quiet_run(runs, end, m, 5.0f)) return std::nullopt;
  if (!(std::fabs(runs[pos + 6] - m) <= 0.8f * m)) return std::nullopt;

  Read read;
  read.format = format::name_of<format::code93>;
  read.start = s;
  read.end = end;
  // The divisor counts the stored values and the stop; the start pattern's misfit is not part of
  // the sum.
  read.error = error_sum / static_cast<float>(count + 1);

  const std::size_t data = count - 2;
  std::size_t c_sum = 0, k_sum = 0;
  // Weights count up from the right, starting again after 20 for C and after 15 for K, which also
  // covers C. For values 10 and 11, C is 10*2 + 11*1 = 31, and K is 10*3 + 11*2 + 31*1 = 83, or 36
  // modulo 47.
  for (std::size_t i = 0; i < data; ++i) c_sum += values[i] * ((data - 1 - i) % 20 + 1);
  for (std::size_t i = 0; i <= data; ++i) k_sum += values[i] * ((data - i) % 15 + 1);
  if (c_sum % 47 != values[data] || k_sum % 47 != values[data + 1]) {
    if (!sweep) return std::nullopt;
    return read;
  }

  std::string text;
  for (std::size_t i = 0; i < data; ++i) {
    const std::uint8_t v = values[i];
    if (v < 43) {
      text.push_back(code39_chars[v]);
      continue;
    }
    // A shift as the last data value has no partner, since the value after it is a check
    // character.
    if (i + 1 >= data) return std::nullopt;
    const std::uint8_t next = values[++i];
    if (next < 10 || next > 35) return std::nullopt;
    const int letter = next - 10;  // 0 = A ... 25 = Z
    char out = 0;
    switch (v) {
      case 43:  // ($)
        out = static_cast<char>(0x01 + letter);
        break;
      case 44:  // (%)
        // Four runs of five letters, then single cases: G, for example, is letter 6 and gives
        // 0x3C. U yields a NUL byte, so the text may contain one.
        if (letter <= 4) out = static_cast<char>(0x1B + letter);
        else if (letter <= 9) out = static_cast<char>(0x3B + letter - 5);
        else if (letter <= 14) out = static_cast<char>(0x5B + letter - 10);
        else if (letter <= 19) out = static_cast<char>(0x7B + letter - 15);
        else if (letter == 20) out = 0x00;
        else if (letter == 21) out = 0x40;
        else if (letter == 22) out = 0x60;
        else out = 0x7F;
        break;
      case 45:  // (/)
        // A to O map to 0x21 to 0x2F and Z to the colon; P to Y have no meaning after this shift
        // and reject the whole symbol.
        if (letter <= 14) out = static_cast<char>(0x21 + letter);
        else if (letter == 25) out = 0x3A;
        else return std::nullopt;
        break;
      default:  // (+)
        // Only value 46 arrives here, because 47 ended the reading loop; A to Z become lower case.
        out = static_cast<char>(0x61 + letter);
        break;
    }
    text.push_back(out);
  }
  read.text = std::move(text);
  read.complete = true;
  return read;
}

}  // namespace barcode_multiformat::linear
