/*
 * Turns system events, or lines written to test FIFOs, into camera and display callbacks. Each
 * Register function settles the error pointer and the callback, picks a source and hands it to a
 * Watcher, whose one thread waits on a descriptor or a timer and runs the handler that calls back.
 * Cameras come from udev, or from inotify on the device folder if udev cannot be set up; the
 * display is polled from DRM files, with logind asked when those give no answer. What a handler
 * must remember between wake-ups sits in shared pointers it captures.
 */
#include "devnotify/devnotify.h"

#include "mf/mf.h"

#include <fcntl.h>
#include <libudev.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace vantra::devnotify {
namespace {

namespace fs = std::filesystem;

std::error_code Errno(int err) { return {err, std::generic_category()}; }

std::string TestDir(const Options& options) {
  // A folder named in the options wins over the environment variable; an empty result means the
  // system is the source.
  if (!options.test_dir.empty()) return options.test_dir;
  const char* dir = getenv("VANTRA_TEST_NOTIFY_DIR");
  return dir != nullptr ? dir : "";
}

// One thread that waits on a descriptor (or only on time) until the registration ends.
class Watcher final : public Registration {
 public:
  using OnReadable = std::function<void()>;
  using OnTick = std::function<void()>;

  // Takes fd (-1: none) and closes it at the end.
  static std::unique_ptr<Watcher> Start(int fd, OnReadable on_readable, int tick_ms, OnTick on_tick,
                                        std::function<void()> cleanup, std::error_code* error) {
    std::unique_ptr<Watcher> w(new Watcher(fd, std::move(on_readable), tick_ms, std::move(on_tick), std::move(cleanup)));
    w->stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (w->stop_fd_ < 0) {
      *error = Errno(errno);
      return nullptr;
    }
    try {
      // Started last, because Run polls stop_fd_ from its first round. The raw pointer stays valid
      // since the destructor joins the thread before any member goes.
      w->thread_ = std::thread([raw = w.get()] { raw->Run(); });
    } catch (const std::system_error& e) {
      *error = e.code();
      return nullptr;
    }
    return w;
  }

  // The eventfd write wakes a poll that may have no timeout, and the join waits for a running
  // handler. The descriptors are closed only after that, so the thread cannot poll a closed or
  // reused number. cleanup_ comes last because handlers use what it frees. The thread is not
  // joinable when Start failed before creating it.
  ~Watcher() override {
    if (thread_.joinable()) {
      uint64_t one = 1;
      ssize_t ignored = write(stop_fd_, &one, sizeof one);
      (void)ignored;
      thread_.join();
    }
    if (stop_fd_ >= 0) close(stop_fd_);
    if (fd_ >= 0) close(fd_);
    if (cleanup_) cleanup_();
  }

 private:
  Watcher(int fd, OnReadable on_readable, int tick_ms, OnTick on_tick, std::function<void()> cleanup)
      : fd_(fd), on_readable_(std::move(on_readable)), tick_ms_(tick_ms), on_tick_(std::move(on_tick)),
        cleanup_(std::move(cleanup)) {}

  // Runs the tick once at once, then after each wait that times out. This is how the display state
  // is reported at registration rather than one interval later.
  void Run() {
    if (on_tick_) on_tick_();
    for (;;) {
      pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {fd_, POLLIN, 0}};
      // Without a source only the stop descriptor is polled, and without a tick handler the wait
      // has no time limit.
      int n = poll(fds, fd_ >= 0 ? 2 : 1, on_tick_ ? tick_ms_ : -1);
      if (n < 0 && errno != EINTR) return;
      // Looked at before the source, so a stop request wins over input that became ready in the
      // same wait.
      if (fds[0].revents != 0) return;
      if (n > 0 && fd_ >= 0 && (fds[1].revents & POLLIN) != 0) on_readable_();
      if (n == 0 && on_tick_) on_tick_();
    }
  }

  int fd_ = -1;
  int stop_fd_ = -1;
  OnReadable on_readable_;
  int tick_ms_ = -1;
  OnTick on_tick_;
  std::function<void()> cleanup_;
  std::thread thread_;
};

// A FIFO of the test source, opened for reading and writing so it never reports a hang-up
// when a writer leaves.
int OpenTestFifo(const std::string& dir, const char* name, std::error_code* error) {
  const std::string path = dir + "/" + name;
  // A FIFO left by an earlier registration is reused, so EEXIST is no failure; the type check
  // below catches anything else with that name.
  if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) {
    *error = Errno(errno);
    return -1;
  }
  // Non-blocking, because LineReader reads until nothing is left and would otherwise hang there,
  // out of reach of the stop descriptor.
  int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    *error = Errno(fd < 0 ? errno : EINVAL);
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// Reads what is there and hands on every complete line.
class LineReader {
 public:
  // Empties the descriptor first, then splits what has gathered. Given "arrival a\nremo", it hands
  // on "arrival a" and keeps "remo" until a later call brings the rest of the line.
  void Read(int fd, const std::function<void(const std::string&)>& on_line) {
    char buffer[1024];
    for (;;) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending_.append(buffer, static_cast<size_t>(n));
    }
    size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      on_line(line);
    }
    if (pending_.size() > 65536) pending_.clear();  // no line that long is meant
  }

 private:
  std::string pending_;
};

std::string Property(udev_device* device, const char* key) {
  const char* value = udev_device_get_property_value(device, key);
  return value != nullptr ? value : "";
}

std::string CameraLink(udev_device* device) {
  const char* devpath = udev_device_get_devpath(device);
  return CameraLinkFromUevent(devpath != nullptr ? devpath : "",
                              [device](const char* key) { return Property(device, key); });
}

struct UdevMonitor {
  udev* context = nullptr;
  udev_monitor* monitor = nullptr;
  // Clears the pointers as it goes, so a second call does nothing. The failure path after
  // Watcher::Start relies on this, as the watcher's cleanup may already have run.
  void Free() {
    if (monitor != nullptr) udev_monitor_unref(monitor);
    if (context != nullptr) udev_unref(context);
    monitor = nullptr;
    context = nullptr;
  }
};

std::unique_ptr<Registration> RegisterUdevCameras(CameraCallback callback, std::error_code* error) {
  auto state = std::make_shared<UdevMonitor>();
  state->context = udev_new();
  // The "udev" source delivers events after the udev rules have run, so properties such as
  // ID_V4L_CAPABILITIES are already set.
  if (state->context != nullptr) state->monitor = udev_monitor_new_from_netlink(state->context, "udev");
  // The filter goes in before receiving is enabled, so events of other subsystems are not queued.
  // A null monitor also covers a failed udev_new.
  if (state->monitor == nullptr ||
      udev_monitor_filter_add_match_subsystem_devtype(state->monitor, "video4linux", nullptr) < 0 ||
      udev_monitor_enable_receiving(state->monitor) < 0) {
    *error = Errno(errno != 0 ? errno : ENODEV);
    state->Free();
    return nullptr;
  }
  // The monitor owns its descriptor and closes it when freed, while the Watcher closes the one it
  // is given, so the Watcher gets a duplicate.
  int fd = fcntl(udev_monitor_get_fd(state->monitor), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    *error = Errno(errno);
    state->Free();
    return nullptr;
  }
  auto on_readable = [state, callback] {
    // One wake-up can stand for several queued events, so devices are taken until none is left;
    // each one received must be unreferenced.
    while (udev_device* device = udev_monitor_receive_device(state->monitor)) {
      const char* action_text = udev_device_get_action(device);
      const std::string action = action_text != nullptr ? action_text : "";
      // v4l_id marks the nodes that capture; metadata and output nodes do not count.
      const bool capture = Property(device, "ID_V4L_CAPABILITIES").find(":capture:") != std::string::npos;
      // Other actions, such as "change", are neither an arrival nor a removal and are dropped.
      if (capture && (action == "add" || action == "remove")) {
        callback({action == "add" ? CameraAction::kArrival : CameraAction::kRemoval, CameraLink(device)});
      }
      udev_device_unref(device);
    }
  };
  auto watcher = Watcher::Start(fd, on_readable, -1, nullptr, [state] { state->Free(); }, error);
  if (!watcher) {
    close(fd);
    state->Free();
  }
  return watcher;
}

// Where udev cannot be listened to (no netlink socket), the video nodes coming and going in
// /dev stand in for it; every "video<N>" node counts, since a gone node cannot be asked
// whether it captured.
std::unique_ptr<Registration> RegisterDevCameras(CameraCallback callback, const std::string& dev_dir,
                                                 const std::string& class_dir, std::error_code* error) {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0 || inotify_add_watch(fd, dev_dir.c_str(), IN_CREATE | IN_DELETE) < 0) {
    *error = Errno(errno);
    if (fd >= 0) close(fd);
    return nullptr;
  }
  // A gone node's sysfs folder is gone with it: its removal names the link its arrival had.
  auto links = std::make_shared<std::map<std::string, std::string>>();
  auto on_readable = [fd, callback, class_dir, links] {
    // The kernel packs records into the buffer back to back; the alignment lets them be read in
    // place as inotify_event.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // A record is its header plus a padded name of len bytes: "video0" takes 16 + 16 = 32.
        // Stepping on here, before the name test, keeps the continue below from looping on the
        // same record.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        const std::string node = event->len > 0 ? event->name : "";
        // True for names that do not begin with "video"; a record without a name gives "" and is
        // dropped too.
        if (node.rfind("video", 0) != 0) continue;
        if ((event->mask & IN_CREATE) != 0) {
          // Remembered before the callback, while sysfs can still be read; a node that returns
          // overwrites its old entry.
          const std::string& link = (*links)[node] = mf::V4l2DevicePath(class_dir, node);
          callback({CameraAction::kArrival, link});
        } else {
          auto known = links->find(node);
          // With no remembered link, the link is made from the node name alone.
          callback({CameraAction::kRemoval, known != links->end() ? known->second : mf::V4l2DeviceLink(node, nullptr)});
          if (known != links->end()) links->erase(known);
        }
      }
    }
  };
  auto watcher = Watcher::Start(fd, on_readable, -1, nullptr, nullptr, error);
  if (!watcher) close(fd);
  return watcher;
}

// An unreadable or empty file gives "", which matches none of the words the callers compare with.
// The line end is stripped, so "On" compares exactly.
std::string ReadFirstLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

std::string CameraLinkFromUevent(const std::string& devpath,
                                 const std::function<std::string(const char* key)>& property) {
  // A class device lives at <parent>/video4linux/<node>; the parent is the USB interface.
  const size_t slash = devpath.rfind('/');
  // For ".../1-2/1-2:1.0/video4linux/video0" the node is "video0" and the folder ends in
  // "/video4linux". Cutting that ending leaves the parent, whose last part "1-2:1.0" is the USB
  // interface.
  const std::string node = slash == std::string::npos ? devpath : devpath.substr(slash + 1);
  const std::string folder = slash == std::string::npos ? "" : devpath.substr(0, slash);
  constexpr std::string_view kClassFolder = "/video4linux";
  // Any other folder shape, or one with nothing before "/video4linux", names no parent, so the
  // link rests on the node name only.
  if (folder.size() <= kClassFolder.size() || folder.compare(folder.size() - kClassFolder.size(), kClassFolder.size(), kClassFolder) != 0) {
    return mf::V4l2DeviceLink(node, nullptr);
  }
  const std::string parent = folder.substr(0, folder.size() - kClassFolder.size());
  const mf::V4l2UsbInterface usb{property("ID_VENDOR_ID"), property("ID_MODEL_ID"),
                                 property("ID_USB_INTERFACE_NUM"), parent.substr(parent.rfind('/') + 1)};
  return mf::V4l2DeviceLink(node, &usb);
}

namespace {

// The DRM connectors' state; nothing when no connected, enabled connector has one.
std::optional<DisplayState> DrmDisplayState(const std::string& drm_dir) {
  bool any_connector = false;
  std::error_code ec;
  // With the error code passed, a folder that cannot be opened yields no entries, and the result
  // is nothing rather than an exception.
  for (const auto& entry : fs::directory_iterator(drm_dir, ec)) {
    const fs::path dpms = entry.path() / "dpms";
    if (!fs::exists(dpms, ec)) continue;
    if (ReadFirstLine(entry.path() / "status") != "connected") continue;
    // A connector without an "enabled" file still counts; only one that says something else is
    // passed over.
    if (fs::exists(entry.path() / "enabled", ec) && ReadFirstLine(entry.path() / "enabled") != "enabled") continue;
    any_connector = true;
    // One lit connector settles it: "Off" and "On" give kOn. If none is "On", the loop runs out
    // and the answer is kOff, for "Standby" as well as "Off".
    if (ReadFirstLine(dpms) == "On") return DisplayState::kOn;
  }
  if (any_connector) return DisplayState::kOff;
  return std::nullopt;
}

// logind's idle hint of the active session of seat0, over one system bus connection; nothing
// when logind cannot be asked.
class LogindIdleHint {
 public:
  ~LogindIdleHint() {
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
  }
  std::optional<bool> Read() {
    char* session = nullptr;
    // Without an active session on the seat there is nobody to be idle, so there is no answer. The
    // returned string is ours to free.
    if (sd_seat_get_active("seat0", &session, nullptr) < 0 || session == nullptr) return std::nullopt;
    char* path = nullptr;
    // Session ids may hold characters an object path does not allow, so they are escaped: "2"
    // becomes "_32".
    const int encoded = sd_bus_path_encode("/org/freedesktop/login1/session", session, &path);
    free(session);
    if (encoded < 0) return std::nullopt;
    // Opened at the first need and kept for later polls; a failed attempt leaves null, so the next
    // call tries again.
    if (bus_ == nullptr && sd_bus_open_system(&bus_) < 0) bus_ = nullptr;
    // An int, not a bool, because sd-bus stores a 'b' property as an int.
    int idle = 0;
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
    const int got = bus_ == nullptr ? -1
                                    : sd_bus_get_property_trivial(bus_, "org.freedesktop.login1", path,
                                                                  "org.freedesktop.login1.Session", "IdleHint",
                                                                  &error, 'b', &idle);
    sd_bus_error_free(&error);
    free(path);
    if (got < 0) return std::nullopt;
    return idle != 0;
  }

 private:
  sd_bus* bus_ = nullptr;
};

}  // namespace

// Unlike a registration, this does not ask logind when no connector gives an answer.
DisplayState ReadDrmDisplayState(const std::string& drm_dir) {
  return DrmDisplayState(drm_dir).value_or(DisplayState::kOn);
}

namespace {

// A registration fed by the test FIFO: every line goes to on_line; on_start runs first.
std::unique_ptr<Registration> RegisterTestFifo(const std::string& dir, const char* name,
                                               std::function<void(const std::string&)> on_line,
                                               std::function<void()> on_start, std::error_code* error) {
  int fd = OpenTestFifo(dir, name, error);
  if (fd < 0) return nullptr;
  // Shared because a partial line must outlast one wake-up, and the copies of the handler must all
  // see the same remainder.
  auto reader = std::make_shared<LineReader>();
  auto on_readable = [fd, reader, on_line] { reader->Read(fd, on_line); };
  // Without an interval the tick runs once, before the first line.
  auto watcher = Watcher::Start(fd, on_readable, -1, std::move(on_start), nullptr, error);
  if (!watcher) close(fd);
  return watcher;
}

// Sets *error to nothing, or to EINVAL for a missing callback (then returns false).
bool BeginRegistration(bool has_callback, std::error_code*& error, std::error_code& ignored) {
  if (error == nullptr) error = &ignored;
  *error = has_callback ? std::error_code() : Errno(EINVAL);
  return has_callback;
}

}  // namespace

std::unique_ptr<Registration> RegisterCameraNotification(CameraCallback callback, std::error_code* error,
                                                         const Options& options) {
  std::error_code ignored;
  if (!BeginRegistration(static_cast<bool>(callback), error, ignored)) return nullptr;
  const std::string dir = TestDir(options);
  if (dir.empty()) {
    // Passes a copy of the callback, since the fallback below still needs it if udev cannot be set
    // up.
    std::unique_ptr<Registration> udev = options.udev ? RegisterUdevCameras(callback, error) : nullptr;
    if (udev) return udev;
    *error = {};
    return RegisterDevCameras(std::move(callback), options.dev_dir, options.v4l2_class_dir, error);
  }
  // Splits at the first blank only, so "arrival a b" gives the link "a b". A word without a blank
  // has an empty link, and unknown words are ignored.
  auto on_line = [callback](const std::string& line) {
    const size_t blank = line.find(' ');
    const std::string word = line.substr(0, blank);
    const std::string link = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (word == "arrival") callback({CameraAction::kArrival, link});
    if (word == "removal") callback({CameraAction::kRemoval, link});
  };
  return RegisterTestFifo(dir, "camera", on_line, nullptr, error);
}

std::unique_ptr<Registration> RegisterDisplayNotification(DisplayCallback callback, std::error_code* error,
                                                          const Options& options) {
  std::error_code ignored;
  if (!BeginRegistration(static_cast<bool>(callback), error, ignored)) return nullptr;
  const std::string dir = TestDir(options);
  if (dir.empty()) {
    // Reported at the first look and then only when it changes.
    auto last = std::make_shared<DisplayState>(DisplayState{});
    auto idle_hint = std::make_shared<LogindIdleHint>();
    // Takes its own copy of the folder name, since the options need not outlive the registration.
    auto on_tick = [last, idle_hint, callback, drm = options.drm_dir] {
      // Connectors first; without them (no permission, a driver without power states) an
      // idle session counts as a display that is off.
      DisplayState now = DisplayState::kOn;
      if (std::optional<DisplayState> connectors = DrmDisplayState(drm)) {
        now = *connectors;
      } else if (idle_hint->Read().value_or(false)) {
        now = DisplayState::kOff;
      }
      // `last` starts at 0, a value no enumerator has since kOn is 1, so the first look is
      // reported whatever it finds.
      if (now != *last) {
        *last = now;
        callback(now);
      }
    };
    // There is no descriptor here: the thread only wakes for the poll interval or to stop.
    return Watcher::Start(-1, nullptr, options.display_poll_ms, on_tick, nullptr, error);
  }
  auto on_line = [callback](const std::string& line) {
    if (line == "on") callback(DisplayState::kOn);
    if (line == "off") callback(DisplayState::kOff);
    if (line == "dimmed") callback(DisplayState::kDimmed);
  };
  // The initial "on" comes from the watcher's thread before it reads the FIFO, so lines written
  // early wait there and follow it.
  return RegisterTestFifo(dir, "display", on_line, [callback] { callback(DisplayState::kOn); }, error);
}

bool WriteTestNotification(const std::string& test_dir, const std::string& fifo, const std::string& line,
                           int timeout_ms) {
  const std::string path = test_dir + "/" + fifo;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Without a reader the open fails (ENXIO) or the FIFO is not there yet.
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      const std::string text = line + "\n";
      // The line and its end go out in one write, which a pipe keeps whole up to PIPE_BUF bytes,
      // so short lines from several writers do not mix. A partial write counts as failure.
      const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      close(fd);
      return ok;
    }
    // Checked after the attempt, so even a timeout of 0 tries once. Every failed open is retried
    // until then, whatever its reason.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace vantra::devnotify
