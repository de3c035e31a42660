/*
 * Keeps one process-wide replacement for the scan call, held as a shared pointer under a mutex,
 * and lends the registry to a callback while its lock is held.
 */
#include "interface/testing.hpp"

#include <atomic>
#include <mutex>

namespace quorvel_c::testing {

namespace {
// The flag keeps the seam down to one atomic load on every real scan.
std::atomic<bool> g_installed{false};
std::mutex g_mutex;
std::shared_ptr<const ScanOverride> g_override;
}  // namespace

void set_scan_override(ScanOverride override_scan) {
  std::lock_guard lock(g_mutex);
  if (override_scan) {
    g_override = std::make_shared<const ScanOverride>(std::move(override_scan));
    g_installed.store(true, std::memory_order_release);
  } else {
    g_override.reset();
    g_installed.store(false, std::memory_order_release);
  }
}

bool with_registry(const std::function<void(Registry&)>& body) {
  auto guard = registry();
  if (!guard) return false;
  body(**guard);
  return true;
}

std::shared_ptr<const ScanOverride> detail::scan_override() {
  if (!g_installed.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(g_mutex);
  // Handing out a shared owner keeps the override alive for a scan that is still using it when
  // another is installed.
  return g_override;
}

}  // namespace quorvel_c::testing
