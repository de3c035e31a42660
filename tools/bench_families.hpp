#pragma once
// The families of quorvel-bench that --levels asks for by name: retail symbols with add-ons
// turned at any angle, distorted ITF in print, stacked identical labels, add-on symbols under
// glare, short ITF with other print beside it, ITF alone and turned, an EAN-13 with a short
// retail symbol below it, retail symbols cropped close or cut by the image's border, and real
// photos of retail labels (bench_photos.cpp). Each image knows what it should read as; judge()
// says how a scan's report measures up, for the bench's tables and for --compare's list of
// reads that changed.
#include <cstdint>
#include <string>
#include <vector>

#include "testkit/image.hpp"
#include "testkit/scan.hpp"

namespace quorvel::tools::bench {

// Another symbol printed in the image, read once where it is read at all.
struct Label {
  std::string format, text;
};

// What an image should read as.
struct Expected {
  std::string format;  // the library's format name; empty where there is no symbol
  std::string text;
  std::string addon;       // the add-on's digits, empty for none
  std::size_t labels = 1;  // identical labels in the image, one result each
  // Other symbols printed beside it: their reads are no wrong text, and with `all_labels`
  // the image is read only when they are read too ("fewer" counts the images where not).
  std::vector<Label> besides{};
  bool all_labels = false;
  // A symbol the image cuts off: a read of it is welcome, a miss no fault; its wrong texts
  // and repeats count as everywhere.
  bool optional = false;
  // A photo's truth: EAN-13, UPC-A and UPC-E texts compared as 13-digit GTINs, `others` the
  // texts of real second symbols on it, and where an add-on is given a read needs it whatever
  // the options, another add-on is a wrong text and no add-on is none.
  bool gtin = false;
  std::vector<std::string> others{};
};

struct FamilyImage {
  std::string group;  // the row it is counted in: its symbology ("EAN13+5", "ITF10-14", ...)
  testkit::Image image;
  Expected expected;
  std::vector<std::uint32_t> options;  // the option sets it is scanned with; empty: the bench's
  std::string note{};                  // how it was made: scale, angle, distortions
};

struct Family {
  const char* name;
  const char* counts;  // the columns of its own counts that its rows fill, space-separated
  // Its images at --count N.
  std::size_t (*size)(unsigned long count);
  // Image `index` (below size(count)), the same for a given seed.
  FamilyImage (*make)(std::size_t index, unsigned long count, unsigned long seed);
};

const std::vector<Family>& families();

// The directory of the photos family: its manifest.jsonl and the files it lists (by default
// the photos beside the source tree). Set before the family is first asked for its size.
void set_photos_dir(std::string dir);
std::size_t photos_size(unsigned long count);
FamilyImage photos_image(std::size_t index, unsigned long count, unsigned long seed);

// One result of a report: its format, text and add-on ("" for none).
struct Reported {
  std::string format, text, addon;
};
std::vector<Reported> reported(const testkit::ScanOutcome& out);

// How one scan's results measure up to the image's expectation.
struct Verdict {
  std::size_t matches = 0;  // results of the expected format and text
  bool read = false;        // every label read, with its add-on where add-ons were looked for
  bool missed = false;      // no result of the expected text
  // Where add-ons are looked for: the symbol read, but none of its results carries its add-on
  // (another add-on, or one where none is printed, is no read either).
  bool addon_lost = false;
  bool repeated = false;  // one format and text reported more often than it is printed
  bool misread = false;   // a result of the expected format with another text
  std::size_t besides = 0, besides_read = 0;  // the besides labels expected, and those read
  bool fewer = false, more = false;  // fewer or more results of the label's text than labels
  std::vector<std::string> wrong;    // every other result, as "FORMAT TEXT[+ADDON]"
  std::string addons_seen;           // where the add-on was lost: what the matches carried

  // "read", "missed", "add-on lost (none)", "fewer results than labels (1 of 2)", "repeated",
  // "neighbour missed", "wrong text \"UPCE 16987744\"", ... joined by ", "; "nothing" for no
  // result where no symbol is shown or where a symbol cut off is not read.
  std::string describe() const;
};

// `addons_looked_for`: the scan's options asked for add-ons (bit 4 or 8), so the expected
// add-on is part of a read.
Verdict judge(const Expected& expected, bool addons_looked_for,
              const std::vector<Reported>& results);

}  // namespace quorvel::tools::bench
