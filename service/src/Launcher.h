// Starts the desktop application "NorvaneQuorviaDaxo" from the service's folder in the
// active graphical session, as that session's user. A desktop program never runs as root: a
// session of root gets nothing, and neither does a session of a user outside group "vantra"
// (logged once per such user in a row). Tests name another group in
// $VANTRA_TEST_MEMBER_GROUP.
//
// - Under systemd (the service runs as a unit: $INVOCATION_ID is set) systemd starts it, as
//   that user, in a transient unit of its own, "vantra-desktop-<uid>.service" in the user's
//   slice; a unit of that name already there is the desktop running. The service never
//   becomes the user nor looks at the user's files.
// - Otherwise (development runs, tests) the service starts it as the user itself, unless that
//   user already runs a process of that executable.
// Each launch waits at most kLaunchTimeoutMs.
//
// Thread safety: any thread. LaunchApp returns at once: the launch runs on the launcher's own
// thread, so no caller waits for a session or a service manager that does not answer.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "session/session.h"

inline constexpr char kDesktopExecutableName[] = "NorvaneQuorviaDaxo";
inline constexpr int kLaunchTimeoutMs = 10000;

// The active session of seat0 (or the test session); logs and gives nothing when there is
// none.
std::optional<vantra::session::ActiveSession> GetCurrentUserToken();
// Starts the program at path in the active session and waits for it, within
// kLaunchTimeoutMs, or until cancel_fd (-1: none) is readable; true when it was started.
bool CreateProcessAsActiveUser(const std::string& path, int cancel_fd = -1);
// The transient unit the desktop of user uid runs in under systemd.
std::string DesktopUnitName(uid_t uid);
// Asks the launcher's thread to start the desktop application unless it runs; done (when
// given) hears there whether it runs now. Requests made while a launch is under way are served
// together by the next one.
void LaunchApp(std::function<void(bool started)> done = {});
// Ends the launcher's thread; a launch under way gives up at once and answers false. Later
// requests start it again.
void StopLauncher();
