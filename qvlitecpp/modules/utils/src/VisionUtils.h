// Small utilities of the vision library: paths beside the host executable, path joining
// and splitting, whole-file reading and writing, UTF-8/UTF-16 conversion, process-unique
// names and the BGR/NV12 conversions of the stages.
//
// Thread safety: getUniqueName is safe from any thread (its registry has a mutex); the
// other functions keep no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace qvlite {

// Folder of the running program's executable (not of this library), no trailing "/".
std::string getExecutableDirectory();

// Drops a leading "./" or ".\" and puts the rest under the executable's folder. Absolute
// paths are put under it too: the library reads its files only from beside the program.
std::string resolveModuleRelativePath(const std::string& path);

// `directory`, a "/" unless it is empty or already ends in "/" or "\", then `name`
// without one leading "/" or "\".
std::string joinPath(const std::string& directory, const std::string& name);

// Splits at the last "/" or, when there is none, at the last "\". No separator: the
// directory is empty and the file is the whole path.
void splitPath(const std::string& path, std::string& directory, std::string& file);

// Splits the file name at its last "."; a dot inside a folder name never counts.
void splitExtension(const std::string& path, std::string& stem, std::string& extension);

// True for a regular file (a folder of that name is no file).
bool fileExists(const std::string& path);

// Throw std::runtime_error on failure. writeFile replaces the file whole (a temporary file
// renamed into place): a reader at the same time gets the old bytes or the new ones.
void readFile(const std::string& path, std::vector<uint8_t>& bytes);
void writeFile(const std::vector<uint8_t>& bytes, const std::string& path);

// One UTF-16 unit per character (up to U+FFFF); malformed input throws std::range_error.
std::u16string utf8ToWide(const std::string& text);
std::string wideToUtf8(const std::u16string& text);

// `base` while free, else base_1, base_2, ... up to base_10000. Names are never given back.
std::string getUniqueName(const std::string& base);

// 3-channel 8-bit source, converted with `code` (cv::COLOR_BGR2YUV_I420 or
// cv::COLOR_RGB2YUV_I420) and packed as NV12 into `dst` (reused when its size fits).
void convertToNV12(const cv::Mat& src, cv::Mat& dst, int code);

// 1-channel NV12 buffer of picture height * 1.5 rows to BGR; the planes are not copied.
void nv12ToBgr(const cv::Mat& src, cv::Mat& dst);

}  // namespace qvlite
