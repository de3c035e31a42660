#include "native-core/native.hpp"

#include "native-core/region/retail_pipeline.hpp"

#include <algorithm>

namespace QUORVEL_NATIVE_NS::retail_pipeline::peak_scratch {

namespace {
constexpr int hysteresis = 8;  // grey levels between a confirmed extremum and the way back
}  // namespace

std::span<const multi_profile::RealRun> Scratch::runs_of(std::span<const std::uint8_t> bytes) {
  extrema.clear();
  edges.clear();
  runs.clear();
  const std::size_t m = bytes.size();
  if (m == 0) return {};

  // Extrema. Ties move an extremum to the later sample.
  enum class Seek { undecided, maximum, minimum };
  Seek state = Seek::undecided;
  int hi = bytes[0], lo = bytes[0];
  std::size_t hi_at = 0, lo_at = 0;
  for (std::size_t i = 0; i < m; ++i) {
    const int v = bytes[i];
    if (state != Seek::minimum) {
      if (v >= hi) {
        hi_at = i;
        hi = v;
      }
      if (hi - v >= hysteresis) {
        extrema.push_back({hi_at, static_cast<std::uint8_t>(hi)});
        lo = v;
        lo_at = i;
        state = Seek::minimum;
      } else if (state == Seek::maximum) {
        continue;
      }
    }
    if (v <= lo) {
      lo_at = i;
      lo = v;
    }
    if (v - lo >= hysteresis) {
      extrema.push_back({lo_at, static_cast<std::uint8_t>(lo)});
      hi = v;
      hi_at = i;
      state = Seek::maximum;
    }
  }
  if (state == Seek::maximum)
    extrema.push_back({hi_at, static_cast<std::uint8_t>(hi)});
  else
    extrema.push_back({lo_at, static_cast<std::uint8_t>(lo)});

  // Bytes are dark low: a first minimum below the next maximum starts with a bar.
  const bool first_dark = extrema.size() >= 2 && extrema[0].value < extrema[1].value;

  // Edges where the profile crosses the mid level of each pair of neighbouring extrema.
  edges.push_back(0.0f);
  for (std::size_t j = 1; j < extrema.size(); ++j) {
    const Extremum& e = extrema[j - 1];
    const Extremum& f = extrema[j];
    const float level = (static_cast<float>(e.value) + static_cast<float>(f.value)) / 2.0f;
    for (std::size_t l = e.index + 1; l <= f.index && l < m; ++l) {
      const float a = bytes[l - 1], b = bytes[l];
      if ((b >= level) != (a >= level)) {
        edges.push_back(static_cast<float>(l - 1) + (level - a) / (b - a));
        break;
      }
    }
  }
  edges.push_back(static_cast<float>(m));

  double s = 0.0;
  bool dark = first_dark;
  for (std::size_t j = 1; j < edges.size(); ++j) {
    const float w = edges[j] - edges[j - 1];
    runs.push_back({s, s + static_cast<double>(w), dark});
    s += static_cast<double>(w);
    dark = !dark;
  }
  return runs;
}

}  // namespace QUORVEL_NATIVE_NS::retail_pipeline::peak_scratch
