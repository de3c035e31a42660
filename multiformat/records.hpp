#pragma once
// Records shared by every reader of the multi-format library.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace barcode_multiformat {

// Format mask bits.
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

inline constexpr std::uint32_t linear_group = 0x61FF;
}  // namespace format

struct PointF {
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const PointF&, const PointF&) = default;
};

using Polygon = std::array<PointF, 4>;

struct StructuredAppend {
  std::optional<std::string> id;
  std::size_t index = 0;
  std::size_t count = 0;
  std::optional<std::uint8_t> parity;

  nlohmann::json serialize() const;
  void serialize(std::string& out) const;
};

struct Detection {
  std::optional<std::vector<std::uint8_t>> bytes;
  std::optional<StructuredAppend> structured_append;
  bool reader_initialization = false;
  std::optional<std::string> ean_add_on;
  std::string format;
  std::string text;
  Polygon polygon{};
  std::size_t support = 0;
  float error = 0.0f;
  bool gs1 = false;

  // The key-ordered value form: floats widened exactly to doubles.
  nlohmann::json serialize() const;
  // The fixed-order text form: floats in their shortest round-trip form.
  void serialize(std::string& out) const;
};

}  // namespace barcode_multiformat
