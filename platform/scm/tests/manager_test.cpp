// The client against the test service in a process of its own: install, query, start, stop.
#include "scm/manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/os/os.h"
#include "platform/testing/temp_dir.h"
#include "scm_test_util.h"

namespace vantra::scm {
namespace {

// Drives the service-control client against a real child program in a temporary folder, checking
// both the error codes it returns and what a separate process would see. Each fixture test starts
// with one installed, opened and stopped service; it calls Start or Control and then polls the
// status until the expected state appears, since the service changes state in its own process.
// Settings reach that process through environment variables, so they have to be set before Start.
// Calls return an error code that is false on success, which is why success is written as
// ASSERT_FALSE.
constexpr const char* kName = "ScmTestService";

// The service program is looked up next to the running test binary, so both must be built into the
// same folder.
std::string TestServicePath() {
  return (std::filesystem::path(os::ExecutablePath()).parent_path() / "scm_test_service").string();
}

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests below set some of these and leave them set. Clearing them here keeps one test's
    // settings, or those of the calling shell, out of the next.
    for (const char* name : {"VANTRA_SERVICE_NAME", "VANTRA_SERVICES_DIR", "NOTIFY_SOCKET",
                             "SCM_TEST_HOLD_FIFO"}) {
      unsetenv(name);
    }
    setenv("SCM_TEST_LOG", dir_.File("handler.log").c_str(), 1);
    ASSERT_FALSE(ServiceManager::Open(&manager_, {dir_.File("run"), ""}));
    ASSERT_FALSE(manager_.Install(kName, TestServicePath()));
    ASSERT_FALSE(manager_.OpenService(kName, &service_));
  }

  // A test service left running by a failed test is ended.
  void TearDown() override {
    ServiceStatusProcess status;
    // The pid must be above zero: kill with 0 would signal the test's own process group, and a
    // stopped service reports 0.
    if (!service_.QueryStatus(&status) && status.process_id > 0) kill(status.process_id, SIGKILL);
  }

  ServiceStatusProcess Query() {
    ServiceStatusProcess status;
    // EXPECT and not ASSERT, because ASSERT needs a function returning void. After a failed query
    // the caller gets the status as it was default-constructed.
    EXPECT_FALSE(service_.QueryStatus(&status));
    return status;
  }

  bool WaitForState(ServiceState state) {
    // Every poll goes through Query, so a query that fails while waiting also fails the test, even
    // if the state is reached later.
    return WaitUntil([&] { return Query().current_state == state; });
  }

  // Forges the status file for any state and pid without running a service. It writes no
  // start_time line, and the exit code is 0, so another exit code in a later query comes from the
  // client.
  void WriteStatus(ServiceState state, pid_t pid) {
    std::string text = "pid=" + std::to_string(pid) +
                       "\nservice_type=16\ncurrent_state=" +
                       std::to_string(static_cast<int>(state)) +
                       "\ncontrols_accepted=1\nwin32_exit_code=0\nservice_specific_exit_code=0"
                       "\ncheck_point=0\nwait_hint_ms=0\n";
    TempDir::Write(manager_.runtime_dir() + "/" + kName + ".status", text);
  }

  std::string HandlerLog() { return TempDir::Read(dir_.File("handler.log")); }

  // Declared first and so destroyed last: the manager and the service, which work on paths below
  // this folder, go before it.
  TempDir dir_;
  ServiceManager manager_;
  Service service_;
};

TEST_F(ManagerTest, StartQueryStopRoundTrip) {
  ServiceStatusProcess status = Query();
  EXPECT_EQ(status.current_state, ServiceState::kStopped);
  EXPECT_EQ(status.process_id, 0);

  ASSERT_FALSE(service_.Start());
  status = Query();
  // Both states are right here, because the new process may already have reached running by the
  // time of the query.
  EXPECT_TRUE(status.current_state == ServiceState::kStartPending ||
              status.current_state == ServiceState::kRunning);
  EXPECT_GT(status.process_id, 0);
  EXPECT_EQ(service_.Start(), Error::kServiceAlreadyRunning);

  ASSERT_TRUE(WaitForState(ServiceState::kRunning));
  status = Query();
  EXPECT_EQ(status.controls_accepted, kAcceptStop);
  EXPECT_EQ(status.service_type, kServiceOwnProcess);
  EXPECT_EQ(service_.Start(), Error::kServiceAlreadyRunning);
  // The service runs in a session of its own, not as our child.
  EXPECT_NE(getsid(status.process_id), getsid(0));
  // waitpid gives -1 for a process that is not our child; a running child would give 0 under
  // WNOHANG.
  EXPECT_EQ(waitpid(status.process_id, nullptr, WNOHANG), -1);

  // Filled beforehand, so that the check for empty shows the call clears the vector and doesn't
  // merely leave it alone.
  std::vector<std::string> dependents{"x"};
  EXPECT_FALSE(service_.EnumerateDependents(&dependents));
  EXPECT_TRUE(dependents.empty());

  ServiceStatusProcess before_stop;
  ASSERT_FALSE(service_.Control(ServiceControl::kStop, &before_stop));
  // Control hands back the state from before the stop took effect, so the caller still has to wait
  // for kStopped.
  EXPECT_EQ(before_stop.current_state, ServiceState::kRunning);
  ASSERT_TRUE(WaitForState(ServiceState::kStopped));
  status = Query();
  EXPECT_EQ(status.check_point, 3u);
  EXPECT_EQ(status.win32_exit_code, 0u);
  // The exact text shows that one Control led to one handler call.
  EXPECT_EQ(HandlerLog(), "stop\n");
  EXPECT_EQ(service_.Control(ServiceControl::kStop, nullptr), Error::kServiceNotActive);

  // A stopped service starts again.
  ASSERT_FALSE(service_.Start());
  ASSERT_TRUE(WaitForState(ServiceState::kRunning));
  ASSERT_FALSE(service_.Control(ServiceControl::kStop, nullptr));
  ASSERT_TRUE(WaitForState(ServiceState::kStopped));
}

TEST_F(ManagerTest, EachSigtermIsOneStopAndTheHandlerIgnoresTheSecond) {
  std::string fifo = dir_.File("hold");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // With the fifo set, the service stays in kStopPending until a byte arrives, which gives the
  // test a stable moment to send more requests.
  setenv("SCM_TEST_HOLD_FIFO", fifo.c_str(), 1);
  ASSERT_FALSE(service_.Start());
  ASSERT_TRUE(WaitForState(ServiceState::kRunning));
  pid_t pid = Query().process_id;

  // The signal goes straight to the process and not through Control, yet it must lead to the same
  // stop.
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_TRUE(WaitForState(ServiceState::kStopPending));
  EXPECT_EQ(Query().check_point, 4u);
  // The client refuses this request itself: the log compared below gains no line from it.
  EXPECT_EQ(service_.Control(ServiceControl::kStop, nullptr), Error::kServiceCannotAcceptCtrl);
  // The second stop request comes as SIGINT. It does reach the handler, which logs it as ignored
  // and keeps the pending stop going.
  ASSERT_EQ(kill(pid, SIGINT), 0);
  ASSERT_TRUE(WaitUntil([&] { return HandlerLog() == "stop\nignored\n"; }));

  // Opening a fifo for writing blocks until a reader has it open, so the byte can't be written
  // before the service is there to take it.
  int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "x", 1), 1);
  close(fd);
  ASSERT_TRUE(WaitForState(ServiceState::kStopped));
  EXPECT_EQ(HandlerLog(), "stop\nignored\n");
}

TEST_F(ManagerTest, NotifySocketReceivesReadyAndStopping) {
  std::string address = dir_.File("notify");
  // A datagram socket keeps message boundaries, so each recv yields exactly one notification and
  // the order can be checked. It is bound before Start so that the first message finds it.
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, address.data(), address.size());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Without a limit a missing notification would hang the test. After ten seconds recv fails,
  // receive returns an empty string and the comparison reports it.
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setenv("NOTIFY_SOCKET", address.c_str(), 1);

  auto receive = [&] {
    char buffer[256];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, n) : std::string();
  };
  ASSERT_FALSE(service_.Start());
  EXPECT_EQ(receive(), "STATUS=START_PENDING");
  EXPECT_EQ(receive(), "READY=1\nSTATUS=RUNNING");
  ASSERT_FALSE(service_.Control(ServiceControl::kStop, nullptr));
  EXPECT_EQ(receive(), "STOPPING=1\nSTATUS=STOP_PENDING");
  EXPECT_EQ(receive(), "STATUS=STOPPED");
  // Still polled, because the datagram alone doesn't prove that a query already reads the final
  // status.
  EXPECT_TRUE(WaitForState(ServiceState::kStopped));
  close(fd);
}

TEST_F(ManagerTest, StatusOfAProcessThatIsGoneOrAnotherProgramReadsAsStopped) {
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  // The child must be reaped: until then it is a zombie and its pid still exists.
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);

  // A dead process, and a live one that is not the service (ourselves): never signalled.
  for (pid_t pid : {gone, getpid()}) {
    SCOPED_TRACE(pid);
    for (ServiceState state : {ServiceState::kRunning, ServiceState::kStopPending}) {
      WriteStatus(state, pid);
      ServiceStatusProcess status = Query();
      EXPECT_EQ(status.current_state, ServiceState::kStopped);
      EXPECT_EQ(status.process_id, 0);
      // The forged file says exit code 0, but a process that vanished without recording a stop is
      // reported as aborted.
      EXPECT_EQ(status.win32_exit_code, static_cast<uint32_t>(Error::kProcessAborted));
      EXPECT_EQ(service_.Control(ServiceControl::kStop, nullptr), Error::kServiceNotActive);
    }
  }
  // A status nobody could have written counts as no status.
  TempDir::Write(manager_.runtime_dir() + "/" + kName + ".status", "pid=12\ncurrent_state=4\n");
  // The file lacks most of the keys WriteStatus puts in. The query must still succeed and read as
  // stopped, and the Start below must work despite the leftover file.
  EXPECT_EQ(Query().current_state, ServiceState::kStopped);

  ASSERT_FALSE(service_.Start());
  ASSERT_TRUE(WaitForState(ServiceState::kRunning));
  ASSERT_FALSE(service_.Control(ServiceControl::kStop, nullptr));
  ASSERT_TRUE(WaitForState(ServiceState::kStopped));
}

// What a client of another user of the folder's group sees of a service whose executable it
// may not read.
TEST_F(ManagerTest, AnotherUsersServiceIsKnownByItsStartTime) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // The other user needs search permission on the parent folder to reach the runtime folder, which
  // is opened to it through its group in the next step.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chown(manager_.runtime_dir().c_str(), 0, 65534), 0);
  ASSERT_EQ(chown((manager_.runtime_dir() + "/" + kName + ".service").c_str(), 0, 65534), 0);
  ASSERT_FALSE(service_.Start());
  ASSERT_TRUE(WaitForState(ServiceState::kRunning));

  // 0: running and not ours to stop, 1: stopped, else a failure.
  auto query_as_nobody = [&] {
    // Giving up root can't be undone in a process, so it happens in a child. The child leaves with
    // _exit and reports only through its exit code, without running the parent's test cleanup.
    pid_t child = fork();
    if (child == 0) {
      // The group has to change first, since after setuid the process no longer has the right to
      // change it.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
      ServiceManager manager;
      Service service;
      ServiceStatusProcess status;
      if (ServiceManager::Open(&manager, {manager_.runtime_dir(), ""}) ||
          manager.OpenService(kName, &service) || service.QueryStatus(&status)) {
        _exit(11);
      }
      if (status.current_state == ServiceState::kStopped) _exit(1);
      _exit(service.Control(ServiceControl::kStop, nullptr) == Error::kAccessDenied ? 0 : 12);
    }
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    // 20 stands for a child ended by a signal, apart from the child's own codes 0, 1, 10, 11 and
    // 12.
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 20;
  };
  EXPECT_EQ(query_as_nobody(), 0);

  // The same process id with another start time is some other process.
  std::string path = manager_.runtime_dir() + "/" + kName + ".status";
  std::string text = TempDir::Read(path);
  size_t at = text.find("start_time=");
  ASSERT_NE(at, std::string::npos);
  // Puts a digit in front of the recorded value, so 1234 would become 91234, while the pid stays
  // that of the live service.
  text.insert(at + std::string("start_time=").size(), "9");
  TempDir::Write(path, text);
  EXPECT_EQ(query_as_nobody(), 1);
  EXPECT_EQ(Query().current_state, ServiceState::kRunning);  // we read the executable
  ASSERT_FALSE(service_.Control(ServiceControl::kStop, nullptr));
  ASSERT_TRUE(WaitForState(ServiceState::kStopped));
}

TEST_F(ManagerTest, RacingStartsStartOneService) {
  std::error_code results[2];
  std::thread racers[2];
  for (int i = 0; i < 2; ++i) {
    // The index is captured by value because the loop goes on changing it. Each thread has its own
    // Service and writes its own array element, so the two meet only in the client's start logic.
    racers[i] = std::thread([this, &results, i] {
      Service own;
      results[i] = manager_.OpenService(kName, &own);
      if (!results[i]) results[i] = own.Start();
    });
  }
  for (std::thread& t : racers) t.join();
  // Exactly one may fail: success and an error compare as false and true, while two successes or
  // two errors are equal and fail the check.
  EXPECT_NE(bool(results[0]), bool(results[1]));
  EXPECT_TRUE(results[0] == Error::kServiceAlreadyRunning ||
              results[1] == Error::kServiceAlreadyRunning);
  ASSERT_TRUE(WaitForState(ServiceState::kRunning));
  ASSERT_FALSE(service_.Control(ServiceControl::kStop, nullptr));
  ASSERT_TRUE(WaitForState(ServiceState::kStopped));
}

TEST_F(ManagerTest, AStartGivesUpOnALockAnotherProcessHolds) {
  ForeignLock foreign(dir_.File("run/" + std::string(kName) + ".lock"));
  ASSERT_TRUE(foreign.held());
  std::error_code result;
  std::atomic<bool> finished{false};
  // Start runs in a thread so that an endless wait for the lock shows up as a failed check and not
  // as a hung test.
  std::thread start([&] {
    result = service_.Start();
    finished = true;
  });
  const bool in_time = WaitUntil([&] { return finished.load(); }, 30000);
  // Released before the join, so that a start still waiting can finish. The assertion comes after
  // the join because leaving the test with a joinable thread would terminate the program.
  foreign.Release();
  start.join();
  ASSERT_TRUE(in_time) << "the start waited for the foreign lock";
  EXPECT_EQ(result, Error::kServiceDatabaseLocked);
  EXPECT_EQ(Query().current_state, ServiceState::kStopped);
}

TEST_F(ManagerTest, RecordsAndNames) {
  Service other;
  EXPECT_EQ(manager_.OpenService("Missing", &other), Error::kServiceDoesNotExist);
  // A name becomes part of file names in the folder, as in WriteStatus, so separators and leading
  // dots are refused along with empty, multi-line and overlong names. Install and OpenService must
  // agree on this.
  for (const std::string& bad : std::vector<std::string>{"", ".hidden", "../up", "a/b", "line\nbreak", std::string(257, 'n')}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(manager_.OpenService(bad, &other), Error::kInvalidParameter);
    EXPECT_EQ(manager_.Install(bad, TestServicePath()), Error::kInvalidParameter);
  }
  EXPECT_EQ(manager_.Install(kName, TestServicePath()), Error::kServiceExists);
  EXPECT_EQ(manager_.Install("Relative", "scm_test_service"), Error::kInvalidParameter);
  EXPECT_EQ(manager_.Install("Missing", dir_.File("nothing")), Error::kFileNotFound);
  TempDir::Write(dir_.File("plain"), "text");
  EXPECT_EQ(manager_.Install("Plain", dir_.File("plain")), Error::kInvalidParameter);
  EXPECT_EQ(manager_.Install("Folder", dir_.path().string()), Error::kInvalidParameter);

  // The record holds the resolved path.
  std::filesystem::create_symlink(TestServicePath(), dir_.File("link"));
  ASSERT_FALSE(manager_.Install("Linked", dir_.File("link")));
  ASSERT_FALSE(manager_.OpenService("Linked", &other));
  EXPECT_EQ(other.executable_path(), std::filesystem::canonical(TestServicePath()).string());

  // A record anyone may write is not trusted.
  std::string record = manager_.services_dir() + "/Linked.service";
  chmod(record.c_str(), 0666);
  EXPECT_EQ(manager_.OpenService("Linked", &other), Error::kAccessDenied);

  // Uninstall still removes the record that OpenService has just refused.
  EXPECT_FALSE(manager_.Uninstall("Linked"));
  EXPECT_EQ(manager_.Uninstall("Linked"), Error::kServiceDoesNotExist);
  EXPECT_EQ(manager_.OpenService("Linked", &other), Error::kServiceDoesNotExist);

  // Handles that were never opened must return an error from each call.
  Service empty;
  ServiceStatusProcess status;
  EXPECT_EQ(empty.QueryStatus(&status), Error::kInvalidHandle);
  EXPECT_EQ(empty.Start(), Error::kInvalidHandle);
  EXPECT_EQ(ServiceManager().OpenService(kName, &other), Error::kInvalidHandle);
}

TEST_F(ManagerTest, StartOfAVanishedExecutableFailsAndLeavesItStopped) {
  std::string copy = dir_.File("copy_service");
  // A copy is installed so that it can be deleted without touching the real test program. It goes
  // only after Install, which itself refuses a missing file.
  std::filesystem::copy_file(TestServicePath(), copy);
  ASSERT_FALSE(manager_.Install("Copy", copy));
  Service copied;
  ASSERT_FALSE(manager_.OpenService("Copy", &copied));
  std::filesystem::remove(copy);
  EXPECT_EQ(copied.Start(), Error::kFileNotFound);
  ServiceStatusProcess status;
  ASSERT_FALSE(copied.QueryStatus(&status));
  EXPECT_EQ(status.current_state, ServiceState::kStopped);
}

TEST(ManagerFolders, RuntimeFolderIsMadePrivateAndMustNotBeALink) {
  TempDir dir;
  ServiceManager manager;
  ASSERT_FALSE(ServiceManager::Open(&manager, {dir.File("run"), ""}));
  struct stat st {};
  ASSERT_EQ(stat(dir.File("run").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions: everything for owner and group,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 07777, 0770u);
  EXPECT_EQ(manager.services_dir(), manager.runtime_dir());

  // The link leads to the folder just accepted above, so the link itself is the only reason left
  // to refuse it.
  std::filesystem::create_symlink(dir.File("run"), dir.File("link"));
  EXPECT_EQ(ServiceManager::Open(&manager, {dir.File("link"), ""}), Error::kAccessDenied);
  EXPECT_EQ(ServiceManager::Open(&manager, {"relative/run", ""}), Error::kPathNotFound);

  setenv("VANTRA_RUNTIME_DIR", dir.File("from_env").c_str(), 1);
  setenv("VANTRA_SERVICES_DIR", dir.File("services").c_str(), 1);
  ASSERT_FALSE(ServiceManager::Open(&manager));
  EXPECT_EQ(manager.runtime_dir(), dir.File("from_env"));
  EXPECT_EQ(manager.services_dir(), dir.File("services"));
  // The environment belongs to the whole process, so these would otherwise carry over into later
  // tests.
  unsetenv("VANTRA_RUNTIME_DIR");
  unsetenv("VANTRA_SERVICES_DIR");
}

}  // namespace
}  // namespace vantra::scm
