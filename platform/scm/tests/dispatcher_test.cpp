// The dispatcher run inside the test process: the test binary is its own service.
#include "scm/dispatcher.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <memory>
#include <thread>

#include "platform/os/os.h"
#include "platform/testing/temp_dir.h"
#include "scm/manager.h"
#include "scm_test_util.h"

namespace vantra::scm {
namespace {

// A service whose handler behaves as a real one: STOP acts only while RUNNING.
struct InProcessService {
  // Guards the fields below, which the service's main and the control handler touch from different
  // threads.
  std::mutex mutex;
  std::condition_variable changed;
  StatusHandle handle;
  ServiceState state = ServiceState::kStopped;
  std::vector<std::thread::id> handler_threads;
  // The state found on entry to the handler, one for each control delivered, including those it
  // does not act on.
  std::vector<ServiceState> states_at_stop;
  bool stop_requested = false;

  // Takes no lock itself: the handler calls it with the mutex already held, and a std::mutex
  // cannot be locked twice by one thread. The handle must come from Register first.
  std::error_code Report(ServiceState new_state, uint32_t accepted, uint32_t check_point) {
    ServiceStatus status;
    status.current_state = new_state;
    status.controls_accepted = accepted;
    status.check_point = check_point;
    state = new_state;
    return SetServiceStatus(handle, status);
  }

  void Register() {
    // The tests find the status under the running service's name, so the name passed here does not
    // choose the status file.
    handle = RegisterControlHandler("ignored", [this](ServiceControl control) {
      std::lock_guard lock(mutex);
      handler_threads.push_back(std::this_thread::get_id());
      states_at_stop.push_back(state);
      // A second stop finds STOP_PENDING or STOPPED; it is recorded above but not reported again.
      if (control == ServiceControl::kStop && state == ServiceState::kRunning) {
        // Check point 4 lets a test recognise this report among those that main makes.
        Report(ServiceState::kStopPending, 0, 4);
        stop_requested = true;
        changed.notify_all();
      }
    });
  }

  // Call it without the mutex held, or the handler could never get in. A stop that came before the
  // wait counts too, because the predicate is tested first; false means the time ran out.
  bool WaitForStop(int timeout_ms = 10000) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [this] { return stop_requested; });
  }
};

class DispatcherTest : public ::testing::Test {
 protected:
  // Points client and dispatcher at this test's own folder. The other variables are cleared
  // because tests in one process share an environment, and a name or socket set by an earlier test
  // would change this one.
  void SetUp() override {
    setenv("VANTRA_RUNTIME_DIR", dir_.path().c_str(), 1);
    for (const char* name : {"VANTRA_SERVICE_NAME", "VANTRA_SERVICES_DIR", "NOTIFY_SOCKET"}) {
      unsetenv(name);
    }
    // An error_code converts to true on failure, so ASSERT_FALSE and EXPECT_FALSE around such
    // calls check for success.
    ASSERT_FALSE(ServiceManager::Open(&manager_));
  }

  // Opens the service afresh, so the answer comes from the files as a separate client would see
  // them.
  ServiceStatusProcess Query(const std::string& name) {
    Service service;
    ServiceStatusProcess status;
    EXPECT_FALSE(manager_.OpenService(name, &service));
    EXPECT_FALSE(service.QueryStatus(&status));
    return status;
  }

  TempDir dir_;
  ServiceManager manager_;
};

TEST_F(DispatcherTest, ClientStopReachesTheHandlerOnTheDispatcherThread) {
  setenv("VANTRA_SERVICE_NAME", "InProcess", 1);
  // The record must name this very binary: a client takes a status for live only while the
  // reporting process runs the recorded executable, and would otherwise read STOPPED.
  ASSERT_FALSE(manager_.Install("InProcess", os::ExecutablePath()));
  // Kept for the last check, that the dispatcher puts the earlier SIGTERM handler back.
  struct sigaction before {};
  sigaction(SIGTERM, nullptr, &before);

  InProcessService svc;
  ServiceStatusProcess running;
  ServiceStatusProcess stopping;
  std::vector<std::string> main_args;
  auto main = [&](const std::vector<std::string>& args) {
    main_args = args;
    // Held over registration and both reports, so that the handler cannot run against a half-set
    // service.
    std::unique_lock lock(svc.mutex);
    svc.Register();
    EXPECT_FALSE(svc.Report(ServiceState::kStartPending, 0, 1));
    EXPECT_FALSE(svc.Report(ServiceState::kRunning, kAcceptStop, 0));
    // Released before the stop is sent, since the handler needs the mutex to act on it.
    lock.unlock();
    running = Query("InProcess");
    Service client;
    ASSERT_FALSE(manager_.OpenService("InProcess", &client));
    // Sends SIGTERM to this same process, which is both client and service.
    EXPECT_FALSE(client.Control(ServiceControl::kStop, nullptr));
    ASSERT_TRUE(svc.WaitForStop());
    // The handler reports STOP_PENDING before it signals the condition, so the file already shows
    // it here.
    stopping = Query("InProcess");
    lock.lock();
    EXPECT_FALSE(svc.Report(ServiceState::kStopped, 0, 3));
  };
  ASSERT_FALSE(RunServiceDispatcher({"Entry Name", main}));

  // The argument is the name from the environment, not the "Entry Name" of the entry.
  EXPECT_EQ(main_args, std::vector<std::string>{"InProcess"});
  EXPECT_EQ(running.current_state, ServiceState::kRunning);
  EXPECT_EQ(running.process_id, getpid());
  EXPECT_EQ(running.controls_accepted, kAcceptStop);
  EXPECT_EQ(stopping.current_state, ServiceState::kStopPending);
  EXPECT_EQ(stopping.check_point, 4u);
  ASSERT_EQ(svc.handler_threads.size(), 1u);
  // The handler ran on the thread that called RunServiceDispatcher, which is this one, and not on
  // the thread of main.
  EXPECT_EQ(svc.handler_threads[0], std::this_thread::get_id());

  ServiceStatusProcess stopped = Query("InProcess");
  EXPECT_EQ(stopped.current_state, ServiceState::kStopped);
  EXPECT_EQ(stopped.check_point, 3u);
  // A client sees no process for a stopped service, although the process that reported it is still
  // alive.
  EXPECT_EQ(stopped.process_id, 0);
  EXPECT_EQ(stopped.service_type, kServiceOwnProcess);

  struct sigaction after {};
  sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST_F(DispatcherTest, ALockHeldByAnotherProcessDelaysReportsButNeverLosesThem) {
  ASSERT_FALSE(manager_.Install("Locked", os::ExecutablePath()));
  InProcessService svc;
  const std::string lock_path = dir_.File("Locked.lock");
  // Lives outside the service's thread, so the test can let go of the lock when the service is
  // stuck.
  std::unique_ptr<ForeignLock> foreign;
  std::error_code running_report;
  ServiceStatusProcess running;
  std::atomic<bool> finished{false};
  // The dispatcher gets a thread of its own so that the test can put a limit on its run.
  std::thread service([&] {
    EXPECT_FALSE(RunServiceDispatcher({"Locked", [&](const std::vector<std::string>&) {
      std::unique_lock lock(svc.mutex);
      svc.Register();
      svc.Report(ServiceState::kStartPending, 0, 1);
      // Taken after the first report, so START_PENDING goes through freely and RUNNING is the
      // first to meet a held lock.
      foreign = std::make_unique<ForeignLock>(lock_path);
      ASSERT_TRUE(foreign->held());
      // Nobody releases the lock, so this report has to outlast the 2000 ms wait and still
      // succeed.
      running_report = svc.Report(ServiceState::kRunning, kAcceptStop, 0);
      running = Query("Locked");
      svc.Report(ServiceState::kStopped, 0, 0);
    }}));
    finished = true;
  });
  // 30 seconds leaves wide room above the 2-second lock wait, so a slow machine does not fail the
  // test but a hang does.
  const bool in_time = WaitUntil([&] { return finished.load(); }, 30000);
  if (!in_time && foreign) foreign->Release();  // lets a stuck service end
  service.join();
  ASSERT_TRUE(in_time) << "the service's reports waited for the foreign lock";
  EXPECT_FALSE(running_report);
  EXPECT_EQ(running.current_state, ServiceState::kRunning);
  EXPECT_EQ(Query("Locked").current_state, ServiceState::kStopped);
}

// What a member may leave at the path of the service's lock or status file before it starts.
struct Planted {
  const char* what;
  // Giving a file to another user takes root, so such a case is skipped for anyone else.
  bool needs_root;
  std::function<void(const std::string& path, const TempDir& dir)> plant;
};

const Planted kPlanted[] = {
    {"a FIFO", false, [](const std::string& p, const TempDir&) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); }},
    {"a symbolic link", false,
     [](const std::string& p, const TempDir& d) { ASSERT_EQ(symlink(d.File("victim").c_str(), p.c_str()), 0); }},
    {"a folder", false,
     [](const std::string& p, const TempDir&) {
       // Given contents below, because a folder that is not empty can be neither removed by rmdir
       // nor replaced by a rename.
       ASSERT_EQ(mkdir(p.c_str(), 0777), 0);
       TempDir::Write(p + "/inside", "x");
     }},
    {"another user's file", true,
     [](const std::string& p, const TempDir&) {
       TempDir::Write(p, "pid=1\n");
       ASSERT_EQ(chown(p.c_str(), 4242, 4242), 0);
     }},
};

// Tries two paths with four obstacles each, eight rounds when run as root and six otherwise. Each
// round runs a whole service and then looks at what stands at the path.
TEST_F(DispatcherTest, WhatOthersPlantAtTheLockOrStatusPathNeitherHangsNorStopsTheReports) {
  ASSERT_FALSE(manager_.Install("Planted", os::ExecutablePath()));
  // The target of the planted link. Its text must survive, which shows that the service replaced
  // the link and did not write through it.
  TempDir::Write(dir_.File("victim"), "precious");
  // The dispatcher finds its name among the records: a FIFO named like one is passed over.
  ASSERT_EQ(mkfifo(dir_.File("Fifo.service").c_str(), 0666), 0);
  for (const char* suffix : {".lock", ".status"}) {
    for (const Planted& p : kPlanted) {
      SCOPED_TRACE(std::string(p.what) + " at " + suffix);
      if (p.needs_root && geteuid() != 0) {
        std::printf("skipped %s: needs root to give a file away\n", p.what);
        continue;
      }
      const std::string path = dir_.File(std::string("Planted") + suffix);
      // Clears what the last round left; for a link this removes the link and not its target.
      std::filesystem::remove_all(path);
      p.plant(path, dir_);
      // A client asking meanwhile gets an answer, not a hang; so does one asking for the FIFO.
      Service fifo;
      EXPECT_EQ(manager_.OpenService("Fifo", &fifo), Error::kAccessDenied);
      Service client;
      ServiceStatusProcess status;
      ASSERT_FALSE(manager_.OpenService("Planted", &client));
      (void)client.QueryStatus(&status);

      InProcessService svc;
      ServiceStatusProcess running;
      std::atomic<bool> finished{false};
      std::thread service([&] {
        EXPECT_FALSE(RunServiceDispatcher({"Planted", [&](const std::vector<std::string>&) {
          std::unique_lock lock(svc.mutex);
          svc.Register();
          EXPECT_FALSE(svc.Report(ServiceState::kStartPending, 0, 1));
          EXPECT_FALSE(svc.Report(ServiceState::kRunning, kAcceptStop, 0));
          // Read while the service runs: RUNNING here shows that the report reached clients and
          // was not merely accepted.
          running = Query("Planted");
          svc.Report(ServiceState::kStopped, 0, 0);
        }}));
        finished = true;
      });
      const bool in_time = WaitUntil([&] { return finished.load(); }, 30000);
      if (!in_time) {
        // Lets an open stuck on the FIFO go, whichever way it opened it.
        close(open(path.c_str(), O_RDWR | O_NONBLOCK));
      }
      service.join();
      ASSERT_TRUE(in_time) << "the service hung on what was planted";
      EXPECT_EQ(running.current_state, ServiceState::kRunning);
      struct stat st {};
      // lstat does not follow links, so a link still in place would fail the regular-file check
      // even though its target is a regular file.
      ASSERT_EQ(lstat(path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      // The planted file of another user must have been replaced, not written into, so the owner
      // is now us.
      EXPECT_EQ(st.st_uid, geteuid());
      EXPECT_EQ(TempDir::Read(dir_.File("victim")), "precious");
    }
  }
}

TEST_F(DispatcherTest, FilesOfTheServiceAreClosedToOthers) {
  ASSERT_FALSE(manager_.Install("Private", os::ExecutablePath()));
  InProcessService svc;
  ASSERT_FALSE(RunServiceDispatcher({"Private", [&](const std::vector<std::string>&) {
    std::unique_lock lock(svc.mutex);
    svc.Register();
    svc.Report(ServiceState::kStopped, 0, 0);
  }}));
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    // Mode 0640 passes both checks; 0644 would fail the first and 0660 the second.
    const auto perms = entry.status().permissions();
    EXPECT_EQ(perms & std::filesystem::perms::others_all, std::filesystem::perms::none) << entry.path();
    EXPECT_EQ(perms & std::filesystem::perms::group_write, std::filesystem::perms::none) << entry.path();
    ++files;
  }
  // The exact count also shows that no temporary file stays behind after install or the report.
  EXPECT_EQ(files, 3) << "record, status and lock";
}

TEST_F(DispatcherTest, AHandlerALibraryPutsInPlaceDoesNotTurnStopsIntoTheDefaultAction) {
  InProcessService svc;
  int stops = 0;
  ASSERT_FALSE(RunServiceDispatcher({"Replaced", [&](const std::vector<std::string>&) {
    std::unique_lock lock(svc.mutex);
    svc.Register();
    svc.Report(ServiceState::kStartPending, 0, 1);
    // As a library may do: a handler of its own that gives way to the default on delivery.
    struct sigaction foreign {};
    foreign.sa_handler = [](int) {};
    // SA_RESETHAND restores the default action after one delivery, so with this handler still in
    // place the second SIGTERM would end the test process.
    foreign.sa_flags = SA_RESETHAND;
    sigaction(SIGTERM, &foreign, nullptr);
    // Only this report lies between the foreign handler and the signals, so once it returns
    // SIGTERM must reach the dispatcher again.
    svc.Report(ServiceState::kRunning, kAcceptStop, 0);
    lock.unlock();
    kill(getpid(), SIGTERM);
    kill(getpid(), SIGTERM);
    ASSERT_TRUE(svc.WaitForStop());
    lock.lock();
    stops = static_cast<int>(svc.states_at_stop.size());
    svc.Report(ServiceState::kStopped, 0, 3);
  }}));
  // At least one and not exactly two: a signal sent while the same one is still pending merges
  // with it.
  EXPECT_GE(stops, 1) << "the process is still here, and the stop reached the handler";
}

TEST_F(DispatcherTest, StopsBeforeStopIsAcceptedAreHeldUntilItIs) {
  InProcessService svc;
  // Starts as true so that the test fails if main never gets as far as the early wait.
  bool called_early = true;
  auto main = [&](const std::vector<std::string>&) {
    std::unique_lock lock(svc.mutex);
    svc.Register();
    svc.Report(ServiceState::kStartPending, 0, 1);
    lock.unlock();
    // Two different signals, because two of the same kind could merge into one; both count as a
    // stop.
    kill(getpid(), SIGTERM);
    kill(getpid(), SIGINT);
    // Expected to time out: STOP is not accepted yet, so the handler must stay silent for these
    // 100 ms.
    called_early = svc.WaitForStop(100);
    lock.lock();
    // Accepting STOP is what releases the held signals.
    svc.Report(ServiceState::kRunning, kAcceptStop, 0);
    lock.unlock();
    ASSERT_TRUE(svc.WaitForStop());
    lock.lock();
    svc.Report(ServiceState::kStopped, 0, 3);
  };
  ASSERT_FALSE(RunServiceDispatcher({"Held", main}));
  EXPECT_FALSE(called_early);
  // Both signals arrive once STOP is accepted; the second finds the service stopping (or, when
  // the service thread was quicker, stopped).
  ASSERT_EQ(svc.states_at_stop.size(), 2u);
  EXPECT_EQ(svc.states_at_stop[0], ServiceState::kRunning);
  EXPECT_TRUE(svc.states_at_stop[1] == ServiceState::kStopPending ||
              svc.states_at_stop[1] == ServiceState::kStopped);
}

// Without a handler, or with a handler but no report, there is no STOPPED to wait for, so the end
// of main ends the run, and with success.
TEST_F(DispatcherTest, ReturnsWhenMainReturnsWithoutAHandlerOrAReport) {
  EXPECT_FALSE(RunServiceDispatcher({"Quiet", [](const std::vector<std::string>&) {}}));
  EXPECT_FALSE(RunServiceDispatcher({"Quiet", [](const std::vector<std::string>&) {
    EXPECT_TRUE(RegisterControlHandler("Quiet", [](ServiceControl) {}));
  }}));
}

TEST_F(DispatcherTest, WaitsForStoppedReportedAfterMainReturned) {
  InProcessService svc;
  std::atomic<bool> main_returned{false};
  std::atomic<bool> run_returned{false};
  std::atomic<bool> stopped_reported{false};
  std::thread late;
  auto main = [&](const std::vector<std::string>&) {
    svc.Register();
    svc.Report(ServiceState::kRunning, kAcceptStop, 0);
    // Reports STOPPED only after main is over, having given the dispatcher 100 ms in which it
    // could wrongly return.
    late = std::thread([&] {
      WaitUntil([&] { return main_returned.load(); });
      WaitUntil([&] { return run_returned.load(); }, 100);  // must not happen
      // Set before the report, because the dispatcher may return as soon as STOPPED is in.
      stopped_reported = true;
      svc.Report(ServiceState::kStopped, 0, 3);
    });
    main_returned = true;
  };
  ASSERT_FALSE(RunServiceDispatcher({"Late", main}));
  // Read before run_returned is set, so it tells the order: false would mean the dispatcher came
  // back before the report.
  bool reported_first = stopped_reported.load();
  run_returned = true;
  late.join();
  EXPECT_TRUE(reported_first);
}

TEST_F(DispatcherTest, RefusesMisuse) {
  EXPECT_EQ(RunServiceDispatcher({"NoMain", nullptr}), Error::kInvalidParameter);
  EXPECT_EQ(RunServiceDispatcher({"bad/name", [](const std::vector<std::string>&) {}}),
            Error::kInvalidParameter);
  // No dispatcher is running here, so the handle comes back empty.
  EXPECT_FALSE(RegisterControlHandler("None", [](ServiceControl) {}));

  StatusHandle first;
  auto main = [&](const std::vector<std::string>&) {
    // One process runs one dispatcher at a time; a nested call is refused rather than queued.
    EXPECT_EQ(RunServiceDispatcher({"Nested", [](const std::vector<std::string>&) {}}),
              Error::kServiceAlreadyRunning);
    EXPECT_FALSE(RegisterControlHandler("Misuse", nullptr));
    first = RegisterControlHandler("Misuse", [](ServiceControl) {});
    // A second registration takes over: the first handle is stale from here on, as the check below
    // shows.
    StatusHandle second = RegisterControlHandler("Misuse", [](ServiceControl) {});
    ServiceStatus status;
    status.current_state = ServiceState::kRunning;
    EXPECT_EQ(SetServiceStatus(first, status), Error::kInvalidHandle);
    EXPECT_EQ(SetServiceStatus(StatusHandle{}, status), Error::kInvalidHandle);
    // A value outside the enumeration, to show that the state is validated and refused with
    // kInvalidData.
    status.current_state = static_cast<ServiceState>(9);
    EXPECT_EQ(SetServiceStatus(second, status), Error::kInvalidData);
    status.current_state = ServiceState::kStopped;
    // The refused calls did no harm: the valid handle still works, and this STOPPED lets the run
    // end.
    EXPECT_FALSE(SetServiceStatus(second, status));
  };
  ASSERT_FALSE(RunServiceDispatcher({"Misuse", main}));
  ServiceStatus status;
  // A handle does not outlive its run.
  EXPECT_EQ(SetServiceStatus(first, status), Error::kInvalidHandle);
}

TEST_F(DispatcherTest, NameComesFromEnvironmentThenRecordThenEntry) {
  // Runs a service that reports once and returns the stems of the status files it left. The file's
  // name shows which name the dispatcher chose, and old files go first so that only this run's
  // remains.
  auto run_and_find_status = [&](const char* entry_name) {
    for (const auto& f : std::filesystem::directory_iterator(dir_.path())) {
      if (f.path().extension() == ".status") std::filesystem::remove(f.path());
    }
    InProcessService svc;
    EXPECT_FALSE(RunServiceDispatcher({entry_name, [&](const std::vector<std::string>&) {
      svc.Register();
      svc.Report(ServiceState::kStopped, 0, 0);
    }}));
    std::vector<std::string> found;
    for (const auto& f : std::filesystem::directory_iterator(dir_.path())) {
      if (f.path().extension() == ".status") found.push_back(f.path().stem().string());
    }
    return found;
  };
  using Names = std::vector<std::string>;
  // The three runs build on each other, each adding a source that outranks the one before. With
  // neither variable nor record, the entry's own name is used.
  EXPECT_EQ(run_and_find_status("Entry Name"), Names{"Entry Name"});
  ASSERT_FALSE(manager_.Install("FromRecord", os::ExecutablePath()));
  // The new record names this binary, which is how the dispatcher recognises it as its own.
  EXPECT_EQ(run_and_find_status("Entry Name"), Names{"FromRecord"});
  setenv("VANTRA_SERVICE_NAME", "FromEnvironment", 1);
  EXPECT_EQ(run_and_find_status("Entry Name"), Names{"FromEnvironment"});
}

TEST_F(DispatcherTest, NotifiesReadyStoppingAndEveryStateWhenNotifySocketIsSet) {
  // Covers both kinds of address: a socket file, and an abstract Linux name written with a leading
  // "@".
  for (std::string address : {dir_.File("notify"), "@vantra-scm-test-" + std::to_string(getpid())}) {
    SCOPED_TRACE(address);
    // Non-blocking, so the receive loop at the end stops once the queue is empty instead of
    // waiting for more.
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, address.data(), address.size());
    // An abstract name begins with a zero byte, for which "@" is the written form.
    if (address[0] == '@') addr.sun_path[0] = '\0';
    // The length leaves out a terminator because each byte of an abstract name counts. With the
    // 2-byte family field and process id 77, "@vantra-scm-test-77" has 19 characters and the
    // length is 21.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size())),
              0);
    // Set after bind, so the address already has a listener when the service sends its first
    // message.
    setenv("NOTIFY_SOCKET", address.c_str(), 1);

    InProcessService svc;
    ASSERT_FALSE(RunServiceDispatcher({"Notified", [&](const std::vector<std::string>&) {
      std::unique_lock lock(svc.mutex);
      svc.Register();
      svc.Report(ServiceState::kStartPending, 0, 1);
      svc.Report(ServiceState::kRunning, kAcceptStop, 0);
      svc.Report(ServiceState::kRunning, kAcceptStop, 0);  // no second READY
      lock.unlock();
      kill(getpid(), SIGTERM);
      ASSERT_TRUE(svc.WaitForStop());
      lock.lock();
      svc.Report(ServiceState::kStopped, 0, 3);
    }}));
    // The datagrams waited in the socket during the run, one per message and in order.
    std::vector<std::string> messages;
    char buffer[256];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) messages.emplace_back(buffer, n);
    // Five reports, four messages: the repeated RUNNING sends nothing, and STOP_PENDING comes from
    // the handler rather than from main.
    EXPECT_EQ(messages, (std::vector<std::string>{"STATUS=START_PENDING", "READY=1\nSTATUS=RUNNING",
                                                  "STOPPING=1\nSTATUS=STOP_PENDING", "STATUS=STOPPED"}));
    close(fd);
  }
}

}  // namespace
}  // namespace vantra::scm
