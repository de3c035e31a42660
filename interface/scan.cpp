// The three scan calls: validate the image and options, run one scan under the
// scanner's lock, turn the report into records and texts, publish the result.
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "common/elapsed.hpp"
#include "common/json_text.hpp"
#include "interface/registry.hpp"
#if defined(QUORVEL_TEST_HOOKS)
#include "interface/testing.hpp"
#endif
#include "quorvel.h"

namespace quorvel_c {
namespace {

using nlohmann::json;

// Largest number of bytes the caller may offer for one image.
constexpr std::size_t max_image_length = 134'217'728;
// Formats of barcode_scan and barcode_scan_with_options: EAN-13, UPC-A, EAN-8, UPC-E.
constexpr std::uint32_t retail_formats = 15;

constexpr std::uint32_t option_single = QUORVEL_OPTION_SINGLE;
constexpr std::uint32_t option_detailed = QUORVEL_OPTION_DETAILED;
constexpr std::uint32_t option_addon_bits = QUORVEL_OPTION_ADDON_LOOK | QUORVEL_OPTION_ADDON_REQUIRE;
constexpr std::uint32_t option_unbounded = QUORVEL_OPTION_UNBOUNDED;
constexpr std::uint32_t max_options = 31;

// The image as the scanner sees it, or nothing when the geometry or options are
// rejected. The length passed on is what the geometry really spans, so nothing past
// it is ever read even when the caller offers more.
std::optional<quorvel::ImageRef> checked_image(const std::uint8_t* data, std::size_t length,
                                               std::size_t width, std::size_t height,
                                               std::uint32_t channels, std::size_t stride,
                                               std::uint32_t options) {
  if (height < 3 || width < 3) return std::nullopt;
  if (length > max_image_length) return std::nullopt;
  if (data == nullptr) return std::nullopt;
  if (options > max_options) return std::nullopt;
  if ((options & option_addon_bits) == option_addon_bits) return std::nullopt;
  if (channels != 1 && channels != 3 && channels != 4) return std::nullopt;
  std::size_t row = 0, rest = 0, needed = 0;
  if (__builtin_mul_overflow(width, std::size_t{channels}, &row)) return std::nullopt;
  if (__builtin_mul_overflow(height - 1, stride, &rest)) return std::nullopt;
  if (__builtin_add_overflow(row, rest, &needed)) return std::nullopt;
  if (needed > length) return std::nullopt;
  if (stride < row) return std::nullopt;
  return quorvel::ImageRef{data, needed, width, height, channels, stride};
}

std::uint32_t scan_flags(std::uint32_t options) {
  std::uint32_t flags = 0;
  if (options & option_unbounded) flags |= quorvel::scan_flags::unbounded;
  if (!(options & option_single)) flags |= quorvel::scan_flags::multiple;
  if (options & option_detailed) flags |= quorvel::scan_flags::detailed;
  return flags;
}

quorvel::AddonMode addon_mode(std::uint32_t options) {
  switch (options & option_addon_bits) {
    case QUORVEL_OPTION_ADDON_LOOK: return 1;
    case QUORVEL_OPTION_ADDON_REQUIRE: return 2;
    default: return 0;
  }
}

// A member of an object; null when the value is not an object or lacks the key.
const json* member(const json* object, const char* key) {
  if (object == nullptr || !object->is_object()) return nullptr;
  auto found = object->find(key);
  return found == object->end() ? nullptr : &*found;
}

// An element of an array; null when the value is not an array or is too short.
const json* element(const json* array, std::size_t index) {
  if (array == nullptr || !array->is_array() || index >= array->size()) return nullptr;
  return &(*array)[index];
}

// Reads one barcode of the report into its record and text.
std::int32_t read_barcode(const json& item, BarcodeRecord& record, std::string& text) {
  const json* polygon = member(&item, "polygon");
  double* corners[8] = {&record.x0, &record.y0, &record.x1, &record.y1,
                        &record.x2, &record.y2, &record.x3, &record.y3};
  for (std::size_t i = 0; i < 4; ++i) {
    const json* corner = element(polygon, i);
    for (std::size_t j = 0; j < 2; ++j) {
      const json* value = element(corner, j);
      // A JSON number is finite: the tree can hold NaN or an infinity, but the report
      // would show null there while the record held the value.
      if (value == nullptr || !value->is_number()) return status::internal_failure;
      const double coordinate = value->get<double>();
      if (!std::isfinite(coordinate)) return status::internal_failure;
      *corners[2 * i + j] = coordinate;
    }
  }

  const json* support = member(&item, "support");
  if (support == nullptr) return status::internal_failure;
  std::uint64_t count = 0;
  if (support->is_number_unsigned()) {
    count = support->get<std::uint64_t>();
  } else if (support->is_number_integer()) {
    const std::int64_t value = support->get<std::int64_t>();
    if (value < 0) return status::internal_failure;
    count = static_cast<std::uint64_t>(value);
  } else {
    return status::internal_failure;
  }
  if (count > std::numeric_limits<std::uint32_t>::max()) return status::limit_reached;
  record.support = static_cast<std::uint32_t>(count);

  const json* text_value = member(&item, "text");
  if (text_value == nullptr || !text_value->is_string()) return status::internal_failure;
  text = text_value->get_ref<const std::string&>();
  record.text_length = text.size();

  std::memset(record.format, 0, sizeof record.format);
  const json* format = member(&item, "format");
  std::string_view name = "EAN13";
  if (format != nullptr && format->is_string()) {
    name = format->get_ref<const std::string&>();
    if (name.size() > max_format_name) return status::limit_reached;
  }
  std::memcpy(record.format, name.data(), name.size());
  return status::ok;
}

// Fills the output's records and texts from root."scan"."barcodes".
std::int32_t read_barcodes(const json& root, Output& output) {
  const json* barcodes = member(member(&root, "scan"), "barcodes");
  if (barcodes == nullptr || !barcodes->is_array()) return status::internal_failure;
  output.records.reserve(barcodes->size());
  output.texts.reserve(barcodes->size());
  for (const json& item : *barcodes) {
    BarcodeRecord record{};
    std::string text;
    if (std::int32_t s = read_barcode(item, record, text); s != status::ok) return s;
    output.records.push_back(record);
    output.texts.push_back(std::move(text));
  }
  return status::ok;
}

std::expected<json, quorvel::Error> run_scan(quorvel::Scanner& scanner,
                                             const quorvel::ImageRef& image, std::uint32_t flags,
                                             std::uint32_t formats, quorvel::AddonMode addons) {
#if defined(QUORVEL_TEST_HOOKS)
  if (auto override_scan = testing::detail::scan_override())
    return (*override_scan)(scanner, image, flags, formats, addons);
#endif
  return scanner.scan_formats_json_with_addons(image, flags, formats, addons);
}

std::int32_t scan(std::uint64_t scanner_id, const std::uint8_t* data, std::size_t length,
                  std::size_t width, std::size_t height, std::uint32_t channels, std::size_t stride,
                  std::uint32_t options, std::uint32_t formats, std::uint64_t* out) {
  if (out == nullptr) return status::invalid_argument;
  *out = 0;
  const auto image = checked_image(data, length, width, height, channels, stride, options);
  if (!image) return status::invalid_argument;

  // The scanner is found under the registry lock, which is released before the scan:
  // scans on different scanners run in parallel, and the reference taken here keeps the
  // scanner alive even if its handle is destroyed meanwhile.
  std::shared_ptr<LockedScanner> scanner;
  {
    auto guard = registry();
    if (!guard) return status::internal_failure;
    auto found = (*guard)->scanners.find(scanner_id);
    if (found == (*guard)->scanners.end()) return status::unknown_handle;
    scanner = found->second;
  }

  // The time covers any wait for the scanner, the scan and the walk of its report.
  const auto start = std::chrono::steady_clock::now();
  std::expected<json, quorvel::Error> report = std::unexpected(quorvel::Error::Parameters);
  {
    auto lock = scanner->lock();
    if (!lock) return status::internal_failure;
    report = run_scan(**lock, *image, scan_flags(options), formats, addon_mode(options));
  }
  scanner.reset();
  if (!report) return status::invalid_argument;
  json& root = *report;

  Output output;
  if (std::int32_t s = read_barcodes(root, output); s != status::ok) return s;
  root["elapsedMs"] = quorvel::timing::elapsed_ms(start);

  const json* unfinished = member(member(&root, "scan"), "unfinished");
  const json* localization_limited = member(&root, "localizationLimited");
  if (unfinished == nullptr || !unfinished->is_boolean()) return status::internal_failure;
  if (localization_limited == nullptr || !localization_limited->is_boolean())
    return status::internal_failure;
  output.unfinished = unfinished->get<bool>();
  output.localization_limited = localization_limited->get<bool>();

  // A tree that cannot be written throws, and the boundary reports it as 4. Strings are
  // written byte for byte, so one that is not UTF-8 would make the report invalid JSON.
  output.json = quorvel::json_text::dump_compact(root);
  if (!quorvel::json_text::valid_utf8(output.json)) return status::internal_failure;
  auto published = std::make_shared<const Output>(std::move(output));

  auto guard = registry();
  if (!guard) return status::internal_failure;
  Registry& reg = **guard;
  if (reg.results.size() >= max_live_handles) return status::limit_reached;
  if (reg.next_id == std::numeric_limits<std::uint64_t>::max()) return status::limit_reached;
  const std::uint64_t id = reg.next_id + 1;
  reg.results.emplace(id, std::move(published));
  reg.next_id = id;
  *out = id;
  return status::ok;
}

}  // namespace
}  // namespace quorvel_c

extern "C" {

int32_t barcode_scan(uint64_t scanner, const uint8_t* data, size_t length, size_t width,
                     size_t height, uint32_t channels, size_t stride, uint64_t* out) {
  return quorvel_c::boundary([&] {
    return quorvel_c::scan(scanner, data, length, width, height, channels, stride, 0,
                           quorvel_c::retail_formats, out);
  });
}

int32_t barcode_scan_with_options(uint64_t scanner, const uint8_t* data, size_t length,
                                  size_t width, size_t height, uint32_t channels, size_t stride,
                                  uint32_t options, uint64_t* out) {
  return quorvel_c::boundary([&] {
    return quorvel_c::scan(scanner, data, length, width, height, channels, stride, options,
                           quorvel_c::retail_formats, out);
  });
}

int32_t barcode_scan_formats(uint64_t scanner, const uint8_t* data, size_t length, size_t width,
                             size_t height, uint32_t channels, size_t stride, uint32_t options,
                             uint32_t formats, uint64_t* out) {
  return quorvel_c::boundary([&] {
    return quorvel_c::scan(scanner, data, length, width, height, channels, stride, options,
                           formats, out);
  });
}

}  // extern "C"
