#pragma once
// The fault boundary every C export runs its body in: no exception reaches the host. The two
// families differ only in what running out of memory means, as their headers say: the
// barcode_/quorvel_ calls end the process (as the library does everywhere else), the multi_
// calls report it as their internal-failure status and the kernel_/ean_/sampler_ calls as
// their failure value (a null handle from the new calls).
#include <cstdint>
#include <cstdlib>
#include <new>

namespace quorvel_c {

enum class OutOfMemory : std::uint8_t {
  ends_process,  // barcode_/quorvel_ exports
  is_fault,      // multi_, kernel_, ean_ and sampler_ exports
};

// Runs body and returns what it returns (a status or a new object); any fault becomes
// `fault`.
template <OutOfMemory out_of_memory, typename Fault, typename Body>
Fault boundary(Fault fault, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    if constexpr (out_of_memory == OutOfMemory::ends_process) std::abort();
    return fault;
  } catch (...) {
    return fault;
  }
}

}  // namespace quorvel_c
