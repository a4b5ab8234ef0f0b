// The capture loop end to end: synthetic cameras, the real person tracker from
// "config.json", the section and events in a runtime folder of each test's own, and the
// test playing the virtual camera's consumer. Waits are on states (events, log records,
// flags) with a bound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "CaptureService.h"
#include "Grabora/CaptureLog.h"
#include "ServiceState.h"
#include "common/logger.h"
#include "vantraplus.h"
#include "platform/testing/poll_until.h"
#include "platform/testing/temp_dir.h"
#include "vcam/consumer.h"

namespace {

using nlohmann::json;
using vantra::ipc::Event;
using vantra::ipc::EventReset;
using vantra::ipc::FileMapping;
using vantra::ipc::MapAccess;
using vantra::ipc::WaitResult;
using namespace std::chrono_literals;

// Upper bound, in milliseconds, for waits that are expected to succeed. A wait ends as soon as its
// state is reached, so these 20 seconds are spent only when a test fails.
constexpr int64_t kBound_ms = 20000;

// The predicate is called again and again, so it may do a step of work itself, as the one that
// reopens a lost consumer does, but it has to bear being repeated.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(kBound_ms)) {
  return PollUntil(pred, limit, 1ms);
}

// The service log of this process lives as long as the process; each test reads only what
// was written after it started.
const TempDir& LogFolder() {
  static TempDir folder;
  return folder;
}

// One device entry for the synthetic-camera file, with a single media type. Tests add keys such as
// "frames", "faults" or "busy" to the returned object to make the camera stall or fail. The name
// matters too: one test expects it back in lower case, another changes it to present a different
// camera.
json Camera(const std::string& subtype, int width, int height) {
  json cam{{"name", "Test Cam"},
           {"link", R"(\\?\usb#vid_046d&pid_0825&mi_00#6&1a2b&0&0000#{e5323777-f976-4f5b-9b55-b94699c46e44}\global)"},
           {"types", json::array({{{"subtype", subtype}, {"width", width}, {"height", height}}})},
           {"interval_ms", 10}};
  return cam;
}

// Gives each test a runtime folder, a new CaptureContext and service state with known values,
// while the log file is shared by the whole process. The order inside a test is cameras first,
// then tracker, section and events, then StartCapture; the checks read the log, the section and
// the context's events.
class CaptureService : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VANTRA_RUNTIME_DIR", tmp_.File("rt").c_str(), 1);
    LoggerOptions options = LoggerOptions::Service();
    options.folder = LogFolder().path().string() + "/";
    Logger::Configure(options);
    // Taken after Configure, because Log reads the file at the path the logger has by then. All
    // counting starts at this offset.
    log_start_ = Log().size();
    grabora::SetHostFolder(tmp_.path().string() + "/");
    // The state is one object for the process, so a value left by an earlier test would carry
    // over; a preview left on, for example, raises the active flag and so signals a consumer.
    g_service_state.preview = 0;
    g_service_state.consumer_active = 0;
    g_service_state.write_log = 0;
    g_service_state.camera_width = 0;
    g_service_state.camera_height = 0;
    g_service_state.camera_removed = 0;
    context_ = std::make_unique<CaptureContext>();
  }

  void TearDown() override {
    // The run ends first, since its thread uses both the tracker and the context released below. A
    // test that failed half-way may leave a run going; after one that stopped its run, this is a
    // repeated stop and must do no harm. Tests that set up no tracker skip StopAiModule.
    StopCapture(*context_);
    if (AiModuleReady()) StopAiModule(*context_);
    context_.reset();
    ::unsetenv("VANTRA_SYNTHETIC_CAMERAS");
  }

  static std::string Log() { return TempDir::Read(Logger::GetInstance()->path()); }
  std::string LogSinceStart() const { return Log().substr(log_start_); }
  // Counts matches that do not overlap, on one copy of the log, so records written meanwhile do
  // not disturb the search. The text must not be empty: the search would stay at the same place
  // without end.
  size_t Count(const std::string& text) const {
    const std::string log = LogSinceStart();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
    return n;
  }
  // The number is a total since the test began. To wait for one more record, callers pass the
  // present Count plus one.
  bool WaitForLog(const std::string& text, size_t times = 1) {
    return WaitFor([&] { return Count(text) >= times; });
  }

  // The camera list is passed through a file named in the environment, so it has to be set before
  // StartCapture. Calling it again rewrites the file for a later run.
  void Cameras(const json& devices) {
    const std::string file = tmp_.File("cameras.json");
    TempDir::Write(file, json{{"devices", devices}}.dump());
    ::setenv("VANTRA_SYNTHETIC_CAMERAS", file.c_str(), 1);
  }

  // Tracker, section, events and a header of the given size.
  void SetUpService(uint32_t width, uint32_t height, uint32_t data_size) {
    // A failed ASSERT leaves just this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
    // to end the test as well.
    ASSERT_EQ(InitAiModule(*context_), 0);
    ASSERT_EQ(InitSharedMemoryAndEvents(*context_), 0);
    ASSERT_TRUE(CreateCaptureStatusEvents(*context_));
    SetHeader(width, height, data_size);
  }

  // Changes four fields and copies the whole header back, so the flag bytes keep the values just
  // read. Size and data size are separate arguments because some tests make them disagree; for
  // NV12 they agree at width x height x 3 / 2, so 640x360 needs 345600. The copy is not atomic: a
  // running loop may see it half done.
  void SetHeader(uint32_t width, uint32_t height, uint32_t data_size, uint32_t format = kSharedFrameFormatNV12) {
    SharedFrameHeader header{};
    std::memcpy(&header, context_->section_view, sizeof(header));
    header.format = format;
    header.data_size = data_size;
    header.width = width;
    header.height = height;
    std::memcpy(context_->section_view, &header, sizeof(header));
  }

  // Needs a mapped section, since section_view is null until InitSharedMemoryAndEvents has run.
  uint8_t* Pixels() const { return reinterpret_cast<uint8_t*>(context_->section_view) + kSharedFramePixelOffset; }

  // A 320x180 camera, and a run started with the virtual camera's consumer asking for 640x360.
  void StartWithVirtualCamera(std::optional<vantra::vcam::Consumer>* vcam) {
    Cameras(json::array({Camera("MJPG", 320, 180)}));
    ASSERT_EQ(InitAiModule(*context_), 0);
    ASSERT_EQ(InitSharedMemoryAndEvents(*context_), 0);
    ASSERT_TRUE(CreateCaptureStatusEvents(*context_));
    // Comes after the section and events exist. There is no SetHeader here: the size request is
    // the consumer's own, made by opening it at 640x360.
    auto opened = vantra::vcam::Consumer::Open(640, 360);
    ASSERT_TRUE(opened.ok());
    vcam->emplace(std::move(opened).value());
    g_service_state.consumer_active = 1;
    (*vcam)->Start();
    StartCapture(*context_);
  }

  // Stops the run on another thread so that a hang fails the test instead of blocking it.
  bool StopWithin(std::chrono::milliseconds limit = std::chrono::milliseconds(kBound_ms)) {
    auto done = std::async(std::launch::async, [this] { StopCapture(*context_); });
    return done.wait_for(limit) == std::future_status::ready;
  }

  TempDir tmp_;
  size_t log_start_ = 0;
  std::unique_ptr<CaptureContext> context_;
};

// Plays the virtual camera's consumer: answers every DataWritten with DataReceived.
class Consumer {
 public:
  explicit Consumer(std::function<void()> on_frame = {}) {
    // Both events are opened by name and not created, so the service's set-up has to come before
    // this constructor.
    written_.emplace(Event::Open(kDataWrittenEventName).value());
    received_.emplace(Event::Open(kDataReceivedEventName).value());
    thread_ = std::thread([this, on_frame] {
      while (!quit_) {
        // The short wait bounds how long the destructor's join takes: the thread looks at quit_
        // again after at most 20 ms without a frame.
        if (written_->Wait(20) != WaitResult::kSignaled) continue;
        // The callback looks at the frame before the receipt is given. Until then the loop is held
        // in its receipt wait and does not write the next picture over this one.
        if (on_frame) on_frame();
        ++frames_;
        received_->Set();
      }
    });
  }
  ~Consumer() {
    quit_ = true;
    thread_.join();
  }
  int frames() const { return frames_; }

 private:
  std::optional<Event> written_, received_;
  std::atomic<bool> quit_{false};
  std::atomic<int> frames_{0};
  std::thread thread_;
};

TEST(SharedFrameHeaderTest, IsPackedLittleEndianAt18Bytes) {
  SharedFrameHeader header{};
  header.active = 1;
  header.format = 2;
  header.data_size = 0x00151800;  // 1382400
  header.width = 1280;
  header.height = 720;
  uint8_t bytes[sizeof(header)];
  std::memcpy(bytes, &header, sizeof(header));
  // Byte 0 stays zero and byte 1 is the active flag; then come four bytes each for format, data
  // size, width and height, lowest byte first. 1382400 is 0x151800, hence 00 18 15 00; 1280 is
  // 0x500, hence 00 05; 720 is 0x2D0, hence D0 02. Padding added by the compiler would shift these
  // and break every peer that maps the section.
  const uint8_t expected[18] = {0, 1, 2, 0, 0, 0, 0x00, 0x18, 0x15, 0x00, 0x00, 0x05, 0, 0, 0xD0, 0x02, 0, 0};
  EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof(expected)));
  EXPECT_EQ(kSharedFramePixelBytes, 10485760u - 18u);
}

// The bounds of these waits are far beyond the test's own bound: only a notification or
// the stop can end them in time.
TEST(FrameSignalTest, NotificationWakesTheWaiterAndStopEndsTheWait) {
  FrameSignal signal;
  std::atomic<int> running{1};
  constexpr int64_t kForever_ms = 3600 * 1000;

  // A notification between taking the count and waiting is not slept through.
  uint64_t seen = signal.Count();
  signal.Notify();
  EXPECT_TRUE(signal.WaitPast(seen, running, kForever_ms));
  // The count is taken anew and nothing notifies after it, so the 1 ms runs out; false means that
  // the time was up.
  EXPECT_FALSE(signal.WaitPast(signal.Count(), running, 1));

  seen = signal.Count();
  // The waiter may reach its wait before or after the notification. The count was taken earlier,
  // so both orders must end in true.
  auto woken = std::async(std::launch::async, [&] { return signal.WaitPast(seen, running, kForever_ms); });
  signal.Notify();
  ASSERT_EQ(woken.wait_for(std::chrono::milliseconds(kBound_ms)), std::future_status::ready);
  EXPECT_TRUE(woken.get());

  seen = signal.Count();
  auto stopped = std::async(std::launch::async, [&] { return signal.WaitPast(seen, running, kForever_ms); });
  // The flag is cleared before the notification: the store alone wakes nobody, and a waiter woken
  // earlier could still see the run as going on.
  running = 0;
  signal.Notify();
  ASSERT_EQ(stopped.wait_for(std::chrono::milliseconds(kBound_ms)), std::future_status::ready);
  EXPECT_TRUE(stopped.get());
  EXPECT_TRUE(signal.WaitPast(signal.Count(), running, kForever_ms)) << "a stopped run must not wait at all";
}

TEST_F(CaptureService, SectionAndEventsAreSharedWhoeverMakesThemFirst) {
  for (bool consumer_first : {false, true}) {
    SCOPED_TRACE(consumer_first ? "consumer first" : "service first");
    ::setenv("VANTRA_RUNTIME_DIR", tmp_.File(consumer_first ? "rt1" : "rt2").c_str(), 1);
    // Each round has a runtime folder and a context of its own, so what the first round made
    // cannot be found by the second.
    CaptureContext service;
    std::optional<FileMapping> peer;
    std::vector<Event> peer_events;
    const char* names[] = {kDataWrittenEventName, kDataReceivedEventName, kNoMoreDataEventName,
                           kHwSimStartEventName, kHwSimStopEventName};
    if (consumer_first) {
      peer.emplace(FileMapping::Create(kSharedMemSectionName, kSharedMemSectionBytes).value());
      for (const char* name : names) peer_events.push_back(Event::Create(name, EventReset::kAuto, false).value());
    }
    ASSERT_EQ(InitSharedMemoryAndEvents(service), 0);
    ASSERT_NE(service.section_view, nullptr);
    if (!consumer_first) {
      peer.emplace(FileMapping::Open(kSharedMemSectionName, kSharedMemSectionBytes, MapAccess::kReadWrite).value());
      for (const char* name : names) peer_events.push_back(Event::Open(name).value());
    }
    EXPECT_EQ(peer->size(), kSharedMemSectionBytes);
    // The very last byte is used because it shows that both sides mapped the full length of the
    // same memory, and not just the header.
    peer->data()[kSharedMemSectionBytes - 1] = 0x5A;
    EXPECT_EQ(reinterpret_cast<uint8_t*>(service.section_view)[kSharedMemSectionBytes - 1], 0x5A);
    // Index 1 of the names is DataReceived and index 0 is DataWritten, so one event is tried in
    // each direction: peer to service, then service to peer.
    peer_events[1].Set();
    EXPECT_EQ(service.data_received->Wait(0), WaitResult::kSignaled);
    service.data_written->Set();
    EXPECT_EQ(peer_events[0].Wait(0), WaitResult::kSignaled);
  }
  // Two rounds ran, yet each text is expected once, so neither record is written in both.
  EXPECT_EQ(Count("Init shared memory and event success."), 1u);
  EXPECT_EQ(Count("Create shared memory success."), 1u);
}

// A section of another size, held by someone (the service restarting while a member holds
// the section it cut short or made huge): the service makes the whole one anew in that file.
TEST_F(CaptureService, MakesAHeldSectionOfAnotherSizeAnewInPlace) {
  // The first size is far too small for the frames. The second is 2 to the power of 43 bytes, 8
  // TiB, which truncate makes as a sparse file, so it needs no such disk space.
  for (const off_t member_size : {off_t{4096}, off_t{1} << 43}) {
    SCOPED_TRACE(member_size);
    CaptureContext service;
    auto held = FileMapping::Create(kSharedMemSectionName, 4096);
    ASSERT_TRUE(held.ok());
    const std::string path = *vantra::ipc::RuntimeFolder::Default().ObjectPath(kSharedMemSectionName,
                                                                                vantra::ipc::ObjectKind::kMapping);
    ASSERT_EQ(truncate(path.c_str(), member_size), 0);
    ASSERT_EQ(InitSharedMemoryAndEvents(service), 0);
    ASSERT_NE(service.section_view, nullptr);
    EXPECT_EQ(service.mapping->size(), kSharedMemSectionBytes);
    EXPECT_EQ(std::filesystem::file_size(path), kSharedMemSectionBytes);
    // Byte 9 lies within the 4096 bytes the holder mapped at the start, so the holder can see it
    // without mapping again. Had the service put a new file under the same path, the holder would
    // still be looking at the old one.
    reinterpret_cast<uint8_t*>(service.section_view)[9] = 9;
    EXPECT_EQ(held->data()[9], 9) << "its holder shares the section made anew";
  }
  EXPECT_EQ(Count("Create shared memory success."), 2u);
}

// What a member does to the service's objects is put right by the once-a-second look, so
// that every opener takes them again; the section's request stays.
TEST_F(CaptureService, MendsWhatAMemberDidToItsObjects) {
  ASSERT_EQ(InitSharedMemoryAndEvents(*context_), 0);
  ASSERT_TRUE(CreateCaptureStatusEvents(*context_));
  SetHeader(640, 360, 345600);
  const vantra::ipc::RuntimeFolder folder = vantra::ipc::RuntimeFolder::Default();
  const std::string section = *folder.ObjectPath(kSharedMemSectionName, vantra::ipc::ObjectKind::kMapping);
  const std::string written = *folder.ObjectPath(kDataWrittenEventName, vantra::ipc::ObjectKind::kEvent);
  const std::string success = *folder.ObjectPath(kCaptureSuccessEventName, vantra::ipc::ObjectKind::kEvent);
  {
    // Three kinds of damage: the section grows by 1 MiB, one event file loses its first four bytes
    // to other text, and another is cut to nothing. The streams are temporaries, closed at the end
    // of their statements, so the damage is in the files before anything opens them.
    std::ofstream(section, std::ios::binary | std::ios::app) << std::string(1 << 20, 'x');
    std::fstream(written, std::ios::binary | std::ios::in | std::ios::out) << "EVIL";
    ASSERT_EQ(truncate(success.c_str(), 0), 0);
  }
  // The damage has to be visible to a new opener first; otherwise the successful opens after the
  // mend would prove nothing.
  EXPECT_EQ(FileMapping::Open(kSharedMemSectionName, kSharedMemSectionBytes, MapAccess::kReadOnly).error(),
            vantra::ipc::Error::kWrongFormat);
  EXPECT_EQ(Event::Open(kDataWrittenEventName).error(), vantra::ipc::Error::kWrongFormat);
  EXPECT_EQ(Event::Open(kCaptureSuccessEventName).error(), vantra::ipc::Error::kWrongFormat);

  MendSharedObjects(*context_);
  EXPECT_EQ(std::filesystem::file_size(section), kSharedMemSectionBytes);
  auto opened = FileMapping::Open(kSharedMemSectionName, kSharedMemSectionBytes, MapAccess::kReadOnly);
  ASSERT_TRUE(opened.ok()) << vantra::ipc::ErrorText(opened.error());
  EXPECT_EQ(ReadSharedFrameHeader(reinterpret_cast<const SharedFrameHeader*>(opened->data())).width, 640u);
  auto consumer_written = Event::Open(kDataWrittenEventName);
  auto desktop_success = Event::Open(kCaptureSuccessEventName);
  ASSERT_TRUE(consumer_written.ok() && desktop_success.ok());
  // The signal goes out through the handle the service held all along and arrives at one opened
  // after the mend, so both still refer to the same event.
  context_->data_written->Set();
  EXPECT_EQ(consumer_written->Wait(0), WaitResult::kSignaled);
  context_->capture_success->Set();
  EXPECT_EQ(desktop_success->Wait(0), WaitResult::kSignaled);
  EXPECT_EQ(Count("mended."), 2u);
  MendSharedObjects(*context_);
  EXPECT_EQ(Count("mended."), 2u) << "nothing more to mend";
}

// The parameter is the camera's subtype, so the same checks run on raw NV12 input and on
// compressed MJPG input.
class CaptureRun : public CaptureService, public ::testing::WithParamInterface<const char*> {};

TEST_P(CaptureRun, FeedsTheConsumerFramesOfTheHeaderSize) {
  Cameras(json::array({Camera(GetParam(), 320, 180)}));
  ASSERT_NO_FATAL_FAILURE(SetUpService(640, 360, 345600));
  std::memset(Pixels() + 345600, 0xEE, 64);  // beyond the data size: must stay as it is
  g_service_state.preview = 1;
  g_service_state.consumer_active = 1;
  // The first flag starts true and falls at the first frame without the active byte, so it speaks
  // for all frames. The second starts false and rises at the first frame that has a picture, so
  // one such frame is enough.
  std::atomic<bool> active_seen{true}, picture_seen{false};
  {
    Consumer consumer([&] {
      // Byte 1 of the section is the active flag. It is read through a volatile pointer because
      // the service's thread writes it and it has to be fetched anew for each frame.
      if (reinterpret_cast<volatile uint8_t*>(context_->section_view)[1] != 1) active_seen = false;
      if (std::any_of(Pixels(), Pixels() + 640 * 360, [](uint8_t y) { return y != 0; })) picture_seen = true;
    });
    StartCapture(*context_);
    ASSERT_TRUE(WaitFor([&] { return consumer.frames() >= 3; }));
    // The stop happens while the consumer still answers, so the loop is not left waiting for a
    // receipt as it ends.
    ASSERT_TRUE(StopWithin());
  }
  EXPECT_TRUE(active_seen);
  EXPECT_TRUE(picture_seen);
  // The first and the last of the 64 marked bytes behind the frame are looked at; a write that ran
  // over the data size would change the first one.
  EXPECT_EQ(Pixels()[345600], 0xEE);
  EXPECT_EQ(Pixels()[345600 + 63], 0xEE);
  EXPECT_EQ(context_->capture_success->Wait(0), WaitResult::kSignaled);
  EXPECT_EQ(Count("send success capture event."), 1u) << "once per run";
  EXPECT_EQ(Count("send failed capture event."), 0u);
  EXPECT_EQ(context_->stopped->Wait(0), WaitResult::kSignaled);
  EXPECT_EQ(Count("Capture thread exit ......"), 1u);
  EXPECT_EQ(context_->running, 0);
  EXPECT_FALSE(context_->thread_active);
  EXPECT_EQ(context_->CameraName(), L"test cam") << "the opened camera's friendly name";
}

INSTANTIATE_TEST_SUITE_P(Subtypes, CaptureRun, ::testing::Values("NV12", "MJPG"));

std::string TrackerAttr(int64_t tracker, const char* key) {
  // Zeroed, so the text is terminated even when the query fails and writes nothing. The check
  // below is an EXPECT because a fatal assertion cannot be used in a function that returns a
  // value.
  char value[256] = {};
  EXPECT_EQ(HumanTracker_GetAttr(tracker, key, value, sizeof(value)), 0) << key;
  return value;
}

TEST_F(CaptureService, FullHdHeaderGetsFullHdFrames) {
  Cameras(json::array({Camera("NV12", 320, 180)}));
  // 1920 x 1080 x 3 / 2 is 3110400. The camera delivers 320x180, so the picture has to grow
  // sixfold in both directions; the tracker is told both sizes.
  ASSERT_NO_FATAL_FAILURE(SetUpService(1920, 1080, 3110400));
  StartCapture(*context_);
  ASSERT_EQ(context_->capture_success->Wait(kBound_ms), WaitResult::kSignaled);
  ASSERT_TRUE(StopWithin());
  EXPECT_EQ(context_->last_output_width, 1920u);
  EXPECT_EQ(context_->last_output_height, 1080u);
  EXPECT_EQ(TrackerAttr(context_->tracker, "QVLITE::autoframe_output_resolution"), "[1920,1080]");
  EXPECT_EQ(TrackerAttr(context_->tracker, "QVLITE::camera_input_resolution"), "[320,180]");
  EXPECT_NE(Pixels()[3110400 - 1], 0) << "the chroma plane's last byte is written";
  // The section is new and nothing else wrote there, so a zero right behind the frame shows that
  // the frame ended at its data size.
  EXPECT_EQ(Pixels()[3110400], 0);
}

// Each request written into the header of a running 640x360 run: one the service renders is
// taken; any other leaves the run at the size in use, writing nothing while the header
// disagrees with it, and frames come again once a good request is back.
TEST_F(CaptureService, TakesOnlyConsistentRequestsOfRenderedSizesAndKeepsTheLastGoodOne) {
  // Apart from the first, each request breaks a rule. 320 x 180 x 3 / 2 is 86400, so 345600 does
  // not fit that size; 642x360 would need 346680. 641x360 does agree with its data size in whole
  // numbers, 346140, but its width is odd. 7680x4320 would need 49766400 bytes, more than the
  // section holds.
  struct Case {
    const char* what;
    uint32_t width, height, data_size, format;
    bool taken;
  } cases[] = {
      {"consistent", 320, 180, 86400, kSharedFrameFormatNV12, true},
      {"new size without new data size", 320, 180, 345600, kSharedFrameFormatNV12, false},
      {"even, in range, data size of another size", 642, 360, 345600, kSharedFrameFormatNV12, false},
      {"odd width", 641, 360, 641 * 360 * 3 / 2, kSharedFrameFormatNV12, false},
      {"RGB24", 640, 360, 345600, 1, false},
      {"beyond the rendered sizes", 7680, 4320, 7680 * 4320 * 3 / 2, kSharedFrameFormatNV12, false},
      {"huge", 9000, 9000, 0xFFFFFFFFu, kSharedFrameFormatNV12, false},
  };
  Cameras(json::array({Camera("NV12", 320, 180)}));
  ASSERT_NO_FATAL_FAILURE(SetUpService(640, 360, 345600));
  context_->request_mend_after_ms = 100 * kBound_ms;  // only the test puts a request back
  g_service_state.write_log = 1;
  StartCapture(*context_);
  ASSERT_EQ(context_->capture_success->Wait(kBound_ms), WaitResult::kSignaled);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the good size, since the case before left its own request in the
    // header. One more frame record then shows that the loop is writing again.
    SetHeader(640, 360, 345600);
    ASSERT_TRUE(WaitFor([&] { return context_->last_output_width == 640 && context_->last_output_height == 360; }));
    ASSERT_TRUE(WaitForLog("process one frame time", Count("process one frame time") + 1));
    const size_t changed = Count("Output param is changed.");
    if (c.taken) std::memset(Pixels(), 0, 345600);
    SetHeader(c.width, c.height, c.data_size, c.format);
    if (c.taken) {
      ASSERT_TRUE(WaitFor([&] { return context_->last_output_width == c.width && context_->last_output_height == c.height; }));
      ASSERT_TRUE(WaitForLog("process one frame time", Count("process one frame time") + 1));
      EXPECT_TRUE(std::any_of(Pixels(), Pixels() + c.data_size, [](uint8_t b) { return b != 0; }));
      continue;
    }
    // A round that saw the new header has ended: no write of an earlier round comes after.
    ASSERT_TRUE(WaitForLog("Output param is changed.", changed + 1));
    std::memset(Pixels(), 0, 345600);
    // While the header disagrees, the rounds of the loop log this record. Waiting for three more
    // after the pixels were cleared gives a stray write three rounds in which to show.
    ASSERT_TRUE(WaitForLog("Output param is changed.", changed + 4));
    EXPECT_TRUE(context_->thread_active) << "the run goes on";
    EXPECT_EQ(context_->last_output_width, 640u);
    EXPECT_EQ(context_->last_output_height, 360u);
    EXPECT_TRUE(std::all_of(Pixels(), Pixels() + 345600, [](uint8_t b) { return b == 0; })) << "nothing written";
  }
  // The last case left a bad request behind. The run has to recover from it without a new start.
  SetHeader(640, 360, 345600);
  ASSERT_TRUE(WaitForLog("process one frame time", Count("process one frame time") + 1)) << "frames again";
  ASSERT_TRUE(StopWithin());
  // A refused request is not a failure of the run, so the desktop must not be told of one.
  EXPECT_EQ(Count("send failed capture event."), 0u);
}

// A request the run does not take is replaced by the size in use after a while; the flag
// bytes stay as they were.
TEST_F(CaptureService, PutsTheSizeInUseBackWhenARequestIsNotTaken) {
  Cameras(json::array({Camera("NV12", 320, 180)}));
  ASSERT_NO_FATAL_FAILURE(SetUpService(640, 360, 345600));
  // Short, so that the replacement happens within the test; the test of refused requests above
  // sets it very long for the opposite reason.
  context_->request_mend_after_ms = 200;
  StartCapture(*context_);
  ASSERT_EQ(context_->capture_success->Wait(kBound_ms), WaitResult::kSignaled);
  // Cleared before the bad request is written, and SetHeader keeps it. If the service put back a
  // whole header of its own, this byte could change with it.
  context_->section_view->active = 0;
  SetHeader(9000, 9000, 345600);
  ASSERT_TRUE(WaitForLog("Shared memory request not taken; 640x360 put back."));
  const SharedFrameHeaderValues header = ReadSharedFrameHeader(context_->section_view);
  EXPECT_EQ(header.width, 640u);
  EXPECT_EQ(header.height, 360u);
  EXPECT_EQ(header.data_size, 345600u);
  EXPECT_EQ(header.format, kSharedFrameFormatNV12);
  EXPECT_EQ(context_->section_view->active, 0);
  EXPECT_TRUE(context_->thread_active);
  ASSERT_TRUE(StopWithin());
}

TEST_F(CaptureService, SignalsTheConsumerOnlyWhileTheActiveFlagIsSet) {
  // With the preview on, the service raises the flag itself, so 0 becomes 1 and the consumer is
  // signalled. With the preview off the flag stays as the consumer left it, and it alone decides:
  // 0 gives silence, 1 gives signals.
  struct Case {
    int preview;
    uint8_t active_before;
    bool signalled;
    uint8_t active_after;
  } cases[] = {{1, 0, true, 1}, {0, 0, false, 0}, {0, 1, true, 1}};
  Cameras(json::array({Camera("NV12", 320, 180)}));
  ASSERT_NO_FATAL_FAILURE(SetUpService(320, 180, 86400));
  g_service_state.consumer_active = 1;
  g_service_state.write_log = 1;
  size_t written = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preview * 10 + c.active_before);
    g_service_state.preview = c.preview;
    context_->section_view->active = c.active_before;
    (void)Event::Open(kDataWrittenEventName)->Wait(0);  // a signal the last run left behind
    Consumer consumer;
    StartCapture(*context_);
    // A running total over the cases. Three more processed frames are required even in the silent
    // case, so that silence cannot come from a loop that did nothing. It is counted again after
    // the stop, because more frames may have been finished by then.
    written += 3;
    ASSERT_TRUE(WaitForLog("process one frame time", written));
    ASSERT_TRUE(StopWithin());
    written = Count("process one frame time");
    EXPECT_EQ(consumer.frames() > 0, c.signalled);
    EXPECT_EQ(context_->section_view->active, c.active_after);
  }
}

// The virtual camera's consumer of platform/vcam, which opens the section the service made,
// sets the active flag itself: with the preview off it still gets every frame, at the size it
// asked for.
TEST_F(CaptureService, VirtualCameraConsumerGetsFramesWithoutThePreview) {
  g_service_state.preview = 0;
  std::optional<vantra::vcam::Consumer> vcam;
  ASSERT_NO_FATAL_FAILURE(StartWithVirtualCamera(&vcam));
  vantra::vcam::Frame frame;
  for (int n = 0; n < 3; ++n) {
    ASSERT_EQ(vcam->Receive(frame, kBound_ms), vantra::vcam::ReceiveStatus::kFrame) << n;
    EXPECT_EQ(frame.width, 640u);
    EXPECT_EQ(frame.height, 360u);
    // Black has a luma of 16 here, the value WriteBlackFrame uses, so a real picture needs at
    // least one byte above it. Checking for non-zero would accept a black frame.
    EXPECT_TRUE(std::any_of(frame.nv12.begin(), frame.nv12.begin() + 640 * 360, [](uint8_t y) { return y > 16; }))
        << "not black";
  }
  ASSERT_TRUE(StopWithin());
  g_service_state.consumer_active = 0;
  // Every frame the service announced was answered in time, so its receipt wait did not run out.
  EXPECT_EQ(Count("Wait receive data event timeout."), 0u);
}

// A member of the group cuts the section short while the service writes frames into it: the
// run goes on in a section made anew, and the virtual camera, told that it lost the section,
// opens the new one and gets frames again.
TEST_F(CaptureService, ASectionCutShortUnderARunIsMadeAnewAndTheConsumerGetsFramesAgain) {
  std::optional<vantra::vcam::Consumer> vcam;
  ASSERT_NO_FATAL_FAILURE(StartWithVirtualCamera(&vcam));
  vantra::vcam::Frame frame;
  ASSERT_EQ(vcam->Receive(frame, kBound_ms), vantra::vcam::ReceiveStatus::kFrame);

  const std::string path = *vantra::ipc::RuntimeFolder::Default().ObjectPath(kSharedMemSectionName,
                                                                              vantra::ipc::ObjectKind::kMapping);
  // Opened as a plain file, past the mapping class, the way another process of the group could do
  // it.
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Touching a mapped page beyond the end of its file raises SIGBUS, so the loop meets the cut in
  // the middle of its work. The log record awaited below shows that it noticed.
  ASSERT_EQ(ftruncate(fd, 0), 0);
  close(fd);
  ASSERT_TRUE(WaitForLog("Shared memory section was cut short; making it anew."));
  // The section is made anew in the same file: the consumer shares it, or, when it saw it
  // broken meanwhile, opens it again.
  ASSERT_TRUE(WaitFor([&] {
    // A short wait, so that a lost section is noticed and opened again within the same polling
    // loop.
    const vantra::vcam::ReceiveStatus status = vcam->Receive(frame, 50);
    if (status != vantra::vcam::ReceiveStatus::kLost) {
      // Any other frame is passed over: a black one could come from the emptied section, and just
      // a visible picture shows that the service writes into memory this consumer sees.
      return status == vantra::vcam::ReceiveStatus::kFrame &&
             std::any_of(frame.nv12.begin(), frame.nv12.begin() + 640 * 360, [](uint8_t y) { return y > 16; });
    }
    auto opened = vantra::vcam::Consumer::Open(640, 360);
    // The open may fail while the section is still being made; the next poll then tries once more.
    if (opened) {
      vcam.emplace(std::move(opened).value());
      vcam->Start();
    }
    return false;
  }));
  EXPECT_EQ(frame.width, 640u);
  EXPECT_TRUE(context_->thread_active);
  ASSERT_TRUE(StopWithin());
  g_service_state.consumer_active = 0;
}

TEST_F(CaptureService, TrackerFollowsModeChangesAndIsResetOnlyForAnotherCamera) {
  Cameras(json::array({Camera("NV12", 320, 180)}));
  ASSERT_NO_FATAL_FAILURE(SetUpService(320, 180, 86400));
  const char* kMode = "AutoFrame::PEOPLE6VERT::kPeople6VertSetting";
  context_->mode = 1;
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    StartCapture(*context_);
    ASSERT_EQ(context_->capture_success->Wait(kBound_ms), WaitResult::kSignaled);
    // Searching backwards from position 0 can match just at the start, so this asks whether the
    // value begins with "1".
    EXPECT_EQ(TrackerAttr(context_->tracker, kMode).rfind("1", 0), 0u) << "the mode is set at the start";
    ASSERT_TRUE(StopWithin());
  }
  // Two runs and one reset: the first run sets the tracker up for the camera, and the second finds
  // the same camera at the same size.
  EXPECT_EQ(Count("AI module reset success."), 1u) << "the same camera at the same size keeps the tracker";

  StartCapture(*context_);
  ASSERT_EQ(context_->capture_success->Wait(kBound_ms), WaitResult::kSignaled);
  // The mode is stored before the flag: the loop reads the mode once it has seen the flag, and in
  // the other order it could take the old one.
  context_->mode = 2;
  context_->mode_changed = 1;
  // The loop takes the flag before it sets the tracker: the attribute itself is waited on.
  EXPECT_TRUE(WaitFor([&] { return TrackerAttr(context_->tracker, kMode).rfind("2", 0) == 0; }))
      << "a mode change reaches the running tracker";
  ASSERT_TRUE(StopWithin());

  json other = Camera("NV12", 320, 180);
  // Just the name differs, while link, type and size stay the same, so a second reset can only
  // come from the camera's name.
  other["name"] = "Other Cam";
  Cameras(json::array({other}));
  StartCapture(*context_);
  ASSERT_EQ(context_->capture_success->Wait(kBound_ms), WaitResult::kSignaled);
  ASSERT_TRUE(StopWithin());
  EXPECT_EQ(Count("AI module reset success."), 2u) << "another camera resets the tracker";
}

// A camera that sends one frame and then nothing: the loop waits for it, and a mode request
// or a resized header must still be taken up at once, not after the wait's upper bound. The
// bound is made far longer than the test's own, so only a wake-up passes.
TEST_F(CaptureService, RequestsReachTheLoopWhileTheCameraIsStalled) {
  json stalled = Camera("NV12", 320, 180);
  // One frame is enough for the success event; after it the loop sits in its frame wait, where the
  // two requests have to reach it.
  stalled["frames"] = 1;
  Cameras(json::array({stalled}));
  ASSERT_NO_FATAL_FAILURE(SetUpService(320, 180, 86400));
  context_->frame_wait_timeout_ms = 100 * kBound_ms;
  StartCapture(*context_);
  ASSERT_EQ(context_->capture_success->Wait(kBound_ms), WaitResult::kSignaled);
  const auto bound = std::chrono::milliseconds(kBound_ms);

  RequestMode(*context_, 2);
  EXPECT_TRUE(WaitFor(
      [&] { return TrackerAttr(context_->tracker, "AutoFrame::PEOPLE6VERT::kPeople6VertSetting").rfind("2", 0) == 0; },
      bound))
      << "the mode request woke the loop";

  // Writing the header notifies nobody, so the loop has to look at it by itself while it waits for
  // a frame.
  SetHeader(640, 360, 345600);
  EXPECT_TRUE(WaitFor([&] { return Count("AI module change output resolution 640x360 success.") == 1; }, bound))
      << "the new size was taken up";
  ASSERT_TRUE(StopWithin());
}

TEST_F(CaptureService, SystemMakerOfAnEarlierRunSurvivesAFailedRead) {
  Cameras(json::array({Camera("NV12", 320, 180)}));
  ASSERT_NO_FATAL_FAILURE(SetUpService(320, 180, 86400));
  // A type 1 structure whose manufacturer is its first string, then the end of the table.
  const std::string dmi("\x01\x08\x00\x00\x01\x00\x00\x00Norvane\0\0\x7F\x04\x00\x00\0\0", 20);
  std::filesystem::create_directories(tmp_.File("firmware"));
  std::filesystem::create_directories(tmp_.File("no_firmware"));
  TempDir::Write(tmp_.File("firmware/DMI"), dmi);
  // The order matters: the first run reads the maker from the table, and the second finds a folder
  // without one. The maker in the second run's record must therefore be the value kept from the
  // first.
  for (const char* root : {"firmware", "no_firmware"}) {
    SCOPED_TRACE(root);
    ::setenv("VANTRA_FIRMWARE_ROOT", tmp_.File(root).c_str(), 1);
    StartCapture(*context_);
    ASSERT_EQ(context_->capture_success->Wait(kBound_ms), WaitResult::kSignaled);
    ASSERT_TRUE(StopWithin());
  }
  ::unsetenv("VANTRA_FIRMWARE_ROOT");
  EXPECT_EQ(Count("device manufactor: Norvane"), 2u) << LogSinceStart();
}

TEST_F(CaptureService, NoCameraSignalsFailure) {
  Cameras(json::array());
  ASSERT_NO_FATAL_FAILURE(SetUpService(640, 360, 345600));
  StartCapture(*context_);
  ASSERT_EQ(context_->capture_failed->Wait(kBound_ms), WaitResult::kSignaled);
  // The failure event may be set before the thread has finished, so the state that the end of the
  // run clears is checked after the thread is gone.
  ASSERT_TRUE(WaitFor([&] { return !context_->thread_active; }));
  EXPECT_EQ(Count("Init cpature failed."), 1u);
  EXPECT_EQ(Count("send failed capture event."), 1u);
  EXPECT_EQ(context_->result_reported, 0) << "cleared for the next run";
}

TEST_F(CaptureService, AStaleReceiptDoesNotAnswerTheNextFrame) {
  Cameras(json::array({Camera("NV12", 320, 180)}));
  ASSERT_NO_FATAL_FAILURE(SetUpService(320, 180, 86400));
  g_service_state.preview = 1;
  g_service_state.consumer_active = 1;
  Event written = Event::Open(kDataWrittenEventName).value();
  // Set before the start, so a loop that took any receipt as the answer would count this one for
  // its first frame.
  Event::Open(kDataReceivedEventName)->Set();  // left from an earlier stream
  StartCapture(*context_);
  ASSERT_EQ(written.Wait(kBound_ms), WaitResult::kSignaled);
  // Unanswered, the frame holds the loop for the whole receipt wait.
  EXPECT_EQ(written.Wait(300), WaitResult::kTimeout);
  ASSERT_TRUE(StopWithin());
}

TEST_F(CaptureService, ReadErrorReopensTheCameraAndGoesOn) {
  json cam = Camera("NV12", 320, 180);
  // Every read from the fourth on fails, so the loop sees the error however busy it is; a
  // re-opened camera delivers three good frames again.
  cam["faults"] = json::array();
  // Frames count from 0, so 3 is the fourth read. The number is 0x80004005 taken as a signed
  // 32-bit value, which is the error text the log is searched for below.
  for (int frame = 3; frame < 400; ++frame) cam["faults"].push_back({{"frame", frame}, {"kind", "error"}, {"hr", -2147467259}});
  Cameras(json::array({cam}));
  ASSERT_NO_FATAL_FAILURE(SetUpService(320, 180, 86400));
  g_service_state.write_log = 1;
  StartCapture(*context_);
  ASSERT_TRUE(WaitForLog("Reopen device"));
  // Counted after the re-open was logged, so the next record belongs to a frame from the camera
  // opened again.
  const size_t written = Count("process one frame time");
  ASSERT_TRUE(WaitForLog("process one frame time", written + 1)) << "frames go on after the re-open";
  ASSERT_TRUE(StopWithin());
  // At least once, because a camera opened again fails again after three frames, and how often
  // that happens before the stop depends on timing.
  EXPECT_GE(Count("Capture failed. error=0X80004005"), 1u);
  EXPECT_EQ(Count("send failed capture event."), 0u);
  // The result is reported once per run, not once per opened camera, so the re-open adds no second
  // success.
  EXPECT_EQ(Count("send success capture event."), 1u);
}

TEST_F(CaptureService, BusyCameraSignalsFailureAndAnotherRunMayStart) {
  json cam = Camera("NV12", 320, 180);
  cam["busy"] = true;
  Cameras(json::array({cam}));
  ASSERT_NO_FATAL_FAILURE(SetUpService(640, 360, 345600));
  // The second round shows that a failed run clears its state: if it still counted as running, the
  // start would be refused and no second failure event would come.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    StartCapture(*context_);
    ASSERT_EQ(context_->capture_failed->Wait(kBound_ms), WaitResult::kSignaled);
    ASSERT_TRUE(WaitFor([&] { return !context_->thread_active; })) << "the run ends by itself";
    EXPECT_EQ(context_->running, 0);
    EXPECT_EQ(Count(" is occupied."), static_cast<size_t>(run));
  }
  EXPECT_EQ(context_->capture_success->Wait(0), WaitResult::kTimeout);
  // This is the record of a start that found a run going on, so none may appear here.
  EXPECT_EQ(Count("is capturing."), 0u);
}

TEST_F(CaptureService, UnusableSectionFailsTheRunAndStopStillReturns) {
  struct Case {
    const char* what;
    bool section;
    // The order of the cases matters: the first needs a context without a section, and the section
    // made for the second stays for the rest. In the last case size and data size agree, so the
    // format alone makes it unusable.
    uint32_t width, height, data_size, format;
  } cases[] = {{"no section", false, 0, 0, 0, 0},
               {"zero header", true, 0, 0, 0, kSharedFrameFormatNV12},
               {"zero data size", true, 640, 360, 0, kSharedFrameFormatNV12},
               {"RGB24", true, 640, 360, 345600, 1}};
  Cameras(json::array({Camera("NV12", 320, 180)}));
  ASSERT_TRUE(CreateCaptureStatusEvents(*context_));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.section && !context_->section_view) {
      ASSERT_EQ(InitSharedMemoryAndEvents(*context_), 0);
    }
    if (c.section) SetHeader(c.width, c.height, c.data_size, c.format);
    StartCapture(*context_);
    // The run may already have ended by itself when the stop comes; the stop must return then too,
    // and the failure event must still be there afterwards.
    ASSERT_TRUE(StopWithin());
    EXPECT_EQ(context_->capture_failed->Wait(kBound_ms), WaitResult::kSignaled);
    EXPECT_EQ(context_->stopped->Wait(0), WaitResult::kSignaled);
  }
  // One case without a section and three with a bad header make up these counts, so each case
  // failed for its own reason and before any camera was tried.
  EXPECT_EQ(Count("Shared memory is null."), 1u);
  EXPECT_EQ(Count("shared memory info is invalid."), 3u);
  EXPECT_EQ(Count("Init cpature"), 0u) << "no camera was opened";
}

TEST_F(CaptureService, StartsFromSeveralThreadsMakeOneRun) {
  Cameras(json::array({Camera("NV12", 320, 180)}));
  ASSERT_NO_FATAL_FAILURE(SetUpService(640, 360, 345600));
  std::vector<std::thread> starters;
  for (int i = 0; i < 4; ++i) starters.emplace_back([&] { StartCapture(*context_); });
  // All four starts have returned before the checks, so the refused ones have written their
  // records.
  for (std::thread& t : starters) t.join();
  ASSERT_EQ(context_->capture_success->Wait(kBound_ms), WaitResult::kSignaled);
  ASSERT_TRUE(StopWithin());
  EXPECT_EQ(Count("Init cpature success"), 1u);
  // Four threads ask at once: one gets the run, and the other three find it taken and say so in
  // the log.
  EXPECT_EQ(Count("is capturing."), 3u);
}

TEST_F(CaptureService, BlackFrameIsBoundedByDataSizeAndSection) {
  struct Case {
    const char* what;
    uint32_t width, height, data_size;
    // Luma fills width x height bytes and chroma half as many, cut at the data size: 1000000 -
    // 921600 leaves 78400 for chroma. A data size beyond the section is cut to the pixel area.
    // 65536 x 65536 is 2 to the power of 32, which 32 bits would turn into 0; computed wider, all
    // 1000 bytes are luma.
    size_t luma, chroma, written;  // bytes of 16, then of 128, of `written` bytes in all
  } cases[] = {
      {"1280x720", 1280, 720, 1382400, 921600, 460800, 1382400},
      {"data size short of the picture", 1280, 720, 1000000, 921600, 78400, 1000000},
      {"data size beyond the section", 1280, 720, 0xFFFFFFFFu, 921600, 460800, kSharedFramePixelBytes},
      {"width x height beyond 32 bits", 65536, 65536, 1000, 1000, 0, 1000},
  };
  ASSERT_EQ(InitSharedMemoryAndEvents(*context_), 0);
  Event written = Event::Open(kDataWrittenEventName).value();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fill that is none of 16, 128 and 0, so untouched bytes can be told from written ones, the
    // zeros included.
    std::memset(Pixels(), 0xEE, kSharedFramePixelBytes);
    SetHeader(c.width, c.height, c.data_size);
    WriteBlackFrame(*context_);
    const uint8_t* p = Pixels();
    EXPECT_TRUE(std::all_of(p, p + c.luma, [](uint8_t b) { return b == 16; }));
    EXPECT_TRUE(std::all_of(p + c.luma, p + c.luma + c.chroma, [](uint8_t b) { return b == 128; }));
    // Bytes after the picture but within the data size become zero. Just the third case has such
    // bytes; in the others the range is empty and the check passes by itself.
    EXPECT_TRUE(std::all_of(p + c.luma + c.chroma, p + c.written, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(p + c.written, p + kSharedFramePixelBytes, [](uint8_t b) { return b == 0xEE; }));
    // This also takes the signal, so the timeout expected after the loop cannot be upset by one
    // left over.
    EXPECT_EQ(written.Wait(0), WaitResult::kSignaled);
  }
  SetHeader(1280, 720, 0);
  WriteBlackFrame(*context_);
  EXPECT_EQ(written.Wait(0), WaitResult::kTimeout) << "a zero data size writes and signals nothing";
}

}  // namespace
