/*
 * Maps the names of events, mappings, mutexes and pipes to files in one runtime folder, and
 * decides whether that folder may be used. Making a RuntimeFolder creates the directory if needed
 * and checks its type, owner and mode; a failure is stored in the object with an explanation
 * instead of being returned. ObjectPath reports that stored failure before it looks at the name,
 * so a refused folder yields no paths. Names lose their known prefixes and have unusual bytes
 * escaped, which keeps each object a single file directly inside the folder.
 */
#include "ipc/runtime_folder.h"

#include <errno.h>
#include <grp.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "object_file.h"
#include "platform/os/folders.h"

namespace vantra::ipc {
namespace {

constexpr std::string_view kGlobalPrefix = "Global\\";
constexpr std::string_view kLocalPrefix = "Local\\";
constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";
// The @ is escaped in names, so a global object cannot imitate a local one: global "l@x" becomes
// "l%40x".
constexpr std::string_view kLocalMark = "l@";
// Room for the suffix within NAME_MAX, and for a socket path within sun_path.
constexpr size_t kMaxFileName = 200;

const char* Suffix(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::kEvent: return ".event";
    case ObjectKind::kMapping: return ".map";
    case ObjectKind::kMutex: return ".mutex";
    case ObjectKind::kPipe: return ".pipe";
  }
  return ".object";
}

// Folds ASCII letters only, whatever the locale. Just the pipe prefix is matched this way; the
// Global and Local prefixes must match exactly.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Slash, dot and percent are left out on purpose: a name can form neither a subfolder nor "..",
// and an escape cannot be confused with a literal percent sign.
bool KeptAsIs(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '{' || c == '}';
}

// Returns -1 when the group does not exist or the lookup fails, including an entry too large for
// the buffer; the caller then leaves the folder's group alone.
gid_t VantraGroup() {
  struct group grp;
  struct group* found = nullptr;
  std::vector<char> buffer(4096);
  if (getgrnam_r("vantra", &grp, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return static_cast<gid_t>(-1);
  }
  return grp.gr_gid;
}

std::string Refusal(const std::string& path, const struct stat& st) {
  char text[160];
  std::snprintf(text, sizeof text, "%s, mode %04o, owner uid %u gid %u",
                S_ISDIR(st.st_mode) ? "a folder" : S_ISLNK(st.st_mode) ? "a symbolic link" : "not a folder",
                static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_uid),
                static_cast<unsigned>(st.st_gid));
  const std::string owner = geteuid() == 0 ? "root" : "uid " + std::to_string(geteuid()) + " or root";
  return "the runtime folder " + path + " is refused (" + text + "): it needs a folder (not a link) owned by " +
         owner + " that others may neither write nor enter (mode 0770 or 0750, e.g. chmod o-rwx)";
}

}  // namespace

const char* ErrorText(Error error) {
  switch (error) {
    case Error::kInvalidName: return "invalid name";
    case Error::kInvalidArgument: return "invalid argument";
    case Error::kNoRuntimeFolder: return "no runtime folder";
    case Error::kNotFound: return "not found";
    case Error::kAlreadyExists: return "already exists";
    case Error::kUnsafeObject: return "unsafe object file";
    case Error::kWrongFormat: return "wrong object format";
    case Error::kBusy: return "busy";
    case Error::kTimeout: return "timed out";
    case Error::kClosed: return "closed by peer";
    case Error::kTooLarge: return "too large";
    case Error::kSystem: return "system error";
  }
  return "unknown error";
}

// An event called "Global\a b" becomes "a%20b.event", while "a b" and "Local\a b" both become
// "l@a%20b.event". The suffix keeps objects of different kinds with the same name apart.
Result<std::string> ObjectFileName(std::string_view name, ObjectKind kind) {
  std::string_view rest = name;
  bool local = false;
  bool fold_case = false;
  if (kind == ObjectKind::kPipe) {
    if (StartsWithNoCase(rest, kPipePrefix)) rest.remove_prefix(kPipePrefix.size());
    fold_case = true;
  } else if (rest.starts_with(kGlobalPrefix)) {
    rest.remove_prefix(kGlobalPrefix.size());
  } else {
    if (rest.starts_with(kLocalPrefix)) rest.remove_prefix(kLocalPrefix.size());
    local = true;
  }
  if (rest.empty()) return Error::kInvalidName;

  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string file(local ? kLocalMark : std::string_view());
  for (char ch : rest) {
    auto c = static_cast<unsigned char>(ch);
    // After the prefix no backslash may remain, so an event named "global\x" is refused: its
    // lower-case prefix was not recognised.
    if (c == '\\' || c == '\0') return Error::kInvalidName;
    // Folding precedes escaping, so pipes "Foo" and "foo" share one file; other kinds keep their
    // case.
    if (fold_case && c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (KeptAsIs(c)) {
      file += static_cast<char>(c);
    } else {
      file += '%';
      // The unsigned type keeps both indices within 0 to 15 for high bytes as well: 0xE9 gives
      // %E9.
      file += kHex[c >> 4];
      file += kHex[c & 15];
    }
  }
  file += Suffix(kind);
  // The limit applies after escaping. A local event spends 8 bytes on mark and suffix, leaving
  // 192: that many plain characters, or 64 escaped ones.
  if (file.size() > kMaxFileName) return Error::kInvalidName;
  return file;
}

RuntimeFolder RuntimeFolder::Default() {
  std::optional<std::string> path = os::RuntimeFolderPath();
  if (!path) {
    RuntimeFolder folder;
    folder.failure_ = Failure{Error::kNoRuntimeFolder, 0};
    folder.refusal_ = "no runtime folder: set VANTRA_RUNTIME_DIR or XDG_RUNTIME_DIR";
    return folder;
  }
  return At(std::move(*path));
}

// Trailing slashes are cut because lstat would follow a link written with one, hiding it from the
// folder check; a lone "/" stays.
RuntimeFolder RuntimeFolder::At(std::string path) {
  RuntimeFolder folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  folder.path_ = path;
  if (path.empty() || path.front() != '/') {
    folder.failure_ = Failure{Error::kNoRuntimeFolder, 0};
    folder.refusal_ = "the runtime folder \"" + path + "\" is not an absolute path";
    return folder;
  }
  // Only the last component is made, so a missing parent is a failure. An existing folder keeps
  // its mode and group and must pass the checks below as it is.
  if (mkdir(path.c_str(), 0770) == 0) {
    // mkdir's mode passes through the umask; the folder must be group-usable.
    chmod(path.c_str(), 0770);
    gid_t group = VantraGroup();
    if (group != static_cast<gid_t>(-1)) (void)!chown(path.c_str(), static_cast<uid_t>(-1), group);
  } else if (errno != EEXIST) {
    folder.failure_ = Failure{Error::kNoRuntimeFolder, errno};
    folder.refusal_ = "the runtime folder " + path + " cannot be made: " + strerror(errno);
    return folder;
  }
  struct stat st;
  // A folder just made goes through the same checks as an old one, and lstat shows a link as a
  // link.
  if (lstat(path.c_str(), &st) != 0) {
    folder.failure_ = Failure{Error::kNoRuntimeFolder, errno};
    folder.refusal_ = "the runtime folder " + path + " cannot be read: " + strerror(errno);
    return folder;
  }
  // A folder that others may write lets anyone remove the pipe's socket or plant objects;
  // one they may enter lets them open (and lock) whatever in it is readable.
  if (!S_ISDIR(st.st_mode) || !detail::TrustedOwner(st.st_uid) || (st.st_mode & S_IRWXO) != 0) {
    folder.failure_ = Failure{Error::kUnsafeObject, 0};
    folder.refusal_ = Refusal(path, st);
    return folder;
  }
  // Read after the possible chown, so this is the group the folder really has; the pipe listener
  // gives it to its socket file.
  folder.group_ = st.st_gid;
  return folder;
}

Result<std::string> RuntimeFolder::ObjectPath(std::string_view name, ObjectKind kind) const {
  if (failure_) return *failure_;
  Result<std::string> file = ObjectFileName(name, kind);
  if (!file) return file.failure();
  return path_ + "/" + *file;
}

}  // namespace vantra::ipc
