// Threads, shared ownership and poisoned locks.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "interface/poison_mutex.hpp"
#include "tests/interface/helpers.hpp"

namespace quorvel_test {
namespace concurrency_test {
namespace {

using namespace std::chrono_literals;

// A one-shot signal between threads. Waits give up after a generous limit so that a
// serialisation fault fails the test instead of hanging it.
struct Signal {
  std::mutex mutex;
  std::condition_variable cv;
  int count = 0;
  void raise() {
    std::lock_guard lock(mutex);
    ++count;
    cv.notify_all();
  }
  bool wait_for_count(int n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 30s, [&] { return count >= n; });
  }
};

TEST(PoisonMutex, PoisonsOnlyWhenUnwoundWhileHeld) {
  quorvel_c::PoisonMutex<int> mutex(0);
  {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard);
    // A fault raised and handled while the lock is held leaves it sound.
    try {
      throw std::runtime_error("handled");
    } catch (const std::exception&) {
    }
    **guard = 1;
  }
  EXPECT_FALSE(mutex.poisoned());

  // A lock taken and released by a destructor that runs during unwinding is sound too.
  struct Cleanup {
    quorvel_c::PoisonMutex<int>& mutex;
    ~Cleanup() {
      auto guard = mutex.lock();
      if (guard) **guard = 2;
    }
  };
  try {
    Cleanup cleanup{mutex};
    throw std::runtime_error("outside the lock");
  } catch (const std::exception&) {
  }
  EXPECT_FALSE(mutex.poisoned());
  ASSERT_TRUE(mutex.lock());
  EXPECT_EQ(**mutex.lock(), 2);

  try {
    auto guard = mutex.lock();
    throw 42;
  } catch (int) {
  }
  EXPECT_TRUE(mutex.poisoned());
  EXPECT_FALSE(mutex.lock());
  EXPECT_FALSE(mutex.lock()) << "poisoning is never cleared";
}

TEST(Concurrency, ScansOnDifferentScannersRunTogether) {
  Signal inside;
  ScriptedScan scripted([&](quorvel::Scanner&, const quorvel::ImageRef&, std::uint32_t,
                            std::uint32_t, quorvel::AddonMode) -> std::expected<json, quorvel::Error> {
    inside.raise();
    // Both scans must be inside at once: neither returns until the other has arrived.
    if (!inside.wait_for_count(2)) throw std::runtime_error("scans were serialised");
    return report_with(json::array({barcode("12345670", "EAN8")}));
  });
  const std::uint64_t a = create_scanner(), b = create_scanner();
  std::uint64_t result_a = 0, result_b = 0;
  std::int32_t status_a = -1, status_b = -1;
  std::thread ta([&] { status_a = scan(a, white(), &result_a); });
  std::thread tb([&] { status_b = scan(b, white(), &result_b); });
  ta.join();
  tb.join();
  EXPECT_EQ(status_a, 0);
  EXPECT_EQ(status_b, 0);
  EXPECT_NE(result_a, result_b);
  EXPECT_EQ(text_of(result_a, 0), "12345670");
  EXPECT_EQ(text_of(result_b, 0), "12345670");
  for (auto id : {result_a, result_b}) EXPECT_EQ(barcode_result_destroy(id), 0);
  for (auto id : {a, b}) EXPECT_EQ(quorvel_destroy(id), 0);
}

TEST(Concurrency, ScansOnOneScannerTakeTurns) {
  std::atomic<int> inside{0}, most{0};
  ScriptedScan scripted([&](quorvel::Scanner&, const quorvel::ImageRef&, std::uint32_t,
                            std::uint32_t, quorvel::AddonMode) -> std::expected<json, quorvel::Error> {
    const int now = ++inside;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::yield();
    --inside;
    return report_with(json::array());
  });
  const std::uint64_t scanner = create_scanner();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        std::uint64_t result = 0;
        if (scan(scanner, white(), &result) != 0 || barcode_result_destroy(result) != 0) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(quorvel_destroy(scanner), 0);
}

// The real scanner, many threads and scanners at once, with handles coming and going.
TEST(Concurrency, ParallelRealScans) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      const Image image = white(24 + t, 16, t % 2 ? 3 : 1);
      for (int i = 0; i < 10; ++i) {
        std::uint64_t scanner = 0, result = 0;
        if (quorvel_create(&scanner) != 0) ++failures;
        if (scan(scanner, image, &result) != 0) ++failures;
        QuorvelResultInfo info{};
        if (barcode_result_info(result, &info) != 0 || info.json_length == 0) ++failures;
        if (quorvel_destroy(scanner) != 0 || barcode_result_destroy(result) != 0) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(Concurrency, DestroyDuringAScanKeepsTheScannerAlive) {
  Signal entered, release;
  ScriptedScan scripted([&](quorvel::Scanner& scanner, const quorvel::ImageRef&, std::uint32_t,
                            std::uint32_t, quorvel::AddonMode) -> std::expected<json, quorvel::Error> {
    entered.raise();
    if (!release.wait_for_count(1)) throw std::runtime_error("never released");
    // The handle is gone by now; the scanner itself must still be there.
    (void)scanner.region_scanner();
    return report_with(json::array({barcode("after destroy", "Code128")}));
  });
  const std::uint64_t scanner = create_scanner();
  std::uint64_t result = 0;
  std::int32_t status = -1;
  std::thread t([&] { status = scan(scanner, white(), &result); });
  ASSERT_TRUE(entered.wait_for_count(1));
  EXPECT_EQ(quorvel_destroy(scanner), 0);
  std::uint64_t out = 77;
  EXPECT_EQ(scan(scanner, white(), &out), 2);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(quorvel_destroy(scanner), 2);
  release.raise();
  t.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(text_of(result, 0), "after destroy");
  EXPECT_EQ(barcode_result_destroy(result), 0);
}

// A fault inside the scanner's lock: status 4, that scanner refuses every later scan,
// everything else goes on.
TEST(Poisoning, FaultInsideAScanPoisonsThatScannerOnly) {
  for (int kind = 0; kind < 2; ++kind) {
    ScriptedScan scripted([kind](quorvel::Scanner&, const quorvel::ImageRef& image, std::uint32_t,
                                 std::uint32_t, quorvel::AddonMode) -> std::expected<json, quorvel::Error> {
      if (image.width == 7) {
        if (kind == 0) throw std::out_of_range("checked access failed");
        throw 42;  // not even a std::exception
      }
      return report_with(json::array());
    });
    const std::uint64_t a = create_scanner(), b = create_scanner();
    std::uint64_t out = 77;
    EXPECT_EQ(scan(a, white(7, 7), &out), 4);
    EXPECT_EQ(out, 0u);
    out = 77;
    EXPECT_EQ(scan(a, white(), &out), 4) << "the scanner stays poisoned";
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(barcode_scan_with_options(a, white().bytes.data(), 64, 8, 8, 1, 8, 2, &out), 4);
    // Checks that come before the scanner's lock still answer as usual.
    EXPECT_EQ(scan(a, white(2, 8), &out), 1);

    const std::uint64_t result = scan_result(b);
    EXPECT_NE(result, 0u);
    std::uint64_t c = 0;
    EXPECT_EQ(quorvel_create(&c), 0);
    EXPECT_EQ(barcode_result_destroy(result), 0);
    EXPECT_EQ(quorvel_destroy(a), 0) << "a poisoned scanner can still be destroyed";
    EXPECT_EQ(quorvel_destroy(b), 0);
    EXPECT_EQ(quorvel_destroy(c), 0);
  }
}

// A fault while the registry lock is held poisons the registry for the rest of the
// process: every later call that needs it returns 4.
TEST(Poisoning, PoisonedRegistryRefusesEveryLaterCall) {
  in_fresh_process([] {
    const std::uint64_t scanner = create_scanner();
    const std::uint64_t result = scan_result(scanner);
    ASSERT_NE(result, 0u);

    // The fault strikes while a scan is running, so that scan fails at publication.
    ScriptedScan scripted([](quorvel::Scanner&, const quorvel::ImageRef&, std::uint32_t,
                             std::uint32_t, quorvel::AddonMode) -> std::expected<json, quorvel::Error> {
      try {
        quorvel_c::testing::with_registry([](quorvel_c::Registry&) { throw std::logic_error("broken"); });
      } catch (const std::logic_error&) {
      }
      return report_with(json::array());
    });
    std::uint64_t out = 77;
    EXPECT_EQ(scan(scanner, white(), &out), 4);
    EXPECT_EQ(out, 0u);
    EXPECT_FALSE(quorvel_c::testing::with_registry([](quorvel_c::Registry&) {}));

    out = 77;
    EXPECT_EQ(quorvel_create(&out), 4);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(scan(scanner, white(), &out), 4);
    EXPECT_EQ(scan(999, white(), &out), 4);
    EXPECT_EQ(quorvel_destroy(scanner), 4);
    EXPECT_EQ(quorvel_destroy(999), 4);
    QuorvelResultInfo info;
    std::memset(&info, 0xAB, sizeof info);
    EXPECT_EQ(barcode_result_info(result, &info), 4);
    EXPECT_TRUE(all_bytes(&info, sizeof info, 0));
    QuorvelBarcodeRecord record;
    std::memset(&record, 0xAB, sizeof record);
    EXPECT_EQ(barcode_result_read(result, 0, &record), 4);
    EXPECT_TRUE(all_bytes(&record, sizeof record, 0));
    char buffer[4096];
    EXPECT_EQ(barcode_result_copy_json(result, buffer, sizeof buffer), 4);
    EXPECT_EQ(barcode_result_copy_text(result, 0, buffer, sizeof buffer), 4);
    EXPECT_EQ(barcode_result_destroy(result), 4);

    // What is decided before the registry is consulted still answers as usual.
    EXPECT_EQ(quorvel_create(nullptr), 1);
    EXPECT_EQ(scan(scanner, white(2, 100), &out), 1);
    EXPECT_EQ(barcode_scan(scanner, white().bytes.data(), 64, 8, 8, 1, 8, nullptr), 1);
    EXPECT_EQ(barcode_result_copy_text(result, 0, nullptr, 10), 1);
    EXPECT_EQ(barcode_result_copy_json(result, nullptr, 10), 1);
    EXPECT_EQ(barcode_abi_version(), 4);
    EXPECT_EQ(barcode_capabilities(), 1);
    EXPECT_EQ(barcode_mode(), quorvel::tier::code);
  });
}

}  // namespace
}  // namespace concurrency_test
}  // namespace quorvel_test
