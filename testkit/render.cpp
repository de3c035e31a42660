/*
 * Drives libzint to turn render options into a gray image or a module matrix. Both entry points go
 * through encode(), which checks the options, fills a zint symbol and hands back ownership of it.
 * render() first rasterises the symbol without text, since that bitmap gives the extent of the
 * bars; if text is wanted it encodes again and looks for the first bitmap inside the second to
 * place the quad. render_modules() needs no raster and unpacks zint's packed rows instead.
 */
#include "testkit/render.hpp"

#include <zint.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/gray.hpp"

namespace quorvel::testkit {

namespace {

// ZBarcode_Delete frees the bitmap along with the symbol, so samples have to be copied out while
// the Symbol is alive.
struct SymbolDeleter {
  void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};
using Symbol = std::unique_ptr<zint_symbol, SymbolDeleter>;

void set_error(std::string* error, std::string message) {
  if (error) *error = std::move(message);
}

// Encodes (and, when raster, buffers) one symbol; nullptr on a zint error (warnings pass).
Symbol encode(const RenderOptions& o, bool raster, bool text, std::string* error) {
  if (o.scale < 1 || o.scale > 64) {
    set_error(error, "scale must be 1..64 pixels per module");
    return nullptr;
  }
  // primary needs a byte for its terminator, hence >=. The structured append id may fill its field
  // to the last byte without one, hence >.
  if (o.primary.size() >= sizeof(zint_symbol::primary) ||
      o.structapp_id.size() > sizeof(zint_structapp::id)) {
    set_error(error, "primary or structured append id too long");
    return nullptr;
  }
  Symbol s(ZBarcode_Create());
  if (!s) {
    set_error(error, "ZBarcode_Create failed");
    return nullptr;
  }
  s->symbology = o.symbology;
  s->input_mode = o.input_mode;
  s->option_1 = o.option_1;
  s->option_2 = o.option_2;
  s->option_3 = o.option_3;
  s->eci = o.eci;
  // zint's raster draws 2 * scale pixels per module.
  s->scale = static_cast<float>(o.scale) / 2.0f;
  s->show_hrt = text ? 1 : 0;
  s->whitespace_width = 0;
  s->whitespace_height = 0;
  s->output_options = BARCODE_NO_QUIET_ZONES | o.output_options;
  if (o.height > 0) s->height = static_cast<float>(o.height);
  std::memcpy(s->primary, o.primary.data(), o.primary.size());
  s->primary[o.primary.size()] = '\0';
  if (o.structapp_count > 0) {
    s->structapp.index = o.structapp_index;
    s->structapp.count = o.structapp_count;
    // Zeroing first leaves a short id padded with NUL bytes.
    std::memset(s->structapp.id, 0, sizeof s->structapp.id);
    std::memcpy(s->structapp.id, o.structapp_id.data(), o.structapp_id.size());
  }
  // The length is passed separately so that the data may contain NUL bytes.
  const auto* data = reinterpret_cast<const unsigned char*>(o.data.data());
  const int length = static_cast<int>(o.data.size());
  const int rc = raster ? ZBarcode_Encode_and_Buffer(s.get(), data, length, 0)
                        : ZBarcode_Encode(s.get(), data, length);
  if (rc >= ZINT_ERROR) {
    set_error(error, std::string("zint: ") + s->errtxt);
    return nullptr;
  }
  if (raster && (!s->bitmap || s->bitmap_width <= 0 || s->bitmap_height <= 0)) {
    set_error(error, "zint produced no bitmap");
    return nullptr;
  }
  return s;
}

// The zint RGB bitmap as gray samples.
std::vector<std::uint8_t> gray_bitmap(const zint_symbol& s) {
  // The bitmap holds three bytes per pixel with no row padding, so pixel i starts at byte 3 * i
  // across row ends. Widening before the multiplication keeps the product out of int.
  const std::size_t n = static_cast<std::size_t>(s.bitmap_width) * s.bitmap_height;
  std::vector<std::uint8_t> g(n);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char* p = s.bitmap + 3 * i;
    g[i] = gray::to_byte<gray::Rounding::nearest>(p[0], p[1], p[2]);
  }
  return g;
}

}  // namespace

std::optional<Image> render(const RenderOptions& o, std::string* error) {
  if (o.quiet_zone < 0 || o.quiet_zone > 1000) {
    set_error(error, "quiet_zone must be 0..1000 modules");
    return std::nullopt;
  }
  // The symbol without text gives the symbol's own extent.
  Symbol bare = encode(o, true, false, error);
  if (!bare) return std::nullopt;
  const std::size_t bw = static_cast<std::size_t>(bare->bitmap_width);
  const std::size_t bh = static_cast<std::size_t>(bare->bitmap_height);
  std::vector<std::uint8_t> bare_gray = gray_bitmap(*bare);

  // Without text the bare raster is already the final one and the offsets ox and oy stay 0.
  std::vector<std::uint8_t> gray = bare_gray;
  std::size_t w = bw, h = bh, ox = 0, oy = 0;
  if (o.text) {
    Symbol texted = encode(o, true, true, error);
    if (!texted) return std::nullopt;
    const std::size_t tw = static_cast<std::size_t>(texted->bitmap_width);
    const std::size_t th = static_cast<std::size_t>(texted->bitmap_height);
    gray = gray_bitmap(*texted);
    w = tw;
    h = th;
    // The search below computes th - bh and tw - bw in unsigned arithmetic; a smaller text
    // rendering would wrap them to huge ranges.
    if (tw < bw || th < bh) {
      set_error(error, "text rendering is smaller than the symbol");
      return std::nullopt;
    }
    // Find where the bars sit in the texted rendering: the top rows of the bare symbol
    // (above any text or guard descent) match exactly there. An EAN/UPC add-on printed with
    // its digits above it stands lower than the symbol's bars, so failing a match of whole
    // rows the left two fifths of them (the symbol's start, never the add-on) are matched.
    const std::size_t rows = std::min<std::size_t>(bh, 4);
    bool found = false;
    // The narrow pass runs only if whole rows matched nowhere. For bw = 190 the passes compare 190
    // and then 76 columns; max keeps one column when bw is 1 or 2. Offsets are tried top to
    // bottom, then left to right, and the first match wins.
    for (const std::size_t columns : {bw, std::max<std::size_t>(1, bw * 2 / 5)}) {
      for (std::size_t dy = 0; dy <= th - bh && !found; ++dy) {
        // dx is limited by the full width bw even in the narrow pass, so the quad cannot extend
        // past the rendering.
        for (std::size_t dx = 0; dx <= tw - bw && !found; ++dx) {
          bool same = true;
          for (std::size_t y = 0; y < rows && same; ++y)
            same = std::equal(bare_gray.begin() + y * bw, bare_gray.begin() + y * bw + columns,
                              gray.begin() + (y + dy) * tw + dx);
          if (same) {
            ox = dx;
            oy = dy;
            found = true;
          }
        }
      }
      if (found) break;
    }
    if (!found) {
      set_error(error, "could not locate the symbol in the rendering with text");
      return std::nullopt;
    }
  }

  const std::size_t q = static_cast<std::size_t>(o.quiet_zone) * static_cast<std::size_t>(o.scale);
  // Text widens or heightens the raster, so the margin is added around w x h, not around the bare
  // symbol.
  Image img = Image::blank(w + 2 * q, h + 2 * q, 255);
  for (std::size_t y = 0; y < h; ++y)
    std::copy_n(gray.begin() + y * w, w, img.pixels.begin() + (y + q) * img.stride + q);
  // The quad is the bare extent moved by margin and match offset. With scale 2, quiet zone 10 and
  // no text, q is 20, and a 190 x 100 pixel symbol gets corners from (20, 20) to (210, 120).
  const double x0 = static_cast<double>(q + ox), y0 = static_cast<double>(q + oy);
  const double x1 = x0 + static_cast<double>(bw), y1 = y0 + static_cast<double>(bh);
  img.quad = {PointD{x0, y0}, PointD{x1, y0}, PointD{x1, y1}, PointD{x0, y1}};
  return img;
}

std::optional<std::vector<std::vector<std::uint8_t>>> render_modules(const RenderOptions& o,
                                                                     std::string* error) {
  // The quiet zone plays no part here, but scale must still pass the range check in encode().
  Symbol s = encode(o, false, false, error);
  if (!s) return std::nullopt;
  // These limits keep r below 200 and c >> 3 below 144 when encoded_data is read.
  if (s->rows <= 0 || s->rows > 200 || s->width <= 0 || s->width > 144 * 8) {
    set_error(error, "zint produced no module matrix");
    return std::nullopt;
  }
  std::vector<std::vector<std::uint8_t>> m(static_cast<std::size_t>(s->rows),
                                           std::vector<std::uint8_t>(static_cast<std::size_t>(s->width)));
  // Modules are packed eight to a byte, lowest bit first: column 10 is bit 2 of byte 1.
  for (int r = 0; r < s->rows; ++r)
    for (int c = 0; c < s->width; ++c)
      m[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] =
          static_cast<std::uint8_t>((s->encoded_data[r][c >> 3] >> (c & 7)) & 1);
  return m;
}

}  // namespace quorvel::testkit
