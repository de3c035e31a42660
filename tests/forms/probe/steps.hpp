#pragma once
// What several probes of one configuration do alike: corners to a quad, a raster to an image
// view, a work record to its text, and whether the configuration's scan options take a
// window mask. In an unnamed namespace: each configuration's probes compile it under their
// own types.
#include <cstddef>
#include <expected>
#include <string>

#include "native-core/image/sampling.hpp"
#include "native-core/region/records.hpp"
#include "tests/forms/probe/forms.hpp"
#include "tests/forms/probe/text.hpp"

namespace quorvel_forms {
namespace {

namespace steps_core = QUORVEL_NATIVE_NS;

template <typename Options>
constexpr bool has_window_mask = requires(Options o) { o.window_mask; };

inline steps_core::Quad quad_of(const Corners& c) {
  steps_core::Quad q;
  for (std::size_t i = 0; i < 4; ++i) q.corners[i] = {c[2 * i], c[2 * i + 1]};
  return q;
}

inline std::expected<steps_core::sampling::ImageView, steps_core::sampling::Error> view_of(const Raster& r) {
  return steps_core::sampling::ImageView::create(r.data, r.length, r.width, r.height, r.channels,
                                                 r.stride);
}

inline std::string counters(const steps_core::experiment::WorkCounters& w) {
  return quorvel_forms::counters(steps_core::experiment::work_keys, w);
}

}  // namespace
}  // namespace quorvel_forms
