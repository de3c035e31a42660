#pragma once
// The front end's view of its tier's native core. The tier's native namespace is named
// on the compile line of every front-end file, so `quorvel::native` means the same
// configuration in all of them. Files of the recovery stage (scanner/recovery/) are
// compiled against the recovery core instead and must not include this header.
#include "native-core/region/region_json.hpp"
#include "native-core/region/region_scan.hpp"
#include "native-core/image/sampling.hpp"
#include "native-core/localizers/shear.hpp"
#include "native-core/localizers/stripes.hpp"

namespace quorvel {
namespace native = ::QUORVEL_NATIVE_NS;

using Error = native::sampling::Error;
}  // namespace quorvel
