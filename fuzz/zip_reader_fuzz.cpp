// The zip reader over any file: every entry listed and extracted into a private folder.
// Whatever the archive holds, nothing appears outside that folder, no link is made, and
// what is written stays within the size limit.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "duilib/unzip.h"
#include "fuzz_support.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kLimitBytes = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace DuiLib;
  const fs::path root = fuzz::ProcessFolder();
  const fs::path package = root / "package.zip";
  const fs::path out = root / "out";
  std::error_code ignored;
  fs::remove_all(out, ignored);
  fs::create_directory(out);
  fuzz::WriteFile(package, {data, size});

  HZIP hz = OpenZip(package.c_str(), nullptr);
  if (hz == nullptr) return 0;
  FUZZ_CHECK(SetUnzipBaseDir(hz, out.c_str()) == kZipOk);
  FUZZ_CHECK(SetUnzipSizeLimit(hz, kLimitBytes) == kZipOk);
  ZIPENTRY entry;
  FUZZ_CHECK(GetZipItem(hz, -1, &entry) == kZipOk);
  const int count = entry.index;
  for (int i = 0; i < count; ++i) {
    FUZZ_CHECK(GetZipItem(hz, i, &entry) == kZipOk);
    (void)UnzipItem(hz, i, entry.name.c_str());
  }
  CloseZip(hz);

  // Only the package and the output folder are in the process's folder.
  for (const auto& item : fs::directory_iterator(root)) {
    FUZZ_CHECK(item.path() == package || item.path() == out);
  }
  uint64_t written = 0;
  for (const auto& item : fs::recursive_directory_iterator(out)) {
    struct stat st {};
    FUZZ_CHECK(::lstat(item.path().c_str(), &st) == 0);
    FUZZ_CHECK(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
    if (S_ISREG(st.st_mode)) written += static_cast<uint64_t>(st.st_size);
  }
  FUZZ_CHECK(written <= kLimitBytes);
  return 0;
}
