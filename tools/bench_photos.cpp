// The photos level of quorvel-bench: real photos of retail labels listed in a manifest, one
// JSON object a line (file, format, text, and where checked on the print its add-on and the
// texts of other symbols on it), judged as the photos' README says (bench_families.cpp,
// Expected::gtin). The photos are read from where they are; nothing of them is kept.
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/bench_families.hpp"
#include "tools/common/image_file.hpp"

#ifndef QUORVEL_PHOTOS_DIR
#define QUORVEL_PHOTOS_DIR "../shared/photos"
#endif

namespace quorvel::tools::bench {

namespace {

struct Photo {
  std::string file, format, text, addon;
  std::vector<std::string> others;
};

std::string& photos_dir() {
  static std::string dir = QUORVEL_PHOTOS_DIR;
  return dir;
}

// The manifest, read once; empty (with a note) where the directory has none.
const std::vector<Photo>& manifest() {
  static const std::vector<Photo> list = [] {
    std::vector<Photo> out;
    const std::string path = photos_dir() + "/manifest.jsonl";
    std::ifstream in(path);
    if (!in) {
      std::fprintf(stderr, "quorvel-bench: photos: no %s, the photos level is skipped\n",
                   path.c_str());
      return out;
    }
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      const auto j = nlohmann::json::parse(line, nullptr, false);
      const auto text = [&](const char* key) {
        return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
      };
      if (j.is_discarded() || !j.is_object() || text("file").empty() || text("format").empty() ||
          text("text").empty()) {
        std::fprintf(stderr,
                     "quorvel-bench: photos: %s line %zu is not a photo's entry, left out\n",
                     path.c_str(), number);
        continue;
      }
      Photo p{text("file"), text("format"), text("text"), text("addon"), {}};
      if (j.contains("others") && j["others"].is_array())
        for (const auto& o : j["others"])
          if (o.is_string()) p.others.push_back(o.get<std::string>());
      out.push_back(std::move(p));
    }
    return out;
  }();
  return list;
}

}  // namespace

void set_photos_dir(std::string dir) { photos_dir() = std::move(dir); }

std::size_t photos_size(unsigned long) { return manifest().size(); }

FamilyImage photos_image(std::size_t index, unsigned long, unsigned long) {
  const Photo& p = manifest().at(index);
  FamilyImage photo{p.format, {}, {p.format, p.text, p.addon, 1}, {0, 4}, p.file};
  std::string error;
  if (!read_image(photos_dir() + "/" + p.file, photo.image, error)) throw std::runtime_error(error);
  photo.expected.gtin = true;
  photo.expected.others = p.others;
  return photo;
}

}  // namespace quorvel::tools::bench
