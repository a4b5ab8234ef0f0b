/*
 * Offers a PipeWire camera node and fills its buffers with frames that reach it through a bridge.
 * The loop thread records stream state and the negotiated format, and Update, called repeatedly by
 * the controlling thread, starts or stops the bridge to match. While the bridge runs, its thread
 * hands each frame to Queue, which takes a stream buffer, converts into it and gives it back. The
 * loop's lock guards the stream and format, news_mutex guards what Update reads, and fill_mutex
 * guards the wait for a conversion. Connect comes first, then Show, then Update; Hide ends the
 * bridge before the stream.
 */
#include "vcam/pipewire_camera.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>

#include "swdevice/swdevice.h"
#include "vcam/frame_bridge.h"
#include "vcam/frame_converter.h"

namespace vantra::vcam {

namespace {

// The sizes offered, the first being the default. The service renders any even size whose
// NV12 frame fits its section.
constexpr spa_rectangle kSizes[] = {{1280, 720}, {1920, 1080}, {960, 540}, {640, 480}, {640, 360}, {320, 240}};
constexpr int kFramesPerSecond = 30;
constexpr uint32_t kBuffers = 4;

// Nanoseconds on the monotonic clock, used both for the pts and for the queue delay. The seconds
// are widened to 64 bits before the multiplication: 2 s and 500 ns give 2000000500, which would
// not fit in 32 bits.
int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// The formats here must match those listed in EnumFormat; anything else gives nullopt, which
// OnParamChanged turns into a stream error.
std::optional<PixelFormat> FromSpa(uint32_t format) {
  switch (format) {
    case SPA_VIDEO_FORMAT_NV12: return PixelFormat::kNv12;
    case SPA_VIDEO_FORMAT_I420: return PixelFormat::kI420;
    case SPA_VIDEO_FORMAT_YUY2: return PixelFormat::kYuy2;
    default: return std::nullopt;
  }
}

// Builds the one format offer in the builder's memory and returns a pointer into it, so that
// memory must outlive the call that uses the offer.
const spa_pod* EnumFormat(spa_pod_builder* b) {
  spa_pod_frame object, choice;
  spa_pod_builder_push_object(b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  // The first value of an enum choice is its default and the alternatives follow, so NV12 stands
  // twice and the count is 4 for three formats.
  spa_pod_builder_add(b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                      SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
                      SPA_POD_CHOICE_ENUM_Id(4, SPA_VIDEO_FORMAT_NV12, SPA_VIDEO_FORMAT_NV12, SPA_VIDEO_FORMAT_I420,
                                             SPA_VIDEO_FORMAT_YUY2),
                      0);
  spa_pod_builder_prop(b, SPA_FORMAT_VIDEO_size, 0);
  spa_pod_builder_push_choice(b, &choice, SPA_CHOICE_Enum, 0);
  // Again the default goes first and is then repeated in the full list: six sizes make seven
  // rectangles.
  spa_pod_builder_rectangle(b, kSizes[0].width, kSizes[0].height);
  for (const spa_rectangle& size : kSizes) spa_pod_builder_rectangle(b, size.width, size.height);
  spa_pod_builder_pop(b, &choice);
  const spa_fraction rate{kFramesPerSecond, 1};
  spa_pod_builder_add(b, SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate), 0);
  return static_cast<const spa_pod*>(spa_pod_builder_pop(b, &object));
}

}  // namespace

struct PipewireCamera::Impl {
  std::string description;
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  spa_hook core_listener{};
  pw_stream* stream = nullptr;
  spa_hook stream_listener{};

  // What the loop thread saw, for Update; guarded by news_mutex.
  std::mutex news_mutex;
  // Wakes Update early; the news flag is what it tests, so an event that comes between two calls
  // is not lost.
  std::condition_variable news_cv;
  bool news = false;
  bool disconnected = false;
  bool stream_streaming = false;
  // A second copy of the size, kept under news_mutex so that Update need not take the loop's lock
  // to read it.
  uint32_t negotiated_width = 0, negotiated_height = 0;

  // The negotiated format; written on the loop thread, read by the sink under the loop's lock.
  PixelFormat format = PixelFormat::kNv12;
  // Zero bytes means that no format is agreed, and Queue then drops every frame.
  FrameLayout layout;
  uint32_t width = 0, height = 0;
  FrameConverter converter;  // the bridge's thread only
  Stats stats;  // under the loop's lock
  // Counts queued buffers only, so dropped frames leave no gap in the header's seq.
  uint64_t sequence = 0;

  // The buffer the bridge has taken and not yet given back, under the loop's lock; the loop
  // thread waits on fill_cv before it lets that buffer go while filling is true.
  pw_buffer* held = nullptr;
  bool held_removed = false;
  std::mutex fill_mutex;
  std::condition_variable fill_cv;
  bool filling = false;  // under fill_mutex

  std::optional<ipc::RuntimeFolder> folder;  // the service's, while shown
  bool start_failed = false;                 // said once per stream; controlling thread
  FrameBridge bridge;                        // last: its thread ends before the rest goes

  // The callback keeps this, so an Impl must stay at one address; the camera holds it by pointer.
  // The time is taken as the frame arrives, before any wait for the loop's lock, so the delay
  // statistic includes that wait.
  explicit Impl(std::string description_in)
      : description(std::move(description_in)),
        bridge([this](const FrameView& frame) { Queue(frame, MonotonicNs()); }) {}

  // Applies change and raises news under one lock, so Update sees both or neither. Several changes
  // before the next Update merge into one wake-up. The change runs before this returns, so it may
  // capture locals by reference.
  void Notify(const std::function<void()>& change) {
    {
      std::lock_guard<std::mutex> lock(news_mutex);
      change();
      news = true;
    }
    news_cv.notify_all();
  }

  // Runs on the bridge's thread with the frame in the shared section. The buffer is taken
  // and given back under the loop's lock, and filled outside it, so the loop thread (and the
  // graph it drives) never waits for a conversion.
  void Queue(const FrameView& frame, int64_t seen_ns) {
    pw_thread_loop_lock(loop);
    pw_buffer* buffer = nullptr;
    // After a new format is agreed, the bridge may still deliver the old size until Update
    // restarts it; those frames are dropped here rather than put into a buffer of another size.
    if (stream != nullptr && frame.width == width && frame.height == height && layout.bytes != 0) {
      buffer = pw_stream_dequeue_buffer(stream);
      // A buffer without data blocks cannot be filled, but it must go back or the stream would
      // have one fewer to hand out.
      if (buffer != nullptr && buffer->buffer->n_datas == 0) {
        pw_stream_queue_buffer(stream, buffer);
        buffer = nullptr;
      }
    }
    if (buffer == nullptr) {
      ++stats.frames_dropped;
      pw_thread_loop_unlock(loop);
      return;
    }
    const spa_data& data = buffer->buffer->datas[0];
    auto* const target = static_cast<uint8_t*>(data.data);
    const size_t capacity = data.maxsize;
    // Format and layout are copied under the lock, since OnParamChanged may replace them while the
    // conversion runs outside it.
    const PixelFormat target_format = format;
    const FrameLayout target_layout = layout;
    // held and filling must both be set before the lock is released, or OnRemoveBuffer could let
    // the buffer go without waiting for the conversion.
    held = buffer;
    held_removed = false;
    SetFilling(true);
    pw_thread_loop_unlock(loop);

    // An unmapped buffer skips the conversion but is still queued below, empty and marked
    // corrupted, so that it returns to the stream.
    const bool written = target != nullptr && converter.Convert(frame, target_format, target, capacity);
    // This must come before the loop's lock is taken again: OnRemoveBuffer may be waiting for it
    // on the loop thread with that lock held, and the opposite order would deadlock.
    SetFilling(false);

    pw_thread_loop_lock(loop);
    if (held_removed) {
      ++stats.frames_dropped;  // the format changed meanwhile and the buffer went with it
    } else {
      spa_buffer* buf = buffer->buffer;
      spa_chunk* chunk = buf->datas[0].chunk;
      chunk->offset = 0;
      chunk->size = written ? static_cast<uint32_t>(target_layout.bytes) : 0;
      // One stride describes the whole buffer, as OnParamChanged asks for a single block; it is
      // that of the first plane.
      chunk->stride = static_cast<int32_t>(target_layout.stride[0]);
      chunk->flags = written ? SPA_CHUNK_FLAG_NONE : SPA_CHUNK_FLAG_CORRUPTED;
      // The header is present only if the metadata asked for in OnParamChanged was agreed, so its
      // absence is normal.
      if (auto* header = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(buf, SPA_META_Header,
                                                                                 sizeof(spa_meta_header)))) {
        header->flags = 0;
        header->offset = 0;
        header->pts = seen_ns;
        header->dts_offset = 0;
        header->seq = sequence++;
      }
      pw_stream_queue_buffer(stream, buffer);
      // When this node drives the graph, nothing else starts a cycle, so each new frame does;
      // under another driver the buffer waits for that driver's cycle.
      if (pw_stream_is_driving(stream)) pw_stream_trigger_process(stream);
      const double delay_us = static_cast<double>(MonotonicNs() - seen_ns) / 1000.0;
      ++stats.frames_queued;
      // A running mean that needs no history; frames_queued is raised first, so the divisor is
      // never zero. Delays of 100 and 200 give 0 + 100/1 = 100, then 100 + 100/2 = 150. Buffers
      // queued as corrupted count too.
      stats.mean_queue_delay_us += (delay_us - stats.mean_queue_delay_us) / static_cast<double>(stats.frames_queued);
    }
    // Cleared in both cases, so that a later removal of the same buffer does not touch
    // held_removed.
    held = nullptr;
    pw_thread_loop_unlock(loop);
  }

  // The flag changes under the mutex so that the waiter in OnRemoveBuffer cannot test it, miss the
  // notification and sleep on.
  void SetFilling(bool now) {
    {
      std::lock_guard<std::mutex> lock(fill_mutex);
      filling = now;
    }
    fill_cv.notify_all();
  }

  // The listener keeps a pointer to this table, so it is static and outlives the hooks. Events not
  // set here stay null and are not delivered.
  static const pw_core_events& CoreEvents() {
    static const pw_core_events events = [] {
      pw_core_events e{};
      e.version = PW_VERSION_CORE_EVENTS;
      e.error = &OnCoreError;
      return e;
    }();
    return events;
  }

  static const pw_stream_events& StreamEvents() {
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = &OnStateChanged;
      e.param_changed = &OnParamChanged;
      e.remove_buffer = &OnRemoveBuffer;
      return e;
    }();
    return events;
  }

  // Loop thread: PipeWire's events.
  static void OnCoreError(void* data, uint32_t id, int /*seq*/, int res, const char* message) {
    auto* self = static_cast<Impl*>(data);
    pw_log_warn("vantra_vcam: PipeWire error on %u: %s (%d)", id, message, res);
    // Only a broken pipe on the core itself means that the daemon is gone; errors on other objects
    // are logged and change nothing.
    if (id == PW_ID_CORE && res == -EPIPE) self->Notify([self] { self->disconnected = true; });
  }

  static void OnStateChanged(void* data, pw_stream_state /*old*/, pw_stream_state state, const char* /*error*/) {
    auto* self = static_cast<Impl*>(data);
    // Any state other than streaming, such as paused or error, clears the flag, and the next
    // Update then stops the bridge.
    self->Notify([self, state] { self->stream_streaming = state == PW_STREAM_STATE_STREAMING; });
  }

  // A buffer the bridge is filling stays until the fill is done; it is then not queued.
  static void OnRemoveBuffer(void* data, pw_buffer* buffer) {
    auto* self = static_cast<Impl*>(data);
    // Buffers the bridge does not hold can go at once; only one is ever held at a time.
    if (buffer != self->held) return;
    std::unique_lock<std::mutex> lock(self->fill_mutex);
    self->fill_cv.wait(lock, [self] { return !self->filling; });
    self->held_removed = true;
  }

  // Runs on the loop thread with the loop's lock held, which is why the format fields are written
  // without taking it. It checks the chosen format, answers with the buffers wanted for it, and
  // then tells Update the size.
  static void OnParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* self = static_cast<Impl*>(data);
    if (id != SPA_PARAM_Format || param == nullptr) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    const std::optional<PixelFormat> format = FromSpa(info.format);
    // An unknown format and a size LayoutOf gives no bytes for end in the same empty layout, so
    // one test refuses both.
    const FrameLayout layout =
        format ? LayoutOf(*format, info.size.width, info.size.height) : FrameLayout{};
    if (layout.bytes == 0) {
      pw_stream_set_error(self->stream, -EINVAL, "unsupported format");
      return;
    }
    self->format = *format;
    self->layout = layout;
    self->width = info.size.width;
    self->height = info.size.height;

    uint8_t pod_memory[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(pod_memory, sizeof pod_memory);
    const spa_pod* params[2];
    // Asks for 4 buffers but accepts 2 to 8, each one block large enough for a whole frame, in
    // either a memfd or plain memory.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(kBuffers, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(static_cast<int32_t>(layout.bytes)), SPA_PARAM_BUFFERS_stride,
        SPA_POD_Int(static_cast<int32_t>(layout.stride[0])), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    pw_stream_update_params(self->stream, params, 2);
    self->Notify([self, &info] {
      self->negotiated_width = info.size.width;
      self->negotiated_height = info.size.height;
    });
  }
};

// True as soon as one hardware ID of one listed device equals the service camera's; a device may
// carry several IDs.
bool ServiceCameraPresent(const ipc::RuntimeFolder& folder) {
  for (const swdevice::DeviceRecord& device : swdevice::ListDevices(folder)) {
    for (const std::string& id : device.hardware_ids)
      if (id == kServiceCameraHardwareId) return true;
  }
  return false;
}

std::unique_ptr<PipewireCamera> PipewireCamera::Connect(std::string description, std::string* error) {
  pw_init(nullptr, nullptr);
  auto impl = std::make_unique<Impl>(std::move(description));
  impl->loop = pw_thread_loop_new("vantra-vcam", nullptr);
  if (impl->loop == nullptr) {
    *error = "cannot make PipeWire's loop";
    return nullptr;
  }
  // From here the destructor releases what was made.
  std::unique_ptr<PipewireCamera> camera(new PipewireCamera(std::move(impl)));
  Impl& self = *camera->impl_;
  // The context is made before the loop's thread starts, so no lock is needed yet; from the start
  // on, calls on the loop's objects take it.
  self.context = pw_context_new(pw_thread_loop_get_loop(self.loop), nullptr, 0);
  if (self.context == nullptr || pw_thread_loop_start(self.loop) != 0) {
    *error = "cannot start PipeWire's loop";
    return nullptr;
  }
  pw_thread_loop_lock(self.loop);
  self.core = pw_context_connect(self.context, nullptr, 0);
  if (self.core != nullptr) pw_core_add_listener(self.core, &self.core_listener, &Impl::CoreEvents(), &self);
  pw_thread_loop_unlock(self.loop);
  if (self.core == nullptr) {
    *error = std::string("cannot connect to the PipeWire daemon: ") + std::strerror(errno);
    return nullptr;
  }
  return camera;
}

PipewireCamera::PipewireCamera(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Also runs after a Connect that failed halfway, hence the null checks. Hide needs the loop still
// usable, so it goes first; once the thread has stopped, the rest is released without the lock,
// each object before the one it was made from.
PipewireCamera::~PipewireCamera() {
  Hide();
  Impl& self = *impl_;
  if (self.loop != nullptr) pw_thread_loop_stop(self.loop);
  if (self.core != nullptr) {
    spa_hook_remove(&self.core_listener);
    pw_core_disconnect(self.core);
  }
  if (self.context != nullptr) pw_context_destroy(self.context);
  if (self.loop != nullptr) pw_thread_loop_destroy(self.loop);
}

bool PipewireCamera::Show(const ipc::RuntimeFolder& folder, std::string* error) {
  Impl& self = *impl_;
  // A second Show succeeds without change and keeps the first folder.
  if (self.stream != nullptr) return true;
  self.folder = folder;
  pw_thread_loop_lock(self.loop);
  pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                           PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_MEDIA_CLASS, "Video/Source",
                                           PW_KEY_NODE_NAME, "vantra_vcam", PW_KEY_NODE_DESCRIPTION,
                                           self.description.c_str(), PW_KEY_NODE_NICK, self.description.c_str(),
                                           nullptr);
  self.stream = pw_stream_new(self.core, self.description.c_str(), props);
  // Stands as the result when no stream could be made; otherwise the connect's result replaces it.
  int result = -ENOMEM;
  if (self.stream != nullptr) {
    pw_stream_add_listener(self.stream, &self.stream_listener, &Impl::StreamEvents(), &self);
    uint8_t pod_memory[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(pod_memory, sizeof pod_memory);
    const spa_pod* params[] = {EnumFormat(&b)};
    // The driver flag lets this node start graph cycles from Queue, and the mapping flag gives
    // each buffer the address the converter writes to.
    result = pw_stream_connect(
        self.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    if (result < 0) {
      pw_stream_destroy(self.stream);
      self.stream = nullptr;
    }
  }
  pw_thread_loop_unlock(self.loop);
  if (result < 0) *error = std::string("cannot offer the PipeWire node: ") + std::strerror(-result);
  return result >= 0;
}

void PipewireCamera::Hide() {
  Impl& self = *impl_;
  if (self.stream == nullptr) return;
  // The bridge's thread queues into the stream: it ends first.
  self.bridge.Stop();
  // Taken only after the bridge has stopped: Queue needs this lock to finish, so holding it during
  // Stop would block both threads.
  pw_thread_loop_lock(self.loop);
  pw_stream_destroy(self.stream);
  self.stream = nullptr;
  // An empty layout and size keep a later stream from using the old format before its own is
  // agreed.
  self.layout = FrameLayout{};
  self.width = self.height = 0;
  pw_thread_loop_unlock(self.loop);
  std::lock_guard<std::mutex> lock(self.news_mutex);
  self.stream_streaming = false;
  self.negotiated_width = self.negotiated_height = 0;
}

bool PipewireCamera::shown() const { return impl_->stream != nullptr; }

// Waits up to timeout_ms for news, then brings the bridge in line with the stream. The wanted
// state is worked out on every call, even after a timeout, so a missed or merged event does no
// harm. A timeout of 0 only polls.
void PipewireCamera::Update(int64_t timeout_ms) {
  Impl& self = *impl_;
  bool streaming;
  uint32_t width, height;
  {
    std::unique_lock<std::mutex> lock(self.news_mutex);
    self.news_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return self.news; });
    self.news = false;
    streaming = self.stream_streaming && self.stream != nullptr;
    width = self.negotiated_width;
    height = self.negotiated_height;
  }
  // news_mutex is already released, so starting or stopping the bridge does not hold up the loop
  // thread in Notify.
  if (streaming && width != 0) {
    // Called on every Update while streaming, so a failed start is tried again next time and a new
    // size reaches the bridge.
    const ipc::Result<void> started = self.bridge.Start(*self.folder, width, height);
    if (!started && !self.start_failed)
      pw_log_warn("vantra_vcam: cannot start the frame handshake: %s", ipc::ErrorText(started.error()));
    // Lets the warning appear once for a run of failures, and again after a success or a stop.
    self.start_failed = !started;
  } else {
    self.bridge.Stop();
    self.start_failed = false;
  }
}

// Nothing resets the flag, so after a lost daemon a new camera has to be connected.
bool PipewireCamera::connected() const {
  std::lock_guard<std::mutex> lock(impl_->news_mutex);
  return !impl_->disconnected;
}

// Tells whether the bridge runs, which follows the stream's own state only at the next Update.
bool PipewireCamera::streaming() const { return impl_->bridge.running(); }

// Copied under the loop's lock so that the counts and the mean belong to the same moment.
PipewireCamera::Stats PipewireCamera::stats() const {
  pw_thread_loop_lock(impl_->loop);
  const Stats stats = impl_->stats;
  pw_thread_loop_unlock(impl_->loop);
  return stats;
}

}  // namespace vantra::vcam
