#pragma once
// Arbitration between detections that lie on one place (or side by side) with different
// EAN-13 texts, before they are grouped: the image decides which text it shows, and the
// detection whose text it does not show is dropped instead of voiding both as a conflict.
#include "native-core/native.hpp"

#include <cstdint>
#include <span>
#include <vector>

#include "native-core/region/records.hpp"
#include "native-core/region/frame.hpp"
#include "native-core/image/sampling.hpp"

namespace QUORVEL_NATIVE_NS::frame {

// Visits the ordered pairs (a, b) of `entries` (a outer, b inner, both over the whole list)
// and drops a when the image shows b's text instead: three rows re-decoded across b at a's
// place give b's text on at least two, or b's rendered pattern fits the rows of both
// detections clearly better than a's. Every examined pair takes one check from `budget`; a
// re-decode takes 3 checks and 1,536 samples, a template check 2,520 and 2,304, each only
// when the budget holds them. At most 32 pairs reach a decision and at most 4 of them a
// template check. What is taken is added to counters.association_checks and
// counters.continuity_samples. `entries` keeps the survivors in their order. Nothing happens
// without pixel data or when every entry carries the first one's text.
void arbitrate(const sampling::ImageView& image,
               std::span<const experiment::Candidate> candidates,
               std::vector<Reference>& entries, experiment::ConnectionBudget& budget,
               experiment::WorkCounters& counters);

}  // namespace QUORVEL_NATIVE_NS::frame
