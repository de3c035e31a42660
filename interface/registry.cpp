#include "interface/registry.hpp"

namespace quorvel_c {

namespace {
PoisonMutex<Registry>& instance() {
  // Built once on first use and never torn down: a host may still call in from other
  // threads while the process exits.
  static auto* registry = new PoisonMutex<Registry>();
  return *registry;
}
}  // namespace

std::optional<RegistryGuard> registry() { return instance().lock(); }

std::expected<std::shared_ptr<const Output>, std::int32_t> output(std::uint64_t result) {
  auto guard = registry();
  if (!guard) return std::unexpected(status::internal_failure);
  auto found = (*guard)->results.find(result);
  if (found == (*guard)->results.end()) return std::unexpected(status::unknown_handle);
  return found->second;
}

}  // namespace quorvel_c
