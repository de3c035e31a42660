// The profile decoders give bit-equal results in every native configuration: ideal, blurred,
// ink-spread (biased), unevenly lit and refused inputs, and zint renders sampled into
// profiles; so do the row scanner's reads of whole images.
#include <zint.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "testkit/distort.hpp"
#include "testkit/render.hpp"
#include "tests/forms/probe/decoders.hpp"
#include "tests/native/decoders/run_fixture.hpp"

namespace quorvel_forms {
// One entry point for each native configuration. They take the same input set by const reference,
// so differences in their outcomes come from the configuration and not from the data.
DecoderOutcome decoders_medium(const DecoderInputs&);
DecoderOutcome decoders_high(const DecoderInputs&);
DecoderOutcome decoders_very_high(const DecoderInputs&);
DecoderOutcome decoders_low(const DecoderInputs&);
DecoderOutcome decoders_recovery(const DecoderInputs&);
}  // namespace quorvel_forms

namespace decoders_test {

namespace {

using namespace quorvel_forms;
namespace tk = quorvel::testkit;
using run_fixture::Symbol;

// NaN compares false with everything, so a range check written as x < 0 || x > 1 lets it through.
// The fixtures put it into one module row and one grid.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// The blur kernels of the blurred decoder's three levels.
constexpr double kernels[3][3] = {{0.7334795, 0.1328312, 0.00042904649},
                                  {0.55831069, 0.21039528, 0.010449389},
                                  {0.44508091, 0.24016584, 0.037293702}};

// The vector is taken by value, so the caller's fixture stays as it was. The index is not checked
// and must be below v.size().
std::vector<float> with(std::vector<float> v, std::size_t i, float x) {
  v[i] = x;
  return v;
}

// The middle row of a zint render as darkness, resampled linearly to n samples across the
// whole image.
std::vector<float> rendered_row(const tk::Image& img, std::size_t n) {
  std::vector<float> out(n);
  const std::size_t y = img.height / 2;
  for (std::size_t k = 0; k < n; ++k) {
    // Sample centres are mapped to pixel centres, hence the two halves. With 4 pixels and 8
    // samples, sample 0 falls at -0.25 and sample 7 at 3.25; both lie outside the pixel centres 0
    // ... 3, so the clamp below moves them to 0 and 3.
    const double x = (double(k) + 0.5) * double(img.width) / double(n) - 0.5;
    const double cx = std::clamp(x, 0.0, double(img.width - 1));
    const auto i = std::size_t(cx);
    // On the last pixel i + 1 would leave the row, so j stays on i; t is 0 there and the result is
    // that pixel alone.
    const std::size_t j = std::min(i + 1, img.width - 1);
    const double t = cx - double(i);
    const double g = (1 - t) * img.at(i, y) + t * img.at(j, y);
    // Darkness is the inverse of gray: 255 gives 0 and 0 gives 1. Interpolating between two pixels
    // cannot leave that range, so these rows are not refused for their values.
    out[k] = float(1.0 - g / 255.0);
  }
  return out;
}

tk::Image render(const std::string& text, int scale) {
  tk::RenderOptions o;
  o.symbology = text.size() == 12 ? BARCODE_UPCA : BARCODE_EANX;
  o.data = text;
  o.scale = scale;
  o.quiet_zone = 12;
  auto img = tk::render(o);
  // A fatal ASSERT needs a function returning void, so a failed render is recorded here and an
  // empty image is returned in its place.
  EXPECT_TRUE(img.has_value()) << text;
  return img ? *img : tk::Image{};
}

// Gray images for the row scanner, alive as long as the program (the inputs point into them):
// zint renders clean, blurred, noisy and turned, and pixel-exact symbols whose last digit
// fails the check digit test (alone, and below a symbol that passes).
const std::vector<tk::Image>& row_images() {
  static const std::vector<tk::Image> images = [] {
    std::vector<tk::Image> v;
    // The test finds images by position: it expects a certain number from each of the first four,
    // then the failing symbol at 4 and the pair at 5. Add new images at the end.
    v.push_back(render("4006381333931", 2));
    v.push_back(tk::blur(render("036000291452", 3), 1.2));
    v.push_back(tk::noise(tk::contrast(render("9780201379624", 2), 0.5, 90.0), 18.0, 5));
    v.push_back(tk::rotate(render("4006381333931", 2), 90.0));
    const auto sum100 = ean_fixture::pattern("9780201379624");
    tk::Image failing = tk::Image::blank(270, 30);
    // The digits of 9780201379624, weighted 1 and 3 in turn, sum to 100. A last digit of 5 makes
    // 101, and the 3 used in the next image makes 99, so both sides of a multiple of ten are
    // tried.
    ean_fixture::paint(failing, ean_fixture::with_last_digit(sum100, 5), 40, 0, 30, 2);
    v.push_back(failing);
    tk::Image both = tk::Image::blank(270, 60);
    ean_fixture::paint(both, sum100, 40, 0, 30, 2);
    ean_fixture::paint(both, ean_fixture::with_last_digit(sum100, 3), 40, 30, 60, 2);
    v.push_back(both);
    return v;
  }();
  return images;
}

// The test looks up many entries by index, such as modules 4, grids 12, widths 8 to 11 and
// profiles 8. Inserting an entry in the middle shifts them, so append to a list or adjust the test
// with it.
DecoderInputs fixtures() {
  DecoderInputs in;
  for (const tk::Image& img : row_images())
    in.images.push_back({img.pixels.data(), img.pixels.size(), img.width, img.height,
                         img.channels, img.stride});
  const auto ean = ean_fixture::pattern("4006381333931");
  const auto upc = ean_fixture::pattern("036000291452");

  // Module values.
  in.modules.push_back(ean_fixture::ideal(ean));
  in.modules.push_back(ean_fixture::ideal(upc));
  // In each kernel the centre weight plus twice the two side weights is 1, within rounding, so
  // blurred modules stay between 0 and 1. The widest kernel lands at index 4, where the test
  // expects a blurred read.
  for (const auto& k : kernels) in.modules.push_back(ean_fixture::blurred(ean, k[0], k[1], k[2]));
  auto soft = ean_fixture::blurred(upc, 0.6, 0.2, 0.0);
  // Compresses the contrast: 0 becomes 0.1 and 1 becomes 0.9, so no module reaches full black or
  // white.
  for (std::size_t m = 0; m < soft.size(); ++m) soft[m] = 0.1f + 0.8f * soft[m];
  in.modules.push_back(soft);
  // Modules 0 to 2 are the start guard, 3 to 44 the left digits and 45 to 49 the centre guard, so
  // module 50 is the first one of the right half.
  in.modules.push_back(with(ean_fixture::ideal(ean), 50, 1.0f - ean[50]));  // one wrong module
  // One module short of the 95 that a symbol has.
  in.modules.push_back(std::vector<float>(ean.begin(), ean.begin() + 94));
  in.modules.push_back(with(ean_fixture::ideal(ean), 7, 1.0001f));
  in.modules.push_back(with(ean_fixture::ideal(ean), 7, nan));

  // 512-sample profiles.
  auto mirrored = ean;
  std::reverse(mirrored.begin(), mirrored.end());
  in.grids.push_back(ean_fixture::sampled(ean, 30.0, 4.0));
  in.grids.push_back(ean_fixture::sampled(upc, 41.3, 4.4, 0.5));
  in.grids.push_back(ean_fixture::sampled(ean, 25.0, 4.6, 0.85));
  in.grids.push_back(ean_fixture::sampled(mirrored, 37.7, 4.2, 0.3));
  in.grids.push_back(
      run_fixture::remap(ean_fixture::sampled(upc, 33.0, 4.5, 0.6), 0.1, 0.7, 0.3, 0.95));
  // A flat profile of the proper length has no edges to find. The next two repeat its values with
  // one sample too few and one too many, so that only the length differs.
  in.grids.push_back(std::vector<float>(512, 0.2f));
  in.grids.push_back(std::vector<float>(511, 0.2f));
  in.grids.push_back(std::vector<float>(513, 0.2f));
  in.grids.push_back(with(ean_fixture::sampled(ean, 30.0, 4.0), 300, nan));
  in.grids.push_back(with(ean_fixture::sampled(ean, 30.0, 4.0), 300, -0.01f));
  in.grids.push_back(rendered_row(render("4006381333931", 2), 512));
  in.grids.push_back(rendered_row(tk::blur(render("036000291452", 2), 1.6), 512));
  // Two valid numbers in one profile: the body 400638133394 sums to 92 and so gets check digit 8,
  // which makes the numbers differ in their last two digits.
  const auto conflict =
      ean_fixture::sharp_and_blurred("4006381333931", ean_fixture::with_check("400638133394"));
  in.grids.push_back(conflict);
  in.grids.push_back(std::vector<float>(conflict.rbegin(), conflict.rend()));

  // Element widths.
  auto widths = [](const std::vector<double>& w, double module, double bias) {
    std::vector<float> out;
    // Elements alternate from a bar at index 0, so a positive bias widens bars and narrows spaces,
    // as spreading ink does. With module 2 and bias 0.4 a single bar is 2.4 wide and a single
    // space 1.6; the sum of a bar and the space beside it does not change.
    for (std::size_t i = 0; i < w.size(); ++i)
      out.push_back(float(w[i] * module + (i % 2 == 0 ? bias : -bias)));
    return out;
  };
  const auto ew = run_fixture::element_widths(ean);
  in.widths.push_back(widths(ew, 2.0, 0.0));
  in.widths.push_back(widths(ew, 2.0, 0.4));
  in.widths.push_back(widths(run_fixture::element_widths(upc), 1.7, -0.3));
  in.widths.push_back(widths(run_fixture::perturbed(ew, 0.3), 2.5, 0.2));
  auto uneven = widths(ew, 3.0, 0.0);
  // Here the bias grows along the symbol, so no single correction fits all of it: nothing at
  // element 0, but 1.16 on the last bar, element 58, against a module of 3.
  for (std::size_t i = 0; i < uneven.size(); ++i)
    uneven[i] += (i % 2 == 0 ? 1.0f : -1.0f) * 0.02f * float(i);
  in.widths.push_back(uneven);
  in.widths.push_back(widths(ew, 0.78, 0.0));
  // The copy is complete before push_back can reallocate the list, so reading widths[0] in the
  // argument is fine.
  in.widths.push_back(std::vector<float>(in.widths[0].begin(), in.widths[0].end() - 1));
  in.widths.push_back(with(in.widths[0], 20, 0.0f));
  // Check digit sums 100 (read), 99 and 101 (the last digit one off: not read) and 0.
  const auto sum100 = ean_fixture::pattern("9780201379624");
  in.widths.push_back(widths(run_fixture::element_widths(sum100), 2.0, 0.0));
  in.widths.push_back(
      widths(run_fixture::element_widths(ean_fixture::with_last_digit(sum100, 3)), 2.0, 0.0));
  in.widths.push_back(
      widths(run_fixture::element_widths(ean_fixture::with_last_digit(sum100, 5)), 2.0, 0.0));
  in.widths.push_back(widths(run_fixture::element_widths(ean_fixture::pattern("0000000000000")), 1.5, 0.0));

  // Profiles for the run decoders.
  in.profiles.push_back(run_fixture::profile(400, {Symbol{"4006381333931", 40.0, 3.0}}));
  in.profiles.push_back(
      run_fixture::blur(run_fixture::profile(520, {Symbol{"036000291452", 60.3, 3.7, true}}), 1.1));
  in.profiles.push_back(
      run_fixture::profile(450, {Symbol{"4006381333931", 50.0, 3.2, false, 0.35}}));
  in.profiles.push_back(run_fixture::remap(
      run_fixture::blur(run_fixture::profile(600, {Symbol{"036000291452", 70.0, 4.1}}), 1.4), 0.35,
      0.6, 0.05, 0.9));
  in.profiles.push_back(run_fixture::profile(
      1100, {Symbol{"4006381333931", 40.0, 3.0}, Symbol{"036000291452", 600.0, 3.5}}));
  in.profiles.push_back(
      run_fixture::profile(300, {Symbol{"4006381333931", 8.0, 2.6}}));  // short quiet zones
  in.profiles.push_back(run_fixture::two_level(
      run_fixture::symbol_runs(run_fixture::element_widths(ean), 3.0, 30, 30)));
  in.profiles.push_back(rendered_row(render("4006381333931", 3), 700));
  in.profiles.push_back(rendered_row(tk::blur(render("036000291452", 3), 2.0), 640));
  in.profiles.push_back(rendered_row(tk::noise(tk::contrast(render("4006381333931", 3), 0.5, 90.0), 18.0, 7), 760));
  in.profiles.push_back(rendered_row(tk::noise(tk::blur(render("036000291452", 4), 2.5), 10.0, 11), 1000));
  in.profiles.push_back(std::vector<float>(63, 0.0f));
  in.profiles.push_back(std::vector<float>(4097, 0.0f));
  // Profile 0 again with a single sample above full darkness.
  in.profiles.push_back(
      with(run_fixture::profile(400, {Symbol{"4006381333931", 40.0, 3.0}}), 10, 1.01f));
  return in;
}

TEST(FormsDecoders, EveryConfigurationDecodesAlike) {
  const DecoderInputs in = fixtures();
  const DecoderOutcome medium = decoders_medium(in);
  // Fatal, because the checks below index into the grids.
  ASSERT_EQ(medium.grids.size(), in.grids.size());
  // The fixtures reach the decoders' reads, not only their refusals.
  EXPECT_NE(medium.modules[0].find("decode=1,"), std::string::npos);
  EXPECT_NE(medium.modules[4].find("blurred=1,"), std::string::npos);
  EXPECT_NE(medium.grids[0].find("4006381333931"), std::string::npos);
  EXPECT_NE(medium.grids[10].find("4006381333931"), std::string::npos);
  // The profile holding two numbers must give neither of them, and the statistics are pinned as
  // well.
  EXPECT_NE(medium.grids[12].find("grid=none, stats=100,4,1,3,1,1,"), std::string::npos)
      << medium.grids[12];
  // The bias is printed as a hexadecimal float, which keeps every bit, so equal strings mean equal
  // values. A negative bias would print a minus sign before 0x and not match.
  EXPECT_NE(medium.widths[1].find("bias=0x"), std::string::npos);
  // A UPC-A number is reported with 13 digits, the leading one being 0.
  EXPECT_NE(medium.profiles[3].find("0036000291452"), std::string::npos);
  EXPECT_NE(medium.profiles[8].find("0036000291452"), std::string::npos);
  // The row scanner's checked digits: sums 100 and 0 pass, 99 and 101 do not.
  EXPECT_NE(medium.widths[0].find("checked=4006381333931,"), std::string::npos);
  EXPECT_NE(medium.widths[8].find("checked=9780201379624,"), std::string::npos);
  // The checked list comes last in the string, so ending right after its tag means that it is
  // empty.
  EXPECT_TRUE(medium.widths[9].ends_with("checked=")) << medium.widths[9];
  EXPECT_TRUE(medium.widths[10].ends_with("checked=")) << medium.widths[10];
  EXPECT_NE(medium.widths[11].find("checked=0000000000000,"), std::string::npos);
  ASSERT_EQ(medium.rows.size(), in.images.size());
  for (std::size_t i = 0; i < 4; ++i) {
    // Searching from this tag on keeps a read listed before it from satisfying the check. If the
    // tag is absent, the position is npos and the search from there fails too.
    const std::size_t soft = medium.rows[i].find("mode=1,");
    EXPECT_NE(medium.rows[i].find(i == 1 ? "0036000291452" : i == 2 ? "9780201379624" : "4006381333931", soft),
              std::string::npos)
        << i << ": " << medium.rows[i];
  }
  // The failing symbol gives no read in either mode; beside a passing one, only that one's.
  EXPECT_EQ(medium.rows[4].find("978020137962"), std::string::npos) << medium.rows[4];
  EXPECT_NE(medium.rows[5].find("9780201379624", medium.rows[5].find("mode=1,")), std::string::npos);
  // The upper symbol shares the first twelve digits, so here the whole failing number has to be
  // searched for.
  EXPECT_EQ(medium.rows[5].find("9780201379623"), std::string::npos) << medium.rows[5];

  // Medium, checked on its own above, is the reference; if the other four equal it, all five
  // agree. All four run before the first comparison, and the list keeps their outcomes alive
  // during the loop.
  for (const DecoderOutcome& other :
       {decoders_high(in), decoders_very_high(in), decoders_low(in), decoders_recovery(in)}) {
    SCOPED_TRACE(std::string(other.configuration));
    ASSERT_EQ(other.modules.size(), medium.modules.size());
    for (std::size_t i = 0; i < medium.modules.size(); ++i)
      EXPECT_EQ(other.modules[i], medium.modules[i]) << i;
    for (std::size_t i = 0; i < medium.grids.size(); ++i)
      EXPECT_EQ(other.grids[i], medium.grids[i]) << i;
    for (std::size_t i = 0; i < medium.widths.size(); ++i)
      EXPECT_EQ(other.widths[i], medium.widths[i]) << i;
    for (std::size_t i = 0; i < medium.profiles.size(); ++i)
      EXPECT_EQ(other.profiles[i], medium.profiles[i]) << i;
    ASSERT_EQ(other.rows.size(), medium.rows.size());
    for (std::size_t i = 0; i < medium.rows.size(); ++i) EXPECT_EQ(other.rows[i], medium.rows[i]) << i;
  }
}

}  // namespace

}  // namespace decoders_test
