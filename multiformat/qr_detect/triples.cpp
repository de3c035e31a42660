/*
 * Decides which groups of three finders are tried as one symbol and turns such a group into a
 * corner with two legs. The LocalTriples constructor builds the leading groups up front; next()
 * hands them out one by one and, for short lists, goes on to walk the remaining index
 * combinations. Triples hold positions in the finder list, so triple_geometry and triple_scores
 * must be given the same list in the same order. triple_geometry rejects implausible shapes, and
 * version_candidates turns a version estimate into whole versions to try.
 */
#include "multiformat/qr_detect/triples.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <utility>

#include "common/numeric.hpp"

namespace barcode_multiformat::qr_detect {

namespace {

constexpr std::size_t max_neighbours = 12;

struct Neighbour {
  float distance2;
  std::size_t index;
};

float distance(const Finder& a, const Finder& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The nearest (at most 12) finders of a size like finder i's, in the order the triples of
// finder i take them.
void nearest(std::span<const Finder> finders, std::size_t i, std::vector<Neighbour>& neighbours) {
  neighbours.clear();
  const Finder& fi = finders[i];
  for (std::size_t j = 0; j < finders.size(); ++j) {
    if (j == i) continue;
    const float ratio = finders[j].module / fi.module;
    // The two limits are close to reciprocal (1 / 0.35 is about 2.86), so the test is nearly the
    // same whichever finder is finder i. The negated form also drops a NaN ratio.
    if (!(ratio >= 0.35f && ratio <= 2.85f)) continue;
    const float dx = finders[j].x - fi.x, dy = finders[j].y - fi.y;
    neighbours.push_back({dx * dx + dy * dy, j});
  }
  if (neighbours.size() > max_neighbours) {
    // Only the set of the 12 nearest is needed, not their order, because local_list sorts the
    // triples afterwards. strong_order keeps the comparison a valid ordering even for NaN
    // distances.
    std::nth_element(neighbours.begin(), neighbours.begin() + max_neighbours, neighbours.end(),
                     [](const Neighbour& a, const Neighbour& b) {
                       return std::is_lt(std::strong_order(a.distance2, b.distance2));
                     });
    neighbours.resize(max_neighbours);
  }
}

std::vector<FinderTriple> local_list(std::span<const Finder> finders) {
  std::vector<FinderTriple> list;
  std::vector<Neighbour> neighbours;
  constexpr std::size_t bits = 21;
  // Three indices of 21 bits take 63 bits and so fit one key; a list of 2^21 finders or more takes
  // the slower path below.
  if (finders.size() < (std::size_t{1} << bits)) {
    // Each triple as one 64-bit key whose order is the triples' lexicographic order (the
    // indices fit 21 bits each), sorted and made unique as numbers.
    std::vector<std::uint64_t> keys;
    // Twelve neighbours give 12 * 11 / 2 = 66 pairs, the most one finder can add.
    keys.reserve(finders.size() * (max_neighbours * (max_neighbours - 1) / 2));
    for (std::size_t i = 0; i < finders.size(); ++i) {
      nearest(finders, i, neighbours);
      for (std::size_t a = 0; a < neighbours.size(); ++a) {
        for (std::size_t b = a + 1; b < neighbours.size(); ++b) {
          std::uint64_t t0 = i, t1 = neighbours[a].index, t2 = neighbours[b].index;
          // Three compare-and-swap steps sort the indices: 7, 9, 2 becomes 7, 2, 9 and then 2, 7,
          // 9.
          if (t1 < t0) std::swap(t0, t1);
          if (t2 < t1) std::swap(t1, t2);
          if (t1 < t0) std::swap(t0, t1);
          keys.push_back((t0 << (2 * bits)) | (t1 << bits) | t2);
        }
      }
    }
    // The same triple can turn up once from each of its three finders; sorting brings the copies
    // together for unique.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    list.reserve(keys.size());
    constexpr std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    for (const std::uint64_t k : keys)
      list.push_back({{static_cast<std::size_t>(k >> (2 * bits)), static_cast<std::size_t>((k >> bits) & mask),
                       static_cast<std::size_t>(k & mask)}});
    return list;
  }
  for (std::size_t i = 0; i < finders.size(); ++i) {
    nearest(finders, i, neighbours);
    for (std::size_t a = 0; a < neighbours.size(); ++a) {
      for (std::size_t b = a + 1; b < neighbours.size(); ++b) {
        std::array<std::size_t, 3> t{i, neighbours[a].index, neighbours[b].index};
        std::sort(t.begin(), t.end());
        list.push_back({t});
      }
    }
  }
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

}  // namespace

// Fewer than three finders leave everything empty, so next() ends at once. The finder list is read
// only here and not kept.
LocalTriples::LocalTriples(std::span<const Finder> finders) : n_(finders.size()) {
  if (n_ < 3) return;
  k_ = std::min<std::size_t>(12, n_);
  for (std::size_t i = 0; i < k_; ++i)
    for (std::size_t j = i + 1; j < k_; ++j)
      for (std::size_t l = j + 1; l < k_; ++l) eager_.push_back({{i, j, l}});
  // With at most 12 finders the loops above already produced every triple, so local_ stays empty
  // and no walk follows.
  if (n_ > k_) {
    local_ = local_list(finders);
    std::vector<FinderTriple> outside;
    // Indices ascend, so a last index below k_ means the whole triple lies in the first k_ finders
    // and is already in eager_.
    for (const FinderTriple& t : local_)
      if (t.index[2] >= k_) outside.push_back(t);
    // The local list is sorted, so a stable sort by score orders equal scores lexicographically.
    std::vector<ScoredTriple> scored = triple_scores(finders, outside);
    std::stable_sort(scored.begin(), scored.end(), [](const ScoredTriple& a, const ScoredTriple& b) {
      return std::is_lt(std::strong_order(a.score, b.score));
    });
    for (const ScoredTriple& s : scored) eager_.push_back(s.triple);
    exhaustive_ = n_ <= exhaustive_finder_limit;
  }
}

// Steps cursor_ to the next ascending triple, the last index moving fastest. With five finders (0,
// 1, 4) is followed by (0, 2, 3), and (0, 3, 4) by (1, 2, 3).
bool LocalTriples::advance_exhaustive() {
  auto& [i, j, l] = cursor_;
  if (!exhaustive_started_) {
    exhaustive_started_ = true;
    i = 0;
    j = 1;
    l = 2;
    return true;
  }
  if (++l < n_) return true;
  if (++j + 1 < n_) {
    l = j + 1;
    return true;
  }
  if (++i + 2 < n_) {
    j = i + 1;
    l = j + 1;
    return true;
  }
  return false;
}

std::optional<FinderTriple> LocalTriples::next() {
  if (position_ < eager_.size()) return eager_[position_++];
  if (!exhaustive_) return std::nullopt;
  while (advance_exhaustive()) {
    FinderTriple t{cursor_};
    if (t.index[2] < k_) {
      // Every triple inside the first k finders was handed out in part (a): jump to the
      // first largest index outside them.
      cursor_[2] = k_ - 1;
      // The next advance raises the last index to k_, which is below n_ because the walk is
      // enabled only when n_ > k_.
      continue;
    }
    // Part (b) has already handed out these triples; local_ must stay sorted for this search.
    if (std::binary_search(local_.begin(), local_.end(), t)) continue;
    return t;
  }
  // Ends the walk for good, so later calls do not step the exhausted cursor again.
  exhaustive_ = false;
  return std::nullopt;
}

std::vector<ScoredTriple> triple_scores(std::span<const Finder> finders, std::span<const FinderTriple> triples) {
  std::vector<ScoredTriple> result;
  result.reserve(triples.size());
  for (const FinderTriple& t : triples) {
    const Finder& p = finders[t.index[0]];
    const Finder& q = finders[t.index[1]];
    const Finder& r = finders[t.index[2]];
    std::array<float, 3> s{distance(p, q), distance(q, r), distance(p, r)};
    // Afterwards s[2] is the longest side, taken as the hypotenuse by the angle term.
    std::sort(s.begin(), s.end(), [](float a, float b) { return std::is_lt(std::strong_order(a, b)); });
    const float spread = std::max({p.module, q.module, r.module}) / std::min({p.module, q.module, r.module}) - 1.0f;
    // By the law of cosines this is the absolute cosine of the angle facing the longest side, 0
    // for a right angle. The floor of 1 avoids dividing by zero when centres coincide. With equal
    // modules of 2, sides 30, 40, 50 score 17.5, while 40, 40, 40 scores 15 + 20 = 35.
    const float angle = std::fabs(s[2] * s[2] - s[0] * s[0] - s[1] * s[1]) / std::max(2.0f * s[0] * s[1], 1.0f);
    const float leg = ((s[0] + s[1]) / 2.0f) / ((p.module + q.module + r.module) / 3.0f);
    result.push_back({10.0f * spread + 30.0f * angle + leg, t});
  }
  return result;
}

// The result points into finders, so the list must outlive it.
std::optional<TripleGeometry> triple_geometry(std::span<const Finder> finders, const FinderTriple& triple) {
  const std::array<const Finder*, 3> f{&finders[triple.index[0]], &finders[triple.index[1]],
                                       &finders[triple.index[2]]};
  const float d12 = distance(*f[1], *f[2]);
  const float d02 = distance(*f[0], *f[2]);
  const float d01 = distance(*f[0], *f[1]);
  // The corner is the finder facing the longest side. For d01 = 50, d12 = 30, d02 = 40, k starts
  // as 1 and then becomes 2, the finder not on side 01.
  std::size_t k = d12 <= d02 ? 1 : 0;
  const float opposite = k == 1 ? d02 : d12;
  if (opposite <= d01) k = 2;

  TripleGeometry g;
  g.corner = f[k];
  g.right = f[(k + 1) % 3];
  g.down = f[(k + 2) % 3];
  const Finder& c = *g.corner;
  {
    const Finder& a = *g.right;
    const Finder& b = *g.down;
    // The cross product is positive when right, then down, turns clockwise with y growing
    // downwards: (10, 0) and (0, 10) give 100 and stay, the reverse gives -100 and is swapped.
    if ((a.x - c.x) * (b.y - c.y) - (a.y - c.y) * (b.x - c.x) < 0.0f) std::swap(g.right, g.down);
  }
  const Finder& a = *g.right;
  const Finder& b = *g.down;
  const float ax = a.x - c.x, ay = a.y - c.y;
  const float bx = b.x - c.x, by = b.y - c.y;
  g.leg_a = std::hypot(ax, ay);
  g.leg_b = std::hypot(bx, by);
  const float ratio = g.leg_a / g.leg_b;
  // Written as negated range checks so that a NaN, such as 0 / 0 from two zero legs, is rejected
  // too.
  if (!(ratio >= 0.4f && ratio <= 2.5f)) return std::nullopt;
  if (!(std::fabs(ax * bx + ay * by) / (g.leg_a * g.leg_b) <= 0.55f)) return std::nullopt;
  // This is the cosine of the leg's angle to the nearer image axis: 1 when upright, about 0.71 at
  // 45 degrees.
  const float ra = std::max(std::fabs(ax), std::fabs(ay)) / g.leg_a;
  const float rb = std::max(std::fabs(bx), std::fabs(by)) / g.leg_b;
  g.module_estimate = ((c.module + a.module + b.module) / 3.0f) * (ra + rb) / 2.0f;
  if (!(g.leg_a >= 10.0f * g.module_estimate) || !(g.leg_b >= 10.0f * g.module_estimate)) return std::nullopt;
  // Finder centres lie 3.5 modules inside each edge, hence the 7, and version v is 17 + 4v modules
  // wide. Legs of 14 modules give (14 + 7 - 17) / 4 = 1.
  g.version_estimate = ((((g.leg_a + g.leg_b) / 2.0f) / g.module_estimate) + 7.0f - 17.0f) / 4.0f;
  if (!(g.version_estimate >= 0.0f && g.version_estimate <= 42.0f)) return std::nullopt;
  return g;
}

std::vector<int> version_candidates(float version_estimate) {
  std::vector<int> result;
  result.reserve(5);
  const int v0 = quorvel::numeric::round_saturate<int>(version_estimate);
  // A rounded estimate of 7 gives 7, 6, 8, 5, 9; near the limits fewer remain, so 1 gives 1, 2, 3
  // and 41 gives 40, 39.
  for (const int delta : {0, -1, 1, -2, 2}) {
    // v0 is at most 42 for a gated estimate; the guard keeps any other input from overflowing.
    if (v0 < -2 || v0 > 42) break;
    const int v = v0 + delta;
    if (v >= 1 && v <= 40) result.push_back(v);
  }
  return result;
}

}  // namespace barcode_multiformat::qr_detect
