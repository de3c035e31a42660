// Digit fits of single digits by their four element widths, for the short-symbol decoders
// (EAN-8 and UPC-E), which fit each digit on its own rather than a whole 59-element symbol.
#include "native-core/native.hpp"

#include "native-core/decoders/run_ean.hpp"

namespace QUORVEL_NATIVE_NS::run_ean {

DigitFit digit(std::span<const float> widths, char set) {
  return digit_from_errors(digit_errors(widths), set);
}

std::array<DigitFit, 2> digit_pair(std::span<const float> widths) {
  const ErrorMatrix errors = digit_errors(widths);
  return {digit_from_errors(errors, 'L'), digit_from_errors(errors, 'G')};
}

}  // namespace QUORVEL_NATIVE_NS::run_ean
