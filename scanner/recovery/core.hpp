#pragma once
// The recovery stage's hold on the recovery core. The recovery core is compiled under
// its own namespace, and only the files in scanner/recovery/ see its types; the scanner
// owns it through this handle.
#include <memory>

namespace quorvel::detail {

struct RecoveryCore;  // defined by the recovery stage

struct RecoveryCoreDeleter {
  void operator()(RecoveryCore* core) const;
};

using RecoveryHandle = std::unique_ptr<RecoveryCore, RecoveryCoreDeleter>;

// A fresh recovery core (an empty recovery region scanner).
RecoveryHandle make_recovery_core();

}  // namespace quorvel::detail
