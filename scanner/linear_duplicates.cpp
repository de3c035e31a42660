#include "scanner/linear_duplicates.hpp"

namespace quorvel::linear_duplicates {

std::vector<nlohmann::json> merge(std::vector<nlohmann::json> values, const ImageRef&) {
  return values;
}

void merge_primary(native::frame::Frame&, const ImageRef&) {}

}  // namespace quorvel::linear_duplicates
