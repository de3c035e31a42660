#include "scanner/additional.hpp"

#include <algorithm>
#include <span>

#if defined(__x86_64__) && defined(__GNUC__)
#include <tmmintrin.h>
#endif

#include "common/gray.hpp"
#include "multiformat/binarization.hpp"
#include "scanner/formats.hpp"

#include QUORVEL_TIER_HEADER

namespace quorvel::formats {

namespace {

void gray_row_plain(const std::uint8_t* row, std::size_t width, std::size_t channels, std::uint8_t* out) {
  for (std::size_t x = 0; x < width; ++x, row += channels)
    *out++ = gray::to_byte<gray::Rounding::nearest>(row[0], row[1], row[2]);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Sixteen colour pixels at a time: each channel's sixteen bytes gathered from the C loads of
// the pixels (a shuffle of each load, -1 where a lane's byte lies in another load), then the
// same integer sum as to_byte in 16-bit lanes. The sum is at most 256 x 255 + 128, below
// 2^16, so no lane wraps and every byte is the one to_byte gives. SSSE3 is not part of the
// x86-64 baseline (early 64-bit processors lack it), so this form is taken only when the
// processor has it.
template <std::size_t C>
struct ChannelShuffles {
  // mask[k][l]: for channel k, the shuffle of load l.
  alignas(16) std::int8_t mask[3][C][16];
  constexpr ChannelShuffles() : mask{} {
    for (std::size_t k = 0; k < 3; ++k)
      for (std::size_t l = 0; l < C; ++l)
        for (std::size_t i = 0; i < 16; ++i) {
          const std::size_t at = C * i + k;
          mask[k][l][i] = at / 16 == l ? static_cast<std::int8_t>(at % 16) : std::int8_t{-1};
        }
  }
};

template <std::size_t C>
[[gnu::target("ssse3")]] void gray_row_ssse3(const std::uint8_t* row, std::size_t width, std::uint8_t* out) {
  static constexpr ChannelShuffles<C> shuffles;
  const __m128i zero = _mm_setzero_si128();
  const __m128i bias = _mm_set1_epi16(static_cast<short>(gray::byte_bias<gray::Rounding::nearest>));
  const __m128i weight[3] = {_mm_set1_epi16(static_cast<short>(gray::red_weight)),
                             _mm_set1_epi16(static_cast<short>(gray::green_weight)),
                             _mm_set1_epi16(static_cast<short>(gray::blue_weight))};
  std::size_t x = 0;
  for (; x + 16 <= width; x += 16, row += 16 * C, out += 16) {
    __m128i load[C];
    for (std::size_t l = 0; l < C; ++l) load[l] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16 * l));
    __m128i low = bias, high = bias;
    for (std::size_t k = 0; k < 3; ++k) {
      __m128i channel = zero;
      for (std::size_t l = 0; l < C; ++l)
        channel = _mm_or_si128(channel, _mm_shuffle_epi8(load[l], _mm_load_si128(reinterpret_cast<const __m128i*>(
                                                                       shuffles.mask[k][l]))));
      low = _mm_add_epi16(low, _mm_mullo_epi16(_mm_unpacklo_epi8(channel, zero), weight[k]));
      high = _mm_add_epi16(high, _mm_mullo_epi16(_mm_unpackhi_epi8(channel, zero), weight[k]));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_packus_epi16(_mm_srli_epi16(low, 8), _mm_srli_epi16(high, 8)));
  }
  gray_row_plain(row, width - x, C, out);
}
#endif

// One row of colour pixels (3 or 4 channels) to gray.
void gray_row(const std::uint8_t* row, std::size_t width, std::size_t channels, std::uint8_t* out) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3 && channels == 3) return gray_row_ssse3<3>(row, width, out);
  if (ssse3 && channels == 4) return gray_row_ssse3<4>(row, width, out);
#endif
  gray_row_plain(row, width, channels, out);
}

}  // namespace

GrayCopy gray_copy(const ImageRef& image) {
  const std::size_t size = image.width * image.height;
  GrayCopy gray{std::make_unique_for_overwrite<std::uint8_t[]>(size), size};
  std::uint8_t* out = gray.bytes.get();
  for (std::size_t y = 0; y < image.height; ++y, out += image.width) {
    const std::uint8_t* row = image.data + y * image.stride;
    if (image.channels == 1) std::copy(row, row + image.width, out);
    else gray_row(row, image.width, image.channels, out);
  }
  return gray;
}

std::expected<Additional, Error> scan_additional(const ImageRef& image, std::uint32_t formats,
                                                 AddonMode addon_mode,
                                                 const MultiformatScan& scan) {
  // Without add-ons EAN-13 and UPC-A belong to the native retail pass.
  const std::uint32_t mask = addon_mode != 0 ? formats : formats & ~retail_long;
  Additional additional;
  if (mask == 0) return additional;

  // A gray image whose rows lie back to back is scanned where it is; any other layout is
  // converted to such a copy first (a thin image has tens of millions of pixels, and a copy
  // costs the pass over them and the first touch of every page).
  GrayCopy converted;
  std::span<const std::uint8_t> gray;
  const bool in_place = image.channels == 1 && image.stride == image.width && image.data != nullptr &&
                        (image.width == 0 || image.height <= image.length / image.width);
  if (in_place) {
    gray = std::span<const std::uint8_t>(image.data, image.width * image.height);
  } else {
    converted = gray_copy(image);
    gray = converted.span();
  }
  // One line cache for both passes: the linear pass's sweep and the other pass's PDF417
  // reader threshold the same rows and columns of this gray image.
  barcode_multiformat::binarization::LineCache lines;
  if (image.width != 0 && image.height != 0 && gray.size() / image.width >= image.height)
    lines = barcode_multiformat::binarization::LineCache(gray, image.width, image.height);
  const auto shared = [&lines](std::span<const std::uint8_t> g, std::size_t w, std::size_t h, std::uint32_t f,
                               std::size_t e) { return barcode_multiformat::scan_observed(g, w, h, f, e, lines); };
  auto run = [&](std::uint32_t group, std::size_t effort) {
    return through(scan, shared, gray, image.width, image.height, group, effort);
  };
  const bool collect_windows =
      tier::search_windows && addon_mode == 0 && (formats & retail_long) != 0;
  const std::uint32_t addon_bits = std::uint32_t{addon_mode} << 15;

  if (const std::uint32_t linear = mask & linear_group; linear != 0) {
    barcode_multiformat::Scan result = run(linear | addon_bits, tier::linear_effort);
    if (collect_windows) {
      for (const barcode_multiformat::Detection& d : result.barcodes) {
        if (!confident_read(d)) continue;
        geom::Quad window;
        for (std::size_t i = 0; i < 4; ++i)
          window.corners[i] = {static_cast<double>(d.polygon[i].x),
                               static_cast<double>(d.polygon[i].y)};
        additional.windows.push_back(window);
      }
    }
    additional.scans.push_back(std::move(result));
  }
  if (const std::uint32_t other = mask & ~linear_group; other != 0) {
    const std::size_t effort = (other & barcode_multiformat::format::qr_code) != 0
                                   ? tier::other_effort_with_qr
                                   : tier::other_effort;
    additional.scans.push_back(run(other | addon_bits, effort));
  }
  return additional;
}

}  // namespace quorvel::formats
