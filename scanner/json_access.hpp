#pragma once
// Lenient reads of the report tree: a missing key, or a value of another kind, reads as
// null, false or 0, so the policies never fault on a reader's optional members.
#include <array>
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "common/geom.hpp"

namespace quorvel::json_access {

// A member, or null when the object lacks it (or is no object).
inline const nlohmann::json& field(const nlohmann::json& object, const char* key) {
  // Never destroyed, so a report built on another thread during process exit stays valid.
  static const nlohmann::json& null_value = *new nlohmann::json();
  if (!object.is_object()) return null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

inline bool is_true(const nlohmann::json& object, const char* key) {
  const nlohmann::json& v = field(object, key);
  return v.is_boolean() && v.get<bool>();
}

// A non-negative integer, or nothing when the value is anything else.
inline std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// "support" as a non-negative integer, 0 when it is anything else.
inline std::uint64_t support_of(const nlohmann::json& object) {
  return non_negative_integer(field(object, "support")).value_or(0);
}

// A number, 0 when it is anything else.
inline double number_or_zero(const nlohmann::json& value) {
  return value.is_number() ? value.get<double>() : 0.0;
}

// A number member, 0 when it is missing or anything else.
inline double number_or_zero(const nlohmann::json& object, const char* key) {
  return number_or_zero(field(object, key));
}

// Four corners as the reports write a polygon: [[x, y], ...].
inline nlohmann::json polygon_json(const std::array<geom::Point, 4>& corners) {
  nlohmann::json polygon = nlohmann::json::array();
  for (const geom::Point& p : corners) polygon.push_back(nlohmann::json::array({p.x, p.y}));
  return polygon;
}
inline nlohmann::json polygon_json(const geom::Quad& q) { return polygon_json(q.corners); }

}  // namespace quorvel::json_access
