#pragma once
// How probes write results as text: floats in hexadecimal (equal texts mean bit-equal values)
// and a work record's non-zero counters by JSON key, in JSON order.
#include <cstdint>
#include <cstdio>
#include <string>

namespace quorvel_forms {

inline void hex(std::string& s, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a ", v);
  s += buf;
}

inline std::string hex(double v) {
  std::string s;
  hex(s, v);
  return s;
}

// A template over the configuration's records, so each configuration's probe has its own
// instance under its own types.
template <class Keys, class Work>
std::string counters(const Keys& keys, const Work& w) {
  std::string s = "work:";
  for (const auto& k : keys)
    if (const std::uint64_t v = w.*k.field) s += " " + std::string(k.key) + "=" + std::to_string(v);
  return s;
}

}  // namespace quorvel_forms
