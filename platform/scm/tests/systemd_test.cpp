// The client against a mock systemd on a private system bus of each test's own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <vector>

#include "platform/testing/mock_systemd.h"
#include "platform/testing/temp_dir.h"
#include "scm/manager.h"
#include "scm_test_util.h"

namespace vantra::scm {
namespace {

// Checks that the client hands a service over to systemd when a unit of that name is loaded, and
// falls back to its own records otherwise. The tests shape the mock's unit over the bus (its
// state, main pid and queued job), then open the service through the manager and compare what the
// client reports. Calls reads back which requests reached the mock, so a refusal made by the
// client can be told from one that was passed on. A unit has to be added before its properties can
// be set.
constexpr char kSystemd[] = "org.freedesktop.systemd1";
constexpr char kManagerPath[] = "/org/freedesktop/systemd1";
constexpr char kMock[] = "org.freedesktop.DBus.Mock";
constexpr char kUnitInterface[] = "org.freedesktop.systemd1.Unit";
constexpr char kName[] = "MockedService";
// The mock's object path for the unit, with an underscore where the unit name has a dot.
constexpr char kUnitPath[] = "/org/freedesktop/systemd1/unit/MockedService_service";

// A private bus (dbus-daemon with the session policy) made the system bus of this process
// through DBUS_SYSTEM_BUS_ADDRESS, and the mock service manager on it.
class SystemdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The mock comes first, so that the private bus already stands in for the system bus when the
    // manager opens.
    ASSERT_TRUE(systemd_.Start(dir_.File("calls.log"))) << "the mock never came";
    bus_ = systemd_.bus();
    ASSERT_FALSE(ServiceManager::Open(&manager_, {dir_.File("run"), ""}));
  }

  // Left out of SetUp because one test begins without a unit. An ASSERT in these helpers leaves
  // only the helper, so the test itself goes on after a failure.
  void AddUnit() {
    ASSERT_GE(sd_bus_call_method(bus_, kSystemd, kManagerPath, kMock, "AddMockUnit", nullptr, nullptr, "s",
                                 "MockedService.service"),
              0);
  }
  void SetUnitState(const char* property, const char* value) {
    ASSERT_GE(sd_bus_set_property(bus_, kSystemd, kUnitPath, kUnitInterface, property, nullptr, "s", value), 0);
  }
  void SetMainPid(uint32_t pid) {
    // The pid belongs to systemd's Service interface, not the Unit one, so it is added as a new
    // property. In "ssv" the variant takes its own type string, here "u", ahead of the value.
    ASSERT_GE(sd_bus_call_method(bus_, kSystemd, kUnitPath, kMock, "AddProperty", nullptr, nullptr, "ssv",
                                 "org.freedesktop.systemd1.Service", "MainPID", "u", pid),
              0);
  }
  void SetJob(uint32_t id) {
    const std::string job = "/org/freedesktop/systemd1/job/" + std::to_string(id);
    // A job is a pair of its id and its object path, packed as one struct inside the variant.
    ASSERT_GE(sd_bus_call_method(bus_, kSystemd, kUnitPath, kMock, "AddProperty", nullptr, nullptr, "ssv",
                                 kUnitInterface, "Job", "(uo)", id, job.c_str()),
              0);
  }

  // The (unit, mode) arguments of every call of method the mock received.
  std::vector<std::pair<std::string, std::string>> Calls(const char* method) {
    std::vector<std::pair<std::string, std::string>> calls;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus_, kSystemd, kManagerPath, kMock, "GetMethodCalls", nullptr, &reply, "s",
                           method) < 0) {
      // A failed request gives an empty list, which then fails the caller's comparison with the
      // expected calls.
      return calls;
    }
    sd_bus_message_enter_container(reply, 'a', "(tav)");
    // The reply is an array of structs, each a time and a list of variant arguments. Entering
    // returns 0 at the end of the array, which ends the loop.
    while (sd_bus_message_enter_container(reply, 'r', "tav") > 0) {
      uint64_t time = 0;
      // Messages are read strictly in order, so the time must be consumed although it isn't used.
      sd_bus_message_read(reply, "t", &time);
      std::vector<std::string> args;
      sd_bus_message_enter_container(reply, 'a', "v");
      const char* text = nullptr;
      while (sd_bus_message_read(reply, "v", "s", &text) > 0) args.emplace_back(text);
      // Leaves the argument list and then the struct; both are needed before the next struct can
      // be entered.
      sd_bus_message_exit_container(reply);
      sd_bus_message_exit_container(reply);
      if (args.size() == 2) calls.emplace_back(args[0], args[1]);
    }
    // Text read from the message lives in its memory; the strings were copied out above, so it can
    // be released now.
    sd_bus_message_unref(reply);
    return calls;
  }

  ServiceStatusProcess Query(const Service& service) {
    ServiceStatusProcess status;
    EXPECT_FALSE(service.QueryStatus(&status));
    return status;
  }

  TempDir dir_;
  MockSystemd systemd_;
  sd_bus* bus_ = nullptr;  // systemd_'s
  // Declared last and so destroyed first, while the mock and its bus still exist.
  ServiceManager manager_;
};

TEST_F(SystemdTest, ALoadedUnitIsQueriedStartedAndStoppedThroughSystemd) {
  AddUnit();
  SetMainPid(4242);
  Service service;
  ASSERT_FALSE(manager_.OpenService(kName, &service)) << "no record needed";
  EXPECT_EQ(service.unit_path(), kUnitPath);

  ServiceStatusProcess status = Query(service);
  EXPECT_EQ(status.current_state, ServiceState::kStopped);
  // The mock has MainPID 4242 all along, but a stopped unit must report no process.
  EXPECT_EQ(status.process_id, 0);
  EXPECT_EQ(service.Control(ServiceControl::kStop, nullptr), Error::kServiceNotActive);

  ASSERT_FALSE(service.Start());
  status = Query(service);
  EXPECT_EQ(status.current_state, ServiceState::kRunning);
  EXPECT_EQ(status.controls_accepted, kAcceptStop);
  EXPECT_EQ(status.process_id, 4242);
  EXPECT_EQ(service.Start(), Error::kServiceAlreadyRunning);

  ServiceStatusProcess before;
  ASSERT_FALSE(service.Control(ServiceControl::kStop, &before));
  EXPECT_EQ(before.current_state, ServiceState::kRunning);
  EXPECT_EQ(Query(service).current_state, ServiceState::kStopped);

  using Call = std::pair<std::string, std::string>;
  // One call each, although Start and Control were both called twice: the refused ones never
  // reached systemd. The fixed mode is part of what is checked.
  EXPECT_EQ(Calls("StartUnit"), (std::vector<Call>{{"MockedService.service", "replace"}}));
  EXPECT_EQ(Calls("StopUnit"), (std::vector<Call>{{"MockedService.service", "replace"}}));
}

TEST_F(SystemdTest, UnitStatesReadAsServiceStates) {
  AddUnit();
  SetMainPid(77);
  Service service;
  ASSERT_FALSE(manager_.OpenService(kName, &service));
  // Each row gives the ActiveState, then the expected state, pid and exit code. MainPID stays 77
  // throughout, so the zeros in the stopped rows come from the client. Only "failed" carries an
  // error.
  const std::tuple<const char*, ServiceState, int32_t, uint32_t> cases[] = {
      {"activating", ServiceState::kStartPending, 77, 0},
      {"active", ServiceState::kRunning, 77, 0},
      {"reloading", ServiceState::kRunning, 77, 0},
      {"deactivating", ServiceState::kStopPending, 77, 0},
      {"inactive", ServiceState::kStopped, 0, 0},
      {"failed", ServiceState::kStopped, 0, static_cast<uint32_t>(Error::kProcessAborted)},
  };
  for (const auto& [active, state, pid, exit_code] : cases) {
    SetUnitState("ActiveState", active);
    const ServiceStatusProcess status = Query(service);
    EXPECT_EQ(status.current_state, state) << active;
    EXPECT_EQ(status.process_id, pid) << active;
    EXPECT_EQ(status.win32_exit_code, exit_code) << active;
    const bool pending = state == ServiceState::kStartPending || state == ServiceState::kStopPending;
    // A wait hint must be there exactly when the state is pending: above zero for "activating",
    // zero for "active".
    EXPECT_EQ(status.wait_hint_ms > 0, pending) << active;
  }
  // A start systemd has queued but not yet begun is already pending: the caller waits for it.
  SetJob(9);
  // The loop left the unit "failed", which read as stopped a moment ago; the queued job alone
  // turns it into a pending start.
  EXPECT_EQ(Query(service).current_state, ServiceState::kStartPending);
  EXPECT_EQ(service.Start(), Error::kServiceAlreadyRunning);
}

TEST_F(SystemdTest, WithoutALoadedUnitTheRecordsServe) {
  Service service;
  EXPECT_EQ(manager_.OpenService(kName, &service), Error::kServiceDoesNotExist);

  AddUnit();
  // The unit object is still on the bus, but one that isn't loaded counts as no unit at all.
  SetUnitState("LoadState", "not-found");
  EXPECT_EQ(manager_.OpenService(kName, &service), Error::kServiceDoesNotExist);

  ASSERT_FALSE(manager_.Install(kName, "/bin/true"));
  ASSERT_FALSE(manager_.OpenService(kName, &service));
  EXPECT_EQ(service.unit_path(), "");
  // The record holds the resolved path, so this expects a system where /bin is a link to /usr/bin.
  EXPECT_EQ(service.executable_path(), "/usr/bin/true");
}

TEST_F(SystemdTest, AServiceManagerThatStopsAnsweringFailsTheCallInBoundedTime) {
  AddUnit();
  Service service;
  ASSERT_FALSE(manager_.OpenService(kName, &service));
  // Paused only after the service was opened, so that the query is the call that meets the
  // silence. It must come back with a timeout error and not block.
  systemd_.Pause();
  ServiceStatusProcess status;
  EXPECT_EQ(service.QueryStatus(&status), Error::kServiceRequestTimeout);
  systemd_.Resume();
}

}  // namespace
}  // namespace vantra::scm
