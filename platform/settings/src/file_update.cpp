#include "file_update.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vantra::settings::detail {
namespace {

constexpr mode_t kSharedFileMode = 0660;

// False when the file cannot be read or holds more than kMaxFileBytes.
bool ReadFd(int fd, std::string* out) {
  out->clear();
  char chunk[8192];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(chunk, static_cast<size_t>(n));
    if (out->size() > kMaxFileBytes) return false;
  }
}

// A folder its group may write is shared with that group (the installed state folder and
// group vantra): what is written there is 0660 with the folder's group, so every member can
// rewrite what another one made.
std::optional<gid_t> SharingGroup(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & S_IWGRP) == 0) return std::nullopt;
  return st.st_gid;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Opens and locks the file that path names at this moment: a writer that renamed a new file
// over it while we waited for the lock makes us try again with the new file.
int OpenLocked(const std::string& path, std::optional<gid_t> group) {
  for (;;) {
    // Non-blocking: a FIFO planted under the name must not hold the writer.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) return -1;
    while (flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        close(fd);
        return -1;
      }
    }
    struct stat held {};
    struct stat named {};
    if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      close(fd);
      return -1;
    }
    if (stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      // A file just made stays open to the group even when the write then fails.
      if (group && held.st_uid == geteuid() && (held.st_mode & 07777) != kSharedFileMode) {
        (void)!fchown(fd, static_cast<uid_t>(-1), *group);
        (void)!fchmod(fd, kSharedFileMode);
      }
      return fd;
    }
    close(fd);
  }
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string text;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadFd(fd, &text);
  close(fd);
  if (!ok) return std::nullopt;
  return text;
}

bool UpdateFile(const std::string& path,
                const std::function<std::optional<std::string>(const std::string&)>& change) {
  const std::optional<gid_t> group = SharingGroup(path);
  int fd = OpenLocked(path, group);
  if (fd < 0) return false;
  std::string old_text;
  struct stat held {};
  bool ok = ReadFd(fd, &old_text) && fstat(fd, &held) == 0;
  std::optional<std::string> new_text;
  if (ok) new_text = change(old_text);
  ok = ok && new_text.has_value();
  if (ok) {
    std::string temp = path + ".XXXXXX";
    int tfd = mkostemp(temp.data(), O_CLOEXEC);
    ok = tfd >= 0;
    if (ok) {
      if (group) (void)!fchown(tfd, static_cast<uid_t>(-1), *group);
      const mode_t mode = group ? kSharedFileMode : held.st_mode & 07777;
      ok = WriteAll(tfd, *new_text) && fchmod(tfd, mode) == 0 && fsync(tfd) == 0;
      ok = close(tfd) == 0 && ok;
      ok = ok && rename(temp.c_str(), path.c_str()) == 0;
      if (!ok) unlink(temp.c_str());
    }
  }
  close(fd);  // releases the lock; waiting writers notice the rename and reopen
  return ok;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace vantra::settings::detail
