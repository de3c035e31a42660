#pragma once
// Test-only seams of the C layer, compiled only into the test build of a tier (the
// internal archive); the shipped libraries carry none of them.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "interface/registry.hpp"
#include "scanner/scanner.hpp"

namespace quorvel_c::testing {

// Stands in for the scanner's scan call, under the scanner's lock: it may return any
// report tree or error, block, or throw to inject a fault.
using ScanOverride = std::function<std::expected<nlohmann::json, quorvel::Error>(
    quorvel::Scanner& scanner, const quorvel::ImageRef& image, std::uint32_t flags,
    std::uint32_t formats, quorvel::AddonMode addon_mode)>;

// Installs the override (an empty function restores the real scan). Scans already
// running keep the one they started with.
void set_scan_override(ScanOverride override_scan);

// Runs body with the registry lock held; a fault it throws propagates and poisons the
// registry. Returns false, without running body, when the registry is already poisoned.
bool with_registry(const std::function<void(Registry&)>& body);

namespace detail {
// The override in force, or null.
std::shared_ptr<const ScanOverride> scan_override();
}  // namespace detail

}  // namespace quorvel_c::testing
