#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/os.h"

extern char** environ;

namespace vantra::os {
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

int RemainingMs(int64_t deadline_ns) {
  int64_t left = deadline_ns - MonotonicNs();
  if (left <= 0) return 0;
  return static_cast<int>((left + 999999) / 1000000);
}

int StatusOf(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

// Waits until the child has ended or the deadline passes; true when it ended. The child is
// left unreaped, so its pid (and process group id) cannot be reused meanwhile.
bool WaitExit(pid_t pid, int pidfd, int64_t deadline_ns) {
  for (;;) {
    siginfo_t info{};
    int r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == pid) return true;
    if (r < 0 && errno != EINTR) return true;  // nothing to wait for
    int wait_ms = RemainingMs(deadline_ns);
    if (wait_ms == 0 || pidfd < 0) return false;
    pollfd p{pidfd, POLLIN, 0};
    poll(&p, 1, wait_ms);
  }
}

}  // namespace

CapturedRun RunHidden(const std::vector<std::string>& argv, int timeout_ms, size_t max_bytes) {
  CapturedRun run;
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') return run;
  const int64_t deadline_ns = MonotonicNs() + static_cast<int64_t>(timeout_ms < 0 ? 0 : timeout_ms) * 1000000;

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return run;
  Fd read_end(pipe_fds[0]);
  Fd write_end(pipe_fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDERR_FILENO);
  // Its own process group, so a deadline kill reaches whatever the tool started.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // Our copy of the write end goes now, so the read ends when the child's copies close.
  write_end.Close();
  if (rc != 0) return run;
  run.started = true;

  Fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));

  std::string buffer(max_bytes + 1, '\0');
  size_t got = 0;
  bool ended = false;
  while (got <= max_bytes) {
    pollfd p{read_end.get(), POLLIN, 0};
    int wait_ms = RemainingMs(deadline_ns);
    int n = poll(&p, 1, wait_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // deadline
    ssize_t r = read(read_end.get(), buffer.data() + got, buffer.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      ended = true;
      break;
    }
    got += static_cast<size_t>(r);
  }
  read_end.Close();
  run.truncated = got > max_bytes;
  buffer.resize(got > max_bytes ? max_bytes : got);
  run.output = std::move(buffer);

  // After the output ended (or filled up) the child gets until the deadline to exit.
  bool exited = WaitExit(pid, pidfd.get(), (ended || run.truncated) ? deadline_ns : 0);
  if (!exited || !(ended || run.truncated)) {
    run.timed_out = true;
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  run.exit_status = StatusOf(wstatus);
  return run;
}

}  // namespace vantra::os
