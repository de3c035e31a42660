#pragma once
// Band quads grouped across candidates: a quad joins an earlier anchor quad of the same key
// when exactly one of its continuity tests against those anchors succeeds.
#include "native-core/native.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "native-core/line_scanners/continuity.hpp"
#include "native-core/image/sampling.hpp"

namespace QUORVEL_NATIVE_NS::band_association {

struct Item {
  Quad quad{};
  std::uint32_t key = 0;  // only items of equal key are compared
  bool primary = false;   // primary items go first and may found a group of their own
};

class Associator {
 public:
  // Assigns each of the first `count` items the index of the anchor it joined, or its own
  // index. Parameters when count exceeds the items given or 128. The assignments stay
  // valid until the next call.
  std::expected<std::span<const std::uint64_t>, sampling::Error> associate(const sampling::ImageView& image,
                                                                           std::span<const Item> items,
                                                                           std::size_t count);

  std::span<const std::uint64_t> assignments() const { return assignments_; }
  std::uint64_t checks() const { return checks_; }
  std::uint64_t errors() const { return errors_; }

  static constexpr std::size_t max_items = 128;
  static constexpr std::uint64_t max_checks = 128;

 private:
  std::vector<std::uint64_t> assignments_;
  std::vector<std::size_t> anchors_;
  continuity::Continuity continuity_;
  std::uint64_t checks_ = 0;
  std::uint64_t errors_ = 0;
};

// The session's band-association input: records of ten values, [0] the key (a whole
// number in [0, 4294967295]), [1] the primary flag (exactly 0 or 1), [2..9] the quad.
// Parameters when count exceeds 128 or the input, or a record is malformed; `items` then
// holds nothing.
inline constexpr std::size_t input_record = 10;
std::expected<void, sampling::Error> parse_items(std::span<const double> input, std::size_t count,
                                                 std::vector<Item>& items);

// The association output: the low 32 bits of each assignment. Parameters when the output
// is shorter than the assignments.
std::expected<void, sampling::Error> write_assignments(std::span<const std::uint64_t> assignments,
                                                       std::span<std::uint32_t> out);

}  // namespace QUORVEL_NATIVE_NS::band_association
