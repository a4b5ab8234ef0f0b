// The PipeWire camera against a private PipeWire daemon and an application's stream in this
// process, linked by hand (no session manager): the buffers it hands over, byte for byte, and
// none before the first framed picture. Under the race detector this covers the hand-over
// between the bridge's thread, which fills a buffer, and PipeWire's loop thread, which hands
// buffers out and takes them back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pipewire/pipewire.h>
#include <signal.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/testing/poll_until.h"
#include "platform/testing/temp_dir.h"
#include "vcam/pipewire_camera.h"
#include "vcam_test_support.h"

extern char** environ;

namespace {

using vantra::ipc::RuntimeFolder;
using vantra::vcam::PipewireCamera;
using vantra::vcam_test::Grey;
using vantra::vcam_test::kBound_ms;
using vantra::vcam_test::Pattern;
using vantra::vcam_test::Producer;

constexpr char kDaemon[] = "/usr/bin/pipewire";
// One of the sizes the camera offers, but not its default, so the test also shows that the
// application's choice decides.
constexpr uint32_t kWidth = 640, kHeight = 360;
const std::chrono::milliseconds kBound{kBound_ms};

// A PipeWire daemon of this test's own: runtime, configuration and state folders under
// folder, its output in folder/pipewire.log.
class PrivateDaemon {
 public:
  // Changes this process's environment, which the daemon inherits and the client library reads
  // when it connects; it must therefore run before any camera or application is made.
  explicit PrivateDaemon(const std::string& folder) {
    const std::string runtime = folder + "/xdg";
    ::mkdir(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("PIPEWIRE_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
    ::unsetenv("PIPEWIRE_REMOTE");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    socket_ = runtime + "/pipewire-0";
    const std::string log = folder + "/pipewire.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Standard error joins the log opened just before, so this action has to follow that one.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    char* argv[] = {const_cast<char*>(kDaemon), nullptr};
    // A failed spawn leaves -1, which makes Ready false and the destructor do nothing.
    if (posix_spawn(&pid_, kDaemon, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~PrivateDaemon() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Waiting reaps the child and ensures that it has ended before the test goes on.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  PrivateDaemon(const PrivateDaemon&) = delete;
  PrivateDaemon& operator=(const PrivateDaemon&) = delete;

  // True once the daemon listens.
  bool Ready() const {
    // The daemon creates this socket itself, so its presence shows that start-up got that far; the
    // pid test covers a failed spawn.
    struct stat st{};
    return pid_ > 0 && ::stat(socket_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  }

 private:
  pid_t pid_ = -1;
  std::string socket_;
};

// An application that streams NV12 at kWidth x kHeight from whatever is linked to it and
// keeps a copy of each buffer's bytes. It also finds the camera's node.
class Application {
 public:
  // Everything after the loop's start is done under its lock, because callbacks can run from then
  // on. Without a daemon core_ stays null, the constructor stops early, and connected reports it.
  Application() {
    loop_ = pw_thread_loop_new("application", nullptr);
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    pw_thread_loop_start(loop_);
    Lock lock(loop_);
    core_ = pw_context_connect(context_, nullptr, 0);
    if (core_ == nullptr) return;
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    static const pw_registry_events registry_events = [] {
      pw_registry_events e{};
      e.version = PW_VERSION_REGISTRY_EVENTS;
      e.global = &OnGlobal;
      return e;
    }();
    pw_registry_add_listener(registry_, &registry_listener_, &registry_events, this);

    stream_ = pw_stream_new(core_, "application",
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                              PW_KEY_MEDIA_ROLE, "Camera", nullptr));
    static const pw_stream_events stream_events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.process = &OnProcess;
      return e;
    }();
    pw_stream_add_listener(stream_, &stream_listener_, &stream_events, this);
    uint8_t pod_memory[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(pod_memory, sizeof pod_memory);
    const spa_rectangle size{kWidth, kHeight};
    // A single fixed format rather than a choice, so together with the camera's offer only NV12 at
    // this size can be agreed. The frame rate is left open.
    const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(SPA_VIDEO_FORMAT_NV12), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size)))};
    // Without the autoconnect flag the stream stays unlinked until LinkToCamera joins it to the
    // camera.
    pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY, PW_STREAM_FLAG_MAP_BUFFERS, params, 1);
  }

  // Once the loop's thread has stopped, no callback can run and no lock is needed. The proxies and
  // the stream belong to the core's connection, so they go before it.
  ~Application() {
    pw_thread_loop_stop(loop_);
    if (link_ != nullptr) pw_proxy_destroy(link_);
    if (stream_ != nullptr) pw_stream_destroy(stream_);
    if (registry_ != nullptr) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    if (core_ != nullptr) pw_core_disconnect(core_);
    pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
  }
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  bool connected() const { return core_ != nullptr; }

  // Links the camera's node to this application's stream once both are there.
  bool LinkToCamera() {
    uint32_t camera = SPA_ID_INVALID, own = SPA_ID_INVALID;
    const bool found = PollUntil(
        [&] {
          // The lock is held for one look only; between looks the loop thread can run and deliver
          // the two node IDs.
          Lock lock(loop_);
          camera = camera_node_;
          own = pw_stream_get_node_id(stream_);
          return camera != SPA_ID_INVALID && own != SPA_ID_INVALID;
        },
        kBound, std::chrono::milliseconds(5));
    if (!found) return false;
    Lock lock(loop_);
    // With linger off, the link ends with this client instead of staying in the daemon.
    pw_properties* props =
        pw_properties_new(PW_KEY_LINK_OUTPUT_NODE, std::to_string(camera).c_str(), PW_KEY_LINK_INPUT_NODE,
                          std::to_string(own).c_str(), PW_KEY_OBJECT_LINGER, "false", nullptr);
    link_ = static_cast<pw_proxy*>(
        pw_core_create_object(core_, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
    // Only the dictionary inside was passed on, so the properties still belong to this function.
    pw_properties_free(props);
    return link_ != nullptr;
  }

  // Returns a copy, so the caller can compare buffers while the loop thread adds more.
  std::vector<std::vector<uint8_t>> buffers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return buffers_;
  }

 private:
  // Scoped hold of the loop's lock, released on early returns too.
  struct Lock {
    explicit Lock(pw_thread_loop* loop) : loop(loop) { pw_thread_loop_lock(loop); }
    ~Lock() { pw_thread_loop_unlock(loop); }
    pw_thread_loop* loop;
  };

  // Called on the loop thread for each object the daemon announces, including those that existed
  // before the registry was bound. The camera is known by its node name, and objects without one
  // are passed over.
  static void OnGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
    auto* self = static_cast<Application*>(data);
    const char* name = props != nullptr ? spa_dict_lookup(props, PW_KEY_NODE_NAME) : nullptr;
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0 && name != nullptr && std::strcmp(name, "vantra_vcam") == 0)
      self->camera_node_ = id;
  }

  static void OnProcess(void* data) {
    auto* self = static_cast<Application*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_);
    if (buffer == nullptr) return;
    const spa_data& d = buffer->buffer->datas[0];
    // Skips buffers that are unmapped or empty, which is how the camera marks a failed conversion,
    // and chunks that would reach past the mapped memory.
    if (d.data != nullptr && d.chunk->size > 0 && d.chunk->offset + d.chunk->size <= d.maxsize) {
      const auto* bytes = static_cast<const uint8_t*>(d.data) + d.chunk->offset;
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->buffers_.emplace_back(bytes, bytes + d.chunk->size);
    }
    // Every dequeued buffer goes back, skipped or not, or the stream would run out.
    pw_stream_queue_buffer(self->stream_, buffer);
  }

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_registry* registry_ = nullptr;
  spa_hook registry_listener_{};
  pw_stream* stream_ = nullptr;
  spa_hook stream_listener_{};
  pw_proxy* link_ = nullptr;
  uint32_t camera_node_ = SPA_ID_INVALID;  // under the loop's lock
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> buffers_;
};

class PipewireCameraTest : public ::testing::Test {
 protected:
  // Skips where no daemon is installed. Otherwise the environment is set and the daemon is
  // listening before a test body runs; if it never listens, its log becomes the failure text.
  void SetUp() override {
    if (::access(kDaemon, X_OK) != 0) GTEST_SKIP() << kDaemon << " is missing (scripts/bootstrap installs it)";
    ::setenv("VANTRA_RUNTIME_DIR", tmp_.File("rt").c_str(), 1);
    daemon_ = std::make_unique<PrivateDaemon>(tmp_.path().string());
    ASSERT_TRUE(PollUntil([&] { return daemon_->Ready(); }, kBound, std::chrono::milliseconds(10)))
        << TempDir::Read(tmp_.File("pipewire.log"));
  }
  RuntimeFolder Folder() const { return RuntimeFolder::At(tmp_.File("rt")); }

  // Declared before daemon_ and so destroyed after it: the daemon has ended before the folder
  // object goes.
  TempDir tmp_;
  std::unique_ptr<PrivateDaemon> daemon_;
};

// The application's first buffer is the first framed picture, byte for byte: the black frame
// the service wrote at the last stop, and another coming before the picture, go nowhere.
TEST_F(PipewireCameraTest, HandsTheApplicationFramedPicturesOnly) {
  Producer producer(Folder());
  std::string error;
  auto camera = PipewireCamera::Connect("Norvane Lumivex", &error);
  ASSERT_TRUE(camera) << error;
  ASSERT_TRUE(camera->Show(Folder(), &error)) << error;
  // Declared after the camera, so it is destroyed first.
  Application application;
  ASSERT_TRUE(application.connected());
  ASSERT_TRUE(application.LinkToCamera());

  producer.Post(Grey(kWidth, kHeight, 16));  // left by the last stream's stop
  // The stream's state reaches the bridge only through Update, so the wait has to call it. Update
  // itself waits up to 10 ms, hence no pause between tries.
  ASSERT_TRUE(PollUntil(
      [&] {
        camera->Update(10);
        return camera->streaming();
      },
      kBound, std::chrono::microseconds(0)))
      << "the application's stream never started";
  ASSERT_TRUE(producer.WaitStart());
  // The plus makes a plain value of the field, so the macro does not bind a reference to it.
  EXPECT_EQ(+producer.Header().width, kWidth);
  EXPECT_EQ(+producer.Header().height, kHeight);
  ASSERT_TRUE(producer.WaitReceived());
  ASSERT_TRUE(producer.Send(Grey(kWidth, kHeight, 16)));

  // Pictures until the application holds three (the first may come before it takes any).
  int sent = 0;
  // Ends for one of two reasons: three buffers have arrived, or a Send has failed. The size check
  // below tells them apart, since a failed Send leaves fewer than three.
  ASSERT_TRUE(PollUntil(
      [&] {
        camera->Update(0);
        return application.buffers().size() >= 3 || !producer.Send(Pattern(kWidth, kHeight, ++sent));
      },
      kBound, std::chrono::milliseconds(5)));
  const auto buffers = application.buffers();
  ASSERT_GE(buffers.size(), 3u) << "a frame went unanswered";
  // Matches each buffer to a picture number that only rises, so gaps are allowed but repeats,
  // reordering and foreign frames are not. With 5 sent and 1, 3, 4 received, expected goes to 2,
  // skips to 3, then 4, and ends at 5. A black frame matches no number, runs past sent and fails.
  int expected = 1;
  for (const auto& buffer : buffers) {
    while (expected <= sent && buffer != Pattern(kWidth, kHeight, expected)) ++expected;
    ASSERT_LE(expected, sent) << "a buffer that is no picture sent, or out of order";
    ++expected;
  }
  // The camera may have queued more than the application has copied, so this is a lower bound.
  EXPECT_GE(camera->stats().frames_queued, buffers.size());

  // Hiding stops the bridge, which the producer must see as a stop request.
  camera->Hide();
  EXPECT_FALSE(camera->streaming());
  EXPECT_TRUE(producer.WaitStop());
}

}  // namespace
