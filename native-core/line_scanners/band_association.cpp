/*
 * Groups items that share a key by testing their quads for continuity in the image. associate
 * makes two passes: primary items join an anchor or become one, then the remaining items are
 * tested against the finished anchors. Both passes draw on one budget of checks. parse_items
 * builds the items from flat records of doubles, and write_assignments narrows the resulting
 * indices for output.
 */
#include "native-core/native.hpp"

#include "native-core/line_scanners/band_association.hpp"

#include <cmath>
#include <new>

#include "common/numeric.hpp"

namespace QUORVEL_NATIVE_NS::band_association {

using sampling::Error;

std::expected<std::span<const std::uint64_t>, Error> Associator::associate(const sampling::ImageView& image,
                                                                           std::span<const Item> all,
                                                                           std::size_t count) {
  // Reset before the argument check, so a refused call leaves no assignments or counts from the
  // previous one.
  assignments_.clear();
  anchors_.clear();
  checks_ = 0;
  errors_ = 0;
  if (count > max_items || count > all.size()) return std::unexpected(Error::Parameters);
  const std::span<const Item> items = all.first(count);
  try {
    assignments_.reserve(count);
    anchors_.reserve(count);
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error::Allocation);
  }
  // Each item starts as its own group, so an item without a single match needs no further
  // handling.
  for (std::size_t i = 0; i < count; ++i) assignments_.push_back(i);

  // Tests the item against every anchor of its key while the budget lasts: the single
  // anchor it matched, or none (no match, several, or the budget ran out).
  const auto single_match = [&](std::size_t i) -> std::optional<std::size_t> {
    std::size_t matches = 0, matched = 0;
    for (std::size_t a : anchors_) {
      if (items[a].key != items[i].key) continue;
      // Tested after the key filter, so anchors of other keys cost nothing. Running out discards
      // even a match already found, because the untested anchors could have made it ambiguous.
      if (checks_ >= max_checks) return std::nullopt;
      ++checks_;
      const auto outcome = continuity_.check(image, items[a].quad, items[i].quad);
      // A check that fails is counted and treated as no match; the search goes on.
      if (!outcome) {
        ++errors_;
      } else if (outcome->continuous) {
        ++matches;
        matched = a;
      }
    }
    if (matches == 1) return matched;
    return std::nullopt;
  };

  // A joined item does not become an anchor. If B joins A, a later C of that key is tested against
  // A but not B, so assignments point straight at an anchor and form no chains. A primary that
  // matches several anchors becomes another anchor.
  for (std::size_t i = 0; i < count; ++i) {
    if (!items[i].primary) continue;
    if (const auto a = single_match(i))
      assignments_[i] = *a;
    else
      anchors_.push_back(i);
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (items[i].primary) continue;
    if (const auto a = single_match(i)) assignments_[i] = *a;
  }
  return std::span<const std::uint64_t>(assignments_);
}

std::expected<void, Error> parse_items(std::span<const double> input, std::size_t count, std::vector<Item>& items) {
  items.clear();
  // Dividing avoids an overflow in count * input_record; 25 values hold 2 whole records.
  if (count > Associator::max_items || count > input.size() / input_record) return std::unexpected(Error::Parameters);
  for (std::size_t i = 0; i < count; ++i) {
    const double* r = input.data() + i * input_record;
    const double key = r[0], flag = r[1];
    // NaN fails every comparison; -0 passes as 0.
    if (!(key >= 0.0 && key <= 4294967295.0 && std::trunc(key) == key) || !(flag == 0.0 || flag == 1.0)) {
      items.clear();
      return std::unexpected(Error::Parameters);
    }
    Item item;
    item.key = quorvel::numeric::saturate<std::uint32_t>(key);  // a whole number in range
    item.primary = flag == 1.0;
    for (std::size_t c = 0; c < 4; ++c) item.quad.corners[c] = {r[2 + 2 * c], r[3 + 2 * c]};
    try {
      items.push_back(item);
    } catch (const std::bad_alloc&) {
      items.clear();
      return std::unexpected(Error::Allocation);
    }
  }
  return {};
}

std::expected<void, Error> write_assignments(std::span<const std::uint64_t> assignments,
                                             std::span<std::uint32_t> out) {
  if (out.size() < assignments.size()) return std::unexpected(Error::Parameters);
  // Indices from associate are below 128, so narrowing loses nothing.
  for (std::size_t i = 0; i < assignments.size(); ++i) out[i] = static_cast<std::uint32_t>(assignments[i]);
  return {};
}

}  // namespace QUORVEL_NATIVE_NS::band_association
