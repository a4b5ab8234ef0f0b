#include "object_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/os/safe_file.h"

namespace vantra::ipc::detail {
namespace {

// Creators of one user wait this long for each other; nobody else can open their lock file.
constexpr int kCreatorsTimeoutMs = 5000;
// Objects' files before they get their names; no object's name starts with a dot.
constexpr char kDraftPrefix[] = ".object-";
// Looks at a name that changed under us before giving up with kBusy.
constexpr int kAttempts = 4;
constexpr int64_t kLongestTimeoutMs = int64_t{1} << 42;  // about 139 years

struct flock PresenceByte(short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kPresenceByte;
  lock.l_len = 1;
  return lock;
}

enum class Presence { kNone = 1, kHeld, kWriteLocked };

// Who else locks the presence byte; looking takes nothing.
Result<Presence> PresenceOf(int fd) {
  struct flock probe = PresenceByte(F_WRLCK);
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return Failure{Error::kSystem, errno};
  if (probe.l_type == F_UNLCK) return Presence::kNone;
  return probe.l_type == F_RDLCK ? Presence::kHeld : Presence::kWriteLocked;
}

// 0, or the errno of a lock that did not come at once (EAGAIN: someone else holds it).
int LockPresence(int fd, short type) {
  struct flock lock = PresenceByte(type);
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
  return errno == EACCES ? EAGAIN : errno;
}

Failure OpenFailure(int error) {
  switch (error) {
    case ENOENT: return Failure{Error::kNotFound, error};
    case ELOOP: case EISDIR: case EINVAL: case EPERM: return Failure{Error::kUnsafeObject, error};
    default: return Failure{Error::kSystem, error};
  }
}

bool Named(const std::string& path, int fd) {
  struct stat held, named;
  return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
         held.st_dev == named.st_dev;
}

// Joins the live object at path. kNotFound when nobody holds it.
Result<ObjectFile> Join(const std::string& path, int flags, const std::function<bool(int fd)>& validate) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    os::SafeFile file = os::OpenRegularFile(path, flags, os::FileOwner::kSelfOrRoot);
    if (!file) return OpenFailure(file.error);
    FdGuard fd(file.fd);
    Result<Presence> presence = PresenceOf(fd.get());
    if (!presence) return presence.failure();
    if (*presence != Presence::kHeld) return Failure{Error::kNotFound, 0};
    // Refused only when every holder has left and someone locks the byte for writing.
    if (int err = LockPresence(fd.get(), F_RDLCK); err != 0) {
      return err == EAGAIN ? Failure{Error::kNotFound, 0} : Failure{Error::kSystem, err};
    }
    // A creator may have put a fresh file in place of one whose holders left before we
    // locked it; while we hold it, no creator replaces it.
    if (!Named(path, fd.get())) continue;
    if (!validate(fd.get())) return Failure{Error::kWrongFormat, 0};
    return ObjectFile{fd.release(), true};
  }
  return Failure{Error::kBusy, 0};
}

// Drafts of ours a creator that died left behind; only with the creators' lock held, when no
// creator of ours is making one.
void RemoveLeftDrafts(const RuntimeFolder& folder) {
  DIR* dir = opendir(folder.path().c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    struct stat st;
    if (std::string_view(entry->d_name).starts_with(kDraftPrefix) &&
        fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == geteuid()) {
      unlinkat(dirfd(dir), entry->d_name, 0);
    }
  }
  closedir(dir);
}

// Takes this user's creators' lock in the folder; a file only this user can open.
Result<int> LockCreators(const RuntimeFolder& folder) {
  const std::string path = folder.path() + "/.creators-" + std::to_string(geteuid()) + ".lock";
  os::SafeFile file = os::OpenOrReplaceRegularFile(path, O_RDONLY, os::FileOwner::kSelf, 0600);
  if (!file) return Failure{Error::kSystem, file.error};
  FdGuard fd(file.fd);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return Failure{Error::kSystem, errno};
  if ((st.st_mode & 077) != 0 && fchmod(fd.get(), 0600) != 0) return Failure{Error::kSystem, errno};
  if (!os::LockFor(fd.get(), os::LockKind::kExclusive, kCreatorsTimeoutMs)) {
    return Failure{errno == EWOULDBLOCK ? Error::kBusy : Error::kSystem, errno};
  }
  RemoveLeftDrafts(folder);
  return fd.release();
}

// Gives a file of the folder the object's mode and the folder's group, whatever the umask was.
int OpenToGroup(const RuntimeFolder& folder, int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  if ((st.st_mode & 07777) != 0660 && fchmod(fd, 0660) != 0) return errno;
  if (st.st_gid != folder.group()) (void)!fchown(fd, static_cast<uid_t>(-1), folder.group());
  return 0;
}

// A fresh object under a private name (mode 0600, a name no object has): initialised, its
// presence held, then opened to the folder's group. *private_path receives the name.
Result<int> MakePrivate(const RuntimeFolder& folder, const std::function<int(int fd)>& initialise,
                        std::string* private_path) {
  std::string name = folder.path() + "/" + kDraftPrefix + "XXXXXX";
  FdGuard fd(mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) return Failure{Error::kSystem, errno};
  int err = initialise(fd.get());
  if (err == 0) err = LockPresence(fd.get(), F_RDLCK);
  if (err == 0) err = OpenToGroup(folder, fd.get());
  if (err != 0) {
    unlink(name.c_str());
    return Failure{Error::kSystem, err};
  }
  *private_path = std::move(name);
  return fd.release();
}

enum class TakeOver { kTaken = 1, kNotOurs, kLookAgain };

// Makes our own file at path, dead or not of its kind, the object afresh in place: whoever
// still holds the old file holds the new object, and whatever anyone wrote into it is freed,
// so no byte of ours is left in a file nobody can reach by name. Others' read locks on the
// presence byte do not matter; while nobody else holds it, our write lock keeps openers out
// until the object is whole. A write lock of another there leaves no way to hold the object:
// the file is emptied and kNotOurs has a fresh file renamed over it.
Result<TakeOver> TakeOverInPlace(const RuntimeFolder& folder, const std::string& path,
                                 const std::function<int(int fd)>& initialise, int* taken_fd) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return TakeOver::kNotOurs;
    return Failure{Error::kSystem, errno};
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) return TakeOver::kNotOurs;
  os::SafeFile file = os::OpenRegularFile(path, O_RDWR, os::FileOwner::kSelf);
  if (!file) return file.error == ENOENT ? TakeOver::kLookAgain : TakeOver::kNotOurs;
  FdGuard fd(file.fd);
  if (!Named(path, fd.get())) return TakeOver::kLookAgain;
  const bool alone = LockPresence(fd.get(), F_WRLCK) == 0;
  if (!alone) {
    Result<Presence> presence = PresenceOf(fd.get());
    if (!presence) return presence.failure();
    if (*presence == Presence::kNone) return TakeOver::kLookAgain;
    if (*presence == Presence::kWriteLocked) {
      (void)!ftruncate(fd.get(), 0);
      return TakeOver::kNotOurs;
    }
    if (int err = LockPresence(fd.get(), F_RDLCK); err != 0) {
      return err == EAGAIN ? Result<TakeOver>(TakeOver::kLookAgain) : Failure{Error::kSystem, err};
    }
  }
  int err = initialise(fd.get());
  if (err == 0) err = OpenToGroup(folder, fd.get());
  // The write lock turns into this handle's presence in one step.
  if (err == 0 && alone) err = LockPresence(fd.get(), F_RDLCK);
  if (err != 0) return Failure{Error::kSystem, err};
  *taken_fd = fd.release();
  return TakeOver::kTaken;
}

// Puts the private file at path in place of what is there: nothing, a dead object (or, when
// replace_live, a live one), or what others planted. False when the name should be looked at
// again first.
Result<bool> Place(const std::string& path, const std::string& private_path, bool replace_live) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return Failure{Error::kSystem, errno};
    if (link(private_path.c_str(), path.c_str()) != 0) {
      return errno == EEXIST ? Result<bool>(false) : Failure{Error::kSystem, errno};
    }
    unlink(private_path.c_str());
    return true;
  }
  if (S_ISDIR(st.st_mode)) {
    // A planted folder goes with what is in it; remove_all follows no link.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) return Failure{Error::kUnsafeObject, ec.value()};
    return false;
  }
  FdGuard old(-1);
  if (S_ISREG(st.st_mode) && TrustedOwner(st.st_uid)) {
    // A write lock needs a descriptor that may write; a file we cannot write is replaced as is.
    os::SafeFile file = os::OpenRegularFile(path, O_RDWR, os::FileOwner::kSelfOrRoot);
    if (!file && file.error == ENOENT) return false;
    old.reset(file.fd);
  }
  if (old.get() >= 0) {
    if (!Named(path, old.get())) return false;
    // Holding the old file's presence byte for writing keeps openers from joining it while it
    // goes. Another's write lock there is no creator of ours (they take turns): the object is
    // dead all the same.
    if (int err = LockPresence(old.get(), F_WRLCK); err != 0) {
      if (err != EAGAIN) return Failure{Error::kSystem, err};
      Result<Presence> presence = PresenceOf(old.get());
      if (!presence) return presence.failure();
      if (*presence == Presence::kNone || (*presence == Presence::kHeld && !replace_live)) return false;
    }
  }
  if (rename(private_path.c_str(), path.c_str()) != 0) {
    return Failure{errno == EPERM || errno == EACCES ? Error::kUnsafeObject : Error::kSystem, errno};
  }
  return true;
}

}  // namespace

FdGuard::~FdGuard() {
  if (fd_ >= 0) close(fd_);
}

void FdGuard::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

bool TrustedOwner(uid_t uid) { return uid == geteuid() || uid == 0; }

int64_t MonotonicNowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Longer timeouts would overflow the nanosecond arithmetic; such a wait never ends.
Deadline::Deadline(int64_t timeout_ms)
    : end_ns_(timeout_ms < 0 || timeout_ms > kLongestTimeoutMs
                  ? -1
                  : MonotonicNowNs() + timeout_ms * 1000000) {}

bool Deadline::passed() const { return end_ns_ >= 0 && MonotonicNowNs() >= end_ns_; }

int64_t Deadline::remaining_ms() const {
  if (end_ns_ < 0) return -1;
  int64_t left = end_ns_ - MonotonicNowNs();
  return left <= 0 ? 0 : (left + 999999) / 1000000;
}

Result<ObjectFile> OpenObjectFile(const RuntimeFolder& folder, std::string_view name,
                                  ObjectKind kind, OpenMode mode, bool writable,
                                  const std::function<int(int fd)>& initialise,
                                  const std::function<bool(int fd)>& validate) {
  Result<std::string> path = folder.ObjectPath(name, kind);
  if (!path) return path.failure();
  const int flags = writable ? O_RDWR : O_RDONLY;
  Result<ObjectFile> joined = Join(*path, flags, validate);
  if (mode == OpenMode::kOpenExisting || joined || joined.error() == Error::kSystem) return joined;

  Result<int> creators = LockCreators(folder);
  if (!creators) return creators.failure();
  FdGuard creators_lock(*creators);
  std::string private_path;
  FdGuard fresh(-1);
  Result<ObjectFile> result = Failure{Error::kBusy, 0};
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Another creator may have made it while we waited for our turn.
    joined = Join(*path, flags, validate);
    if (joined || joined.error() == Error::kSystem) {
      result = joined;
      break;
    }
    int taken_fd = -1;
    Result<TakeOver> taken = TakeOverInPlace(folder, *path, initialise, &taken_fd);
    if (!taken) {
      result = taken.failure();
      break;
    }
    if (*taken == TakeOver::kTaken) {
      result = ObjectFile{taken_fd, false};
      break;
    }
    if (*taken == TakeOver::kLookAgain) continue;
    if (fresh.get() < 0) {
      Result<int> made = MakePrivate(folder, initialise, &private_path);
      if (!made) {
        result = made.failure();
        break;
      }
      fresh.reset(*made);
    }
    // A live object of another's that is not of its kind goes too; its holders keep theirs.
    // So does, last, one that keeps coming alive between our looks (only a hand that ignores
    // the protocol locks a dead file's presence byte).
    Result<bool> placed = Place(*path, private_path,
                                joined.error() == Error::kWrongFormat || attempt == kAttempts - 1);
    if (!placed) {
      result = placed.failure();
      break;
    }
    if (*placed) {
      private_path.clear();
      result = ObjectFile{fresh.release(), false};
      break;
    }
  }
  if (!private_path.empty()) unlink(private_path.c_str());
  return result;
}

}  // namespace vantra::ipc::detail
