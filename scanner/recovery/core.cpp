#include "scanner/recovery/core.hpp"

#include "native-core/region_json.hpp"
#include "native-core/region_scan.hpp"

namespace quorvel::detail {

struct RecoveryCore {
  quorvel_recovery_core::region_scan::RegionScanner region_scanner;
};

void RecoveryCoreDeleter::operator()(RecoveryCore* core) const { delete core; }

RecoveryHandle make_recovery_core() { return RecoveryHandle(new RecoveryCore()); }

}  // namespace quorvel::detail
