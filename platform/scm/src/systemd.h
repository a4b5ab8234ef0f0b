// The installed service under systemd: its unit "<name>.service", queried, started and stopped
// over the system bus (DBUS_SYSTEM_BUS_ADDRESS when set). Each call opens a connection of its
// own and closes it, waits at most kBusTimeoutMs for every answer and never asks polkit to
// prompt the user.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "scm/types.h"

namespace vantra::scm::detail {

inline constexpr int kBusTimeoutMs = 5000;

// The unit systemd keeps for a service name ("<name>.service").
std::string UnitName(std::string_view service_name);

// The object path of the unit when systemd has it loaded; empty when there is no system bus,
// no service manager on it, or no loaded unit of that name.
std::string FindLoadedUnit(std::string_view unit_name);

// The unit's state in the terms of the record files: active (or reloading) is RUNNING and
// accepts STOP, activating is START_PENDING (so is an inactive unit with a job queued),
// deactivating STOP_PENDING, anything else STOPPED; a failed unit reads as STOPPED with
// kProcessAborted. process_id is the main process while the unit is not stopped.
std::error_code QueryUnit(const std::string& unit_path, ServiceStatusProcess* status);

// Queues a start or stop job for the unit (mode "replace"); returns once systemd took it.
std::error_code StartUnit(const std::string& unit_name);
std::error_code StopUnit(const std::string& unit_name);

}  // namespace vantra::scm::detail
