#include "Launcher.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/app_dir.h"
#include "common/logger.h"

namespace {

// The code the session layer gives for a session without a user to run programs as.
constexpr int kNoTokenError = 1008;

std::string MemberGroup() {
  const char* test = std::getenv("VANTRA_TEST_MEMBER_GROUP");
  return test != nullptr && test[0] != '\0' ? test : "vantra";
}

// systemd gives every process of a unit its invocation id.
bool UnderSystemd() {
  const char* id = std::getenv("INVOCATION_ID");
  return id != nullptr && id[0] != '\0';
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

std::error_code Launch(const vantra::session::ActiveSession& session, const std::string& path, int cancel_fd) {
  const vantra::session::LaunchBounds bounds{kLaunchTimeoutMs, cancel_fd};
  if (!UnderSystemd()) return vantra::session::LaunchInSession(session, path, {path}, nullptr, bounds);
  bool already = false;
  const std::string unit = DesktopUnitName(session.uid);
  std::error_code ec = vantra::session::StartSessionUnit(session, unit, path, {path}, bounds, &already);
  if (!ec && already) Logger::GetInstance()->Write("The desktop application runs in %s already.", unit.c_str());
  return ec;
}

// One launch: nothing when the desktop already runs outside systemd's view of it.
bool LaunchOnce(int cancel_fd) {
  if (!UnderSystemd()) {
    // Only the session user's own copy counts: another user's is not on this screen.
    std::optional<vantra::session::ActiveSession> session = vantra::session::FindActiveSession();
    if (session && vantra::session::FindProcessByExecutableName(kDesktopExecutableName, session->uid) != 0) return true;
  }
  return CreateProcessAsActiveUser(GetAppDirectory() + kDesktopExecutableName, cancel_fd);
}

// The launcher's thread and the requests waiting for it. The thread runs while there are
// requests, and ends with its cancel descriptor when there are none: an idle service holds
// neither.
struct Launcher {
  std::mutex mutex;
  std::vector<std::function<void(bool)>> waiting;  // guarded by mutex
  bool stopping = false;                           // guarded by mutex
  bool running = false;                            // guarded by mutex
  int cancel_fd = -1;                              // guarded by mutex: the running thread's
  std::thread thread;                              // guarded by mutex

  void Run() {
    std::unique_lock lock(mutex);
    while (!waiting.empty() && !stopping) {
      std::vector<std::function<void(bool)>> served;
      served.swap(waiting);
      const int cancel = cancel_fd;
      lock.unlock();
      const bool started = LaunchOnce(cancel);
      for (const auto& done : served) {
        if (done) done(started);
      }
      lock.lock();
    }
    std::vector<std::function<void(bool)>> refused;
    refused.swap(waiting);
    close(cancel_fd);
    cancel_fd = -1;
    running = false;
    lock.unlock();
    for (const auto& done : refused) {
      if (done) done(false);
    }
  }
};

Launcher& TheLauncher() {
  static Launcher* launcher = new Launcher;  // never destroyed: StopLauncher ends its thread
  return *launcher;
}

}  // namespace

std::optional<vantra::session::ActiveSession> GetCurrentUserToken() {
  std::optional<vantra::session::ActiveSession> session = vantra::session::FindActiveSession();
  if (!session) Logger::GetInstance()->Write("WTSQueryUserToken  errorcode: %d ", kNoTokenError);
  return session;
}

std::string DesktopUnitName(uid_t uid) { return "vantra-desktop-" + std::to_string(uid) + ".service"; }

bool CreateProcessAsActiveUser(const std::string& path, int cancel_fd) {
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
  } else if (std::error_code ec = Launch(*session, path, cancel_fd)) {
    Logger::GetInstance()->Write("CreateProcessAsUser error : %d ", ec.value());
  } else {
    result = true;
  }
  Logger::GetInstance()->Write("CreateProcessAsUser  result: %d ", result ? 1 : 0);
  return result;
}

void LaunchApp(std::function<void(bool started)> done) {
  Launcher& launcher = TheLauncher();
  {
    std::lock_guard lock(launcher.mutex);
    if (!launcher.stopping) {
      launcher.waiting.push_back(std::move(done));
      if (launcher.running) return;
      if (launcher.thread.joinable()) launcher.thread.join();  // it has ended or is ending
      launcher.cancel_fd = eventfd(0, EFD_CLOEXEC);
      try {
        if (launcher.cancel_fd < 0) throw std::system_error(errno, std::generic_category());
        launcher.thread = std::thread(&Launcher::Run, &launcher);
        launcher.running = true;
        return;
      } catch (const std::system_error&) {
        Logger::GetInstance()->Write("The launcher's thread cannot start.");
        if (launcher.cancel_fd >= 0) close(launcher.cancel_fd);
        launcher.cancel_fd = -1;
        done = std::move(launcher.waiting.back());
        launcher.waiting.clear();
      }
    }
  }
  if (done) done(false);
}

void StopLauncher() {
  Launcher& launcher = TheLauncher();
  std::thread thread;
  {
    std::lock_guard lock(launcher.mutex);
    launcher.stopping = true;
    const uint64_t one = 1;
    if (launcher.cancel_fd >= 0 && write(launcher.cancel_fd, &one, sizeof one) < 0) {
      Logger::GetInstance()->Write("The launch under way cannot be told to end: %d", errno);
    }
    thread.swap(launcher.thread);
  }
  if (thread.joinable()) thread.join();
  std::lock_guard lock(launcher.mutex);
  launcher.stopping = false;
}
