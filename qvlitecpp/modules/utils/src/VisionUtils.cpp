/*
 * Implements the helpers that the vision stages share. The path functions build on each other:
 * resolving a name asks for the executable's folder, which is found with splitPath, and then joins
 * the two. File writes go through a temporary file and a rename, the text conversions check each
 * unit by hand, and the image conversions rearrange planes around OpenCV's own colour conversion.
 * Two pieces of state live across calls: the temporary-file counter and the registry of unique
 * names.
 */
#include "VisionUtils.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgproc.hpp>

namespace qvlite {

std::string getExecutableDirectory() {
  char buf[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length. On failure
  // the result is empty, and resolveModuleRelativePath then yields a path relative to the working
  // directory.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string dir, file;
  splitPath(std::string(buf, static_cast<size_t>(n)), dir, file);
  return dir;
}

std::string resolveModuleRelativePath(const std::string& path) {
  std::string rest = path;
  if (rest.rfind("./", 0) == 0 || rest.rfind(".\\", 0) == 0) rest.erase(0, 2);
  return joinPath(getExecutableDirectory(), rest);
}

std::string joinPath(const std::string& directory, const std::string& name) {
  std::string out = directory;
  if (!out.empty() && out.back() != '/' && out.back() != '\\') out += '/';
  if (!name.empty() && (name.front() == '/' || name.front() == '\\'))
    out.append(name, 1, std::string::npos);
  else
    out += name;
  return out;
}

// A "/" wins even when a "\" follows it: "C:\a/b\c" gives "C:\a" and "b\c". The outputs are
// assigned one after the other, so `directory` must not be the same string as `path`.
void splitPath(const std::string& path, std::string& directory, std::string& file) {
  size_t cut = path.rfind('/');
  if (cut == std::string::npos) cut = path.rfind('\\');
  if (cut == std::string::npos) {
    directory.clear();
    file = path;
    return;
  }
  directory = path.substr(0, cut);
  file = path.substr(cut + 1);
}

void splitExtension(const std::string& path, std::string& stem, std::string& extension) {
  const size_t name_start = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  // A dot before the last separator belongs to a folder. A leading dot in the file name does
  // split: "a/.x" gives the stem "a/" and the extension "x".
  if (dot == std::string::npos || (name_start != std::string::npos && dot < name_start)) {
    stem = path;
    extension.clear();
    return;
  }
  stem = path.substr(0, dot);
  extension = path.substr(dot + 1);
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void readFile(const std::string& path, std::vector<uint8_t>& bytes) {
  // A folder opens as a stream here and reports an absurd size: only regular files are read.
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open() || !fileExists(path)) throw std::runtime_error("Failed to open file.");
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) throw std::runtime_error("Failed to read file.");
  in.seekg(0, std::ios::beg);
  // The old contents are replaced, and an empty file leaves an empty vector without a read. If the
  // read below fails, the vector keeps its new size, so callers must not use it after an
  // exception.
  bytes.resize(static_cast<size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size))
    throw std::runtime_error("Failed to read file.");
}

void writeFile(const std::vector<uint8_t>& bytes, const std::string& path) {
  // Written beside the target under a name of this write's own, then renamed over it: a
  // process that opens the file meanwhile reads the old one or the new one, never a part.
  static std::atomic<unsigned> counter{0};
  // The process id separates processes and the counter separates threads and calls; O_EXCL makes a
  // leftover file of the same name an error instead of overwriting it.
  const std::string temp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error("Failed to open file for writing.");
  size_t done = 0;
  bool ok = true;
  // write() may take only part of the data, so the loop goes on from `done`. An interrupted call
  // is repeated; any other result of zero or less ends the loop as a failure.
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // `ok` stands last so that fsync and close run even after a failed write, and the descriptor is
  // not leaked. Syncing before the rename keeps the target name from pointing at data that has not
  // reached the disk.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    throw std::runtime_error("Failed to write to file");
  }
}

std::u16string utf8ToWide(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    // The lead byte gives the length and the top bits, and each continuation byte adds six more.
    // E6 97 A0 starts as 6, becomes 0x197 and ends as 0x65E0. A lone continuation byte such as
    // 0x80 matches no lead form and throws.
    const unsigned char c = s[i];
    uint32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else {
      throw std::range_error("bad conversion");  // 4-byte forms lie above U+FFFF
    }
    if (i + len > n) throw std::range_error("bad conversion");
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) throw std::range_error("bad conversion");
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Each character has one accepted spelling: C0 AF would decode to 0x2F, which fits in one
    // byte, so it is refused. ED A0 80 would give 0xD800, half of a surrogate pair and not a
    // character.
    const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800);
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF)) throw std::range_error("bad conversion");
    out.push_back(static_cast<char16_t>(cp));
    i += len;
  }
  return out;
}

std::string wideToUtf8(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t ch : text) {
    const auto cp = static_cast<uint32_t>(ch);
    // Surrogates are refused here as well, so a character above U+FFFF converts in neither
    // direction.
    if (cp >= 0xD800 && cp <= 0xDFFF) throw std::range_error("bad conversion");
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::string getUniqueName(const std::string& base) {
  static std::mutex mutex;
  static std::set<std::string> names;
  // Names are never given back, so the first free suffix of a base only grows: each
  // search starts where the last one for that base ended.
  static std::map<std::string, int> next_suffix;
  std::lock_guard<std::mutex> lock(mutex);
  // A base seen for the first time gets 0, which stands for the plain name. Otherwise n is the
  // suffix handed out last, so the loop normally moves on by one; it goes further when another
  // base has already produced the candidate.
  int& n = next_suffix[base];
  std::string candidate = n == 0 ? base : base + "_" + std::to_string(n);
  while (names.count(candidate)) {
    // With _10000 taken the base is exhausted, and each later call for it throws too.
    if (n >= 10000) throw std::runtime_error("getUniqueName() failed exceed max_idx");
    candidate = base + "_" + std::to_string(++n);
  }
  names.insert(candidate);
  return candidate;
}

void convertToNV12(const cv::Mat& src, cv::Mat& dst, int code) {
  const int rows = src.rows;
  const int cols = src.cols;
  cv::Mat i420;
  cv::cvtColor(src, i420, code);
  // I420 holds Y, then all of U, then all of V. For 4 rows of 6 pixels luma is 24 bytes, U starts
  // at 24 and V at 30; NV12 keeps the Y part and alternates U and V from byte 24. Rows and columns
  // must be even.
  const size_t luma = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  const int nv12_rows = rows * 3 / 2;
  // Only the byte count, type and continuity are compared, so a reused `dst` keeps its own rows
  // and columns even if they differ from nv12_rows by cols.
  if (dst.empty() || dst.total() * dst.elemSize() != luma * 3 / 2 || dst.type() != CV_8UC1 ||
      !dst.isContinuous())
    dst.create(nv12_rows, cols, CV_8UC1);
  std::memcpy(dst.data, i420.data, luma);
  const int ch = rows / 2;
  const int cw = cols / 2;
  const uint8_t* u = i420.data + luma;
  const uint8_t* v = u + static_cast<size_t>(ch) * cw;
  uint8_t* uv = dst.data + luma;
  for (int r = 0; r < ch; ++r)
    for (int c = 0; c < cw; ++c) {
      const size_t at = (static_cast<size_t>(r) * cw + c);
      uv[at * 2] = u[at];
      uv[at * 2 + 1] = v[at];
    }
}

void nv12ToBgr(const cv::Mat& src, cv::Mat& dst) {
  const int height = static_cast<int>(src.rows / 1.5);
  const int width = src.cols;
  const cv::Mat y(height, width, CV_8UC1, src.data, src.step);
  // The chroma plane has half the columns but two bytes per element, so its rows are as long as
  // the luma rows and share their step. Starting at height * step lets a padded source work; 6
  // rows give a height of 4.
  const cv::Mat uv(height / 2, width / 2, CV_8UC2, src.data + static_cast<size_t>(height) * src.step, src.step);
  cv::cvtColorTwoPlane(y, uv, dst, cv::COLOR_YUV2BGR_NV12);
}

}  // namespace qvlite
