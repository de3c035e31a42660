// Robustness of the exported C functions: many generated inputs under fixed seeds, every
// result read back through every accessor with boundary indices and capacities. Only what
// must always hold is asserted: the status the arguments decide (exactly, where they
// decide it), records and texts that agree with the info record and the JSON report,
// JSON that parses and is written compactly, and no access outside the caller's bytes
// (image bytes end at an unmapped page; the sanitizer builds catch the rest).
#include <sys/mman.h>
#include <unistd.h>
#include <zint.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_text.hpp"
#include "quorvel_multi.h"
#include "testkit/random.hpp"
#include "testkit/distort.hpp"
#include "testkit/render.hpp"
#include "tests/interface/calls.hpp"
#include "tests/interface/result_check.hpp"

namespace quorvel_test {
namespace robustness_test {
namespace {

namespace tk = quorvel::testkit;
using u128 = unsigned __int128;

constexpr std::size_t kMaxLength = 134'217'728;
// The scan calls' pixel limit, as the header states it.
constexpr std::size_t kMaxPixels = QUORVEL_MAX_PIXELS;
// Images the tests really scan stay small, so the whole program runs in seconds.
constexpr std::size_t kScanPixels = 24'000;

std::uint32_t random_formats(Rng& rng) {
  switch (rng.below(12)) {
    case 0: return 0;
    case 1: return static_cast<std::uint32_t>(rng.next());  // mostly refused bits
    case 2: return kAccepted;
    case 3: return 15;
    case 4: return 1;  // EAN-13 alone takes its own path
    case 5: return (1u << (15 + rng.below(17))) | (rng.chance(50) ? 1u : 0u);
    default: {
      std::uint32_t mask = 0;
      while (mask == 0) mask = static_cast<std::uint32_t>(rng.next()) & kAccepted;
      return mask;
    }
  }
}

std::uint32_t random_options(Rng& rng) {
  if (rng.chance(85)) return static_cast<std::uint32_t>(rng.below(32));
  constexpr std::uint32_t odd[] = {32, 44, 63, 0x80000000u, 0xFFFFFFFFu};
  return rng.pick(odd);
}

// ---------------------------------------------------------------------------------------
// Image bytes for the scan calls: the caller's bytes always end at an unmapped page, so a
// read one byte past the length faults in every build.

class Arena {
 public:
  Arena() {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    size_ = kMaxLength + page_;
    void* p = mmap(nullptr, size_ + page_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mmap");
    base_ = static_cast<std::uint8_t*>(p);
    if (mprotect(base_ + size_, page_, PROT_NONE) != 0) throw std::runtime_error("mprotect");
  }
  ~Arena() { munmap(base_, size_ + page_); }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // The first of `length` bytes that end at the guard page (lengths above the arena get its
  // start: such calls must be refused before anything is read).
  std::uint8_t* ending_at_guard(std::size_t length) {
    return length <= size_ ? base_ + size_ - length : base_;
  }

 private:
  std::uint8_t* base_ = nullptr;
  std::size_t size_ = 0, page_ = 0;
};

Arena& arena() {
  static Arena* instance = new Arena();
  return *instance;
}

struct Call {
  const std::uint8_t* data;
  std::size_t length, width, height;
  std::uint32_t channels;
  std::size_t stride;
};

// The status the arguments alone decide before a scan runs, or -1 when the image and
// options pass every check. An independent statement of the rules, in 128-bit arithmetic.
int geometry_status(const Call& c, std::uint32_t options) {
  if (c.height < 3 || c.width < 3 || c.length > kMaxLength || c.data == nullptr) return 1;
  if (options > 31 || (options & 12) == 12) return 1;
  if (c.channels != 1 && c.channels != 3 && c.channels != 4) return 1;
  const u128 row = u128{c.width} * c.channels;
  const u128 rest = u128{c.height - 1} * c.stride;
  if (row > kSizeMax || rest > kSizeMax || row + rest > kSizeMax) return 1;
  if (row + rest > c.length || c.stride < row) return 1;
  return -1;
}

bool refused_formats(std::uint32_t formats) { return formats == 0 || (formats & ~kAccepted) != 0; }

std::size_t random_dimension(Rng& rng) {
  constexpr std::size_t huge[] = {std::size_t{1} << 16, std::size_t{1} << 31, (std::size_t{1} << 32) + 1,
                                  kSizeMax / 3,         kSizeMax / 2 + 1,     kSizeMax,
                                  5793,                 11'586};
  switch (rng.below(9)) {
    case 0:
    case 1:
    case 2: return rng.below(6);
    case 3: return rng.pick(huge);
    case 4: return rng.next();
    default: return 3 + rng.below(100);
  }
}

std::size_t clamp_size(u128 v) { return v > kSizeMax ? kSizeMax : static_cast<std::size_t>(v); }

struct ScannerPool {
  std::vector<std::uint64_t> live;
  std::vector<std::uint64_t> gone;
  explicit ScannerPool(int n) {
    for (int i = 0; i < n; ++i) live.push_back(create_scanner());
  }
  ~ScannerPool() {
    for (auto id : live) EXPECT_EQ(quorvel_destroy(id), 0);
  }
  // A live scanner, or now and then a destroyed one (the next is created in its place).
  std::uint64_t any(Rng& rng) {
    const std::size_t i = rng.below(live.size());
    if (rng.chance(3)) {
      EXPECT_EQ(quorvel_destroy(live[i]), 0);
      gone.push_back(live[i]);
      live[i] = create_scanner();
    }
    return live[i];
  }
  // A handle no scanner has.
  static std::uint64_t unknown_id() { return std::uint64_t{1} << 62; }
  std::uint64_t unknown(Rng& rng) {
    if (!gone.empty() && rng.chance(50)) return gone[rng.below(gone.size())];
    return rng.chance(50) ? 0 : unknown_id() + rng.below(1000);
  }
};

enum class Entry { plain, options, formats };

// One scan call with the given arguments, the status checked against the rules, and a
// published result read through everything.
void scan_and_check(Entry entry, std::uint64_t scanner, bool known_scanner, const Call& c,
                    std::uint32_t options, std::uint32_t formats, bool null_out) {
  if (entry == Entry::plain) options = 0;
  if (entry != Entry::formats) formats = 15;
  int expected = geometry_status(c, options);
  if (null_out) expected = 1;
  if (expected < 0 && !known_scanner) expected = 2;
  if (expected < 0 && refused_formats(formats)) expected = 1;
  if (expected < 0 && u128{c.width} * c.height > kMaxPixels) expected = 1;
  if (expected < 0) expected = 0;

  std::uint64_t out = 77;
  std::uint64_t* out_ptr = null_out ? nullptr : &out;
  std::int32_t status = -1;
  switch (entry) {
    case Entry::plain:
      status = barcode_scan(scanner, c.data, c.length, c.width, c.height, c.channels, c.stride, out_ptr);
      break;
    case Entry::options:
      status = barcode_scan_with_options(scanner, c.data, c.length, c.width, c.height, c.channels,
                                         c.stride, options, out_ptr);
      break;
    case Entry::formats:
      status = barcode_scan_formats(scanner, c.data, c.length, c.width, c.height, c.channels,
                                    c.stride, options, formats, out_ptr);
      break;
  }
  ASSERT_EQ(status, expected) << "width " << c.width << " height " << c.height << " channels "
                              << c.channels << " stride " << c.stride << " length " << c.length
                              << " options " << options << " formats " << formats;
  ++g_status_counts[status];
  if (null_out) return;
  if (status != 0) {
    EXPECT_EQ(out, 0u);
    return;
  }
  check_result(out, {formats, options, true});
}

TEST(Robustness, GeneratedGeometriesAndRandomBytes) {
  for (int& count : g_status_counts) count = 0;
  Rng rng{0x51CE5EEDull};
  ScannerPool scanners(3);
  Arena& bytes = arena();
  for (int iteration = 0; iteration < 1500; ++iteration) {
    // Every other call starts from a plausible image, so that most of them get past the
    // checks or fail exactly one; the others are wild.
    const bool plausible = iteration % 2 == 0;
    Call c{};
    if (plausible) {
      c.width = rng.chance(90) ? 3 + rng.below(150) : rng.below(6);
      c.height = rng.chance(90) ? 3 + rng.below(150) : rng.below(6);
      c.channels = rng.chance(95) ? rng.pick({1u, 3u, 4u}) : static_cast<std::uint32_t>(rng.below(6));
    } else {
      c.width = random_dimension(rng);
      c.height = random_dimension(rng);
      c.channels = rng.chance(75) ? rng.pick({1u, 3u, 4u})
                                  : static_cast<std::uint32_t>(rng.chance(80) ? rng.below(6) : rng.next());
    }
    const u128 row = u128{c.width} * c.channels;
    switch (plausible ? (rng.chance(90) ? rng.below(4) : 4 + rng.below(3)) : rng.below(7)) {
      case 0:
      case 1:
      case 2: c.stride = clamp_size(row); break;
      case 3: c.stride = clamp_size(row + 1 + rng.below(9)); break;
      case 4: c.stride = row == 0 ? 0 : clamp_size(row - 1); break;
      case 5: c.stride = rng.chance(50) ? rng.next() : kSizeMax / (1 + rng.below(4)); break;
      default: c.stride = 0; break;
    }
    const u128 needed = row + u128{c.height == 0 ? 0 : c.height - 1} * c.stride;
    switch (plausible ? (rng.chance(90) ? 1 + rng.below(4) : rng.below(8)) : rng.below(8)) {
      case 0: c.length = needed == 0 ? 0 : clamp_size(needed - 1); break;
      case 1:
      case 2:
      case 3: c.length = clamp_size(needed); break;
      case 4: c.length = clamp_size(needed + 1 + rng.below(64)); break;
      case 5: c.length = rng.pick({std::size_t{0}, kMaxLength, kMaxLength + 1, kSizeMax}); break;
      case 6: c.length = kMaxLength - rng.below(4096); break;
      default: c.length = rng.next(); break;
    }
    const std::uint32_t options = plausible && rng.chance(90) ? static_cast<std::uint32_t>(rng.below(32))
                                                              : random_options(rng);
    std::uint32_t formats = random_formats(rng);
    if (plausible && refused_formats(formats) && rng.chance(60)) formats = kAccepted;
    const Entry entry = rng.pick({Entry::plain, Entry::options, Entry::formats});
    const bool null_out = rng.chance(3);

    // Only small images are really scanned; larger ones that pass the checks go to an
    // unknown scanner, which refuses them before a byte is read.
    bool known = rng.chance(85);
    const bool passes = geometry_status({bytes.ending_at_guard(c.length), c.length, c.width, c.height,
                                         c.channels, c.stride},
                                        entry == Entry::plain ? 0 : options) < 0;
    const bool small = u128{c.width} * c.height <= kScanPixels && c.length <= 4 * kScanPixels;
    if (passes && !small && u128{c.width} * c.height <= kMaxPixels) known = false;
    const std::uint64_t scanner = known ? scanners.any(rng) : scanners.unknown(rng);

    c.data = rng.chance(3) ? nullptr : bytes.ending_at_guard(c.length);
    if (passes && small && c.data != nullptr) {
      std::uint8_t* p = bytes.ending_at_guard(c.length);
      const std::uint64_t fill = rng.below(4);
      for (std::size_t i = 0; i < c.length; ++i)
        p[i] = fill == 0 ? static_cast<std::uint8_t>(rng.next()) : fill == 1 ? 0 : fill == 2 ? 255
                                                                                 : static_cast<std::uint8_t>(i * 7);
    }
    SCOPED_TRACE("iteration " + std::to_string(iteration));
    scan_and_check(entry, scanner, known, c, options, formats, null_out);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(g_status_counts[0], 300);
  EXPECT_GT(g_status_counts[1], 300);
  EXPECT_GT(g_status_counts[2], 40);
}

// The pixel limit itself, in every entry: one pixel over it is refused at once whatever the
// shape (and before a byte is read: the bytes end at the guard page and are never touched),
// while an image of exactly that many pixels is scanned. The shapes over the limit reach the
// scanner with a buffer that passes every geometry check, so only the limit refuses them.
TEST(Robustness, PixelLimitInEveryEntry) {
  static_assert(kMaxPixels == 33'554'432);
  struct Shape {
    std::size_t width, height;
    std::uint32_t channels;
  };
  const Shape over[] = {{kMaxPixels / 3 + 1, 3, 1}, {3, kMaxPixels / 3 + 1, 1}, {5793, 5793, 1},
                        {kMaxPixels / 4096 + 1, 4096, 3}, {11'585, 11'585, 1}};
  ScannerPool scanners(1);
  Arena& bytes = arena();
  const std::uint64_t scanner = scanners.live[0];
  for (const Shape& shape : over) {
    ASSERT_GT(u128{shape.width} * shape.height, kMaxPixels);
    const std::size_t length = shape.width * shape.height * shape.channels;
    const Call c{bytes.ending_at_guard(length), length, shape.width, shape.height, shape.channels,
                 shape.width * shape.channels};
    ASSERT_LT(geometry_status(c, 0), 0) << shape.width << " x " << shape.height;
    for (Entry entry : {Entry::plain, Entry::options, Entry::formats})
      for (std::uint32_t formats : {1u, 15u, kAccepted}) {
        SCOPED_TRACE(testing::Message() << shape.width << " x " << shape.height << " formats " << formats);
        scan_and_check(entry, scanner, true, c, QUORVEL_OPTION_DETAILED, formats, false);
      }
  }
  // At the limit: one real scan of a uniform image (which ends quickly), the other entries to
  // an unknown scanner, which shows the geometry passes without scanning it again.
  const std::size_t width = 8192, height = kMaxPixels / width;
  std::uint8_t* data = bytes.ending_at_guard(kMaxPixels);
  std::memset(data, 0, kMaxPixels);
  const Call at{data, kMaxPixels, width, height, 1, width};
  scan_and_check(Entry::formats, scanner, true, at, 0, 15, false);
  for (Entry entry : {Entry::plain, Entry::options, Entry::formats})
    scan_and_check(entry, scanners.unknown_id(), false, at, 0, 15, false);
}

// ---------------------------------------------------------------------------------------
// Rendered symbols, cut, inverted, noisy, blurred and in every channel layout.

struct Symbol {
  int symbology;
  const char* data;
  int scale;
  int input_mode = 0;
};

const std::vector<tk::Image>& rendered_symbols() {
  static const std::vector<tk::Image>* images = [] {
    const Symbol symbols[] = {
        {BARCODE_EANX, "400638133393", 2},       {BARCODE_EANX, "4006381333931+12", 1},
        {BARCODE_UPCA, "03600029145", 2},        {BARCODE_EANX, "1234567", 2},
        {BARCODE_UPCE, "0123456", 2},            {BARCODE_CODE128, "Robust-128", 1},
        {BARCODE_CODE39, "ROBUST39", 1},         {BARCODE_C25INTER, "12345678", 1},
        {BARCODE_CODABAR, "A123456B", 1},        {BARCODE_CODE93, "ROBUST93", 1},
        {BARCODE_QRCODE, "quorvel robustness", 2}, {BARCODE_DATAMATRIX, "robust matrix", 2},
        {BARCODE_AZTEC, "robust aztec", 2},      {BARCODE_PDF417, "robust", 1},
        {BARCODE_DBAR_OMN, "0123456789012", 1},  {BARCODE_DBAR_EXP, "[01]98898765432106", 1, GS1_MODE},
        {BARCODE_MAXICODE, "robust maxicode", 1},
    };
    auto* out = new std::vector<tk::Image>;
    for (const Symbol& s : symbols) {
      tk::RenderOptions o;
      o.symbology = s.symbology;
      o.data = s.data;
      o.scale = s.scale;
      o.input_mode = s.input_mode;
      o.quiet_zone = 4;
      std::string error;
      auto img = tk::render(o, &error);
      if (!img) throw std::runtime_error("zint refused " + std::string(s.data) + ": " + error);
      // Kept small, so that scanning many of them stays quick.
      while (img->width * img->height > kScanPixels) img = tk::scale(*img, 0.7);
      out->push_back(std::move(*img));
    }
    return out;
  }();
  return *images;
}

tk::Image mutate(Rng& rng, tk::Image img) {
  switch (rng.below(7)) {
    case 0: {
      tk::Image inverted = img;
      for (auto& v : inverted.pixels) v = static_cast<std::uint8_t>(255 - v);
      img = std::move(inverted);
      break;
    }
    case 1: img = tk::noise(img, 20.0 + static_cast<double>(rng.below(80)), rng.next()); break;
    case 2: img = tk::blur(img, 0.5 + static_cast<double>(rng.below(20)) / 10.0); break;
    case 3: img = tk::rotate(img, static_cast<double>(rng.below(360))); break;
    case 4: img = tk::contrast(img, 0.2, 100.0); break;
    default: break;
  }
  while (img.width * img.height > kScanPixels) img = tk::scale(img, 0.7);
  const std::uint32_t channels = rng.pick({1u, 3u, 4u});
  return tk::to_channels(img, channels, rng.chance(50) ? rng.below(7) : 0, rng.chance(50) ? -1 : 255);
}

TEST(Robustness, RenderedSymbolsCutAndDistorted) {
  for (int& count : g_status_counts) count = 0;
  Rng rng{0xC0DE5EEDull};
  const auto& symbols = rendered_symbols();
  ScannerPool scanners(2);
  Arena& bytes = arena();
  const std::size_t barcodes_before = g_barcodes_reported;
  for (int iteration = 0; iteration < 90; ++iteration) {
    // Every fourth image is a whole, clean EAN/UPC symbol scanned with add-ons looked for,
    // which the multi-format reader reads, so that results with records get read back too.
    const bool readable = iteration % 4 == 0;
    const tk::Image img = readable ? tk::to_channels(symbols[rng.below(4)], rng.pick({1u, 3u, 4u}), rng.below(5))
                                   : mutate(rng, symbols[rng.below(symbols.size())]);
    // A cut: a window of the image read in place through the image's own stride, from a
    // thin strip to the whole image.
    const bool whole = readable || rng.chance(30);
    const std::size_t w = whole ? img.width : 1 + rng.below(img.width);
    const std::size_t h = whole ? img.height : 1 + rng.below(img.height);
    const std::size_t x0 = rng.below(img.width - w + 1), y0 = rng.below(img.height - h + 1);
    const std::size_t offset = y0 * img.stride + x0 * img.channels;
    const std::size_t needed = w * img.channels + (h - 1) * img.stride;
    const std::size_t extra = rng.chance(50) ? 0 : rng.below(img.pixels.size() - offset - needed + 1);
    const std::size_t length = needed + extra;
    // The window's bytes end exactly at the guard page.
    std::uint8_t* data = bytes.ending_at_guard(length);
    std::memcpy(data, img.pixels.data() + offset, length);

    std::uint32_t formats = random_formats(rng);
    if (refused_formats(formats) && rng.chance(80)) formats = kAccepted;
    std::uint32_t options = random_options(rng);
    if (readable) {
      formats |= kRetail;
      formats &= kAccepted;
      options = 4 | static_cast<std::uint32_t>(rng.below(4)) | (rng.chance(30) ? 16u : 0u);
    }
    SCOPED_TRACE("iteration " + std::to_string(iteration));
    scan_and_check(Entry::formats, scanners.any(rng), true, {data, length, w, h, img.channels, img.stride},
                   options, formats, false);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(g_status_counts[0], 40);
  EXPECT_GT(g_barcodes_reported - barcodes_before, 10u);
}

// ---------------------------------------------------------------------------------------
// multi_ sessions: random call sequences against a model of the session's sizes.

struct SessionModel {
  std::size_t gray = 0, rgba = 0, width = 0, height = 0;
  bool source = false;  // the crop source holds a frame
  bool finite_transform = true;
};

bool valid_session_size(std::size_t w, std::size_t h) {
  return w != 0 && h != 0 && u128{w} * h <= kMaxPixels;
}

std::size_t random_session_dimension(Rng& rng) {
  constexpr std::size_t huge[] = {8192, 4096, 8193, std::size_t{1} << 32, kSizeMax, kSizeMax / 2 + 1};
  switch (rng.below(8)) {
    case 0: return rng.below(6);
    case 1: return rng.pick(huge);
    case 2: return rng.next();
    default: return 3 + rng.below(120);
  }
}

// The JSON text of multi_scan: keys in their fixed order, records of the right shape.
void check_multi_output(const QuorvelMultiSession* session, std::uint32_t formats, bool short_input) {
  const std::size_t length = multi_output_len(session);
  const std::uint8_t* bytes = multi_output(session);
  ASSERT_NE(bytes, nullptr);
  const std::string text(reinterpret_cast<const char*>(bytes), length);
  if (short_input) {
    EXPECT_EQ(text, R"({"barcodes":[],"regions":[],"unfinished":false,"lines":0})");
    return;
  }
  nlohmann::ordered_json out;
  try {
    out = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::ordered_json::exception& e) {
    ADD_FAILURE() << "multi_scan output does not parse: " << e.what() << "\n" << text;
    return;
  }
  std::vector<std::string> keys;
  for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
  ASSERT_EQ(keys, (std::vector<std::string>{"barcodes", "regions", "unfinished", "lines"})) << text;
  ASSERT_TRUE(out["barcodes"].is_array());
  ASSERT_TRUE(out["regions"].is_array());
  EXPECT_TRUE(out["unfinished"].is_boolean());
  ASSERT_TRUE(out["lines"].is_number_unsigned());
  if ((formats & kLinear) == 0) {
    EXPECT_EQ(out["lines"], 0u);
  }

  const auto polygon_ok = [](const nlohmann::ordered_json& p) {
    if (!p.is_array() || p.size() != 4) return false;
    for (const auto& corner : p)
      if (!corner.is_array() || corner.size() != 2 || !(corner[0].is_number() || corner[0].is_null()) ||
          !(corner[1].is_number() || corner[1].is_null()))
        return false;
    return true;
  };
  const std::vector<std::string> detection_order = {"bytes", "structuredAppend", "readerInitialization",
                                                    "eanAddOn", "eanAddOnAmbiguous", "format", "text",
                                                    "polygon", "support", "error", "gs1"};
  for (const auto& d : out["barcodes"]) {
    ASSERT_TRUE(d.is_object()) << text;
    std::size_t next = 0;
    for (auto it = d.begin(); it != d.end(); ++it) {
      while (next < detection_order.size() && detection_order[next] != it.key()) ++next;
      ASSERT_LT(next, detection_order.size()) << "key out of order or unknown: " << it.key() << "\n" << text;
    }
    for (const char* key : {"format", "text", "polygon", "support", "error", "gs1"})
      ASSERT_TRUE(d.contains(key)) << key << "\n" << text;
    EXPECT_TRUE(reportable(d["format"].get<std::string>(), formats));
    EXPECT_TRUE(d["text"].is_string());
    EXPECT_TRUE(polygon_ok(d["polygon"])) << text;
    EXPECT_TRUE(d["support"].is_number_unsigned());
    EXPECT_TRUE(d["error"].is_number() || d["error"].is_null());
    EXPECT_TRUE(d["gs1"].is_boolean());
  }
  for (const auto& r : out["regions"]) {
    ASSERT_TRUE(r.is_object()) << text;
    std::vector<std::string> region_keys;
    for (auto it = r.begin(); it != r.end(); ++it) region_keys.push_back(it.key());
    EXPECT_EQ(region_keys, (std::vector<std::string>{"format", "text", "polygon", "localizationScore", "support"}))
        << text;
    EXPECT_TRUE(polygon_ok(r["polygon"])) << text;
  }
}

struct FreeSession {
  void operator()(QuorvelMultiSession* s) const { multi_free(s); }
};

TEST(Robustness, MultiSessionsNeverCrashOrLie) {
  // A null session: status 1 from every call that has one, null or 0 from the accessors.
  EXPECT_EQ(multi_capabilities(), 31);
  EXPECT_EQ(multi_prepare(nullptr, 4, 4), 1);
  EXPECT_EQ(multi_prepare_rgba(nullptr, 4, 4), 1);
  EXPECT_EQ(multi_capture_source(nullptr), 1);
  EXPECT_EQ(multi_crop(nullptr, 4, 4), 1);
  EXPECT_EQ(multi_scan(nullptr, kAccepted, 1), 1);
  EXPECT_EQ(multi_scan_rgba(nullptr, kAccepted, 1), 1);
  EXPECT_EQ(multi_input(nullptr), nullptr);
  EXPECT_EQ(multi_input_rgba(nullptr), nullptr);
  EXPECT_EQ(multi_crop_transform(nullptr), nullptr);
  EXPECT_EQ(multi_output(nullptr), nullptr);
  EXPECT_EQ(multi_output_len(nullptr), 0u);
  multi_free(nullptr);

  Rng rng{0x3017150Eull};
  const auto& symbols = rendered_symbols();
  for (int round = 0; round < 6; ++round) {
    std::unique_ptr<QuorvelMultiSession, FreeSession> holder(multi_new());
    QuorvelMultiSession* s = holder.get();
    ASSERT_NE(s, nullptr);
    SessionModel m;
    EXPECT_EQ(multi_output_len(s), 0u);
    for (int step = 0; step < 60; ++step) {
      SCOPED_TRACE("round " + std::to_string(round) + " step " + std::to_string(step));
      switch (rng.below(9)) {
        case 0:
        case 1: {  // prepare, gray or RGBA
          const bool with_rgba = rng.chance(40);
          std::size_t w = random_session_dimension(rng), h = random_session_dimension(rng);
          // Now and then the largest gray input; RGBA inputs stay small.
          if (valid_session_size(w, h) && w * h > kScanPixels && (with_rgba || rng.chance(80)))
            h = std::max<std::size_t>(1, kScanPixels / w);
          const std::int32_t status = with_rgba ? multi_prepare_rgba(s, w, h) : multi_prepare(s, w, h);
          ASSERT_EQ(status, valid_session_size(w, h) ? 0 : 2) << w << " x " << h;
          if (status == 0) {
            m.gray = w * h;
            if (with_rgba) m.rgba = 4 * w * h;
            m.width = w;
            m.height = h;
          }
          break;
        }
        case 2: {  // fill the input with noise or a rendered symbol
          const tk::Image& symbol = symbols[rng.below(symbols.size())];
          if (rng.chance(50)) {  // an input of the symbol's own size
            ASSERT_EQ(multi_prepare(s, symbol.width, symbol.height), 0);
            m.gray = symbol.width * symbol.height;
            m.width = symbol.width;
            m.height = symbol.height;
          }
          if (m.gray == 0 || m.gray > kScanPixels) break;
          std::uint8_t* gray = multi_input(s);
          ASSERT_NE(gray, nullptr);
          const bool noise = rng.chance(30);
          for (std::size_t y = 0; y < m.height; ++y)
            for (std::size_t x = 0; x < m.width; ++x)
              gray[y * m.width + x] = noise ? static_cast<std::uint8_t>(rng.next())
                                            : (x < symbol.width && y < symbol.height ? symbol.at(x, y) : 255);
          if (m.rgba != 0) {
            std::uint8_t* rgba = multi_input_rgba(s);
            ASSERT_NE(rgba, nullptr);
            for (std::size_t i = 0; i < m.rgba; ++i) rgba[i] = noise ? static_cast<std::uint8_t>(rng.next()) : gray[(i / 4) % m.gray];
          }
          break;
        }
        case 3: {  // capture the input as the crop source
          const bool ok = m.width != 0 && m.height != 0 && m.gray == m.width * m.height;
          ASSERT_EQ(multi_capture_source(s), ok ? 0 : 1);
          m.source = ok;
          break;
        }
        case 4: {  // new transform coefficients
          double* c = multi_crop_transform(s);
          ASSERT_NE(c, nullptr);
          const double identity[8] = {1, 0, 0, 0, 1, 0, 0, 0};
          for (int k = 0; k < 8; ++k) {
            switch (rng.below(10)) {
              case 0: c[k] = std::numeric_limits<double>::quiet_NaN(); break;
              case 1: c[k] = std::numeric_limits<double>::infinity(); break;
              case 2: c[k] = (rng.chance(50) ? 1e300 : -1e300); break;
              case 3: c[k] = static_cast<double>(static_cast<std::int64_t>(rng.below(400)) - 200) / 100.0; break;
              default: c[k] = identity[k] * (0.5 + static_cast<double>(rng.below(20)) / 10.0) +
                              (k == 2 || k == 5 ? static_cast<double>(rng.below(40)) - 10.0 : 0.0);
                break;
            }
          }
          if (rng.chance(40))
            for (int k = 0; k < 8; ++k) c[k] = identity[k];
          m.finite_transform = true;
          for (int k = 0; k < 8; ++k) m.finite_transform = m.finite_transform && std::isfinite(c[k]);
          break;
        }
        case 5: {  // crop
          std::size_t w = random_session_dimension(rng), h = random_session_dimension(rng);
          if (valid_session_size(w, h) && w * h > kScanPixels) h = std::max<std::size_t>(1, kScanPixels / w);
          const bool ok = valid_session_size(w, h) && m.source && m.finite_transform;
          ASSERT_EQ(multi_crop(s, w, h), ok ? 0 : 2) << w << " x " << h;
          if (ok) {
            m.gray = w * h;
            m.width = w;
            m.height = h;
          }
          break;
        }
        default: {  // scan, gray or RGBA
          if (m.gray > kScanPixels) break;
          std::uint32_t formats = static_cast<std::uint32_t>(rng.next());
          if (rng.chance(70)) formats = rng.chance(30) ? kAccepted | 0x18000u : random_formats(rng);
          const std::size_t effort = rng.chance(90) ? rng.below(5) : rng.next();
          const bool with_rgba = rng.chance(35);
          const std::string before(reinterpret_cast<const char*>(multi_output(s)), multi_output_len(s));
          const std::int32_t status = with_rgba ? multi_scan_rgba(s, formats, effort) : multi_scan(s, formats, effort);
          if (with_rgba && m.rgba != 4 * m.gray) {
            ASSERT_EQ(status, 3);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(multi_output(s)), multi_output_len(s)), before);
            break;
          }
          ASSERT_EQ(status, 0);
          check_multi_output(s, formats, m.gray < m.width * m.height || m.gray == 0);
          if (::testing::Test::HasFatalFailure()) return;
          break;
        }
      }
    }
  }
}

}  // namespace
}  // namespace robustness_test
}  // namespace quorvel_test
