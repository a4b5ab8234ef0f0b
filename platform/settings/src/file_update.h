// Whole-file updates in place, shared by the settings stores.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/settings/profile.h"

namespace vantra::settings::detail {

// Settings files hold a few lines; a larger file, or anything but a regular file of ours or
// root's (a link, a FIFO, a device, another user's file), is neither read nor written:
// others may have put it there.
inline constexpr size_t kMaxFileBytes = 1 << 20;

// How long a writer waits for the exclusive lock and a reader for the shared one. Honest
// holders keep it for a write's milliseconds; readers wait less, as the desktop reads on its
// UI thread.
inline constexpr int kWriteLockTimeoutMs = 1000;
inline constexpr int kReadLockTimeoutMs = 200;

// Reads the file whole under a shared lock; nothing when it is missing or refused. A lock
// others keep past the wait does not stop the read: it is the writer's that must wait.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Under an exclusive lock on the file, hands its current content to change (empty when the
// file did not exist or holds more than kMaxFileBytes, which nobody can read) and, when change returns another text, rewrites the file in place and
// truncates it. No temporary file and no rename: the installed settings folder lets members
// write the file but create nothing beside it. Creates the file when missing and the folder
// allows it; in a folder its group may write, a file made here is 0660 with the folder's
// group. Returns nothing on success, else why it failed (change returning nothing is
// kRefused, with its reason).
std::optional<WriteError> UpdateFile(
    const std::string& path, const std::function<std::optional<std::string>(const std::string&)>& change,
    const std::string& refused_reason);

// See PrepareSharedProfile.
std::optional<WriteError> PrepareFile(const std::string& path);

bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace vantra::settings::detail
