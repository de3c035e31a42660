#include "scanner/policies.hpp"

namespace quorvel::formats {

std::vector<nlohmann::json> unread_regions(const nlohmann::json&,
                                           const std::vector<nlohmann::json>&) {
  return {};
}

void apply_supplement_policy(std::vector<nlohmann::json>&, std::vector<nlohmann::json>&,
                             AddonMode, bool) {}

std::vector<nlohmann::json> distinct(std::vector<nlohmann::json> list) { return list; }

void drop_covered_regions(std::vector<nlohmann::json>&, const std::vector<nlohmann::json>&) {}

}  // namespace quorvel::formats
