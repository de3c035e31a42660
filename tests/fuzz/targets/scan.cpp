// barcode_scan, barcode_scan_with_options and barcode_scan_formats with fuzzer-chosen
// geometry, channels, stride, options and formats, then every result accessor with null,
// short and exact buffers and out-of-range indices, and the destroys (twice, and every
// call after them).
//
// Input: entry u8, channels u8, width u16, height u16, row padding u8, flags u8,
// options u32, formats u32, then the pixel bytes (repeated to fill the image).
// flags: bit 0 length spans the last row's padding too, bit 1 length one byte short,
// bit 2 scan a second time on the same scanner.
#include <zint.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvel.h"
#include "testkit/distort.hpp"
#include "testkit/render.hpp"
#include "tests/fuzz/fuzz.hpp"
#if defined(QUORVEL_FUZZ_SAMPLES)
#include "tools/common/image_file.hpp"
#endif

namespace {

using quorvel_fuzz::Reader;

// Images larger than this are skipped: they only make a run slow, the argument checks of
// large geometries are covered by the robustness tests.
constexpr std::size_t max_bytes = std::size_t{1} << 19;

struct Header {
  std::uint8_t entry = 0, channels = 1;
  std::uint16_t width = 0, height = 0;
  std::uint8_t padding = 0, flags = 0;
  std::uint32_t options = 0, formats = 0;
};

Header read_header(Reader& in) {
  Header h;
  h.entry = in.take<std::uint8_t>();
  h.channels = in.take<std::uint8_t>();
  h.width = in.take<std::uint16_t>();
  h.height = in.take<std::uint16_t>();
  h.padding = in.take<std::uint8_t>();
  h.flags = in.take<std::uint8_t>();
  h.options = in.take<std::uint32_t>();
  h.formats = in.take<std::uint32_t>();
  return h;
}

// Every accessor of a live result, checked against each other and the JSON report.
void read_everything(std::uint64_t result) {
  FUZZ_CHECK(barcode_result_info(result, nullptr) == 1);
  QuorvelResultInfo info;
  std::memset(&info, 0xAB, sizeof info);
  FUZZ_CHECK(barcode_result_info(result, &info) == 0);
  FUZZ_CHECK(info.unfinished <= 1 && info.localization_limited <= 1);
  FUZZ_CHECK(info.json_length > 0 && info.json_length < (std::uint64_t{1} << 30));

  // The report: too small, null, then exact.
  const std::size_t json_length = static_cast<std::size_t>(info.json_length);
  std::vector<char> json(json_length + 1, '\x5A');
  FUZZ_CHECK(barcode_result_copy_json(result, nullptr, json.size()) == 1);
  FUZZ_CHECK(barcode_result_copy_json(result, json.data(), 0) == 3);
  FUZZ_CHECK(barcode_result_copy_json(result, json.data(), json_length) == 3);
  FUZZ_CHECK(json[0] == '\x5A');
  FUZZ_CHECK(barcode_result_copy_json(result, json.data(), json.size()) == 0);
  FUZZ_CHECK(json[json_length] == '\0');
  const nlohmann::json report = nlohmann::json::parse(json.begin(), json.end() - 1, nullptr, false);
  FUZZ_CHECK(!report.is_discarded());
  const auto& barcodes = report["scan"]["barcodes"];
  FUZZ_CHECK(barcodes.is_array() && barcodes.size() == info.barcode_count);

  const std::size_t count = static_cast<std::size_t>(info.barcode_count);
  for (std::size_t i = 0; i <= count; ++i) {
    QuorvelBarcodeRecord record;
    std::memset(&record, 0xAB, sizeof record);
    char one = 'x';
    FUZZ_CHECK(barcode_result_read(result, i, nullptr) == 1);
    if (i == count) {
      FUZZ_CHECK(barcode_result_read(result, i, &record) == 1);
      FUZZ_CHECK(barcode_result_copy_text(result, i, &one, 1) == 1);
      break;
    }
    FUZZ_CHECK(barcode_result_read(result, i, &record) == 0);
    FUZZ_CHECK(record.padding == 0);
    FUZZ_CHECK(record.format[sizeof record.format - 1] == '\0');
    FUZZ_CHECK(record.text_length < (std::uint64_t{1} << 30));
    const double corners[8] = {record.x0, record.y0, record.x1, record.y1,
                               record.x2, record.y2, record.x3, record.y3};
    for (double c : corners) FUZZ_CHECK(c == c && c - c == 0.0);  // finite

    const std::size_t length = static_cast<std::size_t>(record.text_length);
    std::vector<char> text(length + 1, '\x5A');
    FUZZ_CHECK(barcode_result_copy_text(result, i, nullptr, text.size()) == 1);
    FUZZ_CHECK(barcode_result_copy_text(result, i, text.data(), 0) == 3);
    FUZZ_CHECK(barcode_result_copy_text(result, i, text.data(), length) == 3);
    FUZZ_CHECK(text[0] == '\x5A');
    FUZZ_CHECK(barcode_result_copy_text(result, i, text.data(), text.size()) == 0);
    FUZZ_CHECK(text[length] == '\0');
    // The record, the text and the report tell the same barcode.
    const auto& item = barcodes[i];
    FUZZ_CHECK(item["text"].is_string() && item["text"].get<std::string>() == std::string(text.data(), length));
    FUZZ_CHECK(item["format"].is_string() && item["format"].get<std::string>() == std::string(record.format));
  }
  QuorvelBarcodeRecord record;
  FUZZ_CHECK(barcode_result_read(result, SIZE_MAX, &record) == 1);
  char one = 'x';
  FUZZ_CHECK(barcode_result_copy_text(result, SIZE_MAX, &one, 1) == 1);
}

// After its destroy a result answers "unknown handle" everywhere and writes nothing but the
// documented zeroed records.
void check_gone(std::uint64_t result) {
  QuorvelResultInfo info;
  std::memset(&info, 0xAB, sizeof info);
  FUZZ_CHECK(barcode_result_info(result, &info) == 2);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&info);
  for (std::size_t i = 0; i < sizeof info; ++i) FUZZ_CHECK(p[i] == 0);
  QuorvelBarcodeRecord record;
  FUZZ_CHECK(barcode_result_read(result, 0, &record) == 2);
  char buffer[8] = "kept";
  FUZZ_CHECK(barcode_result_copy_text(result, 0, buffer, sizeof buffer) == 2);
  FUZZ_CHECK(barcode_result_copy_json(result, buffer, sizeof buffer) == 2);
  FUZZ_CHECK(std::strcmp(buffer, "kept") == 0);
  FUZZ_CHECK(barcode_result_destroy(result) == 2);
}

std::int32_t call(const Header& h, std::uint64_t scanner, const std::vector<std::uint8_t>& image, std::size_t length,
                  std::size_t stride, std::uint64_t* out) {
  const std::uint8_t* data = image.empty() ? nullptr : image.data();
  switch (h.entry % 3) {
    case 0: return barcode_scan(scanner, data, length, h.width, h.height, h.channels, stride, out);
    case 1:
      return barcode_scan_with_options(scanner, data, length, h.width, h.height, h.channels, stride, h.options, out);
    default:
      return barcode_scan_formats(scanner, data, length, h.width, h.height, h.channels, stride, h.options, h.formats,
                                  out);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const Header h = read_header(in);
  const std::size_t channels = h.channels;
  const std::size_t row = h.width * channels;
  const std::size_t stride = row + h.padding;
  if (h.width == 0 || h.height == 0 || channels == 0 || channels > 8) return 0;
  const std::size_t needed = stride * (h.height - 1) + row;
  std::size_t length = needed;
  if (h.flags & 1) length += h.padding;
  if (h.flags & 2) length -= 1;
  if (length > max_bytes) return 0;
  const std::vector<std::uint8_t> image = quorvel_fuzz::fill(in.rest(), length);

  // What the arguments alone decide.
  const std::uint32_t options = h.entry % 3 == 0 ? 0 : h.options;
  const bool valid_geometry = h.width >= 3 && h.height >= 3 && (channels == 1 || channels == 3 || channels == 4) &&
                              length >= needed;
  const bool valid_options = options <= 31 && (options & 12) != 12;

  std::uint64_t scanner = 0;
  FUZZ_CHECK(quorvel_create(&scanner) == 0 && scanner != 0);
  const int passes = (h.flags & 4) ? 2 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    FUZZ_CHECK(call(h, scanner, image, length, stride, nullptr) == 1);
    std::uint64_t result = 77;
    const std::int32_t status = call(h, scanner, image, length, stride, &result);
    if (!valid_geometry || !valid_options) {
      FUZZ_CHECK(status == 1 && result == 0);
      continue;
    }
    // A valid image is scanned; only an unknown formats mask may still be refused. An
    // internal failure here is a fault the boundary caught.
    FUZZ_CHECK(status == 0 || status == 1);
    if (status != 0) {
      FUZZ_CHECK(result == 0 && h.entry % 3 == 2);
      continue;
    }
    FUZZ_CHECK(result != 0);
    read_everything(result);
    FUZZ_CHECK(barcode_result_destroy(result) == 0);
    check_gone(result);
  }
  FUZZ_CHECK(quorvel_destroy(scanner) == 0);
  FUZZ_CHECK(quorvel_destroy(scanner) == 2);
  std::uint64_t after = 77;
  FUZZ_CHECK(call(h, scanner, image, length, stride, &after) == (valid_geometry && valid_options ? 2 : 1));
  FUZZ_CHECK(after == 0);
  return 0;
}

namespace {

namespace tk = quorvel::testkit;

struct Symbol {
  const char* name;
  int symbology;
  const char* data;
  int input_mode;
  std::uint32_t formats;
  std::uint32_t options = 0;
  std::string primary = {};
};

// One symbol of every format the library reads, small enough for quick runs.
const Symbol symbols[] = {
    {"ean13", BARCODE_EANX, "400638133393", DATA_MODE, 0x1},
    {"ean13_addon", BARCODE_EANX, "400638133393+12", DATA_MODE, 0x1, 4},
    {"upca", BARCODE_UPCA, "03600029145", DATA_MODE, 0x2},
    {"ean8", BARCODE_EANX, "9638507", DATA_MODE, 0x4},
    {"upce", BARCODE_UPCE, "0123456", DATA_MODE, 0x8},
    {"code128", BARCODE_CODE128, "QUORVEL-42", DATA_MODE, 0x10},
    {"gs1_128", BARCODE_GS1_128, "[01]09521234543213[10]AB12", GS1_MODE, 0x10},
    {"code39", BARCODE_CODE39, "CODE39", DATA_MODE, 0x20},
    {"itf", BARCODE_C25INTER, "12345678", DATA_MODE, 0x40},
    {"codabar", BARCODE_CODABAR, "A1234B", DATA_MODE, 0x80},
    {"code93", BARCODE_CODE93, "CODE93", DATA_MODE, 0x100},
    {"qr", BARCODE_QRCODE, "fuzz me", DATA_MODE, 0x200},
    {"qr_kanji", BARCODE_QRCODE, "\xE6\x97\xA5\xE6\x9C\xAC 12345 ABC", UNICODE_MODE, 0x200},
    {"datamatrix", BARCODE_DATAMATRIX, "DM 0123456789", DATA_MODE, 0x400},
    {"datamatrix_gs1", BARCODE_DATAMATRIX, "[01]09521234543213[17]250101", GS1_MODE, 0x400},
    {"pdf417", BARCODE_PDF417, "PDF417 text 123", DATA_MODE, 0x800},
    {"aztec", BARCODE_AZTEC, "Aztec 42", DATA_MODE, 0x1000},
    {"aztec_rune", BARCODE_AZRUNE, "25", DATA_MODE, 0x1000},
    {"databar", BARCODE_DBAR_OMN, "2001234567890", DATA_MODE, 0x2000},
    {"databar_stacked", BARCODE_DBAR_STK, "2001234567890", DATA_MODE, 0x2000},
    {"databar_expanded", BARCODE_DBAR_EXP, "[01]98898765432106[3103]001750", GS1_MODE, 0x4000},
    {"databar_expanded_stacked", BARCODE_DBAR_EXPSTK, "[01]98898765432106[10]ABC", GS1_MODE, 0x4000},
    {"maxicode", BARCODE_MAXICODE, "MaxiCode fuzz", DATA_MODE, 0x20000},
};

std::vector<std::uint8_t> seed(const tk::Image& img, std::uint8_t entry, std::uint32_t options, std::uint32_t formats) {
  quorvel_fuzz::Writer w;
  w.put<std::uint8_t>(entry)
      .put<std::uint8_t>(static_cast<std::uint8_t>(img.channels))
      .put<std::uint16_t>(static_cast<std::uint16_t>(img.width))
      .put<std::uint16_t>(static_cast<std::uint16_t>(img.height))
      .put<std::uint8_t>(static_cast<std::uint8_t>(img.stride - img.width * img.channels))
      .put<std::uint8_t>(0)
      .put<std::uint32_t>(options)
      .put<std::uint32_t>(formats);
  // The rows without their padding bytes, as the header describes them (padding 0).
  const std::size_t row = img.width * img.channels;
  for (std::size_t y = 0; y < img.height; ++y)
    w.append(std::span<const std::uint8_t>(img.pixels.data() + y * img.stride, y + 1 < img.height ? img.stride : row));
  return std::move(w.bytes());
}

bool fits(const tk::Image& img) {
  return img.width <= 0xFFFF && img.height <= 0xFFFF && img.stride * img.height <= max_bytes &&
         img.stride - img.width * img.channels < 256;
}

}  // namespace

QUORVEL_FUZZ_SEEDS(sink) {
  constexpr std::uint32_t all_formats = 0x27FFF;
  for (const Symbol& s : symbols) {
    tk::RenderOptions o;
    o.symbology = s.symbology;
    o.data = s.data;
    o.input_mode = s.input_mode;
    o.scale = s.symbology == BARCODE_MAXICODE ? 3 : 2;
    o.quiet_zone = 4;
    std::optional<tk::Image> img = tk::render(o);
    if (!img || !fits(*img)) continue;
    // The symbol's own format, then every format at once with detailed reports.
    sink.add(std::string(s.name) + "_own", seed(*img, 2, s.options, s.formats));
    sink.add(std::string(s.name) + "_all", seed(*img, 2, s.options | QUORVEL_OPTION_DETAILED, all_formats));
    if (s.formats <= 0x8) sink.add(std::string(s.name) + "_plain", seed(*img, 0, 0, 0));
  }
  // Colour, padded rows, blur and rotation, on two symbols.
  for (const Symbol& s : {symbols[0], symbols[11]}) {
    tk::RenderOptions o;
    o.symbology = s.symbology;
    o.data = s.data;
    o.input_mode = s.input_mode;
    o.quiet_zone = 4;
    if (std::optional<tk::Image> img = tk::render(o)) {
      const tk::Image variants[] = {tk::to_channels(*img, 3), tk::to_channels(*img, 4, 5),
                                    tk::rotate(tk::blur(*img, 0.8), 17.0)};
      const char* names[] = {"_rgb", "_rgbx_padded", "_blur_rotated"};
      for (std::size_t v = 0; v < 3; ++v)
        if (fits(variants[v])) sink.add(std::string(s.name) + names[v], seed(variants[v], 2, 0, s.formats));
    }
  }
#if defined(QUORVEL_FUZZ_SAMPLES)
  // The sample photos, when they fit.
  if (!sink.samples_dir.empty()) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(sink.samples_dir, ec)) {
      tk::Image img;
      std::string error;
      if (!quorvel::tools::read_image(entry.path().string(), img, error) || !fits(img)) continue;
      sink.add("sample_" + entry.path().stem().string(), seed(img, 2, QUORVEL_OPTION_DETAILED, all_formats));
    }
  }
#endif
}
