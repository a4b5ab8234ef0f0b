#include "Launcher.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "common/app_dir.h"
#include "common/logger.h"

namespace {

// The code the session layer gives for a session without a user to run programs as.
constexpr int kNoTokenError = 1008;

std::string MemberGroup() {
  const char* test = std::getenv("VANTRA_TEST_MEMBER_GROUP");
  return test != nullptr && test[0] != '\0' ? test : "vantra";
}

// Whether the session's user may have the desktop started; a refusal is logged once until
// another user is refused.
bool MayRunDesktop(const vantra::session::ActiveSession& session) {
  static std::mutex mutex;
  static std::optional<uid_t> last_refused;  // guarded by mutex
  const std::string group = MemberGroup();
  const bool member = vantra::session::IsUserInGroup(session, group);
  std::lock_guard lock(mutex);
  if (member) {
    last_refused.reset();
  } else if (last_refused != session.uid) {
    last_refused = session.uid;
    Logger::GetInstance()->Write("The desktop application is not started: user %s is not in group %s.",
                                 EscapeLogText(session.user).c_str(), group.c_str());
  }
  return member;
}

}  // namespace

std::optional<vantra::session::ActiveSession> GetCurrentUserToken() {
  std::optional<vantra::session::ActiveSession> session = vantra::session::FindActiveSession();
  if (!session) Logger::GetInstance()->Write("WTSQueryUserToken  errorcode: %d ", kNoTokenError);
  return session;
}

bool CreateProcessAsActiveUser(const std::string& path) {
  std::optional<vantra::session::ActiveSession> session = GetCurrentUserToken();
  if (!session) {
    Logger::GetInstance()->WriteRecord("GetCurrentUserToken  fail : ");
    return false;
  }
  if (session->uid != 0 && !MayRunDesktop(*session)) return false;
  const std::string command = "\"" + path + "\"";
  Logger::GetInstance()->Write("CreateProcessAsUser  command: %s ", command.c_str());
  bool result = false;
  if (session->uid == 0) {
    Logger::GetInstance()->Write("CreateProcessAsUser error : %d ", EPERM);
  } else if (std::error_code ec = vantra::session::LaunchInSession(*session, path, {path})) {
    Logger::GetInstance()->Write("CreateProcessAsUser error : %d ", ec.value());
  } else {
    result = true;
  }
  Logger::GetInstance()->Write("CreateProcessAsUser  result: %d ", result ? 1 : 0);
  return result;
}

bool LaunchApp() {
  // Only the session user's own copy counts: another user's is not on this screen.
  std::optional<vantra::session::ActiveSession> session = vantra::session::FindActiveSession();
  if (session && vantra::session::FindProcessByExecutableName(kDesktopExecutableName, session->uid) != 0) return true;
  return CreateProcessAsActiveUser(GetAppDirectory() + kDesktopExecutableName);
}
