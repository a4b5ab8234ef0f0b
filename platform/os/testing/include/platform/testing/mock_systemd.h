// A stand-in of systemd's manager for tests: a private bus (dbus-daemon with the session
// policy) made this process's system bus through DBUS_SYSTEM_BUS_ADDRESS, and
// python3-dbusmock's systemd template on it, which logs every call it gets to a file.
// Tests that use it link libsystemd.
//
// Thread safety: none; one per test.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "platform/testing/poll_until.h"

extern char** environ;

class MockSystemd {
 public:
  MockSystemd() = default;
  ~MockSystemd() { Stop(); }
  MockSystemd(const MockSystemd&) = delete;
  MockSystemd& operator=(const MockSystemd&) = delete;

  // True once the mock owns systemd's name on the private bus; calls are logged to log_path.
  bool Start(const std::string& log_path) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    bus_daemon_ = Spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, out[1]);
    close(out[1]);
    const std::string address = ReadLine(out[0]);
    close(out[0]);
    if (bus_daemon_ <= 0 || address.empty()) return false;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    mock_ = Spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "systemd", "-l", log_path}, -1);
    if (mock_ <= 0 || sd_bus_open_system(&bus_) < 0) return false;
    return PollUntil([&] { return HasOwner("org.freedesktop.systemd1"); }, std::chrono::seconds(30));
  }

  void Stop() {
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
    End(mock_);
    End(bus_daemon_);
    mock_ = bus_daemon_ = -1;
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  // The manager stops answering (and answers again).
  void Pause() { kill(mock_, SIGSTOP); }
  void Resume() { kill(mock_, SIGCONT); }

  // Replaces a method of systemd's manager by python code (dbusmock's AddMethod: `args` are
  // the arguments, `ret` the answer).
  bool ReplaceManagerMethod(const char* method, const char* in_signature, const char* out_signature,
                            const std::string& code) {
    return sd_bus_call_method(bus_, "org.freedesktop.systemd1", "/org/freedesktop/systemd1", "org.freedesktop.DBus.Mock",
                              "AddMethod", nullptr, nullptr, "sssss", "org.freedesktop.systemd1.Manager", method,
                              in_signature, out_signature, code.c_str()) >= 0;
  }

  sd_bus* bus() const { return bus_; }

 private:
  // stdout_fd: the child's standard output; -1 for /dev/null.
  static pid_t Spawn(const std::vector<std::string>& args, int stdout_fd) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdout_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int r = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return r == 0 ? pid : -1;
  }

  static void End(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGCONT);
    kill(pid, SIGTERM);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

  // The line dbus-daemon prints, waited for with a bound.
  static std::string ReadLine(int fd) {
    std::string line;
    char c = 0;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 10000) == 1 && read(fd, &c, 1) == 1 && c != '\n') line += c;
    return c == '\n' ? line : "";
  }

  bool HasOwner(const char* name) {
    sd_bus_message* reply = nullptr;
    int owned = 0;
    if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", nullptr, &reply, "s", name) >= 0) {
      sd_bus_message_read(reply, "b", &owned);
      sd_bus_message_unref(reply);
    }
    return owned != 0;
  }

  pid_t bus_daemon_ = -1;
  pid_t mock_ = -1;
  sd_bus* bus_ = nullptr;
};
