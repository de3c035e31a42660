// The regions_ exports' sessions, driven as a host drives them: handles, threads, the order of
// the calls and the prepared geometry. They reach the library only through its C interface.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "quorvel_regions.h"
#include "tests/interface/regions_session.hpp"

namespace regions_sessions_test {

namespace {

using namespace quorvel_test::regions;

TEST(Regions, VersionAndHandles) {
  EXPECT_EQ(regions_version(), 1);
  EXPECT_EQ(regions_completion_supported(), 1);
  on_fresh_thread([] {
    EXPECT_EQ(regions_new(), 1u);
    EXPECT_EQ(regions_new(), 2u);
    EXPECT_EQ(regions_new(), 3u);
    EXPECT_EQ(regions_new(), 4u);
    EXPECT_EQ(regions_new(), 0u);  // four live sessions
    EXPECT_EQ(regions_destroy(2), 0);
    EXPECT_EQ(regions_destroy(2), 1);
    EXPECT_EQ(regions_new(), 5u);  // never reused
    EXPECT_EQ(regions_destroy(0), 1);
    EXPECT_EQ(regions_destroy(6), 1);
  });
}

TEST(Regions, HandlesBelongToTheirThread) {
  on_fresh_thread([] {
    const std::uint32_t a = regions_new();
    ASSERT_EQ(a, 1u);
    ASSERT_EQ(regions_prepare(a, 10, 10, 1, 10), 0);
    std::uint32_t other_new = 0, other_len = 99, other_input = 99;
    std::int32_t other_prepare = -1, other_destroy = -1, other_scan = -1, other_localize = -1, other_retail = -1;
    const std::uint8_t* other_output = reinterpret_cast<const std::uint8_t*>(1);
    std::thread([&] {
      // Another thread's handle 2 is unknown here; its handle 1 is not the first thread's.
      other_prepare = regions_prepare(2, 10, 10, 1, 10);
      other_output = regions_output_ptr(2);
      other_len = static_cast<std::uint32_t>(regions_output_len(2));
      other_localize = regions_localize(2, 1);
      other_scan = regions_scan(2, 0, front_mode, b1, b2, b3, b4, b5);
      other_retail = regions_retail(2, 5, 1);
      other_destroy = regions_destroy(2);
      other_input = static_cast<std::uint32_t>(regions_input_len(1));
      other_new = regions_new();
      EXPECT_EQ(regions_prepare(other_new, 3, 3, 1, 3), 0);
    }).join();
    EXPECT_EQ(other_prepare, 1);
    EXPECT_EQ(other_output, nullptr);
    EXPECT_EQ(other_len, 0u);
    EXPECT_EQ(other_localize, 1);
    EXPECT_EQ(other_scan, 1);
    EXPECT_EQ(other_retail, 1);
    EXPECT_EQ(other_destroy, 1);
    EXPECT_EQ(other_input, 0u);  // handle 1 unknown there: not the first thread's session
    EXPECT_EQ(other_new, 1u);    // every thread counts from 1
    // The first thread's session 1 is untouched by the other thread's session 1.
    EXPECT_EQ(regions_input_len(a), 100u);
    EXPECT_EQ(regions_destroy(a), 0);
  });
}

// Thread-exit code: a thread-local object made before the thread's first regions_ call is
// destroyed after the registry; one made after it, before the registry.
struct ExitProbe {
  std::function<void()> at_exit;
  ~ExitProbe() { at_exit(); }
};

TEST(Regions, ThreadExitFreesSessionsAndLaterCallsSeeUnknownHandles) {
  struct Seen {
    const std::uint8_t* output = nullptr;
    std::uint64_t len = 99;
    std::int32_t destroy = -1, prepare = -1, retail = -1, localize = -1, scan = -1;
    std::uint32_t created = 99;
    double* quads = reinterpret_cast<double*>(1);
  };
  Seen before, after;
  bool alive_during_exit = false;
  std::thread([&] {
    thread_local ExitProbe late{};  // made first, destroyed after the registry
    late.at_exit = [&] {
      after.output = regions_output_ptr(1);
      after.len = regions_output_len(1);
      after.quads = regions_quads_ptr(1);
      after.prepare = regions_prepare(1, 4, 4, 1, 4);
      after.retail = regions_retail(1, 5, 1);
      after.localize = regions_localize(1, 1);
      after.scan = regions_scan(1, 0, front_mode, b1, b2, b3, b4, b5);
      after.destroy = regions_destroy(1);
      after.created = regions_new();
    };
    for (int i = 0; i < 4; ++i) ASSERT_NE(regions_new(), 0u);
    ASSERT_EQ(regions_prepare(1, 64, 64, 1, 64), 0);
    ASSERT_EQ(regions_localize(1, 1), 0);
    thread_local ExitProbe early{};  // made after the registry, destroyed before it
    early.at_exit = [&] {
      alive_during_exit = regions_output_len(1) > 0;
      before.destroy = regions_destroy(2);
    };
  }).join();
  EXPECT_TRUE(alive_during_exit);
  EXPECT_EQ(before.destroy, 0);
  // The registry is gone with its sessions (ASan reports them if they were not freed).
  EXPECT_EQ(after.output, nullptr);
  EXPECT_EQ(after.len, 0u);
  EXPECT_EQ(after.quads, nullptr);
  EXPECT_EQ(after.prepare, 1);
  EXPECT_EQ(after.retail, 1);
  EXPECT_EQ(after.localize, 1);
  EXPECT_EQ(after.scan, 1);
  EXPECT_EQ(after.destroy, 1);
  EXPECT_EQ(after.created, 0u);
}

TEST(Regions, UnknownHandleAnswers) {
  on_fresh_thread([] {
    for (const std::uint32_t h : {0u, 1u, 0xFFFFFFFFu}) {
      EXPECT_EQ(regions_prepare(h, 4, 4, 1, 4), 1);
      EXPECT_EQ(regions_input_ptr(h), nullptr);
      EXPECT_EQ(regions_input_len(h), 0u);
      EXPECT_EQ(regions_quads_ptr(h), nullptr);
      EXPECT_EQ(regions_localize(h, 9), 1);  // the handle before max
      EXPECT_EQ(regions_scan(h, 65, 64, 0, 0, 0, 0, 0), 1);
      EXPECT_EQ(regions_scan_mask(h, 65, 64, 0, 0, 0, 0, 0, 0, 0), 1);
      EXPECT_EQ(regions_retail(h, 2, 9), 1);
      EXPECT_EQ(regions_output_ptr(h), nullptr);
      EXPECT_EQ(regions_output_len(h), 0u);
      EXPECT_EQ(regions_destroy(h), 1);
    }
  });
}

TEST(Regions, UnpreparedSessionAndCheckOrder) {
  on_fresh_thread([] {
    const std::uint32_t h = regions_new();
    EXPECT_EQ(regions_input_ptr(h), nullptr);
    EXPECT_EQ(regions_input_len(h), 0u);
    EXPECT_EQ(regions_quads_ptr(h), nullptr);
    EXPECT_NE(regions_output_ptr(h), nullptr);
    EXPECT_EQ(regions_output_len(h), 0u);
    // Localisation checks max before preparation; scans preparation before their arguments.
    EXPECT_EQ(regions_localize(h, 9), 5);
    EXPECT_EQ(regions_localize(h, 8), 4);
    EXPECT_EQ(regions_scan(h, 65, 64, 0, 0, 0, 0, 0), 4);
    EXPECT_EQ(regions_scan_mask(h, 65, 64, 0, 0, 0, 0, 0, 0, 0), 4);
    ASSERT_EQ(regions_prepare(h, 16, 16, 1, 16), 0);
    EXPECT_EQ(regions_scan(h, 65, front_mode, b1, b2, b3, b4, b5), 5);
    EXPECT_EQ(regions_scan(h, 0, 64, b1, b2, b3, b4, b5), 5);
    EXPECT_EQ(regions_localize(h, 9), 5);
    EXPECT_EQ(regions_destroy(h), 0);
  });
}

TEST(Regions, PrepareGeometry) {
  on_fresh_thread([] {
    const std::uint32_t h = regions_new();
    constexpr std::uint64_t big = ~std::uint64_t{0};
    struct Bad {
      std::uint64_t w, h, c, s;
    };
    const Bad bad[] = {
        {8, 8, 2, 16},                  // channels
        {8, 8, 0, 8},        {8, 8, 5, 40},
        {0, 8, 1, 8},                   // width
        {8, 0, 1, 8},                   // height
        {8, 8, 3, 23},                  // stride below width x channels
        {1, 2, 1, 134'217'728},         // footprint 134,217,729
        {big / 2, 1, 3, big},           // width x channels overflows
        {1, big, 1, 2},                 // (height - 1) x stride overflows
        {big / 4, 2, 4, big},           // footprint overflows
    };
    for (const Bad& b : bad) {
      // A good prepare and localisation first: a failed prepare leaves the session
      // unprepared with an empty output.
      ASSERT_EQ(regions_prepare(h, 8, 8, 1, 8), 0);
      ASSERT_EQ(regions_localize(h, 0), 0);
      ASSERT_GT(regions_output_len(h), 0u);
      EXPECT_EQ(regions_prepare(h, b.w, b.h, b.c, b.s), 2) << b.w << " " << b.h << " " << b.c << " " << b.s;
      EXPECT_EQ(regions_input_ptr(h), nullptr);
      EXPECT_EQ(regions_input_len(h), 0u);
      EXPECT_EQ(regions_quads_ptr(h), nullptr);
      EXPECT_EQ(regions_output_len(h), 0u);
      EXPECT_EQ(regions_localize(h, 0), 4);
    }
    // Exactly 134,217,728 bytes is accepted.
    EXPECT_EQ(regions_prepare(h, 1, 2, 1, 134'217'727), 0);
    EXPECT_EQ(regions_input_len(h), 134'217'728u);
    EXPECT_EQ(regions_prepare(h, 3, 2, 4, 13), 0);
    EXPECT_EQ(regions_input_len(h), 25u);
    regions_destroy(h);
  });
}

TEST(Regions, ReprepareKeepsBytesAndZeroesQuads) {
  on_fresh_thread([] {
    const std::uint32_t h = regions_new();
    ASSERT_EQ(regions_prepare(h, 100, 100, 1, 100), 0);
    ASSERT_EQ(regions_input_len(h), 10'000u);
    std::uint8_t* in = regions_input_ptr(h);
    for (std::size_t i = 0; i < 10'000; ++i) in[i] = static_cast<std::uint8_t>(1 + i % 251);
    double* q = regions_quads_ptr(h);
    for (std::size_t i = 0; i < 512; ++i) q[i] = 1.5;

    ASSERT_EQ(regions_prepare(h, 50, 50, 1, 50), 0);
    ASSERT_EQ(regions_input_len(h), 2'500u);
    in = regions_input_ptr(h);
    for (std::size_t i = 0; i < 2'500; ++i) ASSERT_EQ(in[i], 1 + i % 251) << i;
    q = regions_quads_ptr(h);
    EXPECT_TRUE(std::all_of(q, q + 512, [](double v) { return v == 0.0; }));
    q[511] = 3.0;

    ASSERT_EQ(regions_prepare(h, 200, 200, 1, 200), 0);
    ASSERT_EQ(regions_input_len(h), 40'000u);
    in = regions_input_ptr(h);
    for (std::size_t i = 0; i < 2'500; ++i) ASSERT_EQ(in[i], 1 + i % 251) << i;
    EXPECT_TRUE(std::all_of(in + 2'500, in + 40'000, [](std::uint8_t v) { return v == 0; }));  // 37,500 zeros
    q = regions_quads_ptr(h);
    EXPECT_TRUE(std::all_of(q, q + 512, [](double v) { return v == 0.0; }));
    regions_destroy(h);
  });
}

TEST(Regions, LocaliseTinyImage) {
  on_fresh_thread([] {
    const std::uint32_t h = regions_new();
    ASSERT_EQ(regions_prepare(h, 8, 8, 1, 8), 0);
    ASSERT_EQ(regions_localize(h, 0), 0);
    ASSERT_GT(regions_output_len(h), 0u);
    ASSERT_EQ(regions_prepare(h, 2, 2, 1, 2), 0);
    EXPECT_EQ(regions_localize(h, 8), 6);
    EXPECT_EQ(regions_output_len(h), 0u);
    EXPECT_NE(regions_output_ptr(h), nullptr);
    EXPECT_TRUE(regions_input_ptr(h) != nullptr);  // still prepared
    regions_destroy(h);
  });
}

}  // namespace

}  // namespace regions_sessions_test
