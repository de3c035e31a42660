#pragma once
// The four tier libraries as the host tools find them: by default the ones of this build
// tree (paths fixed when the tools are configured), or any library named on the command line.
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::tools {

struct Tier {
  const char* name;      // as in the report's "mode": low, medium, high, very-high
  const char* built_at;  // the library file of this build tree
};

inline constexpr Tier tiers[] = {
    {"low", QUORVEL_LIBRARY_LOW},
    {"medium", QUORVEL_LIBRARY_MEDIUM},
    {"high", QUORVEL_LIBRARY_HIGH},
    {"very-high", QUORVEL_LIBRARY_VERY_HIGH},
};

// The tier of that name ("very_high" is accepted for "very-high"), or nothing.
inline std::optional<Tier> find_tier(std::string_view name) {
  if (name == "very_high") name = "very-high";
  for (const Tier& t : tiers)
    if (name == t.name) return t;
  return std::nullopt;
}

// Parses an unsigned 32-bit number in decimal, 0x hex or 0 octal.
inline std::optional<unsigned long> parse_u32(const std::string& s) {
  if (s.empty() || s[0] == '-' || s[0] == '+') return std::nullopt;
  std::size_t used = 0;
  unsigned long v = 0;
  try {
    v = std::stoul(s, &used, 0);
  } catch (...) {
    return std::nullopt;
  }
  if (used != s.size() || v > 0xFFFFFFFFul) return std::nullopt;
  return v;
}

}  // namespace quorvel::tools
