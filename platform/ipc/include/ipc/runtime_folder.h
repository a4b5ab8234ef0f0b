// The runtime folder, where every named object lives as one file.
//
// The folder is the one platform/os/folders.h chooses: $VANTRA_RUNTIME_DIR, else /run/vantra
// when it exists or for root, else $XDG_RUNTIME_DIR/vantra. A missing folder is made with mode 0770 (group "vantra" where
// that group exists); an existing one must be a real directory (not a symbolic link) owned
// by us or root that others may neither write nor enter (nothing beyond 0770, setgid aside). Objects made in it get mode 0660 and the
// folder's group.
//
// Names: "Global\Name" is the file "Name.<kind>", "Local\Name" (or a name without prefix)
// the file "l@Name.<kind>"; pipe names "\\.\pipe\Name" (or plain "Name") are taken without
// regard to ASCII case, as pipe names are. Every byte outside [A-Za-z0-9_{}-] is written
// as %XX, so no name reaches outside the folder; a '\' after the prefix, a NUL, an empty
// name or one too long for a file name is refused. Names are UTF-8.
//
// Thread safety: every function may run on any thread at the same time; a RuntimeFolder is
// an immutable value.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "ipc/result.h"

namespace vantra::ipc {

enum class ObjectKind { kEvent = 1, kMapping, kMutex, kPipe };

// The file name (no folder) of a named object; kInvalidName when the name is refused.
Result<std::string> ObjectFileName(std::string_view name, ObjectKind kind);

class RuntimeFolder {
 public:
  // The folder of os::RuntimeFolderPath(), made when missing.
  static RuntimeFolder Default();
  // An absolute folder path, made when missing (its parent must exist).
  static RuntimeFolder At(std::string path);

  // False when the folder could not be found, made or trusted; failure() says why, and every
  // object asked for in it fails the same way.
  bool ok() const { return !failure_.has_value(); }
  Failure failure() const { return failure_.value_or(Failure{}); }

  // Why the folder was refused, for the log and standard error: the folder, its mode and
  // owner, and what it needs; empty when ok().
  const std::string& refusal() const { return refusal_; }

  const std::string& path() const { return path_; }
  gid_t group() const { return group_; }

  // Full path of the object's file.
  Result<std::string> ObjectPath(std::string_view name, ObjectKind kind) const;

 private:
  RuntimeFolder() = default;
  std::string path_;
  gid_t group_ = 0;
  std::optional<Failure> failure_;
  std::string refusal_;
};

}  // namespace vantra::ipc
