/*
 * Tests how the desktop reaches the camera service: through its runtime folder, its message pipe
 * and service control. The pipe tests inject a connect function, which either reaches a
 * RecordingServer in a temporary folder or returns scripted errors, and then compare the bytes
 * that arrived, the time-outs asked for and the log. The service tests install a small test
 * service and compare the printed lines with its state. Waiting is injected too, so pauses are
 * recorded or end as soon as the state changes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "ServiceLink.h"
#include "log_folder.h"
#include "platform/os/os.h"
#include "platform/testing/temp_dir.h"

namespace {

// Each search resumes one character after the last hit, so overlapping hits count as well: "aa" is
// found twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ServiceRuntimeFolder, ARefusedFolderIsNamedOnceInTheLogAndOnStandardError) {
  TestLogFolder();
  TempDir dir;
  const std::string rt = dir.File("rt");
  ASSERT_TRUE(std::filesystem::create_directory(rt));
  std::filesystem::permissions(rt, std::filesystem::perms(0755));  // what mkdir -p makes under umask 022
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ServiceRuntimeFolder(rt).ok());
  // The second refusal must still be returned to the caller, yet add nothing to standard error or
  // the log; the counts of 1 below check that.
  EXPECT_FALSE(ServiceRuntimeFolder(rt).ok());  // the pipe and the events retry
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string told = "the runtime folder " + rt + " is refused (a folder, mode 0755";
  EXPECT_EQ(Count(err, told), 1u) << err;
  EXPECT_EQ(Count(ReadTestLog(), told), 1u);
  // Mode 0770 shuts out other users, and the same path is accepted at once: the earlier refusal is
  // not remembered as a result.
  std::filesystem::permissions(rt, std::filesystem::perms(0770));
  EXPECT_TRUE(ServiceRuntimeFolder(rt).ok());
}

using vantra::ipc::PipeConnection;
using vantra::ipc::Result;
using vantra::ipc::RuntimeFolder;

// The service's side of the pipe: records every message as it arrives.
class RecordingServer {
 public:
  // The handler captures this and runs while the server lives, so everything it touches is guarded
  // by mutex_ or is a local value.
  explicit RecordingServer(const std::string& runtime_dir) {
    auto server = vantra::ipc::PipeServer::Start(
        kServicePipeName,
        [this](const vantra::ipc::PeerCredentials&, std::span<const uint8_t> message)
            -> std::optional<std::vector<uint8_t>> {
          std::lock_guard hold(mutex_);
          messages_.emplace_back(message.begin(), message.end());
          arrived_.notify_all();
          // The reply is "ok" with its closing NUL in UTF-16LE, two bytes per character and six in
          // all.
          return std::vector<uint8_t>{'o', 0, 'k', 0, 0, 0};
        },
        {}, RuntimeFolder::At(runtime_dir));
    EXPECT_TRUE(server.ok());
    if (server) server_ = std::move(*server);
  }
  // Returns a copy of all messages so far, also when the ten seconds run out first. Callers
  // therefore check the size before they index into the result.
  std::vector<std::vector<uint8_t>> WaitFor(size_t count) {
    std::unique_lock hold(mutex_);
    arrived_.wait_for(hold, std::chrono::seconds(10), [&] { return messages_.size() >= count; });
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::vector<uint8_t>> messages_;
  // Declared last and so destroyed first: the server goes while the mutex, the condition and the
  // list its handler uses still exist.
  std::unique_ptr<vantra::ipc::PipeServer> server_;
};

// The folder is captured by value because the returned options outlive the argument.
PipeClientOptions ClientIn(const std::string& runtime_dir) {
  PipeClientOptions options;
  options.connect = [runtime_dir](int64_t timeout_ms) {
    return PipeConnection::Connect(kServicePipeName, timeout_ms, RuntimeFolder::At(runtime_dir));
  };
  return options;
}

std::vector<uint8_t> Utf16Bytes(const std::string& text) {
  return vantra::os::Utf16LeBytes(vantra::os::Utf8ToUtf16(text));
}

TEST(PipeClientTest, MessagesGoOutAsUtf16WithTheirNulAndTooLongOnesAreRefused) {
  TempDir dir;
  RecordingServer server(dir.path().string());
  const PipeClientOptions client = ClientIn(dir.path().string());
  // 255 characters and the NUL make 256 UTF-16 units, or 512 bytes, the longest message accepted.
  // One more character is refused with -1 and never reaches the server.
  const std::string longest(255, 'a');
  EXPECT_EQ(SendPipeText(longest, client), 0);
  EXPECT_EQ(SendPipeText(std::string(256, 'b'), client), -1);
  EXPECT_EQ(SendPipeText("restart:无:0", client), 0);
  // Two messages are expected from three calls, because the refused one in the middle sends
  // nothing.
  const auto messages = server.WaitFor(2);
  ASSERT_EQ(messages.size(), 2u);
  ASSERT_EQ(messages[0].size(), 512u);
  EXPECT_EQ(messages[0][510], 0);
  EXPECT_EQ(messages[0][511], 0);
  EXPECT_EQ(messages[0], Utf16Bytes(longest));
  // The text holds a character outside ASCII, so this comparison also covers the conversion from
  // UTF-8 and not just the widening of single bytes.
  EXPECT_EQ(messages[1], Utf16Bytes("restart:无:0"));
  const std::string log = ReadTestLog();
  EXPECT_NE(log.find("Sending 512 byte message: \"" + longest + "\""), std::string::npos);
  EXPECT_NE(log.find("Message of 256 characters is too long to send"), std::string::npos);
}

TEST(PipeClientTest, NothingIsSentBeforeThePipeExists) {
  TempDir dir;
  const PipeClientOptions client = ClientIn(dir.path().string());
  int error = 0;
  EXPECT_FALSE(ProbeServicePipe(client, &error));
  EXPECT_EQ(error, kErrorFileNotFound);
  EXPECT_EQ(SendPipeText("start:x", client), -1);
  EXPECT_NE(ReadTestLog().find("Could not open pipe. GLE=2"), std::string::npos);

  // The same client options work once the server runs: each call connects anew and keeps nothing
  // from the earlier failure.
  RecordingServer server(dir.path().string());
  EXPECT_TRUE(ProbeServicePipe(client, &error));
  EXPECT_EQ(SendPipeText("start:x", client), 0);
  EXPECT_EQ(server.WaitFor(1).size(), 1u);
}

TEST(PipeClientTest, ABusyPipeGetsOneWaitForAFreeInstance) {
  TempDir dir;
  RecordingServer server(dir.path().string());
  std::vector<int64_t> attempts;
  bool free_after_wait = false;
  PipeClientOptions client;
  client.connect = [&](int64_t timeout_ms) -> Result<PipeConnection> {
    attempts.push_back(timeout_ms);
    // The first attempt is busy in both rounds. The second is busy only while free_after_wait is
    // false, so the flag decides whether the one wait pays off.
    if (attempts.size() == 1 || !free_after_wait) return vantra::ipc::Error::kBusy;
    return PipeConnection::Connect(kServicePipeName, timeout_ms, RuntimeFolder::At(dir.path().string()));
  };
  EXPECT_EQ(SendPipeText("mode:2", client), -1);
  // The first attempt does not wait, the second waits up to 2000 ms, and no third follows.
  EXPECT_EQ(attempts, (std::vector<int64_t>{0, 2000}));
  EXPECT_NE(ReadTestLog().find("Could not open pipe: 2 second wait timed out."), std::string::npos);

  attempts.clear();
  free_after_wait = true;
  EXPECT_EQ(SendPipeText("mode:2", client), 0);
  EXPECT_EQ(attempts, (std::vector<int64_t>{0, 2000}));
  const auto messages = server.WaitFor(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], Utf16Bytes("mode:2"));
}

TEST(PipeProbeTest, AMissingPipeIsTriedEveryRetryAndOtherErrorsBackOff) {
  // The pipe is missing twice, then refused (a file that is no socket of ours) four times,
  // then missing once more and finally there.
  const vantra::ipc::Error results[] = {vantra::ipc::Error::kNotFound,     vantra::ipc::Error::kNotFound,
                                        vantra::ipc::Error::kUnsafeObject, vantra::ipc::Error::kUnsafeObject,
                                        vantra::ipc::Error::kUnsafeObject, vantra::ipc::Error::kUnsafeObject,
                                        vantra::ipc::Error::kNotFound};
  TempDir dir;
  RecordingServer server(dir.path().string());
  size_t attempt = 0;
  PipeClientOptions client;
  client.connect = [&](int64_t timeout_ms) -> Result<PipeConnection> {
    // Hands out the seven scripted errors in order, then connects to the real server, so the
    // eighth attempt succeeds.
    if (attempt < std::size(results)) return results[attempt++];
    return PipeConnection::Connect(kServicePipeName, timeout_ms, RuntimeFolder::At(dir.path().string()));
  };
  std::vector<int64_t> pauses;
  PipeProbeOptions probe;
  probe.retry_ms = 100;
  probe.backoff_max_ms = 1000;
  // Returning false means go on and true means stop. The pauses are only written down, so the test
  // takes no real time.
  probe.wait = [&](int64_t ms) {
    pauses.push_back(ms);
    return false;
  };
  const size_t logged_before = ReadTestLog().size();
  EXPECT_TRUE(WaitForServicePipe(client, probe));
  // One pause per failed attempt. The two missing results wait 100 each; the four refusals double
  // it to 200, 400, 800 and then 1600, which is cut to 1000; the last missing result starts again
  // at 100.
  EXPECT_EQ(pauses, (std::vector<int64_t>{100, 100, 200, 400, 800, 1000, 100}));
  const std::string log = ReadTestLog().substr(logged_before);
  EXPECT_NE(log.find("Could not open pipe. GLE=5"), std::string::npos);
  // First and last hit are the same place, so the four refusals in a row left a single record.
  EXPECT_EQ(log.find("Could not open pipe. GLE=5"), log.rfind("Could not open pipe. GLE=5"));

  // Told to stop, it gives up.
  attempt = 0;
  // The attempts restart at the first scripted error, so the probe has to wait, and this answer
  // ends it before the pipe is ever reached.
  probe.wait = [](int64_t) { return true; };
  EXPECT_FALSE(WaitForServicePipe(client, probe));
}

// Service control against the service-control stand-in's test service, installed under the
// camera service's name in a folder of the test's own.
class ServiceControlTest : public ::testing::Test {
 protected:
  ServiceControlTest() {
    options_.manager.runtime_dir = dir_.path().string();
    options_.manager.services_dir = dir_.path().string();
    options_.print = [this](const std::string& line) { lines_.push_back(line); };
    // Each pause lasts until the service's state moves on (bounded), so no test sleeps.
    options_.sleep = [this](int64_t) {
      vantra::scm::ServiceStatusProcess first, now;
      // QueryStatus gives an error code, which is true on failure; without a first status there is
      // nothing to compare, so the pause ends at once.
      if (service_.QueryStatus(&first)) return;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      do {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (service_.QueryStatus(&now)) return;
      } while (now.current_state == first.current_state && now.check_point == first.check_point &&
               std::chrono::steady_clock::now() < deadline);
    };
  }
  // Stops a service that a failed test left running, before the temporary folder and the handles
  // go. When nothing was installed the query fails and nothing is done.
  ~ServiceControlTest() override {
    vantra::scm::ServiceStatusProcess status;
    if (!service_.QueryStatus(&status) && status.current_state != vantra::scm::ServiceState::kStopped) {
      service_.Control(vantra::scm::ServiceControl::kStop, nullptr);
    }
  }
  void Install() {
    // The test service must lie in the same folder as the test program.
    const std::string executable =
        (std::filesystem::path(vantra::os::ExecutablePath()).parent_path() / "scm_test_service").string();
    ASSERT_EQ(vantra::scm::ServiceManager::Open(&manager_, options_.manager), std::error_code());
    ASSERT_EQ(manager_.Install(kCameraServiceName, executable), std::error_code());
    ASSERT_EQ(manager_.OpenService(kCameraServiceName, &service_), std::error_code());
  }

  TempDir dir_;
  ServiceControlOptions options_;
  std::vector<std::string> lines_;
  vantra::scm::ServiceManager manager_;
  vantra::scm::Service service_;
};

TEST_F(ServiceControlTest, AMissingServiceIsReportedAndNothingElseHappens) {
  EXPECT_FALSE(StartCameraService(options_));
  // Install was not called, so the manager opens but the service does not: 1060 is the system's
  // code for a service that does not exist.
  EXPECT_EQ(lines_, std::vector<std::string>{"OpenService failed (1060)\n"});
  lines_.clear();
  StopCameraService(options_);
  EXPECT_EQ(lines_, std::vector<std::string>{"OpenService failed (1060)\n"});
}

TEST_F(ServiceControlTest, AStoppedServiceIsStartedOnceAndStoppedOnExit) {
  Install();
  EXPECT_TRUE(StartCameraService(options_));
  EXPECT_EQ(lines_, (std::vector<std::string>{"Service start pending...\n", "Service started successfully.\n"}));
  lines_.clear();
  // A service that already runs gives false, the same as a failure; the printed line tells the two
  // apart.
  EXPECT_FALSE(StartCameraService(options_));
  EXPECT_EQ(lines_, std::vector<std::string>{"Cannot start the service because it is already running\n"});

  lines_.clear();
  StopCameraService(options_);
  EXPECT_EQ(lines_, std::vector<std::string>{"Service stopped successfully\n"});
  vantra::scm::ServiceStatusProcess status;
  // Asks the service itself, so the printed success is checked against the real state.
  ASSERT_FALSE(service_.QueryStatus(&status));
  EXPECT_EQ(status.current_state, vantra::scm::ServiceState::kStopped);
  lines_.clear();
  StopCameraService(options_);
  EXPECT_EQ(lines_, std::vector<std::string>{"Service is already stopped.\n"});
}

}  // namespace
