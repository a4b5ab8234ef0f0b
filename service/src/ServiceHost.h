// The service host: the program entry, the service's main function with its start-up and
// shut-down, the control handler and the worker loop that follows the virtual camera's
// consumer, relaunch requests and the stop request.
//
// The service runs in the foreground under the service-control stand-in (scm/dispatcher.h):
// started in a terminal or by systemd (Type=notify), SIGTERM is the STOP control.
//
// Thread safety: ServiceEntry runs once on the main thread (the dispatcher thread); the
// dispatcher runs ServiceMain on the service thread and the control handler on the
// dispatcher thread; the worker loop has a thread of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scm/dispatcher.h"

// The name under which the service is installed and controlled, and its registry key's.
inline constexpr char kServiceName[] = "NorvaneQuorviaDaxoService";
// The name of its dispatch entry and handler registration.
inline constexpr char kServiceDisplayName[] = "Norvane Quorvia Daxo Service";

// The program entry: crash-dump filter, settings, dispatcher. Returns the process's exit
// code: 0 after a clean stop, non-zero when the dispatcher failed or the service stopped on a
// start-up failure.
int ServiceEntry();

void ReadServiceConfig();
void ServiceMain(const std::vector<std::string>& args);
void ServiceCtrlHandler(vantra::scm::ServiceControl control);
// Sets the status's accepted controls, state, exit code and checkpoint and reports it.
void ReportServiceStatus(uint32_t controls_accepted, vantra::scm::ServiceState state, uint32_t exit_code,
                         uint32_t check_point);
void WorkerThread();
