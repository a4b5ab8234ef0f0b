/*
 * Gives each test process its own log file, opened on first use, and measures a capture as the
 * text after a remembered byte offset, so earlier tests' lines stay out.
 */
#include "LogCapture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "VisionLog.h"

namespace nn_test {
namespace {

const std::string& log_path() {
  static const std::string path = [] {
    const auto p = std::filesystem::path(::testing::TempDir()) / ("nn_log_" + std::to_string(getpid()) + ".log");
    // A file left by an earlier process with the same id would distort whole-log counts.
    std::filesystem::remove(p);
    EXPECT_EQ(qvlite::Logger::init(p.string()), 0);
    return p.string();
  }();
  return path;
}

std::string read_all() {
  std::ifstream in(log_path(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

LogCapture::LogCapture() { mark(); }

void LogCapture::mark() { offset_ = read_all().size(); }

std::string LogCapture::text() const {
  const std::string all = read_all();
  return offset_ <= all.size() ? all.substr(offset_) : std::string();
}

namespace {

size_t count_in(const std::string& t, const std::string& needle) {
  size_t n = 0;
  // Continues after each match, so matches do not overlap: "aa" occurs twice in "aaaa".
  for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + needle.size())) ++n;
  return n;
}

}  // namespace

size_t LogCapture::count(const std::string& needle) const { return count_in(text(), needle); }

size_t CountInWholeLog(const std::string& needle) { return count_in(read_all(), needle); }

}  // namespace nn_test
