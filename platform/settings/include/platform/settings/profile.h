// Private-profile settings files: "[section]" lines followed by "key=value" lines, UTF-8.
//
// Sections and keys are matched without regard to ASCII case. Values are read with the
// blanks around them removed and one pair of enclosing quotes ('"' or '\'') taken off.
// A missing file, section or key reads as the caller's default, and so does a file that is no
// regular file (a link, a FIFO) or holds more than 1 MiB: a settings file is outside input,
// which others may have put there. Writes replace a key's
// value where it stands, add a missing key at the end of its section and a missing section
// at the end of the file, and keep every other line (comments included) as it was.
//
// Thread and process safety: any thread of any process may read or write at any time.
// A write rewrites the file in place (and truncates it) under an exclusive advisory lock,
// and a read takes a shared one, so a reader sees the file before or after a write, never a
// half-written one, and two writers never lose each other's keys. No file is made beside it:
// in the installed settings folder members may write the file but create nothing. Locks are
// waited for a bounded time only: a writer facing a lock someone keeps fails (kLocked), a
// reader reads anyway. Only a regular file of the caller's or root's, of at most 1 MiB, is
// read or written; in a folder its group may write (a development run's shared folder) a
// file the writer owns is left mode 0660 with the folder's group.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantra::settings {

// The value of key in section as an integer: optional blanks, an optional sign and the
// leading decimal digits ("12abc" is 12, "abc" is 0). A missing or empty value gives
// default_value. Values outside the int range saturate.
int GetPrivateProfileInt(std::string_view section, std::string_view key, int default_value,
                         const std::string& path);

// The value of key in section, else default_value with its trailing blanks removed; cut to
// at most size_chars - 1 characters (never inside a UTF-8 sequence), as a NUL-terminated
// buffer of size_chars characters would hold it. size_chars 0 gives an empty text.
std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view default_value, size_t size_chars,
                                    const std::string& path);

// Why a write failed: a class of fault for the user and a short reason for the log.
struct WriteError {
  enum class Kind {
    kRefused = 1,  // a name or value that would read back as other lines
    kUnsafeFile,   // not a regular file of ours or root's: a link, a FIFO, another user's
    kTooLarge,     // over 1 MiB
    kLocked,       // another process keeps the file locked
    kNoAccess,     // the file may not be written or made here
    kFailed,       // reading or writing failed
  };
  Kind kind = Kind::kFailed;
  std::string reason;
};

// Sets key in section to value, creating the file, the section and the key as needed.
// Section and key names may not contain line breaks, a key no '=' and may not start with
// '[', and a section no ']';
// a value may not contain line breaks. Returns false when the file cannot be written or
// a name or value is refused; the file is then unchanged.
bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, const std::string& path);

// For the one process that keeps the shared settings file (the service, at start): makes the
// file when missing and replaces whatever sits at the path that is not a regular file of
// ours or root's (a FIFO, a link, a folder, another user's file), keeping a good file as it
// is. A file of ours is left 0660 with the folder's group, so that members rewrite it in place.
// Returns why it failed; nothing on success.
std::optional<WriteError> PrepareSharedProfile(const std::string& path);

// Why the calling thread's last WritePrivateProfileString failed (nothing after a success),
// as the platform's last-error value tells.
std::optional<WriteError> LastWriteError();

}  // namespace vantra::settings
