// Handles and result reads through the exported C functions.
#include <cstring>
#include <limits>

#include "tests/interface/helpers.hpp"

namespace quorvel_test {
namespace handles_test {
namespace {

// Checks the ids, status codes and output contents that the exported functions give for scanner
// and result handles. Scanners and results draw ids from one rising counter but are looked up and
// limited separately. Tests that need exact ids or use up the counter run in a fresh process; the
// rest share one, so they compare ids only with each other and must destroy what they create.
// Where the report matters or many scans are needed, a scripted scan replaces the real one.
TEST(Handles, IdsComeFromOneCounterStartingAtOne) {
  in_fresh_process([] {
    EXPECT_EQ(barcode_abi_version(), 4);
    EXPECT_EQ(barcode_capabilities(), 1);
    EXPECT_EQ(barcode_mode(), quorvel::tier::code);
    std::uint64_t scanner = 99;
    EXPECT_EQ(quorvel_create(&scanner), 0);
    EXPECT_EQ(scanner, 1u);
    std::uint64_t result = 99;
    EXPECT_EQ(scan(scanner, white(), &result), 0);
    EXPECT_EQ(result, 2u);
    std::uint64_t second = 99;
    EXPECT_EQ(quorvel_create(&second), 0);
    EXPECT_EQ(second, 3u);
    // Destroyed ids are never issued again.
    EXPECT_EQ(quorvel_destroy(second), 0);
    EXPECT_EQ(barcode_result_destroy(result), 0);
    EXPECT_EQ(quorvel_create(&second), 0);
    EXPECT_EQ(second, 4u);
    EXPECT_EQ(barcode_abi_version(), 4);
    EXPECT_EQ(barcode_mode(), quorvel::tier::code);
  });
}

// Moves the registry's counter close to its end, which nothing here undoes, hence the separate
// process. With next_id at max - 1, the next create must still succeed and return max; after that
// both create and scan give 5.
TEST(Handles, ExhaustedCounterRefusesBothKindsForGood) {
  in_fresh_process([] {
    std::uint64_t scanner = create_scanner();
    ASSERT_TRUE(quorvel_c::testing::with_registry([](quorvel_c::Registry& registry) {
      registry.next_id = std::numeric_limits<std::uint64_t>::max() - 1;
    }));
    std::uint64_t last = 0;
    EXPECT_EQ(quorvel_create(&last), 0);
    EXPECT_EQ(last, std::numeric_limits<std::uint64_t>::max());
    // A non-zero start value shows that the failing call itself clears the output.
    std::uint64_t out = 7;
    EXPECT_EQ(quorvel_create(&out), 5);
    EXPECT_EQ(out, 0u);
    out = 7;
    EXPECT_EQ(scan(scanner, white(), &out), 5);
    EXPECT_EQ(out, 0u);
    // This frees a scanner's place but not an id, so the 5 that follows comes from the spent
    // counter, not from a full map.
    EXPECT_EQ(quorvel_destroy(last), 0);
    EXPECT_EQ(quorvel_create(&out), 5);
    EXPECT_EQ(scan(scanner, white(), &out), 5);
  });
}

TEST(Handles, CreateAndDestroyStatuses) {
  EXPECT_EQ(quorvel_create(nullptr), 1);
  EXPECT_EQ(quorvel_destroy(0), 2);
  EXPECT_EQ(barcode_result_destroy(0), 2);

  const std::uint64_t scanner = create_scanner();
  const std::uint64_t result = scan_result(scanner);
  ASSERT_NE(scanner, 0u);
  ASSERT_NE(result, 0u);
  // The cross-kind calls below rely on this: if both ids were equal, quorvel_destroy(result) would
  // destroy the scanner instead of returning 2.
  ASSERT_NE(scanner, result);

  // Each kind lives in its own map: the other kind's id is unknown.
  QuorvelResultInfo info;
  QuorvelBarcodeRecord record;
  char buffer[8];
  EXPECT_EQ(quorvel_destroy(result), 2);
  EXPECT_EQ(barcode_result_destroy(scanner), 2);
  EXPECT_EQ(barcode_result_info(scanner, &info), 2);
  EXPECT_EQ(barcode_result_read(scanner, 0, &record), 2);
  EXPECT_EQ(barcode_result_copy_text(scanner, 0, buffer, sizeof buffer), 2);
  EXPECT_EQ(barcode_result_copy_json(scanner, buffer, sizeof buffer), 2);
  std::uint64_t out = 0;
  EXPECT_EQ(scan(result, white(), &out), 2);

  EXPECT_EQ(barcode_result_destroy(result), 0);
  EXPECT_EQ(barcode_result_destroy(result), 2);
  EXPECT_EQ(quorvel_destroy(scanner), 0);
  EXPECT_EQ(quorvel_destroy(scanner), 2);
}

// Reaches the limit of 1024 live scanners, so a scanner left alive by an earlier test in the same
// process would make the loop fail early.
TEST(Handles, ScannerLimitAndRecoveryAfterDestroy) {
  std::vector<std::uint64_t> scanners;
  for (int i = 0; i < 1024; ++i) {
    std::uint64_t id = 0;
    ASSERT_EQ(quorvel_create(&id), 0) << "scanner " << i;
    scanners.push_back(id);
  }
  std::uint64_t out = 77;
  EXPECT_EQ(quorvel_create(&out), 5);
  EXPECT_EQ(out, 0u);
  // The result map has its own limit: scanning still publishes.
  const std::uint64_t result = scan_result(scanners[0]);
  EXPECT_GT(result, scanners.back());

  EXPECT_EQ(quorvel_destroy(scanners[17]), 0);
  // The destroyed id must leave the list, or the final loop would destroy it twice and get 2.
  scanners.erase(scanners.begin() + 17);
  EXPECT_EQ(quorvel_create(&out), 0);
  EXPECT_GT(out, result);
  scanners.push_back(out);
  // Back at 1024 live scanners, so one destroy made room for exactly one create.
  EXPECT_EQ(quorvel_create(&out), 5);

  EXPECT_EQ(barcode_result_destroy(result), 0);
  for (auto id : scanners) EXPECT_EQ(quorvel_destroy(id), 0);
}

TEST(Handles, ResultLimitAndRecoveryAfterDestroy) {
  // The override must stay in place for the whole test, since every scan below goes through it.
  ScriptedScan scripted(returning(report_with(json::array())));
  const std::uint64_t scanner = create_scanner();
  std::vector<std::uint64_t> results;
  for (int i = 0; i < 1024; ++i) {
    std::uint64_t id = 0;
    ASSERT_EQ(scan(scanner, white(), &id), 0) << "result " << i;
    results.push_back(id);
  }
  std::uint64_t out = 77;
  EXPECT_EQ(scan(scanner, white(), &out), 5);
  EXPECT_EQ(out, 0u);
  // Scanners have their own limit, and the refused scan used up no id.
  std::uint64_t other = 0;
  EXPECT_EQ(quorvel_create(&other), 0);
  // If the scanner were 1, the results would be 2 to 1025, this scanner 1026 and the next result
  // 1027; an id spent on the refused scan would shift the last two.
  EXPECT_EQ(other, results.back() + 1);

  EXPECT_EQ(barcode_result_destroy(results[5]), 0);
  results.erase(results.begin() + 5);
  EXPECT_EQ(scan(scanner, white(), &out), 0);
  EXPECT_EQ(out, other + 1);
  results.push_back(out);

  for (auto id : results) EXPECT_EQ(barcode_result_destroy(id), 0);
  EXPECT_EQ(quorvel_destroy(other), 0);
  EXPECT_EQ(quorvel_destroy(scanner), 0);
}

// A result with two barcodes: "0123456789012" and an empty text.
struct TwoBarcodes : ::testing::Test {
  void SetUp() override {
    // The override ends with SetUp, yet the published result stays readable, so the tests need no
    // script of their own.
    ScriptedScan scripted(
        returning(report_with(json::array({barcode("0123456789012", "EAN13", 9), barcode("", "QRCode")}))));
    scanner = create_scanner();
    result = scan_result(scanner);
    ASSERT_NE(result, 0u);
  }
  // Statuses are ignored because a test may already have destroyed the scanner, and because a
  // failed SetUp can leave result at 0.
  void TearDown() override {
    barcode_result_destroy(result);
    quorvel_destroy(scanner);
  }
  std::uint64_t scanner = 0;
  std::uint64_t result = 0;
};

TEST_F(TwoBarcodes, FailedReadsLeaveRecordsZeroed) {
  QuorvelResultInfo info;
  QuorvelBarcodeRecord record;
  EXPECT_EQ(barcode_result_info(result, nullptr), 1);
  EXPECT_EQ(barcode_result_read(result, 0, nullptr), 1);

  // The index matters only to the read, so a bad index on a live handle fails there while the info
  // call still succeeds.
  struct Case {
    std::uint64_t handle;
    std::size_t index;
    std::int32_t read_status;
    std::int32_t info_status;
  };
  const Case cases[] = {
      {result, 2, 1, 0},                // index equal to the count
      {result, SIZE_MAX, 1, 0},         // far out of range
      {0, 0, 2, 2},                     // never a handle
      {result + 1000, 0, 2, 2},         // not issued
  };
  for (const Case& c : cases) {
    // The 0xAB fill makes sure that any zeros found afterwards were written by the call.
    std::memset(&record, 0xAB, sizeof record);
    EXPECT_EQ(barcode_result_read(c.handle, c.index, &record), c.read_status) << c.handle << "/" << c.index;
    EXPECT_TRUE(all_bytes(&record, sizeof record, 0)) << c.handle << "/" << c.index;
    std::memset(&info, 0xAB, sizeof info);
    EXPECT_EQ(barcode_result_info(c.handle, &info), c.info_status);
    if (c.info_status != 0) {
      EXPECT_TRUE(all_bytes(&info, sizeof info, 0));
    }
  }
}

TEST_F(TwoBarcodes, CopiesNeedRoomForTheNul) {
  char buffer[32];
  // The destination is checked before the handle.
  EXPECT_EQ(barcode_result_copy_text(0, 0, nullptr, 10), 1);
  EXPECT_EQ(barcode_result_copy_json(0, nullptr, 10), 1);
  EXPECT_EQ(barcode_result_copy_text(0, 0, buffer, sizeof buffer), 2);
  EXPECT_EQ(barcode_result_copy_json(0, buffer, sizeof buffer), 2);
  EXPECT_EQ(barcode_result_copy_text(result, 2, buffer, sizeof buffer), 1);

  struct Case {
    std::size_t index, capacity;
    std::int32_t status;
  };
  // The first text has 13 characters, so capacity 13 is refused and 14 fits; the empty text still
  // needs one byte for its NUL.
  const Case cases[] = {{0, 0, 3}, {0, 13, 3}, {0, 14, 0}, {1, 0, 3}, {1, 1, 0}};
  for (const Case& c : cases) {
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(barcode_result_copy_text(result, c.index, buffer, c.capacity), c.status)
        << c.index << "/" << c.capacity;
    // Unlike the records, which are zeroed on failure, a refused copy leaves the buffer untouched.
    if (c.status != 0) {
      EXPECT_TRUE(all_bytes(buffer, sizeof buffer, '#'));
    } else {
      const std::string expected = c.index == 0 ? "0123456789012" : "";
      EXPECT_EQ(std::string(buffer), expected);
      // For the 13-character text the NUL sits at index 13, so index 14 must still hold the fill.
      EXPECT_EQ(buffer[expected.size() + 1], '#');
    }
  }

  QuorvelResultInfo info{};
  ASSERT_EQ(barcode_result_info(result, &info), 0);
  EXPECT_EQ(info.barcode_count, 2u);
  // json_length leaves out the NUL, so the two extra bytes hold the NUL and a guard that reveals
  // an overrun.
  std::vector<char> json_buffer(info.json_length + 2, '#');
  EXPECT_EQ(barcode_result_copy_json(result, json_buffer.data(), info.json_length), 3);
  EXPECT_TRUE(all_bytes(json_buffer.data(), json_buffer.size(), '#'));
  EXPECT_EQ(barcode_result_copy_json(result, json_buffer.data(), info.json_length + 1), 0);
  EXPECT_EQ(json_buffer[info.json_length], '\0');
  EXPECT_EQ(json_buffer[info.json_length + 1], '#');
  EXPECT_EQ(std::strlen(json_buffer.data()), info.json_length);
}

TEST_F(TwoBarcodes, ResultOutlivesItsScanner) {
  // Gathers the JSON, the raw record bytes and both texts into one string, so a single comparison
  // covers every kind of read.
  auto snapshot = [&] {
    std::string bytes = json_of(result);
    for (std::size_t i = 0; i < 2; ++i) {
      QuorvelBarcodeRecord record{};
      EXPECT_EQ(barcode_result_read(result, i, &record), 0);
      bytes.append(reinterpret_cast<const char*>(&record), sizeof record);
      bytes += text_of(result, i);
    }
    return bytes;
  };
  const std::string before = snapshot();
  ASSERT_EQ(quorvel_destroy(scanner), 0);
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace handles_test
}  // namespace quorvel_test
