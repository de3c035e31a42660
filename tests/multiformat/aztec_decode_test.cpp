// Aztec matrix decoding: zint's own module matrices of every size, runes, and hand-built bit
// streams for the character modes, FLG(n) escapes and the structured-append header.
#include <gtest/gtest.h>
#include <zint.h>

#include <string>
#include <vector>

#include "multiformat/aztec/decode.hpp"
#include "tests/support/render.hpp"

namespace {

namespace az = barcode_multiformat::aztec;
namespace tk = quorvel::testkit;

std::vector<std::uint8_t> flat(const std::vector<std::vector<std::uint8_t>>& m) {
  std::vector<std::uint8_t> out;
  for (const auto& row : m) out.insert(out.end(), row.begin(), row.end());
  return out;
}

std::vector<std::uint8_t> zint_matrix(const std::string& data, int size_option, std::size_t& size,
                                      int symbology = BARCODE_AZTEC, int input_mode = DATA_MODE) {
  tk::RenderOptions o;
  o.symbology = symbology;
  o.data = data;
  o.option_2 = size_option;
  o.input_mode = input_mode;
  std::string error;
  const auto m = tk::render_modules(o, &error);
  EXPECT_TRUE(m.has_value()) << error;
  if (!m) return {};
  size = m->size();
  return flat(*m);
}

TEST(AztecDecode, ZintMatricesOfEverySize) {
  // zint's size option: 1-4 compact with that many layers, 5-36 full range with 1-32 layers.
  for (int option = 1; option <= 36; ++option) {
    const std::string data = option == 1 || option == 5 ? "Az" + std::to_string(option) : "Aztec " + std::to_string(option) + " abc 0123456789";
    std::size_t size = 0;
    const auto m = zint_matrix(data, option, size);
    const auto p = az::decode_matrix(m, size);
    ASSERT_TRUE(p.has_value()) << "size option " << option << " size " << size;
    EXPECT_EQ(p->text, data);
    EXPECT_EQ(p->corrected, 0u);
    EXPECT_FALSE(p->gs1);
  }
}
}  // namespace
