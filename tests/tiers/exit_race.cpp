// A host whose main thread returns while other threads are still inside scans. The library's
// process-wide tables must outlive the exit handlers: built once, never destroyed. Run in its
// own process (under the sanitizer build a read of a freed table is reported and fails the
// test); exits 0 when every scanning thread had read its symbol before main returned.
//
// usage: exit_race LIBRARY
#include <zint.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testkit/library.hpp"
#include "testkit/render.hpp"
#include "testkit/scan.hpp"

namespace {

namespace tk = quorvel::testkit;

struct Job {
  const char* name;
  int symbology;
  const char* data;
  int input_mode;
  std::uint32_t formats;
  std::uint32_t options;
  const char* format;  // the format the report must hold
};

// Each job goes through a different one-time table: the DataBar character tables, the
// Expanded character table, the EAN add-on path (with the retail gray template bank), the
// QR layout cache and the Data Matrix size terms.
const Job jobs[] = {
    {"DataBar", BARCODE_DBAR_OMN, "2001234567890", DATA_MODE, 0x2000, 0, "DataBar"},
    {"DataBarExpanded", BARCODE_DBAR_EXP, "[01]98898765432106[3103]001750", GS1_MODE, 0x4000, 0,
     "DataBarExpanded"},
    {"EAN13+2", BARCODE_EANX, "400638133393+12", DATA_MODE, 0x1, 4, "EAN13"},
    {"EAN8", BARCODE_EANX, "9638507", DATA_MODE, 0x4, 4, "EAN8"},
    {"QRCode", BARCODE_QRCODE, "exit while scanning", DATA_MODE, 0x200, 0, "QRCode"},
    {"DataMatrix", BARCODE_DATAMATRIX, "exit while scanning", DATA_MODE, 0x400, 0, "DataMatrix"},
};
constexpr std::size_t job_count = sizeof jobs / sizeof jobs[0];

struct Shared {
  const tk::Library* lib = nullptr;
  std::vector<tk::Image> images;
  std::atomic<std::size_t> first_reads{0};
  std::atomic<bool> fault{false};
};

bool has_format(const tk::ScanOutcome& out, const char* format) {
  for (const tk::Barcode& b : out.barcodes)
    if (b.format == format) return true;
  return false;
}

// Scans its job's image for as long as the process lives.
void scan_forever(Shared* shared, std::size_t index) {
  const Job& job = jobs[index % job_count];
  std::uint64_t scanner = 0;
  if (shared->lib->create(&scanner) != 0) {
    shared->fault = true;
    return;
  }
  bool counted = false;
  for (;;) {
    const tk::ScanOutcome out = tk::scan(*shared->lib, scanner, shared->images[index % job_count], job.formats,
                                         job.options);
    if (counted) continue;
    if (out.status != 0 || !has_format(out, job.format)) {
      std::fprintf(stderr, "exit_race: %s: status %d, no %s read\n", job.name, out.status, job.format);
      shared->fault = true;
      return;
    }
    counted = true;
    ++shared->first_reads;
  }
}

}  // namespace

// Present when the program runs under AddressSanitizer: nonzero once a report has begun.
extern "C" int __asan_report_present() __attribute__((weak));

namespace {

// Registered before anything else, so it runs after every other exit handler (the
// library's included): the pause gives the scanning threads time to touch whatever those
// handlers destroyed. A report begun meanwhile is let finish (it ends the process with the
// sanitizer's failure status), instead of being cut short by this process's exit.
void hold_exit() {
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (__asan_report_present && __asan_report_present())
    std::this_thread::sleep_for(std::chrono::seconds(100));
}

}  // namespace

int main(int argc, char** argv) {
  std::atexit(hold_exit);
  if (argc != 2) {
    std::fprintf(stderr, "usage: exit_race LIBRARY\n");
    return 2;
  }
  // Never freed, never closed: the scanning threads use both until the process ends.
  auto* shared = new Shared;
  auto* lib = new tk::Library;
  std::string error;
  if (!lib->load(argv[1], error)) {
    std::fprintf(stderr, "exit_race: %s\n", error.c_str());
    return 1;
  }
  shared->lib = lib;
  for (const Job& job : jobs) {
    tk::RenderOptions o;
    o.symbology = job.symbology;
    o.data = job.data;
    o.input_mode = job.input_mode;
    o.scale = 2;
    std::optional<tk::Image> img = tk::render(o, &error);
    if (!img) {
      std::fprintf(stderr, "exit_race: cannot render %s: %s\n", job.name, error.c_str());
      return 1;
    }
    shared->images.push_back(std::move(*img));
  }

  // Two threads per job, so that while some threads are between scans others are inside one.
  const std::size_t threads = 2 * job_count;
  for (std::size_t i = 0; i < threads; ++i) std::thread(scan_forever, shared, i).detach();

  // Return once every thread has read its symbol at least once (every table is built and
  // every thread is in its loop). The wait is generous for slow sanitizer builds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (shared->first_reads < threads && !shared->fault) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "exit_race: only %zu of %zu threads read their symbol in time\n",
                   shared->first_reads.load(), threads);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (shared->fault) return 1;
  // Let the threads get well into their next scans, then leave main with all of them running.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return 0;
}
