// The low configuration's stripe detector: sparse gradients on large unstretched images and
// the coarse-to-fine band-angle search still find retail symbols.
#include <gtest/gtest.h>

#include "tests/native/fixtures.hpp"

namespace stripes_sparse_test {

namespace {

using namespace native_test;
namespace stripes = native::stripes;

// One proposal has to meet all three conditions: its first edge runs along the symbol's, it passes
// the coverage check with a tolerance that grows with the symbol (4 + 0.06 x 200 = 16 for a length
// of 200), and its area is under four times the symbol's, so a far larger quad that merely
// contains the symbol does not count.
bool found(const stripes::Result& r, const Quad& symbol) {
  const auto& s = symbol.corners;
  const double len = std::hypot(s[1].x - s[0].x, s[1].y - s[0].y);
  const stripes::Proposal sym{symbol, 0};
  for (const auto& p : r.proposals)
    if (angle_between(p.quad.corners[0], p.quad.corners[1], s[0], s[1]) < 0.14 &&
        stripes::covers_fragment(4 + 0.06 * len, p, sym) && quad_area(p.quad) < 4 * quad_area(symbol))
      return true;
  return false;
}

TEST(LowStripes, SparseAndDenseImagesFindTheSymbol) {
  // Without sparse gradients in the build, the rows named sparse would not test what they say, so
  // the build stops here.
  static_assert(native::config::stripe_sparse_gradient);
  struct Case {
    const char* name;
    // Widths 512 and 513 sit on either side of the switch from dense to sparse.
    std::size_t w, h;
    int scale;
    double gain;  // < 1: a low-contrast image that is stretched and processed densely
  } cases[] = {{"513 wide, sparse", 513, 400, 2, 1.0},
               {"1200 x 900, sparse", 1200, 900, 3, 1.0},
               {"1200 x 900, low contrast, dense", 1200, 900, 3, 0.25},
               {"512 wide, dense", 512, 400, 2, 1.0},
               {"2000 x 1000 (working 768 x 384), sparse", 2000, 1000, 5, 1.0}};
  for (const Case& c : cases) {
    for (const Retail& sym : {retail_symbols[0], retail_symbols[2]}) {
      SCOPED_TRACE(std::string(c.name) + " " + sym.name);
      tk::Image img = retail_canvas(sym, c.scale, c.w, c.h, 60, 80, 5);
      if (c.gain != 1.0) img = tk::contrast(img, c.gain, 100);
      auto r = stripes::detect(view_of(img));
      ASSERT_TRUE(r.has_value());
      EXPECT_TRUE(found(*r, quad_of(img.quad))) << r->proposals.size() << " proposals";
    }
  }
}

TEST(LowStripes, TooNarrowOrLowIsDimensions) {
  // One side of 2 is enough for the refusal, whichever side it is; the 3 x 3 image below is
  // accepted, so 3 is the smallest side.
  for (const auto& [w, h] : {std::pair<std::size_t, std::size_t>{2, 100}, {100, 2}, {2, 2}}) {
    const tk::Image img = tk::Image::blank(w, h, 128);
    const auto r = stripes::detect_grid(view_of(img));
    ASSERT_FALSE(r.has_value()) << w << " x " << h;
    EXPECT_EQ(r.error(), native::sampling::Error::Dimensions);
  }
  const tk::Image three = tk::Image::blank(3, 3, 128);
  EXPECT_TRUE(stripes::detect_grid(view_of(three)).has_value());
}

}  // namespace

}  // namespace stripes_sparse_test
