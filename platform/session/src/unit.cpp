#include <systemd/sd-bus.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bounded_wait.h"
#include "session/session.h"

namespace vantra::session {
namespace {

constexpr char kDestination[] = "org.freedesktop.systemd1";
constexpr char kManagerPath[] = "/org/freedesktop/systemd1";
constexpr char kManagerInterface[] = "org.freedesktop.systemd1.Manager";

std::error_code Errc(std::errc value) { return std::make_error_code(value); }

// What the call and the job said so far.
struct Progress {
  bool answered = false;
  std::error_code error;
  bool already_running = false;
  std::string job;                                          // the job's object path
  std::vector<std::pair<std::string, std::string>> removed;  // (job, result) of ended jobs
  const std::string* unit_name = nullptr;
};

std::error_code FromCallError(const sd_bus_error* error) {
  if (sd_bus_error_has_names(error, SD_BUS_ERROR_ACCESS_DENIED, SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED,
                             "org.freedesktop.systemd1.AccessDenied")) {
    return Errc(std::errc::permission_denied);
  }
  if (sd_bus_error_has_names(error, SD_BUS_ERROR_TIMEOUT, SD_BUS_ERROR_NO_REPLY)) return Errc(std::errc::timed_out);
  if (sd_bus_error_has_names(error, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
    return Errc(std::errc::no_such_device);
  }
  return Errc(std::errc::io_error);
}

int OnReply(sd_bus_message* reply, void* data, sd_bus_error* /*unused*/) {
  auto* progress = static_cast<Progress*>(data);
  progress->answered = true;
  if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
    // The unit of that name is there: the program runs (a unit that ended is collected).
    if (sd_bus_error_has_name(error, "org.freedesktop.systemd1.UnitExists")) {
      progress->already_running = true;
    } else {
      progress->error = FromCallError(error);
    }
    return 0;
  }
  const char* job = nullptr;
  if (sd_bus_message_read(reply, "o", &job) < 0) {
    progress->error = Errc(std::errc::io_error);
  } else {
    progress->job = job;
  }
  return 0;
}

int OnJobRemoved(sd_bus_message* message, void* data, sd_bus_error* /*unused*/) {
  auto* progress = static_cast<Progress*>(data);
  uint32_t id = 0;
  const char *job = nullptr, *unit = nullptr, *result = nullptr;
  if (sd_bus_message_read(message, "uoss", &id, &job, &unit, &result) >= 0 && *progress->unit_name == unit) {
    progress->removed.emplace_back(job, result);
  }
  return 0;
}

// Done when the call failed, found the unit there, or its job ended; the job's error.
bool Finished(const Progress& progress, std::error_code* error) {
  if (!progress.answered) return false;
  if (progress.error || progress.already_running) {
    *error = progress.error;
    return true;
  }
  for (const auto& [job, result] : progress.removed) {
    if (job != progress.job) continue;
    *error = result == "done" ? std::error_code() : Errc(std::errc::io_error);
    return true;
  }
  return false;
}

int AppendProperties(sd_bus_message* m, const ActiveSession& session, const std::string& path,
                     const std::vector<std::string>& argv, uint64_t timeout_usec) {
  const std::string uid = std::to_string(session.uid);
  const std::string slice = "user-" + uid + ".slice";
  int r = sd_bus_message_open_container(m, 'a', "(sv)");
  // Type=exec: the job ends once the program runs, or fails when it cannot be executed.
  if (r >= 0) r = sd_bus_message_append(m, "(sv)", "Type", "s", "exec");
  if (r >= 0) r = sd_bus_message_append(m, "(sv)", "User", "s", uid.c_str());
  // Resolved by systemd's process for the unit, as the user ("-": a missing home is "/").
  if (r >= 0) r = sd_bus_message_append(m, "(sv)", "WorkingDirectory", "s", "-~");
  // The user's slice: the program counts against the user, and ends with the user's sessions.
  if (r >= 0) r = sd_bus_message_append(m, "(sv)", "Slice", "s", slice.c_str());
  // A unit that ended, failed or not, goes at once: its name is free for the next start.
  if (r >= 0) r = sd_bus_message_append(m, "(sv)", "CollectMode", "s", "inactive-or-failed");
  // systemd gives up the start (a home that never answers) when the caller does.
  if (r >= 0) r = sd_bus_message_append(m, "(sv)", "TimeoutStartUSec", "t", timeout_usec);
  if (r >= 0) r = sd_bus_message_open_container(m, 'r', "sv");
  if (r >= 0) r = sd_bus_message_append(m, "s", "Environment");
  if (r >= 0) r = sd_bus_message_open_container(m, 'v', "as");
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
  for (const std::string& entry : SessionEnvironment(session)) {
    if (r >= 0) r = sd_bus_message_append(m, "s", entry.c_str());
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_open_container(m, 'r', "sv");
  if (r >= 0) r = sd_bus_message_append(m, "s", "ExecStart");
  if (r >= 0) r = sd_bus_message_open_container(m, 'v', "a(sasb)");
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(sasb)");
  if (r >= 0) r = sd_bus_message_open_container(m, 'r', "sasb");
  if (r >= 0) r = sd_bus_message_append(m, "s", path.c_str());
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
  for (const std::string& arg : argv) {
    if (r >= 0) r = sd_bus_message_append(m, "s", arg.c_str());
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_append(m, "b", 0);  // a failure of the program counts
  for (int i = 0; i < 5 && r >= 0; ++i) r = sd_bus_message_close_container(m);  // (sasb), a, v, (sv), a
  return r;
}

}  // namespace

std::error_code StartSessionUnit(const ActiveSession& session, const std::string& unit_name, const std::string& path,
                                 const std::vector<std::string>& argv, const LaunchBounds& bounds,
                                 bool* already_running) {
  if (path.empty() || path[0] != '/' || argv.empty() || session.uid == 0 || unit_name.empty()) {
    return Errc(std::errc::invalid_argument);
  }
  const detail::Clock::time_point deadline = detail::DeadlineIn(bounds.timeout_ms);
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return Errc(std::errc::no_such_device);
  sd_bus_set_allow_interactive_authorization(bus, 0);
  Progress progress;
  progress.unit_name = &unit_name;
  sd_bus_message* m = nullptr;
  // The job's end is watched from before the call: it may end before the answer is read.
  // (Asynchronous too: the bus sets the match up before it passes on the call.)
  int r = sd_bus_match_signal_async(bus, nullptr, kDestination, kManagerPath, kManagerInterface, "JobRemoved",
                                    &OnJobRemoved, nullptr, &progress);
  if (r >= 0) {
    r = sd_bus_message_new_method_call(bus, &m, kDestination, kManagerPath, kManagerInterface,
                                       "StartTransientUnit");
  }
  if (r >= 0) r = sd_bus_message_append(m, "ss", unit_name.c_str(), "fail");
  if (r >= 0) r = AppendProperties(m, session, path, argv, static_cast<uint64_t>(bounds.timeout_ms > 0 ? bounds.timeout_ms : 1) * 1000);
  if (r >= 0) r = sd_bus_message_append(m, "a(sa(sv))", 0);
  const auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(deadline - detail::Clock::now());
  if (r >= 0) r = sd_bus_call_async(bus, nullptr, m, &OnReply, &progress, timeout.count() > 0 ? timeout.count() : 1);
  sd_bus_message_unref(m);
  std::error_code result = r < 0 ? Errc(std::errc::io_error) : std::error_code();
  while (!result && !Finished(progress, &result)) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0) {
      result = Errc(r == -ECONNRESET || r == -ENOTCONN ? std::errc::no_such_device : std::errc::io_error);
    } else if (r == 0) {
      // sd-bus's own timer ends the call at its timeout; the job's end is ours to bound.
      uint64_t until_usec = UINT64_MAX;
      int limit_ms = -1;
      if (sd_bus_get_timeout(bus, &until_usec) >= 0 && until_usec != UINT64_MAX) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const uint64_t now_usec = static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
        limit_ms = until_usec > now_usec ? static_cast<int>((until_usec - now_usec + 999) / 1000) : 0;
      }
      const int events = sd_bus_get_events(bus);
      const int waited = events < 0 ? -events
                                    : detail::WaitReady(sd_bus_get_fd(bus), static_cast<short>(events),
                                                        bounds.cancel_fd, deadline, limit_ms);
      if (waited != 0) result = std::error_code(waited, std::generic_category());
    }
  }
  sd_bus_close_unref(bus);  // nothing left to send: no flush that could wait
  if (!result && already_running != nullptr) *already_running = progress.already_running;
  return result;
}

}  // namespace vantra::session
