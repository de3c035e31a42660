// The kept battery results in the medium and the recovery configuration: lines across a
// clean symbol at other offsets read the samples of a line a few segments before, and their
// observations, work counters and collector state must be those of every battery decoded
// afresh.
#include <zint.h>

#include <gtest/gtest.h>

#include <string>

#include "testkit/render.hpp"
#include "tests/forms/probe/line_memo.hpp"

namespace quorvel_forms {
LineMemoOutcome line_memo_medium(const LineMemoInputs&);
LineMemoOutcome line_memo_recovery(const LineMemoInputs&);
}  // namespace quorvel_forms

namespace line_memo_test {

namespace {

using namespace quorvel_forms;
namespace tk = quorvel::testkit;

TEST(LineMemoForms, KeptBatteriesMatchFreshDecoding) {
  for (const char* data : {"400638133393", "9638507"}) {
    tk::RenderOptions o;
    o.symbology = BARCODE_EANX;
    o.data = data;
    o.scale = 2;
    const auto img = tk::render(o);
    ASSERT_TRUE(img);
    LineMemoInputs in;
    in.image = {img->pixels.data(), img->pixels.size(), img->width, img->height, img->channels, img->stride};
    for (std::size_t i = 0; i < 4; ++i) {
      in.quad[2 * i] = img->quad[i].x;
      in.quad[2 * i + 1] = img->quad[i].y;
    }
    for (const std::uint32_t mode : {1u, 0b1101u})
      for (const bool local_signal : {false, true})
        for (const bool bias : {false, true}) {
          in.retail_mode = mode;
          in.local_signal = local_signal;
          in.bias = bias;
          for (const auto& out : {line_memo_medium(in), line_memo_recovery(in)}) {
            EXPECT_GT(out.batteries, 0u) << out.configuration;
            EXPECT_TRUE(out.repeat_seen) << out.configuration << " " << data;
            EXPECT_EQ(out.kept, out.fresh) << out.configuration << " " << data << " mode " << mode
                                           << " local " << local_signal << " bias " << bias;
          }
        }
  }
}

}  // namespace

}  // namespace line_memo_test
