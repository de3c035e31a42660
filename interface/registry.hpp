#pragma once
// The process-wide handle registry: live scanners and live results under one lock,
// and the fault boundary of the barcode_/quorvel_ exports.
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>

#include "interface/boundary.hpp"
#include "interface/poison_mutex.hpp"
#include "interface/records.hpp"
#include "scanner/scanner.hpp"

namespace quorvel_c {

// A scanner behind its own lock. Scans on one scanner are serialised by it; a fault
// during a scan poisons this scanner only.
using LockedScanner = PoisonMutex<quorvel::Scanner>;

// Live handles of each kind.
inline constexpr std::size_t max_live_handles = 1024;

struct Registry {
  // Ids are issued by this library, consecutively, so the standard integer hash spreads
  // them perfectly and no host input can steer the buckets.
  std::unordered_map<std::uint64_t, std::shared_ptr<LockedScanner>> scanners;
  std::unordered_map<std::uint64_t, std::shared_ptr<const Output>> results;
  // The last id issued, for both maps: ids start at 1 and are never reused.
  std::uint64_t next_id = 0;

  Registry() {
    scanners.reserve(max_live_handles);
    results.reserve(max_live_handles);
  }
};

using RegistryGuard = PoisonMutex<Registry>::Guard;

// Takes the registry lock (creating the registry on first use), or nothing when the
// lock is poisoned.
std::optional<RegistryGuard> registry();

// A shared reference to a live result, taken under the registry lock and usable after
// it is released; status 4 when the lock is poisoned, 2 when the id names no result.
std::expected<std::shared_ptr<const Output>, std::int32_t> output(std::uint64_t result);

// Runs the body of a barcode_/quorvel_ export: any fault becomes status 4 and nothing
// escapes to the host. Running out of memory ends the process, as it does everywhere in the
// library.
template <typename Body>
std::int32_t boundary(Body&& body) noexcept {
  return quorvel_c::boundary<OutOfMemory::ends_process>(status::internal_failure,
                                                        std::forward<Body>(body));
}

}  // namespace quorvel_c
