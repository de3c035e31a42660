/*
 * Gives profile code two distinct error kinds, length and value.
 */
#pragma once
#include "native-core/native.hpp"

namespace QUORVEL_NATIVE_NS::profile {

enum class Error { Length, Value };

}  // namespace QUORVEL_NATIVE_NS::profile
