#include "file_update.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vantra::settings::detail {
namespace {

bool ReadFd(int fd, std::string* out) {
  out->clear();
  char chunk[8192];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(chunk, static_cast<size_t>(n));
  }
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
int OpenLocked(const std::string& path) {
  for (;;) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return -1;
    while (flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        close(fd);
        return -1;
      }
    }
    struct stat held {};
    struct stat named {};
    if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      return fd;
    }
    close(fd);
  }
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  bool ok = ReadFd(fd, &text);
  close(fd);
  if (!ok) return std::nullopt;
  return text;
}

bool UpdateFile(const std::string& path,
                const std::function<std::optional<std::string>(const std::string&)>& change) {
  int fd = OpenLocked(path);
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
      ok = WriteAll(tfd, *new_text) && fchmod(tfd, held.st_mode & 07777) == 0 && fsync(tfd) == 0;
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
