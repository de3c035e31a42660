#pragma once
// Records shared by every reader of the multi-format library: the format mask, one
// decoded symbol (`Detection`) and its structured-append data, and their JSON forms.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace barcode_multiformat {

// Format mask bits. Bits 18-31 are ignored by the scan.
namespace format {
inline constexpr std::uint32_t ean13 = 0x1;
inline constexpr std::uint32_t upca = 0x2;
inline constexpr std::uint32_t ean8 = 0x4;
inline constexpr std::uint32_t upce = 0x8;
inline constexpr std::uint32_t code128 = 0x10;
inline constexpr std::uint32_t code39 = 0x20;
inline constexpr std::uint32_t itf = 0x40;
inline constexpr std::uint32_t codabar = 0x80;
inline constexpr std::uint32_t code93 = 0x100;
inline constexpr std::uint32_t qr_code = 0x200;
inline constexpr std::uint32_t data_matrix = 0x400;
inline constexpr std::uint32_t pdf417 = 0x800;
inline constexpr std::uint32_t aztec = 0x1000;
inline constexpr std::uint32_t databar = 0x2000;
inline constexpr std::uint32_t databar_expanded = 0x4000;
inline constexpr std::uint32_t addon_look = 0x8000;
inline constexpr std::uint32_t addon_required = 0x10000;
inline constexpr std::uint32_t maxicode = 0x20000;

// Any of these starts the scan-line sweep.
inline constexpr std::uint32_t linear_group =
    ean13 | upca | ean8 | upce | code128 | code39 | itf | codabar | code93 | databar | databar_expanded;
// Any of the retail and simple symbologies (EAN-13 to ITF) adds one pass per line at effort 1
// and more.
inline constexpr std::uint32_t extra_pass_group = ean13 | upca | ean8 | upce | code128 | code39 | itf;
// Formats decoded on the nested threshold pass (retail and simple symbologies, with the
// add-on bits).
inline constexpr std::uint32_t retail_and_simple = extra_pass_group | addon_look | addon_required;
// Formats decoded on the gray-level retail pass, and on the sharpened passes.
inline constexpr std::uint32_t ean8_with_addons = ean8 | addon_look | addon_required;
inline constexpr std::uint32_t ean8_upce_with_addons = ean8 | upce | addon_look | addon_required;

// The one table of format names: every comparison or assignment of a name goes through it.
struct Named {
  std::uint32_t bit;
  std::string_view name;
};
inline constexpr std::array<Named, 16> names{{
    {ean13, "EAN13"},
    {upca, "UPCA"},
    {ean8, "EAN8"},
    {upce, "UPCE"},
    {code128, "Code128"},
    {code39, "Code39"},
    {itf, "ITF"},
    {codabar, "Codabar"},
    {code93, "Code93"},
    {qr_code, "QRCode"},
    {data_matrix, "DataMatrix"},
    {pdf417, "PDF417"},
    {aztec, "Aztec"},
    {databar, "DataBar"},
    {databar_expanded, "DataBarExpanded"},
    {maxicode, "MaxiCode"},
}};

// The name of the format of one bit ("EAN13", "QRCode", ...); empty for the add-on bits
// and for bits without a format.
constexpr std::string_view name(std::uint32_t bit) {
  for (const Named& n : names)
    if (n.bit == bit) return n.name;
  return {};
}
// The bit of a format name; 0 when the name is not a format.
constexpr std::uint32_t bit(std::string_view name) {
  for (const Named& n : names)
    if (n.name == name) return n.bit;
  return 0;
}
// The name of one format bit, fixed when compiling (for comparisons in hot code).
template <std::uint32_t Bit>
inline constexpr std::string_view name_of = name(Bit);
}  // namespace format

struct PointF {
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const PointF&, const PointF&) = default;
};

// Four corners in a consistent turning order.
using Polygon = std::array<PointF, 4>;

// One symbol's place in a structured-append sequence.
struct StructuredAppend {
  std::optional<std::string> id;
  std::size_t index = 0;
  std::size_t count = 0;
  std::optional<std::uint8_t> parity;

  friend bool operator==(const StructuredAppend&, const StructuredAppend&) = default;

  // Key-ordered value: "count", "id" (when present), "index", "parity" (when present).
  nlohmann::json serialize() const;
  // Text: "index", "count", then "id" and "parity" when present, no white space.
  void serialize(std::string& out) const;
};

// One decoded symbol.
struct Detection {
  std::optional<std::vector<std::uint8_t>> bytes;
  std::optional<StructuredAppend> structured_append;
  bool reader_initialization = false;
  std::optional<std::string> ean_add_on;
  // The lines across an add-on read different texts, none on a clear majority of them: no
  // add-on text is given.
  bool ean_add_on_ambiguous = false;
  std::string format;
  std::string text;
  Polygon polygon{};
  std::size_t support = 0;
  float error = 0.0f;
  bool gs1 = false;

  // The key-ordered value form: every float widened exactly to a double, non-finite
  // floats as null, absent optional keys (and a false "readerInitialization" or
  // "eanAddOnAmbiguous") left out.
  nlohmann::json serialize() const;
  // The text form, appended to out: keys in the fixed order "bytes",
  // "structuredAppend", "readerInitialization", "eanAddOn", "eanAddOnAmbiguous",
  // "format", "text", "polygon", "support", "error", "gs1" with the same presence rules,
  // floats in their shortest round-trip form, non-finite floats as null.
  void serialize(std::string& out) const;
};

// Both absent, or both present and equal in every field.
bool same_structured_append(const std::optional<StructuredAppend>& a,
                            const std::optional<StructuredAppend>& b);

// What a detector hands the scan driver: its detections in the order found, and whether
// it had to stop at one of its caps.
struct DetectorOutput {
  std::vector<Detection> detections;
  bool unfinished = false;
};

namespace json_form {
// A float widened exactly to a double, or null when it is not finite.
nlohmann::json number(float value);
// Four [x, y] arrays.
nlohmann::json polygon(const Polygon& polygon);
// [[x0,y0],[x1,y1],[x2,y2],[x3,y3]] with shortest round-trip floats.
void polygon(std::string& out, const Polygon& polygon);
}  // namespace json_form

}  // namespace barcode_multiformat
