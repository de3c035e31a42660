// Loads one tier library through dlopen and checks what a host sees first.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvel_multi.h"
#include "testkit/library.hpp"

namespace {

std::string g_path;
std::string g_tier;

int expected_mode(const std::string& tier) {
  if (tier == "low") return 0;
  if (tier == "medium") return 1;
  if (tier == "high") return 2;
  return 3;
}

std::string mode_name(const std::string& tier) { return tier == "very_high" ? "very-high" : tier; }

TEST(Tier, ConstantsAndReportMode) {
  quorvel::testkit::Library lib;
  std::string error;
  ASSERT_TRUE(lib.load(g_path, error)) << error;
  EXPECT_EQ(lib.abi_version(), 4);
  EXPECT_EQ(lib.capabilities(), 1);
  EXPECT_EQ(lib.mode(), expected_mode(g_tier));

  std::uint64_t scanner = 0;
  ASSERT_EQ(lib.create(&scanner), 0);
  std::vector<std::uint8_t> image(64 * 48, 255);
  std::uint64_t result = 0;
  ASSERT_EQ(lib.scan(scanner, image.data(), image.size(), 64, 48, 1, 64, &result), 0);
  QuorvelResultInfo info{};
  ASSERT_EQ(lib.result_info(result, &info), 0);
  std::string json(info.json_length + 1, '\0');
  ASSERT_EQ(lib.result_copy_json(result, json.data(), json.size()), 0);
  json.pop_back();
  auto report = nlohmann::json::parse(json);
  EXPECT_EQ(report["mode"], mode_name(g_tier));
  EXPECT_EQ(report["schemaVersion"], 2);
  // A blank image: nothing read, and the retail pass never claims a complete search.
  EXPECT_EQ(report["scan"]["barcodes"], nlohmann::json::array());
  EXPECT_EQ(report["scan"]["unfinished"], true);
  EXPECT_EQ(info.barcode_count, 0u);
  EXPECT_EQ(info.unfinished, 1u);
  EXPECT_EQ(lib.result_destroy(result), 0);
  EXPECT_EQ(lib.destroy(scanner), 0);
  // The constants do not change after other calls.
  EXPECT_EQ(lib.mode(), expected_mode(g_tier));
}

TEST(Tier, MultiSessionThroughTheLoadedLibrary) {
  quorvel::testkit::Library lib;
  std::string error;
  ASSERT_TRUE(lib.load(g_path, error)) << error;
  const auto capabilities = reinterpret_cast<decltype(&multi_capabilities)>(lib.symbol("multi_capabilities"));
  const auto create = reinterpret_cast<decltype(&multi_new)>(lib.symbol("multi_new"));
  const auto scan = reinterpret_cast<decltype(&multi_scan)>(lib.symbol("multi_scan"));
  const auto output = reinterpret_cast<decltype(&multi_output)>(lib.symbol("multi_output"));
  const auto length = reinterpret_cast<decltype(&multi_output_len)>(lib.symbol("multi_output_len"));
  const auto release = reinterpret_cast<decltype(&multi_free)>(lib.symbol("multi_free"));
  ASSERT_TRUE(capabilities && create && scan && output && length && release);
  EXPECT_EQ(capabilities(), 31);
  QuorvelMultiSession* session = create();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(scan(session, 0x3FFFF, 1), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(output(session)), length(session)),
            R"({"barcodes":[],"regions":[],"unfinished":false,"lines":0})");
  release(session);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: test_tiers <library> <tier>\n");
    return 2;
  }
  g_path = argv[1];
  g_tier = argv[2];
  return RUN_ALL_TESTS();
}
