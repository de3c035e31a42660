// Creating and destroying scanners, and reading and destroying results.
#include <cstring>
#include <limits>

#include "interface/registry.hpp"
#include "quorvel.h"

using namespace quorvel_c;

extern "C" {

// Stores a new scanner and hands out its id. Once the pointer is accepted the output is set to 0,
// so a failing call leaves 0 there, which is never an issued id.
int32_t quorvel_create(uint64_t* out) {
  return boundary([&] {
    if (out == nullptr) return status::invalid_argument;
    *out = 0;
    // The guard lives to the end of the body, so the limit tests, the choice of id and the
    // insertion all happen under it.
    auto guard = registry();
    if (!guard) return status::internal_failure;
    Registry& reg = **guard;
    if (reg.scanners.size() >= max_live_handles) return status::limit_reached;
    if (reg.next_id == std::numeric_limits<std::uint64_t>::max()) return status::limit_reached;
    auto scanner = std::make_shared<LockedScanner>();
    const std::uint64_t id = reg.next_id + 1;
    reg.scanners.emplace(id, std::move(scanner));
    // The counter moves only after the insertion: if emplace throws, no id has been used up.
    reg.next_id = id;
    *out = id;
    return status::ok;
  });
}

// Erasing reports whether the id was present, so destroying the same scanner twice gives
// unknown_handle the second time.
int32_t quorvel_destroy(uint64_t scanner) {
  return boundary([&] {
    auto guard = registry();
    if (!guard) return status::internal_failure;
    // A scan still running holds its own reference; the scanner goes when it ends.
    return (*guard)->scanners.erase(scanner) != 0 ? status::ok : status::unknown_handle;
  });
}

int32_t barcode_result_destroy(uint64_t result) {
  return boundary([&] {
    auto guard = registry();
    if (!guard) return status::internal_failure;
    return (*guard)->results.erase(result) != 0 ? status::ok : status::unknown_handle;
  });
}

// The record is cleared before the lookup, so an unknown handle leaves zeros in it. json_length
// does not count the NUL: the buffer for barcode_result_copy_json needs one byte more.
int32_t barcode_result_info(uint64_t result, QuorvelResultInfo* out) {
  return boundary([&] {
    if (out == nullptr) return status::invalid_argument;
    std::memset(out, 0, sizeof *out);
    auto found = output(result);
    if (!found) return found.error();
    const Output& o = **found;
    out->json_length = o.json.size();
    out->barcode_count = o.records.size();
    out->unfinished = o.unfinished ? 1u : 0u;
    out->localization_limited = o.localization_limited ? 1u : 0u;
    return status::ok;
  });
}

int32_t barcode_result_read(uint64_t result, size_t index, QuorvelBarcodeRecord* out) {
  return boundary([&] {
    if (out == nullptr) return status::invalid_argument;
    std::memset(out, 0, sizeof *out);
    auto found = output(result);
    if (!found) return found.error();
    const Output& o = **found;
    // Valid indices run from 0 to barcode_count - 1; for a result without barcodes every index is
    // refused, and the record stays zeroed.
    if (index >= o.records.size()) return status::invalid_argument;
    std::memcpy(out, &o.records[index], sizeof *out);
    return status::ok;
  });
}

namespace {
// Copies bytes and a NUL when the capacity has room for both; otherwise writes nothing.
std::int32_t copy_with_nul(const std::string& bytes, char* dst, std::size_t capacity) {
  // A text of 5 bytes needs a capacity of 6. Comparing with <= avoids forming size + 1, and a
  // capacity of 0 always fails.
  if (capacity <= bytes.size()) return status::buffer_too_small;
  if (!bytes.empty()) std::memcpy(dst, bytes.data(), bytes.size());
  dst[bytes.size()] = '\0';
  return status::ok;
}
}  // namespace

// The index is checked against the texts themselves, not the records. A buffer that is too small
// is left untouched, so the caller can retry with a larger one.
int32_t barcode_result_copy_text(uint64_t result, size_t index, char* dst, size_t capacity) {
  return boundary([&] {
    if (dst == nullptr) return status::invalid_argument;
    auto found = output(result);
    if (!found) return found.error();
    const Output& o = **found;
    if (index >= o.texts.size()) return status::invalid_argument;
    return copy_with_nul(o.texts[index], dst, capacity);
  });
}

// A null buffer is refused even with capacity 0, so the needed length comes from
// barcode_result_info and not from a trial call.
int32_t barcode_result_copy_json(uint64_t result, char* dst, size_t capacity) {
  return boundary([&] {
    if (dst == nullptr) return status::invalid_argument;
    auto found = output(result);
    if (!found) return found.error();
    return copy_with_nul((*found)->json, dst, capacity);
  });
}

}  // extern "C"
