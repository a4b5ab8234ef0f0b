/*
 * Builds the description of a session that the launch code works from, and turns it into
 * environment strings. A lookup tries a replaced source first, then the test variable, and only
 * then asks logind. Each of the built-in paths fills the account fields from the user database
 * through one shared helper, then adds display, runtime folder and bus values either from logind's
 * answers or from this process's environment. Values that stay unknown are left as empty strings,
 * which the environment builder drops.
 */
#include "session/session.h"

#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <algorithm>
#include <vector>
#include <cstring>
#include <mutex>

namespace vantra::session {
namespace {

std::mutex g_source_mutex;
std::function<std::optional<ActiveSession>()> g_source;  // guarded by g_source_mutex

// Takes a string sd-login allocated.
std::string Take(char* text) {
  std::string out = text != nullptr ? text : "";
  free(text);
  return out;
}

std::string Env(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? value : "";
}

// The user's id, name, primary group, home and shell, by id or (when name is given) by name.
bool LookUpUser(uid_t uid, const char* name, ActiveSession* session) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may return -1 for no fixed limit; 16384 bytes are used then.
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd entry {};
  passwd* found = nullptr;
  const int failed = name != nullptr ? getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found)
                                     : getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
  if (failed != 0 || found == nullptr) return false;
  // The pointers in entry refer to buffer, so the strings are copied out before it goes away. A
  // failed lookup returns earlier and leaves *session untouched.
  session->uid = entry.pw_uid;
  session->gid = entry.pw_gid;
  session->user = entry.pw_name;
  session->home = entry.pw_dir != nullptr ? entry.pw_dir : "/";
  session->shell = entry.pw_shell != nullptr ? entry.pw_shell : "";
  return true;
}

std::optional<ActiveSession> LogindSession() {
  char* id_text = nullptr;
  uid_t uid = 0;
  if (sd_seat_get_active("seat0", &id_text, &uid) < 0 || id_text == nullptr) return std::nullopt;
  ActiveSession session;
  session.id = Take(id_text);
  if (!LookUpUser(uid, nullptr, &session)) return std::nullopt;
  char* text = nullptr;
  if (sd_session_get_type(session.id.c_str(), &text) >= 0) session.type = Take(text);
  // Take has freed the previous string; the reset keeps the old pointer from being seen again.
  text = nullptr;
  if (sd_session_get_display(session.id.c_str(), &text) >= 0) session.display = Take(text);
  // logind's folder for every user with a session; what is in it is the user's to look at.
  session.runtime_dir = "/run/user/" + std::to_string(uid);
  if (session.type == "wayland") session.wayland_display = "wayland-0";
  // A "tty" session without a display ends here, while a Wayland session always passes because its
  // display name was set just above.
  if (session.display.empty() && session.wayland_display.empty()) return std::nullopt;  // no screen to show on
  session.bus_address = "unix:path=" + session.runtime_dir + "/bus";
  return session;
}

}  // namespace

std::optional<ActiveSession> OwnSession() {
  ActiveSession session;
  if (!LookUpUser(getuid(), nullptr, &session)) return std::nullopt;
  // The process's real group replaces the database's primary group, so LaunchInSession, which
  // compares gid with getgid(), does not see a difference merely because the two disagree.
  session.gid = getgid();
  session.id = Env("XDG_SESSION_ID");
  session.type = Env("XDG_SESSION_TYPE");
  session.display = Env("DISPLAY");
  session.wayland_display = Env("WAYLAND_DISPLAY");
  session.runtime_dir = Env("XDG_RUNTIME_DIR");
  session.bus_address = Env("DBUS_SESSION_BUS_ADDRESS");
  session.xauthority = Env("XAUTHORITY");
  return session;
}

std::optional<ActiveSession> FindActiveSession() {
  {
    std::lock_guard lock(g_source_mutex);
    // The source runs with the mutex held, so it must not call FindActiveSession or
    // SetSessionSourceForTesting itself.
    if (g_source) return g_source();
  }
  const std::string test = Env("VANTRA_TEST_SESSION");
  if (test.empty()) return LogindSession();
  std::optional<ActiveSession> session = OwnSession();
  // With a name given, the id 0 is ignored. Only the account fields are overwritten; display, bus
  // and the other environment values stay those of this process.
  if (test != "self" && session && !LookUpUser(0, test.c_str(), &*session)) return std::nullopt;
  return session;
}

void SetSessionSourceForTesting(std::function<std::optional<ActiveSession>()> source) {
  std::lock_guard lock(g_source_mutex);
  g_source = std::move(source);
}

bool IsUserInGroup(const ActiveSession& session, const std::string& group_name) {
  long size = sysconf(_SC_GETGR_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  group entry {};
  group* found = nullptr;
  if (getgrnam_r(group_name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return false;
  }
  if (session.user.empty()) return false;
  std::vector<gid_t> groups(64);
  int count = static_cast<int>(groups.size());
  // On a too small array getgrouplist stores the needed number in count: for 70 groups the first
  // call fails with 64 slots, and the second succeeds with 70. A count that did not grow ends the
  // loop.
  while (getgrouplist(session.user.c_str(), session.gid, groups.data(), &count) < 0) {
    if (count <= static_cast<int>(groups.size())) return false;
    groups.resize(static_cast<size_t>(count));
  }
  // Only the first count entries are searched, because the rest of the vector is zeros and would
  // match group id 0.
  return std::find(groups.begin(), groups.begin() + count, found->gr_gid) != groups.begin() + count;
}

std::vector<std::string> SessionEnvironment(const ActiveSession& session) {
  std::vector<std::string> env;
  auto put = [&env](const char* name, const std::string& value) {
    if (!value.empty()) env.push_back(std::string(name) + "=" + value);
  };
  put("HOME", session.home);
  put("USER", session.user);
  put("LOGNAME", session.user);
  put("SHELL", session.shell);
  // A fixed value: the caller's own PATH is not passed on.
  put("PATH", "/usr/local/bin:/usr/bin:/bin");
  put("XDG_RUNTIME_DIR", session.runtime_dir);
  put("XDG_SESSION_ID", session.id);
  put("XDG_SESSION_TYPE", session.type);
  put("DISPLAY", session.display);
  put("WAYLAND_DISPLAY", session.wayland_display);
  put("XAUTHORITY", session.xauthority);
  put("DBUS_SESSION_BUS_ADDRESS", session.bus_address);
  put("LANG", Env("LANG"));
  return env;
}

}  // namespace vantra::session
