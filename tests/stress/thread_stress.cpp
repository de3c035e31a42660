// Eight host threads share scanner and result handles: they create scanners, scan rendered
// symbols of several formats, read every result through every accessor, and destroy
// scanners and results that other threads are using at that moment (scans in flight, double
// destroys, calls on handles already destroyed). Each call must answer with a documented
// status: a destroyed or never-seen handle is 2 (unknown handle), a scan that had found its
// scanner before the destroy finishes normally, a result stays readable after its scanner
// is gone, and of racing destroys of one handle exactly one returns 0. Every scan that
// succeeds must report its symbol's text. Run under ThreadSanitizer in CI.
//
// usage: thread_stress LIBRARY [SCANS [THREADS]]   (default 8000 scans on 8 threads)
#include <zint.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testkit/library.hpp"
#include "testkit/render.hpp"

namespace {

namespace tk = quorvel::testkit;

struct Job {
  const char* name;
  int symbology;
  const char* data;
  int input_mode;
  std::uint32_t formats;
  std::uint32_t options;
  const char* text;    // the text every successful scan must report
  const char* format;  // and its format
  std::size_t weight;  // how often it is picked: the slow retail add-on path less often
};

const Job jobs[] = {
    // EAN-13 with its add-on looked for: the multi-format reader's retail path.
    {"EAN13+2", BARCODE_EANX, "400638133393+12", DATA_MODE, 0x1, 4, "4006381333931", "EAN13", 1},
    {"Code128", BARCODE_CODE128, "STRESS-128", DATA_MODE, 0x10, 0, "STRESS-128", "Code128", 2},
    {"QRCode", BARCODE_QRCODE, "thread stress", DATA_MODE, 0x200, 0, "thread stress", "QRCode", 4},
    {"DataMatrix", BARCODE_DATAMATRIX, "stress DM", DATA_MODE, 0x400, 0, "stress DM", "DataMatrix", 6},
    {"DataBar", BARCODE_DBAR_OMN, "2001234567890", DATA_MODE, 0x2000, 0, "0120012345678909", "DataBar", 2},
    {"Aztec", BARCODE_AZTEC, "stress Aztec", DATA_MODE, 0x1000, 0, "stress Aztec", "Aztec", 4},
};
constexpr std::size_t job_count = sizeof jobs / sizeof jobs[0];
constexpr std::size_t thread_count = 8;
constexpr std::size_t scanner_slots = 12;
constexpr std::size_t result_slots = 24;

// splitmix64, one per thread.
struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

struct Shared {
  const tk::Library* lib = nullptr;
  std::vector<tk::Image> images;
  std::array<std::atomic<std::uint64_t>, scanner_slots> scanners{};
  std::array<std::atomic<std::uint64_t>, result_slots> results{};
  std::size_t scans_wanted = 0;
  std::atomic<std::size_t> scans_done{0}, scans_read{0}, scans_refused{0};
  std::atomic<std::size_t> scanners_created{0}, scanners_destroyed{0};
  std::atomic<std::size_t> results_created{0}, results_destroyed{0};
  std::atomic<std::size_t> double_destroys{0}, use_after_destroy{0};
  std::atomic<std::size_t> faults{0};
  std::array<std::atomic<std::uint64_t>, job_count> job_scans{}, job_us{};
};

void fault(Shared& s, const char* what, int status) {
  if (s.faults.fetch_add(1) < 20) std::fprintf(stderr, "thread_stress: %s: status %d\n", what, status);
}

// Destroys a scanner handle this thread took out of its slot (or saw there): 0 the first
// time, 2 for every later try.
void destroy_scanner(Shared& s, std::uint64_t id) {
  const int st = s.lib->destroy(id);
  if (st == 0) {
    ++s.scanners_destroyed;
  } else if (st != 2) {
    fault(s, "quorvel_destroy", st);
  }
  const int again = s.lib->destroy(id);
  ++s.double_destroys;
  if (again != 2) fault(s, "second quorvel_destroy", again);
}

void destroy_result(Shared& s, std::uint64_t id) {
  const int st = s.lib->result_destroy(id);
  if (st == 0) {
    ++s.results_destroyed;
  } else if (st != 2) {
    fault(s, "barcode_result_destroy", st);
  }
}

// Reads a result that another thread may destroy meanwhile: every call is 0 or 2, and what
// it reads while the result lives is the job's symbol.
void read_result(Shared& s, std::uint64_t id, const Job* job) {
  QuorvelResultInfo info{};
  int st = s.lib->result_info(id, &info);
  if (st == 2) return;
  if (st != 0) return fault(s, "barcode_result_info", st);
  std::string json(info.json_length + 1, '\0');
  st = s.lib->result_copy_json(id, json.data(), json.size());
  if (st != 0 && st != 2) return fault(s, "barcode_result_copy_json", st);
  if (st == 0 && json[0] != '{') return fault(s, "JSON report does not start with {", st);
  bool seen = false;
  for (std::size_t i = 0; i < info.barcode_count; ++i) {
    QuorvelBarcodeRecord record{};
    st = s.lib->result_read(id, i, &record);
    if (st == 2) return;
    if (st != 0) return fault(s, "barcode_result_read", st);
    std::string text(record.text_length + 1, '\0');
    st = s.lib->result_copy_text(id, i, text.data(), text.size());
    if (st == 2) return;
    if (st != 0) return fault(s, "barcode_result_copy_text", st);
    text.resize(record.text_length);
    if (job && text == job->text && std::strcmp(record.format, job->format) == 0) seen = true;
  }
  if (job) {
    if (!seen) {
      std::fprintf(stderr, "thread_stress: %s not read: %.300s\n", job->name, json.c_str());
      return fault(s, job->name, -1);
    }
    ++s.scans_read;
  }
}

// One scan; true when it ran (status 0), false when its scanner was already destroyed.
bool scan_once(Shared& s, Rng& rng, std::uint64_t scanner) {
  std::size_t total = 0;
  for (const Job& job : jobs) total += job.weight;
  std::size_t pick = rng.below(total), j = 0;
  while (pick >= jobs[j].weight) pick -= jobs[j++].weight;
  const tk::Image& img = s.images[j];
  std::uint64_t result = 0;
  const auto start = std::chrono::steady_clock::now();
  const int st = s.lib->scan_formats(scanner, img.pixels.data(), img.pixels.size(), img.width, img.height,
                                     img.channels, img.stride, jobs[j].options, jobs[j].formats, &result);
  if (st == 2) {
    ++s.scans_refused;
    if (result != 0) fault(s, "refused scan left a handle", st);
    return false;
  }
  if (st != 0) {
    fault(s, "barcode_scan_formats", st);
    return false;
  }
  ++s.scans_done;
  ++s.job_scans[j];
  s.job_us[j] += static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
  ++s.results_created;
  read_result(s, result, &jobs[j]);
  // Published for other threads to read and destroy; whatever was there goes now.
  const std::uint64_t old = s.results[rng.below(result_slots)].exchange(result);
  if (old != 0) destroy_result(s, old);
  return true;
}

// A new scanner in the slot, unless another thread changed the slot meanwhile.
void replace_scanner(Shared& s, std::atomic<std::uint64_t>& slot, std::uint64_t seen) {
  std::uint64_t fresh = 0;
  const int st = s.lib->create(&fresh);
  if (st != 0) return fault(s, "quorvel_create", st);
  ++s.scanners_created;
  if (slot.compare_exchange_strong(seen, fresh)) {
    if (seen != 0) destroy_scanner(s, seen);
  } else {
    destroy_scanner(s, fresh);
  }
}

void work(Shared* shared, std::uint64_t seed) {
  Shared& s = *shared;
  Rng rng{seed};
  for (;;) {
    if (s.scans_done.load() >= s.scans_wanted || s.faults.load() > 0) break;
    const std::size_t op = rng.below(100);
    if (op < 65) {
      // Scan on whatever scanner a slot holds, which another thread may destroy at once;
      // a handle found dead is replaced, as a host would.
      auto& slot = s.scanners[rng.below(scanner_slots)];
      const std::uint64_t scanner = slot.load();
      if (scanner == 0 || !scan_once(s, rng, scanner)) replace_scanner(s, slot, scanner);
    } else if (op < 72) {
      // A new scanner replaces one in a slot; the old one is destroyed while others may
      // still be scanning on it.
      std::uint64_t scanner = 0;
      const int st = s.lib->create(&scanner);
      if (st != 0) return fault(s, "quorvel_create", st);
      ++s.scanners_created;
      const std::uint64_t old = s.scanners[rng.below(scanner_slots)].exchange(scanner);
      if (old != 0) destroy_scanner(s, old);
    } else if (op < 77) {
      // Destroy a scanner that is still in its slot (so others keep using the dead
      // handle), then use it: a scan on it is refused.
      const std::uint64_t scanner = s.scanners[rng.below(scanner_slots)].load();
      if (scanner == 0) continue;
      destroy_scanner(s, scanner);
      std::uint64_t out = 77;
      const tk::Image& img = s.images[0];
      const int st = s.lib->scan(scanner, img.pixels.data(), img.pixels.size(), img.width, img.height, img.channels,
                                 img.stride, &out);
      ++s.use_after_destroy;
      if (st != 2 || out != 0) fault(s, "scan after destroy", st);
    } else if (op < 92) {
      // Read a result another thread published (and may be destroying).
      const std::uint64_t result = s.results[rng.below(result_slots)].load();
      if (result != 0) read_result(s, result, nullptr);
    } else {
      // Destroy a published result twice, then read it: 2 from then on.
      const std::size_t slot = rng.below(result_slots);
      const std::uint64_t result = s.results[slot].exchange(0);
      if (result == 0) continue;
      destroy_result(s, result);
      const int again = s.lib->result_destroy(result);
      QuorvelResultInfo info{};
      const int read = s.lib->result_info(result, &info);
      ++s.use_after_destroy;
      ++s.double_destroys;
      if (again != 2 || read != 2) fault(s, "result after destroy", again != 2 ? again : read);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: thread_stress LIBRARY [SCANS [THREADS]]\n");
    return 2;
  }
  const std::size_t scans = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 8000;
  const std::size_t threads_asked = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : thread_count;
  tk::Library lib;
  std::string error;
  if (!lib.load(argv[1], error)) {
    std::fprintf(stderr, "thread_stress: %s\n", error.c_str());
    return 1;
  }
  Shared s;
  s.lib = &lib;
  for (const Job& job : jobs) {
    tk::RenderOptions o;
    o.symbology = job.symbology;
    o.data = job.data;
    o.input_mode = job.input_mode;
    o.scale = 2;
    o.quiet_zone = 10;
    std::optional<tk::Image> img = tk::render(o, &error);
    if (!img) {
      std::fprintf(stderr, "thread_stress: cannot render %s: %s\n", job.name, error.c_str());
      return 1;
    }
    s.images.push_back(std::move(*img));
  }
  s.scans_wanted = scans;

  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < threads_asked; ++t) threads.emplace_back(work, &s, 0xC0FFEE + 7919 * t);
  for (auto& t : threads) t.join();

  // What is left in the slots goes now; afterwards every handle made was destroyed once.
  for (auto& slot : s.scanners)
    if (const std::uint64_t id = slot.exchange(0)) destroy_scanner(s, id);
  for (auto& slot : s.results)
    if (const std::uint64_t id = slot.exchange(0)) destroy_result(s, id);
  if (s.scanners_created != s.scanners_destroyed) fault(s, "scanners created and destroyed differ", -1);
  if (s.results_created != s.results_destroyed) fault(s, "results created and destroyed differ", -1);
  if (s.scans_done < scans && s.faults == 0) fault(s, "fewer scans than asked", -1);

  std::printf(
      "thread_stress: %zu scans (%zu read their symbol), %zu refused on a destroyed scanner, %zu scanners, "
      "%zu results, %zu double destroys, %zu uses after destroy, %zu faults\n",
      s.scans_done.load(), s.scans_read.load(), s.scans_refused.load(), s.scanners_created.load(),
      s.results_created.load(), s.double_destroys.load(), s.use_after_destroy.load(), s.faults.load());
  for (std::size_t j = 0; j < job_count; ++j)
    std::printf("  %-10s %5zu scans, mean %.2f ms\n", jobs[j].name, static_cast<std::size_t>(s.job_scans[j].load()),
                s.job_scans[j] ? static_cast<double>(s.job_us[j]) / 1000.0 / static_cast<double>(s.job_scans[j]) : 0.0);
  return s.faults == 0 ? 0 : 1;
}
