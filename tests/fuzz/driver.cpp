// The engine-less driver of a fuzz target: replays inputs, writes the target's seeds, and
// runs the CI check (seeds, saved reproducers, then a bounded run of random mutations of
// the seeds). A campaign build links the coverage-guided engine's driver instead.
//
//   fuzz_NAME PATH...                                 replay files (and every file of a folder)
//   fuzz_NAME --write-seeds DIR [--samples DIR]       write the seed corpus into DIR
//   fuzz_NAME --ci [--samples DIR] [--reproducers DIR] [--mutations N] [--seconds S]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// A target without seeds leaves this undefined.
extern "C" void quorvel_fuzz_seeds(quorvel_fuzz::SeedSink& sink) __attribute__((weak));
// Present under the sanitizers: a function to call before a report ends the process.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

struct Named {
  std::string name;
  Bytes bytes;
};

// splitmix64: the same mutations on every machine.
struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
};

bool read_file(const fs::path& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Every regular file of the paths, folders taken one level deep, in name order.
std::vector<fs::path> files_of(const std::vector<std::string>& paths) {
  std::vector<fs::path> files;
  for (const std::string& p : paths) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      std::vector<fs::path> inner;
      for (const auto& entry : fs::directory_iterator(p, ec))
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') inner.push_back(entry.path());
      std::sort(inner.begin(), inner.end());
      files.insert(files.end(), inner.begin(), inner.end());
    } else {
      files.emplace_back(p);
    }
  }
  return files;
}

std::vector<Named> seeds(const std::string& samples) {
  std::vector<Named> out;
  if (quorvel_fuzz_seeds == nullptr) return out;
  quorvel_fuzz::SeedSink sink;
  sink.samples_dir = samples;
  sink.add = [&](const std::string& name, Bytes bytes) { out.push_back({name, std::move(bytes)}); };
  quorvel_fuzz_seeds(sink);
  return out;
}

// The input being run, written to crash-input when the run ends the process, so that a
// failure of a mutated input can be replayed and kept as a reproducer.
const Bytes* running = nullptr;

void save_running() {
  if (running == nullptr) return;
  const int fd = ::open("crash-input", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < running->size()) {
    const ssize_t n = ::write(fd, running->data() + done, running->size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  static const char note[] = "the failing input was written to crash-input\n";
  (void)!::write(2, note, sizeof note - 1);
}

void on_fatal_signal(int signal) {
  save_running();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void catch_failures() {
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(save_running);
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(sig, on_fatal_signal);
}

// Runs one input and returns its time in milliseconds.
double run(const Bytes& bytes) {
  const auto start = Clock::now();
  // A copy of exactly the input's size, so a read past its end is a heap overflow.
  Bytes copy(bytes);
  running = &copy;
  LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
  running = nullptr;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One to four of the usual blind mutations; the front of an input (its header fields)
// is hit more often than the rest.
Bytes mutate(const Bytes& base, const std::vector<Named>& pool, Rng& rng) {
  Bytes b = base;
  const std::size_t count = 1 + rng.below(4);
  for (std::size_t m = 0; m < count; ++m) {
    const std::size_t where = b.empty() ? 0 : (rng.below(2) ? rng.below(std::min<std::size_t>(b.size(), 32))
                                                            : rng.below(b.size()));
    switch (rng.below(7)) {
      case 0:  // flip a bit
        if (!b.empty()) b[where] ^= static_cast<std::uint8_t>(1u << rng.below(8));
        break;
      case 1:  // a random byte
        if (!b.empty()) b[where] = static_cast<std::uint8_t>(rng.next());
        break;
      case 2: {  // an edge value
        static const std::uint8_t edges[] = {0, 1, 2, 3, 4, 0x7F, 0x80, 0xFE, 0xFF};
        if (!b.empty()) b[where] = edges[rng.below(sizeof edges)];
        break;
      }
      case 3: {  // erase a run
        if (b.empty()) break;
        const std::size_t n = 1 + rng.below(std::min<std::size_t>(b.size() - where, 64));
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(where), b.begin() + static_cast<std::ptrdiff_t>(where + n));
        break;
      }
      case 4: {  // insert random bytes
        const std::size_t n = 1 + rng.below(16);
        Bytes ins(n);
        for (auto& v : ins) v = static_cast<std::uint8_t>(rng.next());
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(std::min(where, b.size())), ins.begin(), ins.end());
        break;
      }
      case 5: {  // splice a run of another seed over this one
        const Bytes& other = pool[rng.below(pool.size())].bytes;
        if (other.empty() || b.empty()) break;
        const std::size_t from = rng.below(other.size());
        const std::size_t n = std::min({other.size() - from, b.size() - where, 1 + rng.below(256)});
        std::copy_n(other.begin() + static_cast<std::ptrdiff_t>(from), n, b.begin() + static_cast<std::ptrdiff_t>(where));
        break;
      }
      default:  // truncate
        if (!b.empty()) b.resize(rng.below(b.size()));
        break;
    }
  }
  return b;
}

int usage() {
  std::fprintf(stderr,
               "usage: fuzz_NAME PATH...\n"
               "       fuzz_NAME --write-seeds DIR [--samples DIR]\n"
               "       fuzz_NAME --ci [--samples DIR] [--reproducers DIR] [--mutations N] [--seconds S]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode, out_dir, samples, reproducers;
  std::size_t mutations = 0;
  double seconds = 60.0;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--write-seeds") {
      mode = "seeds";
      out_dir = value();
    } else if (a == "--ci") {
      mode = "ci";
    } else if (a == "--samples") {
      samples = value();
    } else if (a == "--reproducers") {
      reproducers = value();
    } else if (a == "--mutations") {
      mutations = std::stoull(value());
    } else if (a == "--seconds") {
      seconds = std::stod(value());
    } else if (a.starts_with("-")) {
      // Options of other engines' drivers (e.g. -runs=N) are accepted and ignored.
      continue;
    } else {
      paths.push_back(a);
    }
  }

  catch_failures();
  if (mode == "seeds") {
    if (out_dir.empty()) return usage();
    fs::create_directories(out_dir);
    std::size_t n = 0;
    for (const Named& s : seeds(samples)) {
      std::ofstream(fs::path(out_dir) / s.name, std::ios::binary)
          .write(reinterpret_cast<const char*>(s.bytes.data()), static_cast<std::streamsize>(s.bytes.size()));
      ++n;
    }
    std::printf("%zu seeds written to %s\n", n, out_dir.c_str());
    return n == 0 && quorvel_fuzz_seeds != nullptr ? 1 : 0;
  }

  if (mode.empty()) {
    if (paths.empty()) return usage();
    double slowest = 0.0;
    std::string slowest_name;
    std::size_t n = 0;
    for (const fs::path& f : files_of(paths)) {
      Bytes bytes;
      if (!read_file(f, bytes)) {
        std::fprintf(stderr, "cannot read %s\n", f.c_str());
        return 1;
      }
      const double ms = run(bytes);
      if (ms > slowest) slowest = ms, slowest_name = f.string();
      ++n;
    }
    std::printf("%zu inputs replayed; slowest %.1f ms (%s)\n", n, slowest, slowest_name.c_str());
    return 0;
  }

  // --ci: the seeds, the saved reproducers, then random mutations of the seeds.
  const std::vector<Named> pool = seeds(samples);
  double slowest = 0.0;
  std::string slowest_name;
  for (const Named& s : pool) {
    const double ms = run(s.bytes);
    if (ms > slowest) slowest = ms, slowest_name = s.name;
  }
  std::size_t saved = 0;
  if (!reproducers.empty() && fs::is_directory(reproducers)) {
    for (const fs::path& f : files_of({reproducers})) {
      Bytes bytes;
      if (!read_file(f, bytes)) return 1;
      run(bytes);
      ++saved;
    }
  }
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  Rng rng{0x5EED0F0221ull};
  std::size_t done = 0;
  while (done < mutations && !pool.empty() && Clock::now() < deadline) {
    const Bytes input = mutate(pool[rng.below(pool.size())].bytes, pool, rng);
    run(input);
    ++done;
  }
  std::printf("%zu seeds (slowest %.1f ms, %s), %zu reproducers, %zu mutated inputs\n", pool.size(), slowest,
              slowest_name.c_str(), saved, done);
  return 0;
}
