#pragma once
// The tools tests' files: PNG files written with libpng's full writing (any colour type,
// chunks of the test's own), and this build's quorvel-scan run on them as a user runs it, in a
// child process of its own: its output, errors and exit status, and the most memory it held
// (its resident high-water mark, from wait4), optionally under a limit on its address space.
#include <gtest/gtest.h>

#include <png.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace tool_files {

// What a PNG file holds beyond its header and rows: `before_info` sets chunks through libpng
// (a palette, transparency, a gamma), `after_info` writes raw chunks of its own ahead of the
// image data.
struct PngExtras {
  std::function<void(png_structp, png_infop)> before_info{};
  std::function<void(png_structp)> after_info{};
};

namespace detail {

// Between the jump target and the end no object with a destructor lives, so a jump back
// from libpng skips nothing.
inline bool encode(png_structp png, png_infop info, std::FILE* file, png_uint_32 width,
                   png_uint_32 height, int depth, int type, int interlace,
                   const std::vector<unsigned char>& rows, std::size_t row_bytes,
                   const PngExtras& extras) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, depth, type, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (extras.before_info) extras.before_info(png, info);
  png_write_info(png, info);
  if (extras.after_info) extras.after_info(png);
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y)
      png_write_row(png, rows.data() + (std::size_t{y} * row_bytes) % rows.size());
  png_write_end(png, info);
  return true;
}

}  // namespace detail

// Writes rows (row_bytes each, top to bottom; fewer rows than height repeat from the top, so
// one row of zeros makes a large blank image) as a PNG of that depth, colour type and
// interlacing (PNG_INTERLACE_NONE or _ADAM7).
inline bool write_png_file(const std::string& file, png_uint_32 width, png_uint_32 height,
                           int depth, int type, int interlace,
                           const std::vector<unsigned char>& rows, std::size_t row_bytes,
                           const PngExtras& extras = {}) {
  if (rows.empty() || rows.size() % row_bytes != 0) return false;
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  const bool ok = info != nullptr && detail::encode(png, info, f, width, height, depth, type,
                                                    interlace, rows, row_bytes, extras);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0 && ok;
}

struct ToolRun {
  int status = -1;  // the exit status; -1 when the tool did not exit (a signal ended it)
  std::string out, err;
  long peak_kb = 0;  // resident high-water mark in KiB
};

// A test's own directory of files, removed after it, and the tool run on them.
class ToolFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("quorvel-tool-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // quorvel-scan with these arguments; address_space > 0 limits the child's (RLIMIT_AS).
  ToolRun scan_tool(const std::vector<std::string>& arguments, rlim_t address_space = 0) const {
    const std::string out_file = path("tool.out"), err_file = path("tool.err");
    std::vector<std::string> words{QUORVEL_SCAN_TOOL};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ToolRun run;
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Only calls safe between fork and exec.
      const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
      if (address_space > 0) {
        const rlimit limit{address_space, address_space};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    EXPECT_GT(pid, 0) << "fork failed";
    if (pid <= 0) return run;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) {
      ADD_FAILURE() << "wait4 failed";
      return run;
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peak_kb = usage.ru_maxrss;
    std::ifstream out(out_file), err(err_file);
    run.out.assign(std::istreambuf_iterator<char>(out), {});
    run.err.assign(std::istreambuf_iterator<char>(err), {});
    return run;
  }

  std::filesystem::path dir_;
};

}  // namespace tool_files
