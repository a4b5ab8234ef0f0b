// The user's graphical session and the programs that run in it.
//
// - ActiveSession: the active session of seat0 as logind reports it (sd-login), with what a
//   program needs to show windows there: its user, display, runtime folder and bus address.
//   Tests replace the source (SetSessionSourceForTesting), or, for a whole process,
//   VANTRA_TEST_SESSION: "self" makes the process's own user and environment the session,
//   a login name that user with the process's environment.
// - StartSessionUnit: asks systemd, over the system bus, to run a program by absolute path
//   and argument vector as the session's user in a transient service unit of its own, with
//   the session's environment. This process never becomes the user nor looks at the user's
//   files: systemd's process for the unit does, as the user.
// - LaunchInSession: the same without systemd (development runs): starts the program as the
//   session's user, with the session's environment only, detached from the caller.
// - Both wait at most LaunchBounds::timeout_ms, and give up at once when LaunchBounds::
//   cancel_fd becomes readable.
// - IsUserInGroup: whether the session's user belongs to a group, by the group database.
// - FindProcessByExecutableName: whether a process runs a file of that exact name. Tests
//   limit it, for a whole process, to programs under one folder: VANTRA_TEST_PROCESS_ROOT.
//
// Thread safety: every function may run on any thread; LaunchInSession forks, and the child
// makes only async-signal-safe calls before it executes the program.
//
// Nothing here opens or looks at a path in the user's folders: a user may put a file system
// that never answers there.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace vantra::session {

struct ActiveSession {
  std::string id;               // logind's session id
  uid_t uid = 0;
  gid_t gid = 0;                // the user's primary group
  std::string user;             // login name
  std::string home;
  std::string shell;            // the user's login shell (only passed on as SHELL)
  std::string type;             // "x11", "wayland", ...
  std::string display;          // DISPLAY of an X11 session, else empty
  std::string wayland_display;  // WAYLAND_DISPLAY of a Wayland session, else empty
  std::string runtime_dir;      // XDG_RUNTIME_DIR, empty when the user has none
  std::string bus_address;      // DBUS_SESSION_BUS_ADDRESS, empty when there is no bus
  std::string xauthority;       // XAUTHORITY when known, else empty (the program finds it)
};

// How long a launch may take, and what ends it early.
struct LaunchBounds {
  int timeout_ms = 10000;
  int cancel_fd = -1;  // readable: give up now (ECANCELED); -1 for none
};

// The active session of seat0; nothing when the seat has no active session, it is not
// graphical, or its user cannot be looked up. Logind's session gives the values: the runtime
// folder /run/user/<uid>, its "bus" and, for Wayland, "wayland-0" are named, never looked at.
std::optional<ActiveSession> FindActiveSession();

// The session this process runs in, taken from its own user and environment.
std::optional<ActiveSession> OwnSession();

// Replaces the source of FindActiveSession; an empty function restores logind.
void SetSessionSourceForTesting(std::function<std::optional<ActiveSession>()> source);

// The environment a program started in the session gets: HOME, USER, LOGNAME, SHELL, PATH,
// XDG_RUNTIME_DIR, XDG_SESSION_ID, XDG_SESSION_TYPE, DISPLAY or WAYLAND_DISPLAY, XAUTHORITY,
// DBUS_SESSION_BUS_ADDRESS (each only when known), and LANG from this process when set.
std::vector<std::string> SessionEnvironment(const ActiveSession& session);

// True when the session's user has the group named group_name as primary or supplementary
// group; false when either is unknown.
bool IsUserInGroup(const ActiveSession& session, const std::string& group_name);

// Starts path (absolute) with argv in a transient service unit named unit_name (a
// "<name>.service") through systemd's manager on the system bus (DBUS_SYSTEM_BUS_ADDRESS when
// set): User= the session's uid, Environment= SessionEnvironment, WorkingDirectory= the
// user's home (or "/" when it is missing), Slice= the user's slice "user-<uid>.slice", the
// unit collected once it ends, failed or not, its start given up by systemd at the bound too. Returns once systemd ran the program (Type=exec):
// no error; a unit of that name already there (the program runs) counts as started and sets
// *already_running. Errors: invalid_argument (path not absolute, no argv, root's session),
// timed_out (the manager or the job took longer than the bound), operation_canceled,
// permission_denied (the manager refused), io_error (the job failed, e.g. the program could
// not be executed), no_such_device (no system bus).
std::error_code StartSessionUnit(const ActiveSession& session, const std::string& unit_name,
                                 const std::string& path, const std::vector<std::string>& argv,
                                 const LaunchBounds& bounds = {}, bool* already_running = nullptr);

// Starts path (absolute) with argv in the session: supplementary groups of the user, its
// primary group and uid (switched only when they differ from this process's), the session's
// environment, working folder HOME, a new session id, standard streams on /dev/null and no
// other inherited descriptors. Returns the program's process id once it has been executed;
// an error (kind from errno) when the path is not absolute, the fork fails or the program
// could not be executed as that user; timed_out (its process is killed) when it did not get
// as far as executing the program within the bound, operation_canceled likewise on cancel.
// The program is not a child of the caller: nothing needs to be reaped.
std::error_code LaunchInSession(const ActiveSession& session, const std::string& path,
                                const std::vector<std::string>& argv, pid_t* pid = nullptr,
                                const LaunchBounds& bounds = {});

// The id of a process whose executable's file name (the last part of /proc/<pid>/exe) is
// exactly name, letter case included, run by user `owner` (any user when not given); 0 when
// none runs or none can be read. With $VANTRA_TEST_PROCESS_ROOT set, only executables whose
// path lies under that folder count.
pid_t FindProcessByExecutableName(const std::string& name, std::optional<uid_t> owner = std::nullopt);

}  // namespace vantra::session
