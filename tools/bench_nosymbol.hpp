#pragma once
// The "nosymbol" level of quorvel-bench: images that hold no symbol the scan is asked for
// (cluttered text, stripes, textures, printed patterns, and 2D symbols scanned for the linear
// formats only). Every read reported on them is a wrong read.
#include <cstdint>
#include <string>
#include <vector>

#include "testkit/image.hpp"
#include "testkit/library.hpp"

namespace quorvel::tools::bench {

struct NoSymbolImage {
  std::string kind;  // "text", "stripes", "texture", "pattern" or "2d"
  testkit::Image image;
  std::uint32_t formats;  // the formats mask to scan it with
};

// The kinds, in the order the bench prints them.
const std::vector<std::string>& nosymbol_kinds();

// Image `index` of kind `kind` (an index into nosymbol_kinds()), the same for a given seed.
// all_formats is the mask of every format the library reads; linear_formats that of the
// linear ones (used for the 2D kind).
NoSymbolImage nosymbol_image(std::size_t kind, unsigned long index, unsigned long seed,
                             std::uint32_t all_formats, std::uint32_t linear_formats);

struct NamedLibrary {
  std::string tier;
  const testkit::Library* library;
};

// Scans the level with every library and prints one row per kind and tier and a "none all" row
// per tier, in quorvel-bench's table layout ("read" stays 0: there is nothing to read; "wrong"
// counts every reported barcode). dump_dir (when not empty) receives the images as PNG files.
// Returns 0, or 1 when a scanner cannot be made or an image not written.
int run_nosymbol_level(const std::vector<NamedLibrary>& libraries, unsigned long count,
                       unsigned long seed, std::uint32_t all_formats, std::uint32_t linear_formats,
                       std::uint32_t options, const std::string& dump_dir);

}  // namespace quorvel::tools::bench
