#pragma once
// Shared by the regions_ tests: the thread a test's sessions live on, and the library's own
// work budgets as a host passes them.
#include <cstdint>
#include <functional>
#include <thread>

namespace quorvel_test::regions {

// Sessions belong to the calling thread: a body run on a fresh thread starts from a clean
// registry whatever ran before on the test runner's own thread.
inline void on_fresh_thread(const std::function<void()>& body) { std::thread(body).join(); }

// The library's own budgets.
inline constexpr std::uint64_t b1 = 512, b2 = 8192, b3 = 200'000, b4 = 2'000'000, b5 = 1024;
inline constexpr std::uint32_t front_mode = 15;

}  // namespace quorvel_test::regions
