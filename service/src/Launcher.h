// Starts the desktop application "NorvaneQuorviaDaxo" from the service's folder in the
// active graphical session, as that session's user, unless that user already runs a process
// of that executable. A desktop program never runs as root: a session of root gets nothing,
// and neither does a session of a user outside group "vantra" (logged once per such user in
// a row). Tests name another group in $VANTRA_TEST_MEMBER_GROUP.
//
// Thread safety: any thread; launches from several threads at once may both start one.
#pragma once

#include <optional>
#include <string>

#include "session/session.h"

inline constexpr char kDesktopExecutableName[] = "NorvaneQuorviaDaxo";

// The active session of seat0 (or the test session); logs and gives nothing when there is
// none.
std::optional<vantra::session::ActiveSession> GetCurrentUserToken();
// Starts the program at path in the active session; true when it was started.
bool CreateProcessAsActiveUser(const std::string& path);
// True when the desktop application already runs or was started.
bool LaunchApp();
