// Client side of the service control stand-in: install and remove a service, query its
// status, start it and send it the STOP control.
//
// An installed system's service runs under systemd: when systemd on the system bus
// ($DBUS_SYSTEM_BUS_ADDRESS when set) has the unit "<name>.service" loaded, OpenService gives
// a Service that queries, starts and stops that unit over the bus (state and main process
// from the unit, StartUnit and StopUnit in mode "replace"), never prompting for a password:
// a caller systemd's policy refuses gets kAccessDenied. Every bus call waits a bounded time
// (kServiceRequestTimeout). Without such a unit (development runs) the record files below
// serve.
//
// A service is installed when "<name>.service" exists in the services folder, naming the
// absolute path of its executable. Its status is read from "<name>.status" in the runtime
// folder, written by the service's dispatcher (scm/dispatcher.h). A status whose process no
// longer runs, or whose process's executable (/proc/<pid>/exe) is not the recorded one, reads
// as STOPPED: a recycled process id is never taken for the service. The executable of another
// user's process cannot be read; such a process counts when its start time is the one the
// status file records.
//
// Folders: the runtime folder is $VANTRA_RUNTIME_DIR, else /run/vantra for root, else
// $XDG_RUNTIME_DIR/vantra, created 0770 (group "vantra" where it exists); the services folder
// is $VANTRA_SERVICES_DIR, else the runtime folder. ManagerOptions overrides both. A service a
// client starts gets both folders and its name through its environment.
//
// Thread safety: ServiceManager and Service are small values holding no open resources; their
// calls may run on any threads at the same time. Starts of one service are serialised across
// processes by a lock file, so only one of two racing starts succeeds.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "scm/types.h"

namespace vantra::scm {

struct ManagerOptions {
  std::string runtime_dir;   // empty: the default runtime folder
  std::string services_dir;  // empty: $VANTRA_SERVICES_DIR, else the runtime folder
};

class Service;

class ServiceManager {
 public:
  ServiceManager() = default;

  // Resolves the folders and makes the runtime folder when missing. Fails with kPathNotFound
  // when there is none, kAccessDenied when it is a link or belongs to another user.
  static std::error_code Open(ServiceManager* out, const ManagerOptions& options = {});

  // The systemd unit when one is loaded, else the record.
  // kServiceDoesNotExist when neither names the service; kInvalidParameter for a name that
  // is empty, longer than 256 bytes, or holds '/', a control character or a leading '.';
  // kInvalidData or kAccessDenied for a record that cannot be trusted.
  std::error_code OpenService(std::string_view name, Service* out) const;

  // Writes the record. executable_path must be absolute and name an executable regular file;
  // it is stored resolved. kServiceExists when the record exists already.
  std::error_code Install(std::string_view name, std::string_view executable_path) const;
  // Removes the record (a running service keeps running). kServiceDoesNotExist when missing.
  std::error_code Uninstall(std::string_view name) const;

  const std::string& runtime_dir() const { return runtime_dir_; }
  const std::string& services_dir() const { return services_dir_; }

 private:
  std::string runtime_dir_;
  std::string services_dir_;
};

class Service {
 public:
  Service() = default;

  std::error_code QueryStatus(ServiceStatusProcess* status) const;

  // Under systemd: queues the unit's start, with the same refusal of a service not stopped.
  // Otherwise starts the recorded executable detached (own session, no shell, no search path, standard
  // streams on /dev/null, working folder "/") and reports START_PENDING for it. Fails with
  // kServiceAlreadyRunning unless the service reads as STOPPED, with kFileNotFound or
  // kAccessDenied when the executable cannot be run, and with kServiceDatabaseLocked when
  // another process holds the service's lock for more than two seconds.
  std::error_code Start() const;

  // Under systemd: queues the unit's stop, with the same checks of the state. Otherwise sends
  // STOP as SIGTERM to the service's process after checking that it runs the recorded
  // executable. kServiceNotActive when the service is stopped, kServiceCannotAcceptCtrl while
  // it starts or stops, kInvalidServiceControl when it does not accept STOP, kAccessDenied when
  // it runs as another user (unless we are root). On success,
  // status (when given) receives the status read before the control was sent.
  std::error_code Control(ServiceControl control, ServiceStatusProcess* status) const;

  // The active services that depend on this one: none on this platform.
  std::error_code EnumerateDependents(std::vector<std::string>* names) const;

  const std::string& name() const { return name_; }
  // Empty for a service under systemd.
  const std::string& executable_path() const { return executable_; }
  // The systemd unit's object path; empty for a service of the record files.
  const std::string& unit_path() const { return unit_path_; }

 private:
  friend class ServiceManager;
  std::string name_;
  std::string executable_;
  std::string runtime_dir_;
  std::string services_dir_;
  std::string unit_path_;
};

}  // namespace vantra::scm
