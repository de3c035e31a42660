// The element-width decode with the EAN-13 check digit test in one call, for the row scanner
// of the configurations that take this form: the scores of the visual evidence are not
// passed on, only whether the digits hold and which they are.
#include "native-core/native.hpp"

#include "native-core/decoders/ean.hpp"
#include "native-core/decoders/run_ean.hpp"

namespace QUORVEL_NATIVE_NS::run_ean {

std::optional<ean::Digits> decode(std::span<const float> widths) {
  const auto read = decode_visual_evidence(widths);
  if (!read || !ean::check_digit_holds(read->digits)) return std::nullopt;
  return read->digits;
}

}  // namespace QUORVEL_NATIVE_NS::run_ean
