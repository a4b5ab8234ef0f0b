// The service executable end to end. Each case runs a copy of NorvaneQuorviaDaxoService in a
// temporary folder of its own (its libraries, models and a stub desktop application beside
// it), with its own runtime folder, registry, settings and synthetic cameras; the test plays
// the virtual camera's consumer and the desktop application through the shared objects and
// the pipe, and injects camera removals through the notification test source.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "CaptureService.h"
#include "CaptureSwitcher.h"
#include "NamedPipe.h"
#include "ServiceHost.h"
#include "common/app_settings.h"
#include "devnotify/devnotify.h"
#include "ipc/event.h"
#include "ipc/file_mapping.h"
#include "ipc/pipe.h"
#include "mf/test_card.h"
#include "platform/os/os.h"
#include "platform/settings/registry.h"
#include "platform/testing/poll_until.h"
#include "platform/testing/temp_dir.h"
#include "scm/manager.h"
#include "session/session.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vantra::ipc::Event;
using vantra::ipc::EventReset;
using vantra::ipc::WaitResult;
using namespace std::chrono_literals;

constexpr auto kBound = 30s;
// Start-up loads the tracker's models and shut-down frees them; under a sanitizer on a loaded
// machine (the whole suite twice at once) each alone took more than kBound.
constexpr auto kStartStopBound = 120s;
constexpr uint32_t kWidth = 640, kHeight = 360;
constexpr uint32_t kFrameBytes = kWidth * kHeight * 3 / 2;
constexpr char kCameraLink[] =
    R"(\\?\usb#vid_046d&pid_0825&mi_00#6&1a2b&0&0000#{e5323777-f976-4f5b-9b55-b94699c46e44}\global)";

template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = kBound) {
  return PollUntil(pred, limit, 2ms);
}

fs::path BinDir() { return fs::path(vantra::os::ExecutablePath()).parent_path(); }

// A hard link where the file system allows it, else a copy: the program must really lie in
// the folder, since it finds its files through /proc/self/exe.
void PlaceExecutable(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to);
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The virtual camera's consumer: asks for kWidth x kHeight frames, starts and stops the
// stream, answers every frame and reads the test card's number from it.
class Consumer {
 public:
  Consumer() {
    mapping_.emplace(vantra::ipc::FileMapping::Open(kSharedMemSectionName, kSharedMemSectionBytes,
                                                    vantra::ipc::MapAccess::kReadWrite)
                         .value());
    written_.emplace(Event::Open(kDataWrittenEventName).value());
    received_.emplace(Event::Open(kDataReceivedEventName).value());
    start_.emplace(Event::Open(kHwSimStartEventName).value());
    stop_.emplace(Event::Open(kHwSimStopEventName).value());
    SetHeader(kWidth, kHeight, kFrameBytes, kSharedFrameFormatNV12);
    thread_ = std::thread([this] { Run(); });
  }
  ~Consumer() {
    quit_ = true;
    Release();
    thread_.join();
  }

  void SetHeader(uint32_t width, uint32_t height, uint32_t data_size, uint32_t format) {
    SharedFrameHeader header{0, 1, format, data_size, width, height};
    std::memcpy(mapping_->data(), &header, sizeof header);
  }
  void StartStream() { start_->Set(); }
  void StopStream() { stop_->Set(); }

  // Holds the next frame unanswered until Release.
  void Hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }

  size_t frames() {
    std::lock_guard lock(mutex_);
    return numbers_.size();
  }
  bool held() {
    std::lock_guard lock(mutex_);
    return holding_;
  }
  std::vector<int64_t> numbers() {
    std::lock_guard lock(mutex_);
    return numbers_;
  }
  const uint8_t* pixels() const { return mapping_->data() + kSharedFramePixelOffset; }

 private:
  void Run() {
    while (!quit_) {
      if (written_->Wait(20) != WaitResult::kSignaled) continue;
      std::unique_lock lock(mutex_);
      numbers_.push_back(mf::testcard::ReadNumber(pixels(), kWidth, kHeight));
      holding_ = hold_;
      changed_.wait(lock, [&] { return !hold_; });
      holding_ = false;
      lock.unlock();
      received_->Set();
    }
  }

  std::optional<vantra::ipc::FileMapping> mapping_;
  std::optional<Event> written_, received_, start_, stop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_ = false, holding_ = false;
  std::vector<int64_t> numbers_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

class ServiceProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // The desktop stub may run as another user: it must reach its folder.
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    PlaceExecutable(BinDir() / kServiceName, Path(kServiceName));
    PlaceExecutable(BinDir() / "service_test_desktop_stub", Path("NorvaneQuorviaDaxo"));
    for (const auto& entry : fs::directory_iterator(BinDir())) {
      const std::string name = entry.path().filename().string();
      if (name.find(".so") != std::string::npos || name == "wmic" || name == "image" || name == "models") {
        fs::create_symlink(entry.path(), Path(name));
      }
    }
    json config = json::parse(TempDir::Read((BinDir() / "config.json").string()));
    config["QVLITE"]["model_dir"] = "models/track";
    config["QVLITE"]["head_detector_model_name"] = "head.onnx";
    TempDir::Write(Path("config.json"), config.dump());
    for (const char* folder : {"rt", "reg", "notify", "markers"}) fs::create_directory(Path(folder));
    fs::permissions(Path("markers"), fs::perms::all);
    // A runtime folder others may enter is refused.
    fs::permissions(Path("rt"), fs::perms::owner_all | fs::perms::group_all);

    // A development run on a machine with nothing installed: "vantra.ini" and the logs beside
    // the executable, whatever an installed system on this machine has in /var.
    ::setenv("VANTRA_TEST_SYSTEM_ROOT", Path("machine").c_str(), 1);
    ::setenv("VANTRA_RUNTIME_DIR", Path("rt").c_str(), 1);
    ::setenv("VANTRA_SERVICES_DIR", Path("rt").c_str(), 1);
    ::setenv("VANTRA_REGISTRY_ROOT", Path("reg").c_str(), 1);
    ::setenv("VANTRA_TEST_NOTIFY_DIR", Path("notify").c_str(), 1);
    ::setenv("VANTRA_SYNTHETIC_CAMERAS", Path("cameras.json").c_str(), 1);
    ::setenv("VANTRA_TEST_SESSION", geteuid() == 0 ? "nobody" : "self", 1);
    // The session's user counts as a member through its own primary group.
    const passwd* user = geteuid() == 0 ? getpwnam("nobody") : getpwuid(geteuid());
    const group* members = user != nullptr ? getgrgid(user->pw_gid) : nullptr;
    ASSERT_NE(members, nullptr);
    ::setenv("VANTRA_TEST_MEMBER_GROUP", members->gr_name, 1);
    // Only this case's desktop stub counts as running, not one of another checkout's run.
    ::setenv("VANTRA_TEST_PROCESS_ROOT", dir_.path().c_str(), 1);
    ::setenv("DISPLAY", ":77", 1);
    ::unsetenv("VANTRA_SERVICE_NAME");
    ::unsetenv("INVOCATION_ID");  // a development run: the service starts the desktop itself
    // A sanitizer's report lands in a file, which every case looks for at its end. The
    // OpenCL runtime's compiler replaces the signal stack of the thread that sets up the
    // tracker, which AddressSanitizer would otherwise try to unmap as its own.
    for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
      const char* old = getenv(name);
      std::string options = old != nullptr ? std::string(old) + ":" : "";
      if (std::string(name) == "ASAN_OPTIONS") options += "use_sigaltstack=0:";
      ::setenv(name, (options + "log_path=" + Path("sanitizer")).c_str(), 1);
    }
    ASSERT_TRUE(vantra::settings::RegistryKey::Create(vantra::settings::RegHive::kLocalMachine,
                                                      vantra::settings::kServiceRegistryKey));
    Cameras(json::object());
    Ini("[video]\nname=\nmode=0\n");

    notify_fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string socket_path = Path("notify.sock");
    ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
    ASSERT_EQ(bind(notify_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::setenv("NOTIFY_SOCKET", socket_path.c_str(), 1);

    // The capture events exist before the service starts, so none of its signals is missed.
    for (const char* name : {kStartCaptureEventName, kCaptureSuccessEventName, kCaptureFailedEventName}) {
      capture_events_.push_back(Event::Create(name, EventReset::kAuto, false).value());
    }
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (notify_fd_ >= 0) close(notify_fd_);
    for (const char* name : {"NOTIFY_SOCKET", "VANTRA_TEST_NOTIFY_DIR", "VANTRA_TEST_SESSION", "VANTRA_TEST_MEMBER_GROUP",
                             "VANTRA_TEST_PROCESS_ROOT", "VANTRA_SYNTHETIC_CAMERAS"}) {
      ::unsetenv(name);
    }
  }

  std::string Path(const std::string& name) const { return dir_.File(name); }

  // One synthetic camera, with fields of `changes` put over the defaults.
  void Cameras(const json& changes) {
    json camera{{"name", "Test Cam"},
                {"link", kCameraLink},
                {"types", json::array({{{"subtype", "NV12"}, {"width", kWidth}, {"height", kHeight}}})},
                {"interval_ms", 10}};
    camera.update(changes);
    TempDir::Write(Path("cameras.json"), json{{"devices", json::array({camera})}}.dump());
  }
  void Ini(const std::string& text) { TempDir::Write(Path("vantra.ini"), text); }
  void UserExp(uint32_t value) { ASSERT_TRUE(vantra::settings::WriteUserExp(value, Path("vantra.ini"))); }

  void Start() {
    const std::string program = Path(kServiceName);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    // What the service prints goes to a file of its own.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, Path("output.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
  }
  // Started up to its wait for the worker.
  void StartAndWaitUntilServing() {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WaitForLog("Create named pipe success.", 1, kStartStopBound)) << Log();
    ASSERT_TRUE(WaitForLog("service worker thread start.")) << Log();
  }

  // Sends STOP and waits for the process to end; its exit status (-1 when it did not end).
  int Stop() {
    kill(pid_, SIGTERM);
    return WaitForExit();
  }
  int WaitForExit() {
    int status = 0;
    if (!WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, kStartStopBound)) return -1;
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string Log() const {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(Path("logs"), ec)) {
      if (entry.path().filename().string().rfind("service_", 0) == 0) return TempDir::Read(entry.path().string());
    }
    return "";
  }
  bool WaitForLog(const std::string& text, size_t times = 1, std::chrono::milliseconds limit = kBound) {
    return WaitFor([&] { return CountOf(Log(), text) >= times; }, limit);
  }

  std::vector<std::string> NotifyMessages() {
    std::vector<std::string> messages;
    char buffer[256];
    ssize_t n;
    while ((n = recv(notify_fd_, buffer, sizeof buffer, 0)) > 0) messages.emplace_back(buffer, static_cast<size_t>(n));
    return messages;
  }

  // One pipe request as the desktop application sends it; the answer's text.
  std::string SendPipe(const std::string& request, int64_t connect_timeout_ms = 10000) {
    auto connection = vantra::ipc::PipeConnection::Connect(kServicePipeName, connect_timeout_ms);
    if (!connection) return "";
    if (!connection->Write(vantra::os::Utf16LeBytes(vantra::os::Utf8ToUtf16(request)), 10000)) return "";
    auto reply = connection->Read(30000);
    if (!reply) return "";
    return vantra::os::Utf16ToUtf8(DecodeServiceMessage(*reply));
  }

  const Event& StartCaptureEvent() const { return capture_events_[0]; }
  const Event& SuccessEvent() const { return capture_events_[1]; }
  const Event& FailedEvent() const { return capture_events_[2]; }

  // Nothing a sanitizer or the crash handler leaves behind.
  void ExpectNoCrashTraces() {
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_NE(name.rfind("sanitizer", 0), 0u) << TempDir::Read(entry.path().string());
      EXPECT_NE(name, "vantra_service.dmp");
    }
  }

  TempDir dir_;
  pid_t pid_ = 0;
  int notify_fd_ = -1;
  std::vector<Event> capture_events_;
};

// Positions of the texts in the log, in this order; fails when one is missing or out of order.
void ExpectInOrder(const std::string& log, const std::vector<std::string>& texts) {
  size_t at = 0;
  for (const std::string& text : texts) {
    const size_t found = log.find(text, at);
    ASSERT_NE(found, std::string::npos) << "\"" << text << "\" missing or out of order in\n" << log;
    at = found + text.size();
  }
}

TEST_F(ServiceProcess, RunsThroughItsStatesAndStopsOnce) {
  vantra::scm::ServiceManager manager;
  ASSERT_FALSE(vantra::scm::ServiceManager::Open(&manager, {Path("rt"), Path("rt")}));
  ASSERT_FALSE(manager.Install(kServiceName, Path(kServiceName)));
  vantra::scm::Service service;
  ASSERT_FALSE(manager.OpenService(kServiceName, &service));

  ASSERT_NO_FATAL_FAILURE(StartAndWaitUntilServing());
  vantra::scm::ServiceStatusProcess status;
  ASSERT_FALSE(service.QueryStatus(&status));
  EXPECT_EQ(status.current_state, vantra::scm::ServiceState::kRunning);
  EXPECT_EQ(status.controls_accepted, vantra::scm::kAcceptStop);
  EXPECT_EQ(status.process_id, pid_);

  ASSERT_FALSE(service.Control(vantra::scm::ServiceControl::kStop, nullptr));
  kill(pid_, SIGTERM);  // a second stop while stopping is ignored
  EXPECT_EQ(WaitForExit(), 0);
  EXPECT_EQ(NotifyMessages(), (std::vector<std::string>{"STATUS=START_PENDING", "READY=1\nSTATUS=RUNNING",
                                                        "STOPPING=1\nSTATUS=STOP_PENDING", "STATUS=STOPPED"}));
  const std::string record = TempDir::Read(Path("rt/NorvaneQuorviaDaxoService.status"));
  EXPECT_NE(record.find("current_state=1\n"), std::string::npos) << record;
  EXPECT_NE(record.find("check_point=3\n"), std::string::npos);
  EXPECT_NE(record.find("win32_exit_code=0\n"), std::string::npos);

  const std::string log = Log();
  ExpectInOrder(log, {"service started.", "Device Create Success.", "Create shared memory success.",
                      "HumanTracker init config success.", "Create service worker thread success.",
                      "Create named pipe success.", "Stop event was signaled.",
                      "service worker thread exit.", "PowerSettingUnregisterNotification success.", "service stopped."});
  EXPECT_EQ(CountOf(log, "ServiceCtrlHandler called."), 1u);
  EXPECT_EQ(CountOf(log, "->DisplayState:ON"), 1u) << "the display's state comes once at registration";
  EXPECT_EQ(CountOf(log, "send start capture event."), 0u) << "preview is off";
  EXPECT_EQ(StartCaptureEvent().Wait(0), WaitResult::kTimeout);
  EXPECT_FALSE(fs::exists(Path("rt/vantrapipe.pipe"))) << "the pipe is gone with the service";
  ExpectNoCrashTraces();
}

TEST_F(ServiceProcess, StartUpFailureStopsWithANonZeroExitCode) {
  // Another creator of the same user keeps the creators' turn: the service cannot make its
  // section.
  const int creators = open(Path("rt/.creators-" + std::to_string(geteuid()) + ".lock").c_str(),
                            O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(creators, 0);
  ASSERT_EQ(flock(creators, LOCK_EX), 0);
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(WaitForExit(), 1);
  const std::string record = TempDir::Read(Path("rt/NorvaneQuorviaDaxoService.status"));
  EXPECT_NE(record.find("current_state=1\n"), std::string::npos) << record;
  EXPECT_NE(record.find("check_point=1\n"), std::string::npos);
  EXPECT_EQ(record.find("win32_exit_code=0\n"), std::string::npos) << "a failure is never reported as success";
  EXPECT_NE(Log().find("Init shared and event failed."), std::string::npos);
  close(creators);
  ExpectNoCrashTraces();
}

// A member of the group cuts the section short under the service, streaming and idle: the
// service keeps running in a section it makes anew, and a consumer opening that one gets
// frames.
TEST_F(ServiceProcess, ASectionCutShortUnderTheServiceIsMadeAnew) {
  auto cut = [&] {
    const int fd = open(Path("rt/SharedMemSection.map").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    close(fd);
  };
  auto section_whole = [] {
    auto section = vantra::ipc::FileMapping::Open(kSharedMemSectionName, kSharedMemSectionBytes,
                                                  vantra::ipc::MapAccess::kReadOnly);
    return section && section->size() == kSharedMemSectionBytes;
  };
  // A consumer of the section made anew streams until the run has stopped again.
  auto frames_again = [&] {
    ASSERT_TRUE(WaitFor(section_whole));
    Consumer consumer;
    consumer.StartStream();
    ASSERT_TRUE(WaitFor([&] { return consumer.frames() >= 2; })) << Log();
    EXPECT_GE(consumer.numbers().back(), 0) << "the camera's card, not a lost page";
    consumer.StopStream();
    ASSERT_TRUE(WaitFor([&] {
      const std::string log = Log();
      return CountOf(log, "Stop capture success.") == CountOf(log, "Init cpature success:");
    })) << Log();
  };
  ASSERT_NO_FATAL_FAILURE(StartAndWaitUntilServing());
  {
    Consumer consumer;
    consumer.StartStream();
    ASSERT_EQ(SuccessEvent().Wait(30000), WaitResult::kSignaled) << Log();
    ASSERT_TRUE(WaitFor([&] { return consumer.frames() >= 2; }));
    ASSERT_NO_FATAL_FAILURE(cut());
    ASSERT_TRUE(WaitForLog("Shared memory section was cut short; making it anew.")) << Log();
  }
  ASSERT_NO_FATAL_FAILURE(frames_again());
  // Idle: the worker looks at the section between events.
  ASSERT_NO_FATAL_FAILURE(cut());
  ASSERT_TRUE(WaitForLog("Shared memory section was cut short; making it anew.", 2)) << Log();
  ASSERT_NO_FATAL_FAILURE(frames_again());
  EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << "the service still runs";
  EXPECT_EQ(Stop(), 0);
  ExpectNoCrashTraces();
}

// A member overwrites an event's magic while the service's events keep coming without pause:
// the once-a-second look still comes, and the event opens again within seconds.
TEST_F(ServiceProcess, AnEventBrokenWhileEventsKeepComingIsMended) {
  ASSERT_NO_FATAL_FAILURE(StartAndWaitUntilServing());
  const Event start = Event::Open(kHwSimStartEventName).value();
  std::atomic<bool> done{false};
  std::thread signaller([&] {
    while (!done) {
      start.Set();
      std::this_thread::sleep_for(20ms);
    }
  });
  {
    const int fd = open(Path("rt/DataWrittenEvent.event").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, "EVIL", 4, 0), 4);
    close(fd);
  }
  EXPECT_TRUE(WaitFor([] { return Event::Open(kDataWrittenEventName).ok(); }, 10s)) << Log();
  done = true;
  signaller.join();
  EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << "the service still runs";
  EXPECT_EQ(Stop(), 0);
}

TEST_F(ServiceProcess, WhatAMemberPlantedAtItsObjectsBeforeItStartsIsReplaced) {
  // FIFOs, a link and a folder where the service makes its section, device record, pipe and
  // lock and status files, and a FIFO in place of the settings file.
  for (const char* fifo : {"rt/SharedMemSection.map", "rt/swd@NorvaneLumivex@VQT_AVSHWS.swdevice",
                           "rt/NorvaneQuorviaDaxoService.lock", "vantra.ini"}) {
    fs::remove(Path(fifo));
    ASSERT_EQ(mkfifo(Path(fifo).c_str(), 0666), 0) << fifo;
  }
  ASSERT_EQ(symlink(Path("cameras.json").c_str(), Path("rt/NorvaneQuorviaDaxoService.status").c_str()), 0);
  ASSERT_EQ(mkdir(Path("rt/vantrapipe.pipe").c_str(), 0777), 0);
  const std::string cameras = TempDir::Read(Path("cameras.json"));
  ASSERT_NO_FATAL_FAILURE(StartAndWaitUntilServing());
  {
    Consumer consumer;
    consumer.StartStream();
    ASSERT_EQ(SuccessEvent().Wait(30000), WaitResult::kSignaled) << Log();
    ASSERT_TRUE(WaitFor([&] { return consumer.frames() >= 2; }));
  }
  EXPECT_EQ(SendPipe("mode:1"), "message:mode:1 has received.");
  for (const char* made : {"rt/SharedMemSection.map", "rt/swd@NorvaneLumivex@VQT_AVSHWS.swdevice",
                           "rt/NorvaneQuorviaDaxoService.lock", "rt/NorvaneQuorviaDaxoService.status", "vantra.ini"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Path(made)))) << made;
  }
  EXPECT_EQ(TempDir::Read(Path("cameras.json")), cameras) << "the link's target is untouched";
  EXPECT_EQ(Stop(), 0);
  ExpectNoCrashTraces();
}

TEST_F(ServiceProcess, PreviewOnSignalsStartCaptureOnce) {
  Ini("[video]\npreview=1\n");
  ASSERT_NO_FATAL_FAILURE(StartAndWaitUntilServing());
  ASSERT_TRUE(WaitForLog("send start capture event."));
  // The line is logged just before the event is set.
  EXPECT_EQ(StartCaptureEvent().Wait(30000), WaitResult::kSignaled);
  EXPECT_EQ(StartCaptureEvent().Wait(0), WaitResult::kTimeout) << "once";
  EXPECT_EQ(Stop(), 0);
  ExpectNoCrashTraces();
}

TEST_F(ServiceProcess, ConsumerGetsFramedFramesAndAModeChangeReachesTheNextFrame) {
  ASSERT_NO_FATAL_FAILURE(StartAndWaitUntilServing());
  {
    Consumer consumer;
    consumer.StartStream();
    ASSERT_EQ(SuccessEvent().Wait(30000), WaitResult::kSignaled) << Log();
    ASSERT_TRUE(WaitFor([&] { return consumer.frames() >= 8; }));
    const std::vector<int64_t> numbers = consumer.numbers();
    EXPECT_TRUE(std::all_of(numbers.begin(), numbers.end(), [](int64_t n) { return n >= 0; }))
        << "every frame shows the camera's card";
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()) &&
                std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end())
        << "counters rise";

    // While a frame is held the loop waits for its receipt; the mode sent meanwhile must be
    // in the tracker when the following frame is written.
    consumer.Hold();
    ASSERT_TRUE(WaitFor([&] { return consumer.held(); }));
    const size_t before = consumer.frames();
    EXPECT_EQ(SendPipe("mode:2"), "message:mode:2 has received.");
    consumer.Release();
    ASSERT_TRUE(WaitFor([&] { return consumer.frames() >= before + 1; }));
    EXPECT_NE(TempDir::Read(Path("logs/qvlite.log")).find("kPeople6VertSetting, value: 2"), std::string::npos);
  }
  EXPECT_EQ(Stop(), 0);
  ExpectNoCrashTraces();
}

TEST_F(ServiceProcess, CameraInUseSignalsCaptureFailed) {
  Cameras({{"busy", true}});
  ASSERT_NO_FATAL_FAILURE(StartAndWaitUntilServing());
  Consumer consumer;
  consumer.StartStream();
  EXPECT_EQ(FailedEvent().Wait(30000), WaitResult::kSignaled) << Log();
  EXPECT_EQ(SuccessEvent().Wait(0), WaitResult::kTimeout);

  // Starts signalled without pause while every run fails at once open the camera at most once
  // an interval.
  const size_t runs = CountOf(Log(), "start cpature");
  const auto began = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - began < 2s) {
    consumer.StartStream();
    std::this_thread::sleep_for(1ms);
  }
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  EXPECT_LE(CountOf(Log(), "start cpature") - runs, static_cast<size_t>(spent.count() / kCaptureSwitchInterval_ms + 2));
  EXPECT_EQ(Stop(), 0);
  ExpectNoCrashTraces();
}

TEST_F(ServiceProcess, CameraRemovalWhileStreamingRestartsTheCapture) {
  ASSERT_NO_FATAL_FAILURE(StartAndWaitUntilServing());
  {
    Consumer consumer;
    consumer.StartStream();
    ASSERT_TRUE(WaitFor([&] { return consumer.frames() >= 3; }));
    ASSERT_TRUE(vantra::devnotify::WriteTestNotification(Path("notify"), "camera",
                                                         std::string("removal ") + "\\\\?\\USB#VID_046D&PID_0825"));
    ASSERT_TRUE(WaitForLog("Init cpature success", 2)) << Log();
    const size_t after_restart = consumer.frames();
    EXPECT_TRUE(WaitFor([&] { return consumer.frames() >= after_restart + 3; })) << "frames go on";
  }
  EXPECT_EQ(Stop(), 0);
  const std::string log = Log();
  EXPECT_NE(log.find("remove device: \\\\?\\usb#vid_046d&pid_0825"), std::string::npos) << "lower-cased";
  ExpectInOrder(log, {"remove device:", "stop cpature 0 begin.", "stop cpature 0 end.", "start cpature 0"});
  ExpectNoCrashTraces();
}

TEST_F(ServiceProcess, ConsumerStopSendsTheUsageEventUnderConsentAndLaunchesTheDesktopASecondLater) {
  ASSERT_NO_FATAL_FAILURE(StartAndWaitUntilServing());
  const std::string events = Path("logs/orbex_events.jsonl");
  const std::string launched = Path("markers/launched");
  for (uint32_t consent : {0u, 1u}) {
    SCOPED_TRACE(consent);
    UserExp(consent);
    Consumer consumer;
    consumer.StartStream();
    ASSERT_TRUE(WaitFor([&] { return consumer.frames() >= 2; }));
    const size_t launches = CountOf(TempDir::Read(launched), "uid=");
    const auto stopped = std::chrono::steady_clock::now();
    consumer.StopStream();
    ASSERT_TRUE(WaitFor([&] { return CountOf(TempDir::Read(launched), "uid=") > launches; })) << Log();
    EXPECT_GE(std::chrono::steady_clock::now() - stopped, 900ms) << "the launch waits a second";
    EXPECT_EQ(CountOf(TempDir::Read(events), "\"UseTime\""), consent) << "an event only with consent";
  }
  const std::string marker = TempDir::Read(launched);
  EXPECT_NE(marker.find("uid=" + std::to_string(geteuid() == 0 ? 65534 : geteuid()) + " display=:77"),
            std::string::npos)
      << marker;
  const json event = json::parse(TempDir::Read(events));
  EXPECT_EQ(event["values"]["AppVersion"], "1.0.2.3");
  EXPECT_EQ(event["values"]["StartTime"].get<std::string>().size(), 19u);
  EXPECT_EQ(Stop(), 0);
  ExpectInOrder(Log(), {"Stop capture event was signaled interval time:", "CreateProcessAsUser  command: \"" +
                                                                              Path("NorvaneQuorviaDaxo") + "\"",
                        "CreateProcessAsUser  result: 1"});
  ExpectNoCrashTraces();
}

TEST_F(ServiceProcess, DisplayOffStartsNoCaptureForTheConsumerUntilItIsOnAgain) {
  ASSERT_NO_FATAL_FAILURE(StartAndWaitUntilServing());
  {
    Consumer consumer;
    ASSERT_TRUE(vantra::devnotify::WriteTestNotification(Path("notify"), "display", "off"));
    ASSERT_TRUE(WaitForLog("->DisplayState:OFF"));
    consumer.StartStream();
    ASSERT_TRUE(WaitForLog("computer is sleeping, do not work."));
    EXPECT_EQ(CountOf(Log(), "start cpature"), 0u);
    ASSERT_TRUE(vantra::devnotify::WriteTestNotification(Path("notify"), "display", "dimmed"));
    ASSERT_TRUE(WaitForLog("->DisplayState:ON", 2)) << "dimmed counts as on";
    consumer.StartStream();
    EXPECT_EQ(SuccessEvent().Wait(30000), WaitResult::kSignaled);
    EXPECT_TRUE(WaitFor([&] { return consumer.frames() >= 2; }));
  }
  EXPECT_EQ(Stop(), 0);
  ExpectNoCrashTraces();
}

TEST_F(ServiceProcess, CameraArrivalAndRebootLaunchTheDesktopUnlessItRuns) {
  // The desktop of another copy of the program, as a second checkout's test run leaves it.
  TempDir other;  // its desktop ends when the folder goes
  fs::permissions(other.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
  PlaceExecutable(BinDir() / "service_test_desktop_stub", other.File("NorvaneQuorviaDaxo"));
  fs::create_directory(other.File("markers"));
  fs::permissions(other.File("markers"), fs::perms::all);
  TempDir::Write(other.File("markers/hold"), "");
  const std::optional<vantra::session::ActiveSession> session = vantra::session::FindActiveSession();
  ASSERT_TRUE(session.has_value());
  ASSERT_FALSE(vantra::session::LaunchInSession(*session, other.File("NorvaneQuorviaDaxo"), {"NorvaneQuorviaDaxo"}));
  ASSERT_TRUE(WaitFor([&] { return CountOf(TempDir::Read(other.File("markers/launched")), "uid=") == 1; }));

  ASSERT_NO_FATAL_FAILURE(StartAndWaitUntilServing());
  const std::string launched = Path("markers/launched");
  auto launches = [&] { return CountOf(TempDir::Read(launched), "uid="); };
  TempDir::Write(Path("markers/hold"), "");  // the desktop stays until this goes
  ASSERT_TRUE(vantra::devnotify::WriteTestNotification(Path("notify"), "camera", "arrival \\\\?\\USB#VID_1"));
  ASSERT_TRUE(WaitForLog("run app process success.")) << Log();
  ASSERT_TRUE(WaitFor([&] { return launches() == 1; }));
  ASSERT_TRUE(vantra::devnotify::WriteTestNotification(Path("notify"), "camera", "arrival b"));
  ASSERT_TRUE(WaitForLog("run app process success.", 2));
  EXPECT_EQ(launches(), 1u) << "a running desktop application is not started again";
  EXPECT_EQ(CountOf(Log(), "CreateProcessAsUser  command"), 1u);

  fs::remove(Path("markers/hold"));
  const uid_t desktop_user = geteuid() == 0 ? 65534 : geteuid();
  ASSERT_TRUE(WaitFor([&] { return vantra::session::FindProcessByExecutableName("NorvaneQuorviaDaxo", desktop_user) == 0; }));
  EXPECT_EQ(SendPipe("reboot:"), "message:reboot: has received.");
  EXPECT_TRUE(WaitFor([&] { return launches() == 2; })) << "the relaunch request starts it";
  EXPECT_EQ(Stop(), 0);
  EXPECT_NE(Log().find("insert device: \\\\?\\usb#vid_1."), std::string::npos) << "lower-cased";
  ExpectNoCrashTraces();
}

TEST_F(ServiceProcess, TheConsumerComingAndGoingLeavesThePreviewsCaptureRunning) {
  UserExp(1);
  ASSERT_NO_FATAL_FAILURE(StartAndWaitUntilServing());
  Consumer consumer;
  EXPECT_EQ(SendPipe("start:test cam"), "message:start:test cam has received.");
  ASSERT_EQ(SuccessEvent().Wait(30000), WaitResult::kSignaled) << Log();
  consumer.StartStream();
  ASSERT_TRUE(WaitFor([&] { return consumer.frames() >= 2; })) << "the preview's run feeds the consumer too";
  consumer.StopStream();
  ASSERT_TRUE(WaitForLog("Stop capture event was signaled"));
  // Unsignalled now, the frames still reach the section for the preview.
  const int64_t at_stop = mf::testcard::ReadNumber(consumer.pixels(), kWidth, kHeight);
  EXPECT_TRUE(WaitFor([&] { return mf::testcard::ReadNumber(consumer.pixels(), kWidth, kHeight) > at_stop + 3; }))
      << "the capture goes on for the preview";
  EXPECT_EQ(Stop(), 0);
  const std::string log = Log();
  EXPECT_EQ(CountOf(log, "Init cpature success"), 1u) << "the consumer's start started nothing";
  EXPECT_EQ(CountOf(log, "stop cpature 0 begin."), 1u) << "only the shut-down stops the capture";
  EXPECT_EQ(CountOf(TempDir::Read(Path("logs/orbex_events.jsonl")), "\"UseTime\""), 1u);
  ExpectNoCrashTraces();
}

TEST_F(ServiceProcess, HostileHeadersFromTheConsumerLeaveTheServiceRunning) {
  ASSERT_NO_FATAL_FAILURE(StartAndWaitUntilServing());
  {
    Consumer consumer;
    consumer.StartStream();
    ASSERT_TRUE(WaitFor([&] { return consumer.frames() >= 2; }));
    struct Header {
      uint32_t width, height, data_size, format;
    } hostile[] = {{kWidth, kHeight, 0xFFFFFFFFu, 2},  {65536, 65536, 0, 2},     {65536, 65537, kFrameBytes, 2},
                   {0xFFFFFFFFu, 2, 0xFFFFFFFFu, 2}, {kWidth, kHeight, kFrameBytes, 1}, {1, 1, 1, 2},
                   {0, 0, 0, 0},                      {4096, 4096, 4096 * 4096 * 3 / 2, 2}};
    for (const Header& h : hostile) {
      consumer.SetHeader(h.width, h.height, h.data_size, h.format);
      std::this_thread::sleep_for(30ms);  // a few rounds of the loop on each
    }
    consumer.StopStream();  // the black frame of a hostile header
    ASSERT_TRUE(WaitForLog("Stop capture event was signaled"));
    consumer.SetHeader(kWidth, kHeight, kFrameBytes, kSharedFrameFormatNV12);
    const size_t before = consumer.frames();
    consumer.StartStream();
    EXPECT_TRUE(WaitFor([&] { return consumer.frames() >= before + 3; })) << "frames again\n" << Log();
  }
  EXPECT_EQ(Stop(), 0);
  ExpectNoCrashTraces();
}

TEST_F(ServiceProcess, StopRacingStartCommandsAndRemovalsDoesNotCrash) {
  // A command written as the service goes meets a closed socket.
  ::signal(SIGPIPE, SIG_IGN);
  ASSERT_NO_FATAL_FAILURE(StartAndWaitUntilServing());
  Consumer consumer;
  consumer.StartStream();
  ASSERT_TRUE(WaitFor([&] { return consumer.frames() >= 2; }));
  std::atomic<bool> done{false};
  std::thread starts([&] {
    for (int i = 0; !done && i < 200; ++i) SendPipe(i % 2 ? "start:other cam" : "start:test cam", 0);
  });
  std::thread removals([&] {
    for (int i = 0; !done && i < 200; ++i) {
      vantra::devnotify::WriteTestNotification(Path("notify"), "camera", "removal x", 0);
      std::this_thread::sleep_for(1ms);
    }
  });
  ASSERT_TRUE(WaitForLog("remove device: x"));
  ASSERT_TRUE(WaitForLog("received client request: start:"));
  const int status = Stop();
  done = true;
  starts.join();
  removals.join();
  EXPECT_EQ(status, 0);
  EXPECT_NE(Log().find("service stopped."), std::string::npos);
  ExpectNoCrashTraces();
}

// Soak: many virtual-camera start/stop cycles, a consumer killed while it holds a frame, a
// camera removed while streaming and 100 pipe clients at once. The service keeps serving,
// holds no more descriptors than after its first cycle and ends without a sanitizer report
// (leaks included). CI runs a few cycles; VANTRA_SOAK_CYCLES=1000 makes it the long run.
size_t OpenDescriptors(pid_t pid) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    ++n;
  }
  return n;
}

size_t SoakCycles() {
  const char* text = getenv("VANTRA_SOAK_CYCLES");
  const long n = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  return n > 0 ? static_cast<size_t>(n) : 5;
}

// A consumer in a process of its own that starts the stream, takes one frame and then waits,
// never answering it, until it is killed.
pid_t StartConsumerToBeKilled(int ready_fd) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  auto mapping = vantra::ipc::FileMapping::Open(kSharedMemSectionName, kSharedMemSectionBytes,
                                                vantra::ipc::MapAccess::kReadWrite);
  auto written = Event::Open(kDataWrittenEventName);
  auto start = Event::Open(kHwSimStartEventName);
  if (!mapping || !written || !start) _exit(2);
  const SharedFrameHeader header{0, 1, kSharedFrameFormatNV12, kFrameBytes, kWidth, kHeight};
  std::memcpy(mapping->data(), &header, sizeof header);
  start->Set();
  if (written->Wait(30000) != WaitResult::kSignaled) _exit(3);
  (void)!write(ready_fd, "x", 1);
  for (;;) pause();
}

TEST_F(ServiceProcess, SoakLeavesNoLeakAndNoDescriptorBehind) {
  ::signal(SIGPIPE, SIG_IGN);
  TempDir::Write(Path("markers/hold"), "");  // a desktop application started once stays
  ASSERT_NO_FATAL_FAILURE(StartAndWaitUntilServing());

  // Before any thread of this test: the consumer that dies with a frame in hand.
  int ready[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  const pid_t doomed = StartConsumerToBeKilled(ready[1]);
  ASSERT_GT(doomed, 0);
  char byte;
  const bool got_frame = read(ready[0], &byte, 1) == 1;
  kill(doomed, SIGKILL);
  waitpid(doomed, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  ASSERT_TRUE(got_frame) << Log();

  size_t descriptors = 0;
  {
    Consumer consumer;
    // Each signal is taken up by the worker before the next is given (the events do not
    // count), and frames are counted after the start: a stop's black frame may come late.
    auto stream = [&](bool on) {
      const std::string taken = on ? "Start capture event was signaled" : "Stop capture event was signaled";
      const size_t before = CountOf(Log(), taken);
      if (on) {
        consumer.StartStream();
      } else {
        consumer.StopStream();
      }
      if (!WaitForLog(taken, before + 1)) return false;
      const size_t frames = consumer.frames();
      return !on || WaitFor([&] { return consumer.frames() >= frames + 2; });
    };
    const size_t cycles = SoakCycles();
    for (size_t i = 0; i < cycles; ++i) {
      ASSERT_TRUE(stream(true)) << "cycle " << i << "\n" << Log();
      ASSERT_TRUE(stream(false)) << "cycle " << i << "\n" << Log();
      if (i == 0) descriptors = OpenDescriptors(pid_);
    }

    ASSERT_TRUE(stream(true)) << Log();
    const size_t restarts = CountOf(Log(), "Init cpature success");
    ASSERT_TRUE(vantra::devnotify::WriteTestNotification(Path("notify"), "camera",
                                                         std::string("removal ") + "\\\\?\\USB#VID_046D&PID_0825"));
    ASSERT_TRUE(WaitForLog("Init cpature success", restarts + 1)) << Log();
    const size_t after_restart = consumer.frames();
    ASSERT_TRUE(WaitFor([&] { return consumer.frames() >= after_restart + 2; })) << "frames go on\n" << Log();

    std::vector<std::thread> clients;
    std::atomic<int> answered{0};
    for (int i = 0; i < 100; ++i) {
      clients.emplace_back([&, i] {
        const std::string request = "mode:" + std::to_string(i % 3);
        if (SendPipe(request) == "message:" + request + " has received.") ++answered;
      });
    }
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(answered.load(), 100);
    ASSERT_TRUE(stream(false));
  }
  // The last stop may still be closing the camera.
  EXPECT_TRUE(WaitFor([&] { return OpenDescriptors(pid_) <= descriptors; }))
      << OpenDescriptors(pid_) << " open, " << descriptors << " after the first cycle";
  EXPECT_EQ(Stop(), 0);
  ExpectNoCrashTraces();
}

}  // namespace
