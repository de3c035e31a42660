#pragma once
// Shared pieces of the fuzz targets: reading fields off the front of an input, writing the
// same fields for seeds, and the checks that end the run on a broken promise.
//
// A target is one file in tests/fuzz/targets/ that defines
//   extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
//   QUORVEL_FUZZ_SEEDS(sink) { ... }   // its seed inputs, written through sink.add(...)
// and nothing else; CMake builds the replay program, the CI test and (in a coverage build)
// the campaign program from it. See tests/fuzz/README.md.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace quorvel_fuzz {

// Fields read in order from the front of an input; a field past the end reads as zero
// bytes, so every input, however short, means something.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  template <typename T>
  T take() {
    static_assert(std::is_trivially_copyable_v<T>);
    T value{};
    const std::size_t n = sizeof(T) < size_ ? sizeof(T) : size_;
    if (n != 0) std::memcpy(&value, data_, n);
    data_ += n;
    size_ -= n;
    return value;
  }
  // Up to n bytes (fewer when the input ends).
  std::span<const std::uint8_t> bytes(std::size_t n) {
    if (n > size_) n = size_;
    std::span<const std::uint8_t> out(data_, n);
    data_ += n;
    size_ -= n;
    return out;
  }
  std::span<const std::uint8_t> rest() { return bytes(size_); }
  std::size_t left() const { return size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// The inverse of Reader, for building seeds field by field.
class Writer {
 public:
  template <typename T>
  Writer& put(T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    bytes_.insert(bytes_.end(), p, p + sizeof value);
    return *this;
  }
  Writer& append(std::span<const std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Writer& append(const std::string& text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Where a target's seed function writes its seeds.
struct SeedSink {
  std::string samples_dir;  // samples/ of the source tree (may be empty)
  std::function<void(const std::string& name, std::vector<std::uint8_t> bytes)> add;
};

// Fills a buffer of exactly n bytes from the pixel bytes of an input, repeating them (white
// when there are none), so a short input still describes a whole image.
inline std::vector<std::uint8_t> fill(std::span<const std::uint8_t> source, std::size_t n) {
  std::vector<std::uint8_t> out(n, 255);
  if (!source.empty())
    for (std::size_t i = 0; i < n; ++i) out[i] = source[i % source.size()];
  return out;
}

[[noreturn]] inline void broken(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: broken promise: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace quorvel_fuzz

// Ends the run (abort, which every engine reports as a crash) when a promise of the library
// does not hold. Stays on in release builds.
#define FUZZ_CHECK(cond) \
  ((cond) ? (void)0 : ::quorvel_fuzz::broken(__FILE__, __LINE__, #cond))

// The target's seed function; the engine-less driver calls it (--write-seeds, --ci).
#define QUORVEL_FUZZ_SEEDS(sink) extern "C" void quorvel_fuzz_seeds(::quorvel_fuzz::SeedSink& sink)
