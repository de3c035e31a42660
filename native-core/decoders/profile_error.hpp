#pragma once
// The error of profile decoding, shared by the profile decoders and the local-contrast
// normaliser. One byte; the order is part of the interface.
#include "native-core/native.hpp"

#include <cstdint>
#include <string_view>


namespace QUORVEL_NATIVE_NS::profile {

enum class Error : std::uint8_t {
  Length,  // a profile does not have the required number of samples
  Value,   // a sample is not finite or lies outside [0, 1]
};

// The variant's name, for diagnostics.
constexpr std::string_view name(Error e) {
  switch (e) {
    case Error::Length: return "Length";
    case Error::Value: return "Value";
  }
  return "Unknown";
}

}  // namespace QUORVEL_NATIVE_NS::profile
