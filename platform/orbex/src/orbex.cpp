#include "orbex/orbex.h"

#include "platform/os/folders.h"
#include "platform/os/os.h"
#include "platform/os/safe_file.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

namespace {

constexpr char kEventFile[] = "orbex_events.jsonl";
constexpr char kOlderEventFile[] = "orbex_events.1.jsonl";
// The events that may pile up when nothing sends them: the file and the one before it.
constexpr uint64_t kMaxEventFileBytes = uint64_t{1} << 20;

std::mutex g_mutex;
FILE* g_events = nullptr;  // open between a successful initialize2 and finish
std::filesystem::path g_folder;  // guarded by g_mutex
uint64_t g_event_bytes = 0;      // guarded by g_mutex: the open file's size

// A fixed field's text up to its first zero.
template <size_t N>
std::u16string Field(const char16_t (&text)[N]) {
  size_t n = 0;
  while (n < N && text[n] != 0) ++n;
  return std::u16string(text, n);
}

// Event texts are logged as they came; what is not a character becomes U+FFFD.
std::string Utf8(std::u16string_view text) { return vantra::os::WideToUtf8(vantra::os::Utf16ToWide(text)); }

std::u16string Terminated(const char16_t* text) {
  std::u16string out;
  while (*text != 0) out.push_back(*text++);
  return out;
}

// Owner and group read the events, whatever the umask.
FILE* OpenEventFile(const std::filesystem::path& path, uint64_t* bytes) {
  constexpr mode_t kMode = 0640;
  // Neither a link nor a FIFO planted under the name is followed or waited on.
  const int fd = vantra::os::OpenRegularFile(path.string(), O_WRONLY | O_APPEND | O_CREAT,
                                             vantra::os::FileOwner::kSelf, kMode).fd;
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) != kMode) ::fchmod(fd, kMode);
  *bytes = static_cast<uint64_t>(st.st_size);
  FILE* file = ::fdopen(fd, "a");
  if (file == nullptr) ::close(fd);
  return file;
}

}  // namespace

extern "C" {

int initialize2(int /*reserved*/, const StatisticsInitRecord* record) {
  if (record == nullptr) return -3;
  if (Field(record->app_token).empty()) return -1;
  std::filesystem::path folder = Utf8(Field(record->cache_folder));
  if (folder.empty()) return -2;
  // A relative folder is kept where the process keeps its records: beside the executable in a
  // development run, in the installed log folder for the service.
  if (folder.is_relative()) folder = std::filesystem::path(vantra::os::RecordFolderPath()) / folder;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_events != nullptr) std::fclose(g_events);
  g_folder = folder;
  g_events = OpenEventFile(folder / kEventFile, &g_event_bytes);
  return g_events != nullptr ? 0 : -2;
}

int trackEvent2(const char16_t* category, const char16_t* action, const void* /*reserved*/, int flags, int count,
                const StatisticsEventPair* pairs) {
  if (category == nullptr || action == nullptr || count < 0 || (count > 0 && pairs == nullptr)) return -3;
  nlohmann::json values = nlohmann::json::object();
  for (int i = 0; i < count; ++i) {
    if (pairs[i].key == nullptr || pairs[i].value == nullptr) return -3;
    values[Utf8(Terminated(pairs[i].key))] = Utf8(Terminated(pairs[i].value));
  }
  const nlohmann::json event = {{"category", Utf8(Terminated(category))},
                                {"action", Utf8(Terminated(action))},
                                {"flags", flags},
                                {"values", values}};
  const std::string line = event.dump() + "\n";
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_events == nullptr) return -1;
  if (g_event_bytes > 0 && g_event_bytes + line.size() > kMaxEventFileBytes) {
    // The full file replaces the one before it, so the oldest events go.
    std::fclose(g_events);
    std::error_code ignored;
    std::filesystem::rename(g_folder / kEventFile, g_folder / kOlderEventFile, ignored);
    g_events = OpenEventFile(g_folder / kEventFile, &g_event_bytes);
    if (g_events == nullptr) return -2;
  }
  if (std::fwrite(line.data(), 1, line.size(), g_events) != line.size() || std::fflush(g_events) != 0) return -2;
  g_event_bytes += line.size();
  return 0;
}

int finish(bool flush) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_events == nullptr) return 0;
  if (flush) std::fflush(g_events);
  std::fclose(g_events);
  g_events = nullptr;
  return 0;
}
}
