/*
 * Writes detections and their parts as JSON in two parallel forms: a nlohmann::json value, and
 * text appended directly to a string. In both, Detection delegates to StructuredAppend and to the
 * polygon helpers. The two forms share their presence rules but not their key order, so a new
 * field has to be added to both by hand.
 */
#include "multiformat/records.hpp"

#include <cmath>

#include "common/json_text.hpp"

namespace barcode_multiformat {

namespace json_form {

nlohmann::json number(float value) {
  // JSON has no NaN or infinity, so null is set explicitly.
  if (!std::isfinite(value)) return nullptr;
  return static_cast<double>(value);
}

nlohmann::json polygon(const Polygon& polygon) {
  nlohmann::json out = nlohmann::json::array();
  for (const PointF& p : polygon) out.push_back(nlohmann::json::array({number(p.x), number(p.y)}));
  return out;
}

// Appends to out without clearing it, as the other text writers do, so that nested parts build up
// one string.
void polygon(std::string& out, const Polygon& polygon) {
  out += '[';
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    if (i) out += ',';
    out += '[';
    quorvel::json_text::append_float_form(out, polygon[i].x);
    out += ',';
    quorvel::json_text::append_float_form(out, polygon[i].y);
    out += ']';
  }
  out += ']';
}

}  // namespace json_form

// Assignment order does not matter here, since nlohmann::json keeps object keys sorted by default.
nlohmann::json StructuredAppend::serialize() const {
  nlohmann::json out = nlohmann::json::object();
  out["index"] = static_cast<std::uint64_t>(index);
  out["count"] = static_cast<std::uint64_t>(count);
  if (id) out["id"] = *id;
  if (parity) out["parity"] = static_cast<std::uint64_t>(*parity);
  return out;
}

void StructuredAppend::serialize(std::string& out) const {
  out += "{\"index\":";
  out += std::to_string(index);
  out += ",\"count\":";
  out += std::to_string(count);
  // Index and count are always written, so each optional key can bring its own leading comma.
  // Index 1, count 3 and parity 90 give {"index":1,"count":3,"parity":90}.
  if (id) {
    out += ",\"id\":";
    quorvel::json_text::append_string(out, *id);
  }
  if (parity) {
    out += ",\"parity\":";
    out += std::to_string(static_cast<unsigned>(*parity));
  }
  out += '}';
}

nlohmann::json Detection::serialize() const {
  nlohmann::json out = nlohmann::json::object();
  // Tests presence, not length: an empty but present vector still gives an empty array.
  if (bytes) {
    nlohmann::json array = nlohmann::json::array();
    for (std::uint8_t b : *bytes) array.push_back(static_cast<std::uint64_t>(b));
    out["bytes"] = std::move(array);
  }
  if (structured_append) out["structuredAppend"] = structured_append->serialize();
  if (reader_initialization) out["readerInitialization"] = true;
  if (ean_add_on) out["eanAddOn"] = *ean_add_on;
  if (ean_add_on_ambiguous) out["eanAddOnAmbiguous"] = true;
  out["format"] = format;
  out["text"] = text;
  out["polygon"] = json_form::polygon(polygon);
  out["support"] = static_cast<std::uint64_t>(support);
  out["error"] = json_form::number(error);
  out["gs1"] = gs1;
  return out;
}

void Detection::serialize(std::string& out) const {
  using quorvel::json_text::append_string;
  out += '{';
  // Each optional key up to "format" ends with its own comma. That works because "format" is
  // always written next; moving an optional key to the end would leave a stray comma.
  if (bytes) {
    out += "\"bytes\":[";
    for (std::size_t i = 0; i < bytes->size(); ++i) {
      if (i) out += ',';
      out += std::to_string(static_cast<unsigned>((*bytes)[i]));
    }
    out += "],";
  }
  if (structured_append) {
    out += "\"structuredAppend\":";
    structured_append->serialize(out);
    out += ',';
  }
  if (reader_initialization) out += "\"readerInitialization\":true,";
  if (ean_add_on) {
    out += "\"eanAddOn\":";
    append_string(out, *ean_add_on);
    out += ',';
  }
  if (ean_add_on_ambiguous) out += "\"eanAddOnAmbiguous\":true,";
  out += "\"format\":";
  // Free text goes through append_string, while the key names are literals that need no escaping.
  append_string(out, format);
  out += ",\"text\":";
  append_string(out, text);
  out += ",\"polygon\":";
  json_form::polygon(out, polygon);
  out += ",\"support\":";
  out += std::to_string(support);
  out += ",\"error\":";
  quorvel::json_text::append_float_form(out, error);
  out += ",\"gs1\":";
  out += gs1 ? "true" : "false";
  out += '}';
}

bool same_structured_append(const std::optional<StructuredAppend>& a,
                            const std::optional<StructuredAppend>& b) {
  // Dereferencing below needs both values, so any absence is settled here: two absent values are
  // equal, one alone is not.
  if (!a || !b) return !a && !b;
  return *a == *b;
}

}  // namespace barcode_multiformat
