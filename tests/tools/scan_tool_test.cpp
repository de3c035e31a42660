// quorvel-scan as a user meets it: every format read unless --formats narrows the mask; a
// file that cannot be opened or read named with the system's reason; a file too large for
// the memory the tool may take one such error, the files after it still scanned.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>
#include <zint.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <png.h>
#include <zlib.h>

#include "testkit/render.hpp"
#include "tests/tools/tool_files.hpp"
#include "tools/common/image_file.hpp"

namespace scan_tool_test {

namespace {

using namespace quorvel::testkit;
namespace fs = std::filesystem;

using ScanTool = tool_files::ToolFiles;

struct Symbol {
  const char* name;
  int symbology;
  const char* data;
  const char* format;  // as the report names it
};

constexpr Symbol qr{"qr.png", BARCODE_QRCODE, "https://example.com/q", "QRCode"};
constexpr Symbol code128{"code128.png", BARCODE_CODE128, "QV-128-A", "Code128"};

std::string write_symbol(const std::string& file, const Symbol& s) {
  RenderOptions o;
  o.symbology = s.symbology;
  o.data = s.data;
  o.scale = 4;
  std::string error;
  const auto img = render(o, &error);
  if (!img) return error;
  return quorvel::tools::write_png(file, *img, error) ? std::string() : error;
}

// The line "FILE: FORMAT "TEXT" (" of --format text over several files.
std::string read_line(const std::string& file, const Symbol& s) {
  return file + ": " + s.format + " \"" + s.data + "\" (";
}

// Without --formats, every format is read; --formats narrows the mask.
TEST_F(ScanTool, EveryFormatIsReadUnlessTheMaskNarrowsIt) {
  const Symbol symbols[] = {qr,
                            {"datamatrix.png", BARCODE_DATAMATRIX, "QV DM 42", "DataMatrix"},
                            code128,
                            {"ean13.png", BARCODE_EANX, "9780201379624", "EAN13"}};
  std::vector<std::string> files;
  for (const Symbol& s : symbols) {
    files.push_back(path(s.name));
    ASSERT_EQ(write_symbol(files.back(), s), "") << s.name;
  }
  std::vector<std::string> arguments{"--format", "text"};
  arguments.insert(arguments.end(), files.begin(), files.end());
  tool_files::ToolRun run = scan_tool(arguments);
  ASSERT_EQ(run.status, 0) << run.err;
  for (std::size_t i = 0; i < files.size(); ++i)
    EXPECT_NE(run.out.find(read_line(files[i], symbols[i])), std::string::npos)
        << symbols[i].name << ":\n" << run.out;

  // EAN-13 alone (mask 1): only the retail symbol.
  arguments.insert(arguments.begin(), {"--formats", "1"});
  run = scan_tool(arguments);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find(files[0] + ": "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find(files[1] + ": "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find(files[2] + ": "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(read_line(files[3], symbols[3])), std::string::npos) << run.out;
}

// A file that cannot be opened or read gives one line: the file and the system's reason for
// it, as cat gives it; the tool goes on to the next file and exits with status 1. Each of
// these fails for the superuser too (the tests may run as root), but for a file without read
// permission, which only fails for another user.
TEST_F(ScanTool, AFileThatCannotBeReadIsNamedWithTheReason) {
  const std::string good = path(code128.name);
  ASSERT_EQ(write_symbol(good, code128), "");
  struct Unreadable {
    std::string file;
    int reason;
  };
  std::vector<Unreadable> cases{{path("missing.png"), ENOENT},
                                {path("dangling.png"), ENOENT},
                                {path("folder.png"), EISDIR},
                                {path("loop.png"), ELOOP},
                                {good + "/inside.png", ENOTDIR}};
  fs::create_symlink(path("nowhere.png"), path("dangling.png"));
  fs::create_directory(path("folder.png"));
  fs::create_symlink(path("loop.png"), path("loop.png"));
  if (::geteuid() != 0) {
    const std::string locked = path("locked.png");
    fs::copy_file(good, locked);
    fs::permissions(locked, fs::perms::none);
    cases.push_back({locked, EACCES});
  }
  std::vector<std::string> arguments{"--format", "text"};
  std::string expected;
  for (const Unreadable& u : cases) {
    arguments.push_back(u.file);
    expected += "quorvel-scan: " + u.file + ": " + std::strerror(u.reason) + "\n";
  }
  arguments.push_back(good);
  const tool_files::ToolRun run = scan_tool(arguments);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, expected);
  EXPECT_NE(run.out.find(read_line(good, code128)), std::string::npos) << run.out;
}

// 8192 x 4096 pixels of 16-bit RGBA, within the scan calls' limit of pixels, compressed to a
// few hundred kilobytes; its decoded image takes 100 MB. Under a limit on the tool's address
// space that leaves room for scanning a small file but not for that image, the file gives
// "out of memory" as any other refusal, and the next file is scanned.
TEST_F(ScanTool, AFileTooLargeForTheMemoryIsOneError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
#endif
  constexpr std::uint32_t w = 8192, h = 4096;
  const std::string large = path("large.png"), good = path(code128.name);
  ASSERT_EQ(write_symbol(good, code128), "");
  // One row of zeros for every row, unfiltered and run-length coded: quick to write.
  tool_files::PngExtras extras;
  extras.before_info = [](png_structp png, png_infop) {
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_compression_strategy(png, Z_RLE);
  };
  ASSERT_TRUE(tool_files::write_png_file(large, w, h, 16, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                                         std::vector<unsigned char>(std::size_t{w} * 8),
                                         std::size_t{w} * 8, extras));
  ASSERT_LT(fs::file_size(large), 1'000'000u);
  // The tool scans the small file within 20 MB of address space.
  constexpr rlim_t limit = rlim_t{64} << 20;
  const tool_files::ToolRun run = scan_tool({"--format", "text", large, good}, limit);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "quorvel-scan: " + large + ": out of memory\n");
  EXPECT_NE(run.out.find(read_line(good, code128)), std::string::npos) << run.out;
}

}  // namespace

}  // namespace scan_tool_test
