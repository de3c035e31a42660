// quorvel-scan: scans image files with one tier library, loaded through its C interface as
// any host loads it, and prints each report.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvel.h"
#include "testkit/library.hpp"
#include "testkit/scan.hpp"
#include "tools/common/image_file.hpp"
#include "tools/common/tiers.hpp"

namespace {

// Every format the library reads: a command-line reader reads them all unless told otherwise.
constexpr std::uint32_t every_format = 0x27FFF;

// The caller picks the stream: --help sends this to stdout and exits 0, while a bad command line
// sends it to stderr and exits 2, so piped scan output never mixes with a complaint.
void usage(FILE* to) {
  std::fprintf(to,
               "usage: quorvel-scan [--tier low|medium|high|very-high] [--library PATH]\n"
               "                    [--formats MASK] [--options BITS] [--format json|text|both] FILE...\n"
               "Scans PNG, JPEG, PGM (P5) and PPM (P6) files for every format. JPEG: baseline or\n"
               "progressive, gray or colour, turned as its EXIF orientation says. PNG: transparent\n"
               "pixels are put on white; chunks other than the image, palette, transparency and\n"
               "colour space are skipped unread. Refused, in every format from its header before it\n"
               "is decoded: an image of more than 33,554,432 pixels or less than 3 pixels wide or\n"
               "high (the scan calls' limits; a PNG, PGM or PPM side has no other limit: a strip of\n"
               "11,184,810 x 3 is read); a JPEG side over 65,500 pixels (libjpeg's limit); CMYK JPEG\n"
               "files.\n"
               "A file that cannot be read or scanned gives a one-line error on stderr naming it and\n"
               "the reason (the system's reason when it cannot be opened or read, \"out of memory\"\n"
               "when its image cannot be allocated), and exit status 1; the files after it are still\n"
               "scanned.\n"
               "  --tier      tier library of this build (default medium)\n"
               "  --library   load this library file instead\n"
               "  --formats   formats mask (default 0x27fff: every format; 15: EAN-13, UPC-A, EAN-8,\n"
               "              UPC-E)\n"
               "  --options   scan options (default 0; 1 single, 2 detailed, 4/8 add-ons, 16 unbounded)\n"
               "  --format    json: each JSON report on one line, in the order of the files;\n"
               "              text: one line per barcode: format, text (as a JSON string), polygon,\n"
               "              after \"FILE: \" when there are several files;\n"
               "              both (default): per file \"== FILE\" when there are several, the report,\n"
               "              then its barcode lines\n");
}

// Quoting through JSON keeps a barcode on one output line: a text of A, newline, B prints as
// "A\nB" with the newline escaped. Non-ASCII characters stay as they are, since the third argument
// turns off ASCII escaping. The replace handler puts U+FFFD where bytes are not valid UTF-8; the
// default handler would throw there, and main catches only bad_alloc.
std::string quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Exit status is 2 for a bad command line, 1 when the library cannot be loaded or at least one
// file fails, and 0 otherwise. Arguments are read left to right, so a repeated option keeps its
// last value.
int main(int argc, char** argv) {
  std::string tier_name = "medium", library_path;
  std::string output = "both";
  std::uint32_t formats = every_format, options = 0;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Captures i by reference, so taking the value also moves the loop past it. The next argument
    // is taken whatever it looks like, even with a leading dash. With none left it exits directly,
    // since it has no string to return.
    auto value = [&](const char* what) -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "quorvel-scan: %s needs a value\n", what);
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--tier") {
      tier_name = value("--tier");
    } else if (arg == "--library") {
      library_path = value("--library");
    } else if (arg == "--format") {
      output = value("--format");
      if (output != "json" && output != "text" && output != "both") {
        std::fprintf(stderr, "quorvel-scan: --format: json, text or both, not %s\n", output.c_str());
        return 2;
      }
    } else if (arg == "--formats" || arg == "--options") {
      const std::string v = value(arg.c_str());
      // Only the number's form and range are checked here; which bits mean something is left to
      // the scan call. An empty result stops the run before either variable is assigned.
      const auto n = quorvel::tools::parse_u32(v);
      if (!n) {
        std::fprintf(stderr, "quorvel-scan: %s: not an unsigned 32-bit number: %s\n", arg.c_str(), v.c_str());
        return 2;
      }
      (arg == "--formats" ? formats : options) = static_cast<std::uint32_t>(*n);
    } else if (arg == "-h" || arg == "--help") {
      usage(stdout);
      return 0;
    } else if (arg == "--") {
      // Everything after -- is a file name, which is how a name starting with a dash can be given.
      // The inner loop uses up the outer index, so parsing ends here.
      for (++i; i < argc; ++i) files.emplace_back(argv[i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" does not get here: the length test lets it through as a file name.
      std::fprintf(stderr, "quorvel-scan: unknown option %s\n", arg.c_str());
      usage(stderr);
      return 2;
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    usage(stderr);
    return 2;
  }
  // An explicit library path wins over the tier, and the tier name is then not looked up, so an
  // unknown one goes unreported.
  if (library_path.empty()) {
    const auto tier = quorvel::tools::find_tier(tier_name);
    if (!tier) {
      std::fprintf(stderr, "quorvel-scan: unknown tier %s (low, medium, high, very-high)\n", tier_name.c_str());
      return 2;
    }
    library_path = tier->built_at;
  }
  quorvel::testkit::Library lib;
  // Shared by the load and by each file's read; it is used only right after one of them returns
  // false.
  std::string error;
  if (!lib.load(library_path, error)) {
    std::fprintf(stderr, "quorvel-scan: cannot load %s: %s\n", library_path.c_str(), error.c_str());
    return 1;
  }

  int exit_code = 0;
  // Since output was checked during parsing, at least one of json and text is true; "both" sets
  // the two.
  const bool json = output != "text", text = output != "json", several = files.size() > 1;
  // An image the library would refuse for its size is refused from the file's header,
  // before it is decoded (a large JPEG takes seconds and hundreds of megabytes to decode).
  const quorvel::tools::ImageLimits limits{QUORVEL_MAX_PIXELS, 3};
  for (const std::string& file : files) {
    // Printed before the file is read, so a file that fails still has its heading on stdout, with
    // the error on stderr.
    if (json && text && several) std::printf("== %s\n", file.c_str());
    // A file the tool cannot allocate for, reading it or collecting its report, is refused
    // as any other; the next file may well fit.
    try {
      // Declared inside the loop, so one file's pixels are released before the next file is read.
      quorvel::testkit::Image img;
      if (!quorvel::tools::read_image(file, img, error, limits)) {
        std::fprintf(stderr, "quorvel-scan: %s: %s\n", file.c_str(), error.c_str());
        exit_code = 1;
        continue;
      }
      const quorvel::testkit::ScanOutcome out = quorvel::testkit::scan(lib, img, formats, options);
      if (out.status != 0) {
        std::fprintf(stderr, "quorvel-scan: %s: scan failed with status %d\n", file.c_str(), out.status);
        exit_code = 1;
        continue;
      }
      if (json) std::printf("%s\n", out.json.c_str());
      if (!text) continue;
      for (const auto& b : out.barcodes) {
        // Needed only in text mode: with both outputs, the heading already names the file.
        if (!json && several) std::printf("%s: ", file.c_str());
        std::printf("%s %s", b.format.c_str(), quoted(b.text).c_str());
        for (const auto& p : b.polygon) std::printf(" (%.1f,%.1f)", p.x, p.y);
        std::printf("\n");
      }
    } catch (const std::bad_alloc&) {
      // Whatever was printed for this file before the exception stays printed.
      std::fprintf(stderr, "quorvel-scan: %s: out of memory\n", file.c_str());
      exit_code = 1;
    }
  }
  // Once set to 1 it is never reset, so a later success does not hide an earlier failure.
  return exit_code;
}
