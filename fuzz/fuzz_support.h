// Helpers shared by the fuzz targets: a reader over the fuzzer's bytes and a private folder
// that lives as long as the fuzzing process.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Takes fixed-size values and byte runs from the front of the input; past its end every
// value is zero and every run empty, so any input is a valid one.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  template <typename T>
  T Take() {
    T value{};
    const size_t n = std::min(sizeof(T), size_);
    std::memcpy(&value, data_, n);
    Skip(n);
    return value;
  }
  std::span<const uint8_t> Bytes(size_t count) {
    const size_t n = std::min(count, size_);
    std::span<const uint8_t> run(data_, n);
    Skip(n);
    return run;
  }
  // Up to the next `end` byte (dropped) or the end of the input.
  std::string Until(char end) {
    const void* at = std::memchr(data_, end, size_);
    const size_t n = at ? static_cast<size_t>(static_cast<const uint8_t*>(at) - data_) : size_;
    std::string text(reinterpret_cast<const char*>(data_), n);
    Skip(at ? n + 1 : n);
    return text;
  }
  std::span<const uint8_t> Rest() { return Bytes(size_); }
  size_t remaining() const { return size_; }

 private:
  void Skip(size_t n) {
    data_ += n;
    size_ -= n;
  }
  const uint8_t* data_;
  size_t size_;
};

// A fresh folder under parent, removed with everything in it when the process ends.
inline std::filesystem::path FolderRemovedAtExit(const std::filesystem::path& parent) {
  std::string templ = (parent / "vantra-fuzz-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) std::abort();
  static std::vector<std::filesystem::path> folders;
  if (folders.empty()) std::atexit([] {
    std::error_code ec;
    for (const auto& folder : folders) std::filesystem::remove_all(folder, ec);
  });
  folders.push_back(templ);
  return templ;
}

// The process's own folder in the system's temporary folder.
inline const std::filesystem::path& ProcessFolder() {
  static const std::filesystem::path folder = FolderRemovedAtExit(std::filesystem::temp_directory_path());
  return folder;
}

inline void WriteFile(const std::filesystem::path& file, std::span<const uint8_t> bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Stops the fuzzer with a report when an invariant does not hold.
#define FUZZ_CHECK(condition)                                                        \
  do {                                                                               \
    if (!(condition)) {                                                              \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)

}  // namespace fuzz
