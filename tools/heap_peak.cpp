// Heap accounting for quorvel-bench: the program's own malloc family forwards to glibc and
// keeps the bytes in use, so the peak of one scan (the library's allocations go through the
// same functions, also those of its static libstdc++) can be read back after the call.
// Linked into quorvel-bench only.
#include "tools/heap_peak.hpp"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

extern "C" {
void* __libc_malloc(std::size_t);
void __libc_free(void*);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void* __libc_valloc(std::size_t);
void* __libc_pvalloc(std::size_t);
}

namespace {

std::atomic<long long> in_use{0}, high{0}, window_base{0};

void raise_high(long long now) {
  long long seen = high.load(std::memory_order_relaxed);
  while (now > seen && !high.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

void* note(void* p) {
  if (p) raise_high(in_use.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed) +
                    static_cast<long long>(malloc_usable_size(p)));
  return p;
}

void forget(void* p) {
  if (p) in_use.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
}

}  // namespace

extern "C" {

void* malloc(std::size_t n) { return note(__libc_malloc(n)); }
void free(void* p) {
  forget(p);
  __libc_free(p);
}
void* calloc(std::size_t n, std::size_t size) { return note(__libc_calloc(n, size)); }
void* realloc(void* p, std::size_t n) {
  const long long before = p ? static_cast<long long>(malloc_usable_size(p)) : 0;
  void* q = __libc_realloc(p, n);
  if (q) {
    const long long now = in_use.fetch_add(static_cast<long long>(malloc_usable_size(q)) - before,
                                           std::memory_order_relaxed) +
                          static_cast<long long>(malloc_usable_size(q)) - before;
    raise_high(now);
  } else if (p && n == 0) {
    in_use.fetch_sub(before, std::memory_order_relaxed);  // realloc(p, 0) freed p
  }
  return q;
}
void* memalign(std::size_t alignment, std::size_t n) { return note(__libc_memalign(alignment, n)); }
void* aligned_alloc(std::size_t alignment, std::size_t n) { return note(__libc_memalign(alignment, n)); }
void* valloc(std::size_t n) { return note(__libc_valloc(n)); }
void* pvalloc(std::size_t n) { return note(__libc_pvalloc(n)); }
int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = note(__libc_memalign(alignment, n));
  if (!p && n != 0) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"

namespace quorvel::tools::heap {

void start_window() {
  const long long now = in_use.load(std::memory_order_relaxed);
  window_base.store(now, std::memory_order_relaxed);
  high.store(now, std::memory_order_relaxed);
}

std::size_t window_peak() {
  // The bytes in use when the window started are not the scan's.
  const long long peak = high.load(std::memory_order_relaxed) - window_base.load(std::memory_order_relaxed);
  return peak > 0 ? static_cast<std::size_t>(peak) : 0;
}

std::size_t in_use_now() {
  const long long now = in_use.load(std::memory_order_relaxed);
  return now > 0 ? static_cast<std::size_t>(now) : 0;
}

std::size_t block_bytes(const void* p) { return p ? malloc_usable_size(const_cast<void*>(p)) : 0; }

}  // namespace quorvel::tools::heap

namespace quorvel::tools::resident {

namespace {

// The value in KiB of a line "Key: N kB" of /proc/self/status; 0 where there is none.
std::size_t status_kb(const char* key) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  const std::size_t key_length = std::strlen(key);
  char line[256];
  std::size_t kb = 0;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, key, key_length) == 0 && line[key_length] == ':') {
      unsigned long long v = 0;
      if (std::sscanf(line + key_length + 1, "%llu", &v) == 1) kb = static_cast<std::size_t>(v);
      break;
    }
  std::fclose(f);
  return kb;
}

}  // namespace

std::size_t start_window() {
  malloc_trim(0);
  // Writing 5 to clear_refs sets the high-water mark to the present resident size (Linux).
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return 0;
  const bool written = std::fputs("5", f) >= 0;
  if (std::fclose(f) != 0 || !written) return 0;
  return status_kb("VmRSS");
}

std::size_t high_water_kb() { return status_kb("VmHWM"); }

}  // namespace quorvel::tools::resident
