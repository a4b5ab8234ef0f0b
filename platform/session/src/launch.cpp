#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

// (glibc 2.36 declares these without C linkage for C++)
extern "C" {
#include <sys/pidfd.h>
}

#include "bounded_wait.h"
#include "session/session.h"

namespace vantra::session {
namespace {

// What the program's process reports through the pipe: its id, then, only when it could not
// become the program, the errno of the failed step.
struct Report {
  pid_t pid;
  int error;
};

void WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    size -= static_cast<size_t>(n);
  }
}

// Called once the process's id has been written.
[[noreturn]] void Fail(int fd, int error) {
  if (error == 0) error = EINVAL;
  WriteAll(fd, &error, sizeof error);
  _exit(127);
}

// Everything the forked processes use, made before the fork: after it only
// async-signal-safe calls run.
struct Prepared {
  std::vector<std::string> argv_text, env_text;
  std::vector<char*> argv, env;
  std::vector<gid_t> groups;
  bool switch_user = false;
};

std::error_code Prepare(const ActiveSession& session, const std::vector<std::string>& argv, Prepared* out) {
  out->argv_text = argv;
  out->env_text = SessionEnvironment(session);
  for (std::string& a : out->argv_text) out->argv.push_back(a.data());
  out->argv.push_back(nullptr);
  for (std::string& e : out->env_text) out->env.push_back(e.data());
  out->env.push_back(nullptr);
  out->switch_user = session.uid != geteuid() || session.uid != getuid() || session.gid != getegid() ||
                     session.gid != getgid();
  if (!out->switch_user) return {};
  int count = 32;
  for (int tries = 0; tries < 4; ++tries) {
    out->groups.resize(static_cast<size_t>(count));
    int n = count;
    if (getgrouplist(session.user.c_str(), session.gid, out->groups.data(), &n) >= 0) {
      out->groups.resize(static_cast<size_t>(n));
      return {};
    }
    count = n > count ? n : count * 2;
  }
  return std::make_error_code(std::errc::invalid_argument);
}

// The program's process: detaches, drops to the user and becomes the program.
[[noreturn]] void BecomeProgram(const Prepared& p, const ActiveSession& session, const char* path, int devnull,
                                int report_fd) {
  const pid_t self = getpid();
  WriteAll(report_fd, &self, sizeof self);
  setsid();
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &standard, nullptr);  // SIGKILL/SIGSTOP just fail
  for (int fd = 0; fd < 3; ++fd) {
    if (dup2(devnull, fd) < 0) Fail(report_fd, errno);
  }
  if (p.switch_user) {
    if (setgroups(p.groups.size(), p.groups.data()) != 0) Fail(report_fd, errno);
    if (setgid(session.gid) != 0) Fail(report_fd, errno);
    if (setuid(session.uid) != 0) Fail(report_fd, errno);
  }
  if (session.home.empty() || chdir(session.home.c_str()) != 0) {
    if (chdir("/") != 0) Fail(report_fd, errno);
  }
  // Nothing of the caller's leaks into the program: every other descriptor closes on exec.
  close_range(3, UINT_MAX, CLOSE_RANGE_CLOEXEC);
  execve(path, p.argv.data(), p.env.data());
  Fail(report_fd, errno);
}

}  // namespace

std::error_code LaunchInSession(const ActiveSession& session, const std::string& path,
                                const std::vector<std::string>& argv, pid_t* pid, const LaunchBounds& bounds) {
  if (path.empty() || path[0] != '/' || argv.empty()) return std::make_error_code(std::errc::invalid_argument);
  Prepared prepared;
  if (std::error_code ec = Prepare(session, argv, &prepared)) return ec;
  int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) return {errno, std::generic_category()};
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    int err = errno;
    close(devnull);
    return {err, std::generic_category()};
  }
  // Two forks: the program is handed to init at once, so the caller never reaps it.
  pid_t middle = fork();
  if (middle == 0) {
    close(report[0]);
    pid_t program = fork();
    if (program == 0) BecomeProgram(prepared, session, path.c_str(), devnull, report[1]);
    if (program < 0) {
      const pid_t none = 0;
      WriteAll(report[1], &none, sizeof none);
      Fail(report[1], errno);
    }
    _exit(0);
  }
  int fork_error = errno;
  close(report[1]);
  close(devnull);
  if (middle < 0) {
    close(report[0]);
    return {fork_error, std::generic_category()};
  }
  const detail::Clock::time_point deadline = detail::DeadlineIn(bounds.timeout_ms);
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // The program's id comes first; an error after it means it never became the program. The
  // end of the pipe (closed on exec) means it did; a process that never gets that far (its
  // home folder does not answer) is not waited for past the bound.
  Report got{0, 0};
  size_t have = 0;
  auto* bytes = reinterpret_cast<char*>(&got);
  int waited = 0;
  while (have < sizeof got) {
    waited = detail::WaitReady(report[0], POLLIN, bounds.cancel_fd, deadline);
    if (waited != 0) break;
    ssize_t n = read(report[0], bytes + have, sizeof got - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  if (waited != 0) {
    // Still before its exec (the pipe is open): the process is ours to end.
    const int program = have >= sizeof got.pid && got.pid > 0 ? pidfd_open(got.pid, 0) : -1;
    pollfd still{report[0], POLLIN, 0};
    if (program >= 0 && poll(&still, 1, 0) == 0) pidfd_send_signal(program, SIGKILL, nullptr, 0);
    if (program >= 0) close(program);
    close(report[0]);
    return {waited, std::generic_category()};
  }
  close(report[0]);
  if (have == sizeof got) return {got.error, std::generic_category()};
  if (have < sizeof got.pid || got.pid <= 0) return std::make_error_code(std::errc::no_child_process);
  if (pid != nullptr) *pid = got.pid;
  return {};
}

}  // namespace vantra::session
