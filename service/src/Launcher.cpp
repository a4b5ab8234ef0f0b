#include "Launcher.h"

#include <cerrno>

#include "common/app_dir.h"
#include "common/logger.h"

namespace {

// The code the session layer gives for a session without a user to run programs as.
constexpr int kNoTokenError = 1008;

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
