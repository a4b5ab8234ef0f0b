/*
 * Carries service queries, starts and stops to systemd as D-Bus calls on the system bus.
 * FindLoadedUnit turns a unit name into an object path, which QueryUnit later reads properties
 * from; start and stop jobs go by unit name instead. The public calls that need the bus make a Bus
 * of their own and check it before use, so no connection or state is shared between them. Failures
 * seen by CallForPath and ReadString become error codes in FromBus, while MainPid and HasQueuedJob
 * fall back to 0 and false.
 */
#include "systemd.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace vantra::scm::detail {
namespace {

constexpr char kDestination[] = "org.freedesktop.systemd1";
constexpr char kManagerPath[] = "/org/freedesktop/systemd1";
constexpr char kManagerInterface[] = "org.freedesktop.systemd1.Manager";
constexpr char kUnitInterface[] = "org.freedesktop.systemd1.Unit";
constexpr char kServiceInterface[] = "org.freedesktop.systemd1.Service";

// Wait hint of a starting or stopping unit: systemd's own job timeouts end a stuck job.
constexpr uint32_t kPendingWaitHintMs = 30000;

// One connection to the system bus, closed on scope exit.
class Bus {
 public:
  Bus() {
    // A failed open leaves bus_ null, and users must test get() before making a call.
    if (sd_bus_open_system(&bus_) < 0) {
      bus_ = nullptr;
      return;
    }
    // A caller without the right gets "access denied", never a password prompt.
    sd_bus_set_allow_interactive_authorization(bus_, 0);
    // The timeout is in microseconds: 5000 ms * 1000 = 5,000,000, which is 5 seconds per call.
    sd_bus_set_method_call_timeout(bus_, static_cast<uint64_t>(kBusTimeoutMs) * 1000);
  }
  ~Bus() {
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
  }
  // A copy would close the same connection twice.
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  sd_bus* get() const { return bus_; }

 private:
  sd_bus* bus_ = nullptr;
};

// A D-Bus error, freed on scope exit.
struct BusError {
  sd_bus_error value{};  // all zero: what SD_BUS_ERROR_NULL spells as a C compound literal
  ~BusError() { sd_bus_error_free(&value); }
};

// The error's name is checked before the plain errno, because it says more: a missing unit and a
// refused load are told apart from other failures by name alone. The errno covers calls that
// failed without a known name, for example -ETIMEDOUT, which becomes kServiceRequestTimeout.
std::error_code FromBus(int r, const sd_bus_error* error) {
  if (sd_bus_error_has_names(error, SD_BUS_ERROR_ACCESS_DENIED,
                             SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED,
                             "org.freedesktop.systemd1.AccessDenied")) {
    return Error::kAccessDenied;
  }
  if (sd_bus_error_has_names(error, "org.freedesktop.systemd1.NoSuchUnit",
                             "org.freedesktop.systemd1.LoadFailed")) {
    return Error::kServiceDoesNotExist;
  }
  if (r == -ETIMEDOUT ||
      sd_bus_error_has_names(error, SD_BUS_ERROR_TIMEOUT, SD_BUS_ERROR_NO_REPLY)) {
    return Error::kServiceRequestTimeout;
  }
  if (r == -EACCES || r == -EPERM) return Error::kAccessDenied;
  return Error::kGenFailure;
}

// Calls a manager method taking the unit's name (and maybe a mode) and answering an object
// path.
std::error_code CallForPath(const Bus& bus, const char* method, const std::string& unit_name,
                            const char* mode, std::string* path) {
  BusError error;
  sd_bus_message* reply = nullptr;
  int r = mode != nullptr
              ? sd_bus_call_method(bus.get(), kDestination, kManagerPath, kManagerInterface, method,
                                   &error.value, &reply, "ss", unit_name.c_str(), mode)
              : sd_bus_call_method(bus.get(), kDestination, kManagerPath, kManagerInterface, method,
                                   &error.value, &reply, "s", unit_name.c_str());
  if (r < 0) return FromBus(r, &error.value);
  // Points into reply, so the path is copied before the message is released.
  const char* object = nullptr;
  // Read even when the caller wants no path, so a malformed answer is still reported as
  // kInvalidData.
  r = sd_bus_message_read(reply, "o", &object);
  if (r >= 0 && path != nullptr) *path = object;
  sd_bus_message_unref(reply);
  return r < 0 ? std::error_code(Error::kInvalidData) : std::error_code();
}

std::error_code ReadString(const Bus& bus, const std::string& path, const char* interface,
                           const char* property, std::string* value) {
  BusError error;
  // Allocated by sd-bus on success and freed here once copied.
  char* text = nullptr;
  int r = sd_bus_get_property_string(bus.get(), kDestination, path.c_str(), interface, property,
                                     &error.value, &text);
  if (r < 0) return FromBus(r, &error.value);
  *value = text;
  free(text);
  return {};
}

// The unit's main process; 0 when the unit has none or does not say.
int32_t MainPid(const Bus& bus, const std::string& path) {
  // A failed read is not an error for the caller, since a unit's state is useful without its
  // process. Values above INT32_MAX also give 0, as the cast would otherwise turn them negative.
  BusError error;
  uint32_t pid = 0;
  if (sd_bus_get_property_trivial(bus.get(), kDestination, path.c_str(), kServiceInterface,
                                  "MainPID", &error.value, 'u', &pid) < 0 ||
      pid > static_cast<uint32_t>(INT32_MAX)) {
    return 0;
  }
  return static_cast<int32_t>(pid);
}

// Whether a job (a start, while the unit is inactive) waits in systemd's queue for the unit.
bool HasQueuedJob(const Bus& bus, const std::string& path) {
  BusError error;
  sd_bus_message* reply = nullptr;
  if (sd_bus_get_property(bus.get(), kDestination, path.c_str(), kUnitInterface, "Job",
                          &error.value, &reply, "(uo)") < 0) {
    return false;
  }
  // The property is a pair of job id and job path, and id 0 stands for no job: (0, "/") gives
  // false, (1234, ".../job/1234") gives true.
  uint32_t id = 0;
  const char* job = nullptr;
  const bool queued = sd_bus_message_read(reply, "(uo)", &id, &job) >= 0 && id != 0;
  sd_bus_message_unref(reply);
  return queued;
}

// Success means the job was queued, not that the unit has started or stopped. The job's path in
// the answer is dropped, so progress is seen through QueryUnit.
std::error_code QueueJob(const char* method, const std::string& unit_name) {
  Bus bus;
  if (bus.get() == nullptr) return Error::kGenFailure;
  return CallForPath(bus, method, unit_name, "replace", nullptr);
}

}  // namespace

std::string UnitName(std::string_view service_name) {
  return std::string(service_name) + ".service";
}

std::string FindLoadedUnit(std::string_view unit_name) {
  Bus bus;
  // An empty result lets the caller fall back to its record files, so a machine without a system
  // bus still works.
  if (bus.get() == nullptr) return "";
  // sd-bus needs a terminated string, which a string_view does not promise.
  const std::string name(unit_name);
  std::string path;
  // GetUnit knows units already loaded; LoadUnit loads one from its file when there is one.
  if (CallForPath(bus, "GetUnit", name, nullptr, &path) &&
      CallForPath(bus, "LoadUnit", name, nullptr, &path)) {
    return "";
  }
  std::string load_state;
  // LoadUnit answers with a path even for a name that has no unit file; such a unit has the load
  // state "not-found". Without this test, every service would seem to belong to systemd.
  if (ReadString(bus, path, kUnitInterface, "LoadState", &load_state) || load_state != "loaded") {
    return "";
  }
  return path;
}

// Builds the result locally and writes *status last, so a failed query leaves the caller's value
// untouched.
std::error_code QueryUnit(const std::string& unit_path, ServiceStatusProcess* status) {
  Bus bus;
  if (bus.get() == nullptr) return Error::kGenFailure;
  std::string active;
  if (std::error_code ec = ReadString(bus, unit_path, kUnitInterface, "ActiveState", &active)) {
    return ec;
  }
  ServiceStatusProcess result;
  if (active == "active" || active == "reloading" || active == "refreshing") {
    result.current_state = ServiceState::kRunning;
    result.controls_accepted = kAcceptStop;
  } else if (active == "activating") {
    result.current_state = ServiceState::kStartPending;
  } else if (active == "deactivating") {
    result.current_state = ServiceState::kStopPending;
  } else if (HasQueuedJob(bus, unit_path)) {
    // Checked before "failed": a failed unit whose new start is still queued reads as
    // START_PENDING, not as an aborted service.
    result.current_state = ServiceState::kStartPending;
  } else if (active == "failed") {
    result.win32_exit_code = static_cast<uint32_t>(Error::kProcessAborted);
  }
  if (result.current_state == ServiceState::kStartPending ||
      result.current_state == ServiceState::kStopPending) {
    result.wait_hint_ms = kPendingWaitHintMs;
  }
  // The state and the process id come from separate calls, so a unit that ends between them can
  // show a state other than STOPPED with process id 0.
  if (result.current_state != ServiceState::kStopped) result.process_id = MainPid(bus, unit_path);
  *status = result;
  return {};
}

std::error_code StartUnit(const std::string& unit_name) { return QueueJob("StartUnit", unit_name); }

std::error_code StopUnit(const std::string& unit_name) { return QueueJob("StopUnit", unit_name); }

}  // namespace vantra::scm::detail
