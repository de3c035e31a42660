/*
 * Renders 13 digit values as 95 ideal module levels: the guards come from a table, then each of
 * the twelve coded digits takes a set from its position and fills seven modules.
 */
#include "native-core/decoders/ean_encode.hpp"

#include <cassert>

namespace QUORVEL_NATIVE_NS::ean {

Pattern encode(const Digits& digits) {
  Pattern pattern{};
  for (std::size_t k = 0; k < guard_modules.size(); ++k)
    pattern[guard_modules[k]] = guard_ideal[k];
  // Values above 9 have no code; they are rendered as spaces so that nothing reads past the
  // code tables.
  const auto valid = [](unsigned d) { return d <= 9; };
  const unsigned leading = digits[0];
  assert(valid(leading) && "EAN-13 digit values are 0 to 9");
  for (std::size_t position = 0; position < 12; ++position) {
    const unsigned d = digits[position + 1];
    assert(valid(d) && "EAN-13 digit values are 0 to 9");
    if (!valid(d)) continue;
    // The right half is tested first, so uses_g is asked only about positions 0 to 5; a leading
    // value above 9 leaves the left half in L.
    const Set set = position >= 6                                  ? Set::R
                    : valid(leading) && uses_g(leading, position)  ? Set::G
                                                                   : Set::L;
    const std::size_t start = digit_start(position);
    for (unsigned i = 0; i < 7; ++i) pattern[start + i] = code_module(set, d, i);
  }
  return pattern;
}

}  // namespace QUORVEL_NATIVE_NS::ean
