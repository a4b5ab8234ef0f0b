/*
 * Runs the loop that takes NV12 frames from a camera, has the tracker frame the people in them and
 * writes the pictures into shared memory for the virtual camera's consumer. The tracker and the
 * section are set up first; then StartCapture runs CaptureThread on its own thread, and
 * StopCapture ends it and waits. A delivered frame passes from the camera through the input block,
 * the tracker and the output block to the bytes behind the header, and is announced with
 * data_written and acknowledged with data_received. CaptureContext carries the shared state:
 * running keeps a run going, thread_active marks that one exists.
 */
#include "CaptureService.h"

#include "platform/os/os.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "Grabora/Grabora.h"
#include "OrbexManager.h"
#include "SMBIOS.h"
#include "ServiceState.h"
#include "common/logger.h"
#include "vantraplus.h"

#define SERVICE_LOG(...) Logger::GetInstance()->Write(__VA_ARGS__)

namespace {

using vantra::ipc::Event;
using vantra::ipc::EventReset;
using vantra::ipc::FileMapping;
using Clock = std::chrono::steady_clock;

// True between a successful InitAiModule and StopAiModule. It belongs to the process, not to a
// context, and SetAutoFrameAttr refuses to work while it is false.
std::atomic<bool> g_tracker_ready{false};

constexpr int32_t kCaptureNoSample = 21;
constexpr int32_t kCameraInUse = static_cast<int32_t>(0xC00D3704u);

// Camera names are wide here; the log takes UTF-8.

const char* HeaderFormatName(uint32_t format) {
  // For the log only. Format 1 and all unknown values come out as RGB24, so that word in the log
  // does not prove that the header held 1.
  switch (format) {
    case 0: return "YUY2";
    case 2: return "NV12";
    default: return "RGB24";
  }
}

const char* SubtypeName(const CameraDevice& device) {
  // A device without a capturer has no media type to ask, so it is logged as MJPEG.
  if (!device.capturer) return "MJPEG";
  const mf::GUID& subtype = device.capturer->media_subtype();
  if (subtype == mf::MFVideoFormat_MJPG) return "MJPEG";
  if (subtype == mf::MFVideoFormat_NV12) return "NV12";
  if (subtype == mf::MFVideoFormat_YUY2) return "YUY2";
  return "";
}

// Builds the tracker's text form of a size: 1280 and 720 give "[1280,720]".
std::string SizeValue(uint32_t width, uint32_t height) {
  return "[" + std::to_string(width) + "," + std::to_string(height) + "]";
}

// Folds only A to Z, so the result does not depend on the locale. Passing both end iterators makes
// strings of different length unequal instead of reading past the shorter one.
bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// One full plane of luma and half as many bytes of chroma: 1280x720 gives 921600 + 460800 =
// 1382400. Widening before the multiplication keeps large header values from wrapping in 32 bits.
uint64_t Nv12Bytes(uint32_t width, uint32_t height) { return uint64_t{width} * height * 3 / 2; }

double ElapsedMs(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// The pixels start right behind the 18-byte header. The caller must have checked that section_view
// is not null.
uint8_t* PixelArea(const CaptureContext& context) {
  return reinterpret_cast<uint8_t*>(context.section_view) + kSharedFramePixelOffset;
}

// An event that could not be created is skipped, but the log line is written either way.
void SendCaptureResult(const CaptureContext& context, bool success) {
  const std::optional<Event>& event = success ? context.capture_success : context.capture_failed;
  if (event) event->Set();
  SERVICE_LOG("send %s capture event.", success ? "success" : "failed");
}

// Ties a context member to its event name and to the name used in the log. Opening, creating,
// mending and closing all walk one table of these, so an event added there is covered by all four.
struct SharedEventSpec {
  std::optional<Event> CaptureContext::*member;
  const char* name;
  const char* handle_name;
};

constexpr SharedEventSpec kSharedEvents[] = {
    {&CaptureContext::data_written, kDataWrittenEventName, "dataWrittenEventHandle"},
    {&CaptureContext::data_received, kDataReceivedEventName, "dataReceivedEventHandle"},
    {&CaptureContext::no_more_data, kNoMoreDataEventName, "noMoreDataEventHandle"},
    {&CaptureContext::hwsim_start, kHwSimStartEventName, "hwSimStartEventHandle"},
    {&CaptureContext::hwsim_stop, kHwSimStopEventName, "hwSimStopEventHandle"},
};

// Kept apart from the shared events because CloseSharedMemoryEvents must not drop them: they stay
// usable when the section is given up and made again.
constexpr std::pair<std::optional<Event> CaptureContext::*, const char*> kCaptureEvents[] = {
    {&CaptureContext::start_capture, kStartCaptureEventName},
    {&CaptureContext::capture_success, kCaptureSuccessEventName},
    {&CaptureContext::capture_failed, kCaptureFailedEventName},
};

// Prefers the system's errno; when that is 0, the library's own error value is logged instead.
unsigned ErrorNumber(const vantra::ipc::Failure& failure) {
  return static_cast<unsigned>(failure.sys_errno != 0 ? failure.sys_errno : static_cast<int>(failure.error));
}

// Keeps a mapping only when it is the whole section: a smaller object of that name, made
// by someone else, would let frame writes run past its end.
bool AdoptMapping(CaptureContext& context, FileMapping mapping) {
  // The whole section size is demanded because later writes are bounded by the constant
  // kSharedFramePixelBytes, not by the mapping's real size.
  if (mapping.size() < kSharedMemSectionBytes) return false;
  // The address is read before the mapping is moved into the context. section_view and mapping are
  // set together here and cleared together in DropMapping, so a null view means that there is no
  // section.
  context.section_view = reinterpret_cast<SharedFrameHeader*>(mapping.data());
  context.mapping.emplace(std::move(mapping));
  return true;
}

void DropMapping(CaptureContext& context) {
  context.section_view = nullptr;
  context.mapping.reset();
}

// The camera record and its pixel area; one per run for the input, one for the output.
struct FrameBlock {
  // The camera fills this record on every fetch; its data pointer is null when only the record is
  // wanted and points into pixels when the picture is to be copied.
  NLX::Frame record{};
  std::vector<uint8_t> pixels;
  // Counts the record along with its pixels, or 0 before the first allocation; used for the resize
  // log line.
  size_t BlockBytes() const { return pixels.empty() ? 0 : sizeof(NLX::Frame) + pixels.size(); }
};

}  // namespace

uint64_t FrameSignal::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

// The count changes under the mutex, so a waiter either sees the new value when it tests its
// condition or is already asleep and gets the wake-up.
void FrameSignal::Notify() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
  }
  changed_.notify_all();
}

// Returns false only on timeout. The caller takes Count before looking for a frame: if it read 7
// and a callback raised the count to 8 meanwhile, the condition already holds and the wait returns
// at once. A cleared running flag ends it too.
bool FrameSignal::WaitPast(uint64_t seen, const std::atomic<int>& running, int64_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return count_ != seen || !running; });
}

namespace {

// Every read callback of the camera wakes the capture loop.
void ListenForFrames(CaptureContext& context, const std::shared_ptr<CameraDevice>& device) {
  // The callback keeps a reference to the context, so the context must outlive the device; the run
  // drops its device before it ends, and the destructor joins the run.
  if (device && device->capturer) device->capturer->SetFrameListener([&context] { context.frame_signal.Notify(); });
}

}  // namespace

CaptureContext::CaptureContext() {
  // Manual reset lets the event stay set for all waiters between runs. StartCapture resets it and
  // EndRun sets it again.
  auto event = Event::CreateUnnamed(EventReset::kManual, true);
  if (event) stopped.emplace(std::move(event.value()));
}

CaptureContext::~CaptureContext() {
  try {
    StopCapture(*this);
  } catch (...) {
    // Only the log can throw here; the run must still end before the context goes.
    running = 0;
  }
  // StopCapture returns early when the run has already ended by itself, leaving the thread
  // joinable. Destroying a joinable std::thread would terminate the process.
  if (thread.joinable()) thread.join();
}

// Returns a copy made under the lock, because the capture thread replaces the name with the opened
// device's while other threads may be reading it.
std::wstring CaptureContext::CameraName() const {
  std::lock_guard<std::mutex> hold(name_mutex_);
  return camera_name_;
}

void CaptureContext::SetCameraName(std::wstring name) {
  std::lock_guard<std::mutex> hold(name_mutex_);
  camera_name_ = std::move(name);
}

// Copies the packed header out in one go, so the fields are used from a local copy and a later
// write by the consumer cannot change values that were already checked.
SharedFrameHeaderValues ReadSharedFrameHeader(const SharedFrameHeader* view) {
  SharedFrameHeader header;
  std::memcpy(&header, view, sizeof(header));
  return {header.data_size, header.width, header.height, header.format};
}

bool AiModuleReady() { return g_tracker_ready.load(); }

// Adds the prefix, so "input_rgb_img" is sent as "QVLITE::input_rgb_img". It does not test
// g_tracker_ready, because InitAiModule needs it before that flag is set.
bool SetTrackerAttr(int64_t handle, const std::string& key, const std::string& value) {
  const std::string full = "QVLITE::" + key;
  return HumanTracker_SetAttr(handle, full.c_str(), value.c_str()) == 0;
}

bool SetAutoFrameAttr(int64_t handle, const std::string& method, const std::string& key, const std::string& value) {
  if (!g_tracker_ready) {
    SERVICE_LOG("AI module is not inited.");
    return false;
  }
  // The key names the framing method too, in the form "AutoFrame::<method>::kLogoEnabled", so a
  // setting applies to the method given and not to the tracker as a whole.
  const std::string full = "AutoFrame::" + method + "::" + key;
  return HumanTracker_SetAttr(handle, full.c_str(), value.c_str()) == 0;
}

// Returns 0 on success, -1 when the tracker does not start and -3 when it refuses the input
// setting. The ready flag is raised last, after the tracker has been told that its input is not
// RGB; CaptureThread pushes NV12.
int InitAiModule(CaptureContext& context) {
  if (HumanTracker_Init(&context.tracker, "config.json") != 0) {
    SERVICE_LOG("HumanTracker init config failed.");
    return -1;
  }
  SERVICE_LOG("HumanTracker init config success.");
  if (!SetTrackerAttr(context.tracker, "input_rgb_img", "0")) return -3;
  g_tracker_ready = true;
  return 0;
}

// Call it after StopCapture: the tracker's interface forbids a release while another call of its
// family runs. The flag falls first, so later SetAutoFrameAttr calls are turned away.
void StopAiModule(CaptureContext& context) {
  g_tracker_ready = false;
  if (HumanTracker_Release(&context.tracker) != 0) SERVICE_LOG("AI module stop failed.");
}

// Tries to join a section and events that exist already, and creates them otherwise. Opening is
// all or nothing: if a single event is missing, the mapping and the events opened so far are
// dropped before creation starts, so the context never mixes a half-opened set with a new one.
// Returns 0 on success and 1 on failure.
int InitSharedMemoryAndEvents(CaptureContext& context) {
  bool opened = false;
  auto mapping =
      FileMapping::Open(kSharedMemSectionName, kSharedMemSectionBytes, vantra::ipc::MapAccess::kReadWrite);
  if (!mapping) {
    SERVICE_LOG("OpenFileMapping failed with error: %u", ErrorNumber(mapping.failure()));
  } else if (!AdoptMapping(context, std::move(mapping.value()))) {
    SERVICE_LOG("Could not map view of file with error: %u", static_cast<unsigned>(EINVAL));
  } else {
    opened = true;
    for (const SharedEventSpec& spec : kSharedEvents) {
      auto event = Event::Open(spec.name);
      if (!event) {
        SERVICE_LOG("OpenEventW %s with error: %u", spec.handle_name, ErrorNumber(event.failure()));
        CloseSharedMemoryEvents(context);
        DropMapping(context);
        opened = false;
        break;
      }
      (context.*spec.member).emplace(std::move(event.value()));
    }
  }
  if (opened) {
    SERVICE_LOG("Init shared memory and event success.");
    return 0;
  }
  if (CreateSharedMemoryAndEvents(context) == 0) {
    SERVICE_LOG("Create shared memory success.");
    return 0;
  }
  SERVICE_LOG("Create shared memory failed.");
  return 1;
}

// The events reset themselves and start unsignaled, so one Set releases one wait. A failure part
// way undoes what was made, leaving the context without section and events.
int CreateSharedMemoryAndEvents(CaptureContext& context) {
  auto mapping = FileMapping::Create(kSharedMemSectionName, kSharedMemSectionBytes);
  if (!mapping) {
    SERVICE_LOG("Could not create file mapping object (%d).\n", static_cast<int>(ErrorNumber(mapping.failure())));
    return 1;
  }
  if (!AdoptMapping(context, std::move(mapping.value()))) {
    SERVICE_LOG("Could not map view of file with error: %u", static_cast<unsigned>(EINVAL));
    return 1;
  }
  for (const SharedEventSpec& spec : kSharedEvents) {
    auto event = Event::Create(spec.name, EventReset::kAuto, false);
    if (!event) {
      SERVICE_LOG("CreateEventW %s with error: %u", spec.handle_name, ErrorNumber(event.failure()));
      CloseSharedMemoryEvents(context);
      DropMapping(context);
      return 1;
    }
    (context.*spec.member).emplace(std::move(event.value()));
  }
  return 0;
}

// Does nothing while the section is whole. The request is copied back because the consumer's
// wishes live only in the header and would otherwise be lost with the old section. section_view is
// not assigned again here, so the code relies on Renew keeping the mapping at its address.
void RenewSectionIfBroken(CaptureContext& context, const SharedFrameHeader* request) {
  std::lock_guard<std::mutex> hold(context.section_mutex);
  if (!context.mapping || !context.mapping->Broken()) return;
  SERVICE_LOG("Shared memory section was cut short; making it anew.");
  const vantra::ipc::Result<void> renewed = context.mapping->Renew(kSharedMemSectionName);
  if (!renewed) {
    SERVICE_LOG("Could not make the shared memory section anew (%u).", ErrorNumber(renewed.failure()));
    return;
  }
  if (request != nullptr) std::memcpy(context.section_view, request, sizeof(*request));
}

// Repairs the section's size, the section itself and the events in place. The first lock is
// released before RenewSectionIfBroken is called, because that function takes the same
// non-recursive mutex.
void MendSharedObjects(CaptureContext& context) {
  {
    std::lock_guard<std::mutex> hold(context.section_mutex);
    if (context.mapping) {
      const vantra::ipc::Result<bool> cut = context.mapping->CutBack();
      if (cut && *cut) SERVICE_LOG("Shared memory section was grown; cut back to its size.");
    }
  }
  // A run renews the section itself, with the request it holds.
  if (!context.thread_active) RenewSectionIfBroken(context, nullptr);
  // Events that were never opened are skipped. Mend has three outcomes: a failure, true for an
  // event that was repaired, and false for one that needed nothing and is not logged.
  auto mend = [&context](std::optional<Event> CaptureContext::*member, const char* name) {
    const std::optional<Event>& event = context.*member;
    if (!event) return;
    const vantra::ipc::Result<bool> mended = event->Mend();
    if (!mended) {
      SERVICE_LOG("Could not mend event %s (%u).", name, ErrorNumber(mended.failure()));
    } else if (*mended) {
      SERVICE_LOG("Event %s was damaged; mended.", name);
    }
  };
  for (const SharedEventSpec& spec : kSharedEvents) mend(spec.member, spec.name);
  for (const auto& [member, name] : kCaptureEvents) mend(member, name);
}

void CloseSharedMemoryEvents(CaptureContext& context) {
  for (const SharedEventSpec& spec : kSharedEvents) (context.*spec.member).reset();
}

// Goes on after a failure, so one event that cannot be made does not cost the others.
// SendCaptureResult copes with a missing one.
bool CreateCaptureStatusEvents(CaptureContext& context) {
  bool ok = true;
  for (const auto& [member, name] : kCaptureEvents) {
    auto event = Event::Create(name, EventReset::kAuto, false);
    if (!event) {
      SERVICE_LOG("CreateEventW %s with error: %u", name, ErrorNumber(event.failure()));
      ok = false;
      continue;
    }
    (context.*member).emplace(std::move(event.value()));
  }
  return ok;
}

void StartCapture(CaptureContext& context) {
  CCriticalSectionAutoLock hold(context.lock);
  SERVICE_LOG("start cpature %d", 0);
  // Testing and claiming the run is one step under the lock, so only one thread captures.
  if (context.thread_active) {
    SERVICE_LOG("%s is capturing.", EscapeLogText(vantra::os::WideToUtf8(context.CameraName())).c_str());
  } else {
    // thread_active is already false here, so the old thread has at most its last few instructions
    // left and the join is short. Without it, assigning to a joinable std::thread would terminate
    // the process.
    if (context.thread.joinable()) context.thread.join();  // a run that ended by itself
    // Claimed before the thread exists. Set afterwards, it could overwrite the false that a
    // quickly failing run writes in EndRun, and the context would look busy for good.
    context.thread_active = true;
    context.running = 1;
    if (context.stopped) context.stopped->Reset();
    try {
      context.thread = std::thread([&context] { CaptureThread(context); });
    } catch (const std::system_error&) {
      // Undoes the claim, so that a later StartCapture can try again and nobody waits on stopped
      // for a run that never began.
      context.running = 0;
      context.thread_active = false;
      if (context.stopped) context.stopped->Set();
      SERVICE_LOG("Create service capture thread %d failed.", 0);
      return;
    }
  }
  // Reached also when a run was already active, but not when the thread could not be created.
  if (g_service_state.orbex) g_service_state.orbex->MarkStart();
}

// Does nothing without an active run. The lock is held while waiting, so the capture thread must
// never take context.lock, or both would wait for each other.
void StopCapture(CaptureContext& context) {
  CCriticalSectionAutoLock hold(context.lock);
  if (!context.thread_active) return;
  SERVICE_LOG("stop cpature %d begin.", 0);
  // Cleared before the two wake-ups: the run can be asleep waiting for a frame or for the
  // consumer's receipt, and whichever wait ends must find running already at 0.
  context.running = 0;
  context.frame_signal.Notify();
  if (g_service_state.consumer_active && context.data_received) context.data_received->Set();
  if (context.stopped) context.stopped->Wait(vantra::ipc::kInfinite);
  if (context.thread.joinable()) context.thread.join();
  SERVICE_LOG("stop cpature %d end.", 0);
}

void RequestMode(CaptureContext& context, int mode) {
  // The mode is stored before the flag is raised, so the loop reads the new mode when it sees the
  // flag. The notification ends a wait for the camera, and the change takes effect even while no
  // frames arrive.
  context.mode = mode;
  context.mode_changed = 1;
  context.frame_signal.Notify();
}

namespace {

bool RequestTaken(const SharedFrameHeaderValues& asked) {
  return SharedFrameRequestTaken(asked.format, asked.data_size, asked.width, asked.height);
}

// What a run knows of the requests in the header: the size the tracker refused last, and since
// when the header has held a request that is not the size in use.
struct RequestState {
  uint32_t refused_width = 0, refused_height = 0;
  std::optional<Clock::time_point> kept_since;

  // A request to take: one the service renders, of another size than the one in use, and not
  // the size the tracker refused last.
  bool IsNew(const SharedFrameHeaderValues& asked, const CaptureContext& context) const {
    // The order goes from the general rule to the run's own memory. With 1280x720 in use and
    // 1920x1080 refused, a header asking for either is not new, while 640x360 is.
    if (!RequestTaken(asked)) return false;
    if (asked.width == context.last_output_width && asked.height == context.last_output_height) return false;
    return asked.width != refused_width || asked.height != refused_height;
  }

  // A request that has not been taken for request_mend_after_ms (a member's write, or one
  // torn on its way) is replaced in the header by the size in use; the active flag stays.
  void MendIfKept(CaptureContext& context, bool current, uint32_t width, uint32_t height) {
    // A round in which the header matches the size in use clears the clock, so only an unbroken
    // stretch of unmet requests counts.
    if (current) {
      kept_since.reset();
      return;
    }
    // The clock starts at the first round that finds the mismatch. With a limit of 2000 ms, a
    // request first seen at 10 s is replaced in the first round at or after 12 s; until then its
    // writer has time to finish or correct it.
    const Clock::time_point now = Clock::now();
    if (!kept_since) kept_since = now;
    if (now - *kept_since < std::chrono::milliseconds(context.request_mend_after_ms)) return;
    kept_since.reset();
    SharedFrameHeader header;
    std::memcpy(&header, context.section_view, sizeof(header));
    header.format = kSharedFrameFormatNV12;
    header.data_size = static_cast<uint32_t>(Nv12Bytes(width, height));
    header.width = width;
    header.height = height;
    // Only the request's fields: the two flag bytes stay as others wrote them.
    std::memcpy(reinterpret_cast<uint8_t*>(context.section_view) + offsetof(SharedFrameHeader, format),
                reinterpret_cast<const uint8_t*>(&header) + offsetof(SharedFrameHeader, format),
                sizeof(header) - offsetof(SharedFrameHeader, format));
    SERVICE_LOG("Shared memory request not taken; %ux%u put back.", width, height);
  }
};

// Gives the tracker the request's size; a size it refuses keeps the one in use, and is not
// asked again until another request came between.
bool TakeRequest(CaptureContext& context, RequestState& requests, const SharedFrameHeaderValues& asked) {
  // The context's size changes only after the tracker has agreed, so last_output_width and
  // last_output_height name a size the tracker accepted. An accepted request also forgets the
  // refused size, which may then be tried again.
  if (!SetTrackerAttr(context.tracker, "autoframe_output_resolution", SizeValue(asked.width, asked.height))) {
    requests.refused_width = asked.width;
    requests.refused_height = asked.height;
    SERVICE_LOG("AI module refused output resolution %ux%u; keeping %ux%u.", asked.width, asked.height,
                context.last_output_width, context.last_output_height);
    return false;
  }
  requests.refused_width = requests.refused_height = 0;
  context.last_output_width = asked.width;
  context.last_output_height = asked.height;
  context.last_header = asked;
  return true;
}

// The end of every run: the run is given up, its thread's work is done.
void EndRun(CaptureContext& context) {
  // result_reported is cleared so that the next run can report its own outcome. thread_active
  // falls last, because a StartCapture that sees it false goes on to join this thread and claim
  // the next run.
  context.running = 0;
  context.result_reported = 0;
  if (context.stopped) context.stopped->Set();
  context.thread_active = false;
}

// For runs that fail before a camera is opened: reports the failure and ends the run without the
// cleanup at the end of CaptureThread.
void FailEarly(CaptureContext& context) {
  context.running = 0;
  SendCaptureResult(context, false);
  EndRun(context);
}

}  // namespace

void CaptureThread(CaptureContext& context) {
  const int64_t tracker = context.tracker;
  std::wstring camera_name = context.CameraName();
  const std::string method = context.framing_method;
  const int mode = context.mode;

  // Done before the first look at the header. No request is held yet, so a section made anew here
  // gets none put back.
  RenewSectionIfBroken(context, nullptr);
  if (!context.section_view) {
    SERVICE_LOG("Shared memory is null.");
    FailEarly(context);
    return;
  }
  const SharedFrameHeaderValues header = ReadSharedFrameHeader(context.section_view);
  SERVICE_LOG("capture thread shared memory info: %u %u %u %s", header.data_size, header.width, header.height,
              HeaderFormatName(header.format));
  // Zero sizes or a format other than NV12 end the run. An NV12 request with a size the service
  // does not render passes this test and merely leaves the size in use.
  if (header.data_size == 0 || header.width == 0 || header.height == 0 || header.format != kSharedFrameFormatNV12) {
    SERVICE_LOG("shared memory info is invalid.");
    FailEarly(context);
    return;
  }
  if (RequestTaken(header)) context.last_header = header;

  // A request the service does not take keeps the size in use.
  RequestState requests;
  uint32_t out_width = context.last_output_width, out_height = context.last_output_height;
  unsigned cam_width = g_service_state.camera_width, cam_height = g_service_state.camera_height;
  // Starts at -1 so that a first frame with index 0 counts as new.
  int64_t last_index = -1;
  std::shared_ptr<CameraDevice> device;
  FrameBlock input, output;

  if (FStartCapture(device, cam_width, cam_height, camera_name) != 0) {
    context.running = 0;
    SERVICE_LOG("Init cpature failed.");
    // The exchange lets the outcome of a start be signaled once; the flag stays set until EndRun
    // clears it.
    if (!context.result_reported.exchange(1)) SendCaptureResult(context, false);
  } else {
    ListenForFrames(context, device);
    bool camera_changed = false;
    g_service_state.camera_removed = 0;
    context.SetCameraName(device->friendly_name);
    if (device->friendly_name != context.last_camera_name) {
      context.last_camera_name = device->friendly_name;
      camera_changed = true;
    }
    SERVICE_LOG("Init cpature success: name=%s format=%s priority=%d width=%d height=%d hardware=%d.",
                EscapeLogText(vantra::os::WideToUtf8(device->friendly_name)).c_str(), SubtypeName(*device), device->priority,
                static_cast<int>(cam_width), static_cast<int>(cam_height),
                device->capturer ? static_cast<int>(device->capturer->hardware_decoder()) : 1);

    SMBIOS& smbios = ServiceSmbios();
    smbios.Read();
    SERVICE_LOG("device manufactor: %s", EscapeLogText(smbios.Manufacturer).c_str());
    const bool no_logo = device->maker_vendor || (EqualsIgnoringCase(smbios.Manufacturer, "norvane") && device->built_in);
    SetAutoFrameAttr(tracker, method, "kLogoEnabled", no_logo ? "0" : "1");

    // The tracker is told the camera's size only when it differs from the last accepted one. If it
    // refuses, the stored size stays as it was and running is cleared, so the loop below is not
    // entered.
    if (cam_width != context.input_width || cam_height != context.input_height) {
      if (SetTrackerAttr(tracker, "camera_input_resolution", SizeValue(cam_width, cam_height))) {
        camera_changed = true;
        context.input_width = cam_width;
        context.input_height = cam_height;
      } else {
        context.running = 0;
      }
    }
    if (requests.IsNew(header, context)) TakeRequest(context, requests, header);
    out_width = context.last_output_width;
    out_height = context.last_output_height;
    SetAutoFrameAttr(tracker, method, "kPeople6VertSetting", std::to_string(mode));
    // Reset comes after the new sizes are set and only when the camera or its size changed, so
    // that tracks from the old picture are not carried over. Restarting with the same camera keeps
    // them.
    if (context.running && camera_changed) {
      SERVICE_LOG(HumanTracker_Reset(tracker) == 0 ? "AI module reset success." : "AI module reset failed.");
    }

    input.pixels.resize(Nv12Bytes(cam_width, cam_height));
    SharedFrameHeader request{};  // the header as the last round found it
    std::memcpy(&request, context.section_view, sizeof(request));
    while (context.running) {
      // Renewal goes first and gets the header from the previous round, so a section made anew
      // already holds the last request when it is read on the next line.
      RenewSectionIfBroken(context, &request);
      std::memcpy(&request, context.section_view, sizeof(request));
      // The consumer may rewrite the header at any time: one read per round.
      const SharedFrameHeaderValues now = ReadSharedFrameHeader(&request);
      // A new size starts the round afresh, so the buffers and the comparison below use the new
      // values. A refused one does so too, and cannot loop: it is remembered as refused and is no
      // longer new in the next round.
      if (requests.IsNew(now, context)) {
        if (TakeRequest(context, requests, now)) {
          SERVICE_LOG("AI module change output resolution %dx%d success.", static_cast<int>(now.width),
                      static_cast<int>(now.height));
        }
        out_width = context.last_output_width;
        out_height = context.last_output_height;
        continue;
      }
      // True when the header asks for exactly the size being rendered. If 1920x1080 was refused
      // while 1280x720 is in use, this is false, and frames are still tracked but not delivered
      // until the header agrees again.
      const bool current = RequestTaken(now) && now.width == out_width && now.height == out_height;
      requests.MendIfKept(context, current, out_width, out_height);
      // The exchange clears the flag before the mode is read. A request arriving in between raises
      // it again and is applied in the next round at the latest.
      if (context.mode_changed.exchange(0)) {
        SetAutoFrameAttr(tracker, method, "kPeople6VertSetting", std::to_string(context.mode.load()));
      }
      const bool write_log = g_service_state.write_log != 0;
      const Clock::time_point round_start = Clock::now();

      // The loop sleeps until the camera's read callback wakes it, which may bring nothing
      // new: the record alone says whether the newest frame is new, and only a new frame's
      // pixels are copied. The count is taken first, so a frame published meanwhile is not
      // slept through.
      // A stalled camera must not hold up a request: a mode request wakes the wait, and a
      // header the consumer resized ends it within one poll interval.
      const uint64_t signals = context.frame_signal.Count();
      auto wait_for_camera = [&] {
        // The deadline counts from the start of the round, not from this wait. The sleep is cut
        // into poll intervals because a header write by the consumer does not wake frame_signal.
        const Clock::time_point deadline = round_start + std::chrono::milliseconds(context.frame_wait_timeout_ms);
        while (!context.frame_signal.WaitPast(signals, context.running, kHeaderPollInterval_ms)) {
          if (requests.IsNew(ReadSharedFrameHeader(context.section_view), context)) return;
          if (Clock::now() >= deadline) return;
        }
      };
      NLX::Frame* record = &input.record;
      input.record.data = nullptr;
      int32_t result = FCaptureNextFrame(device, &record);
      // The first fetch passed a null data pointer and brought only the record. The second is made
      // for a frame with a size and an unseen index, now with the input block as its target.
      if (result == 0 && input.record.width != 0 && input.record.height != 0 &&
          static_cast<int64_t>(input.record.index) != last_index) {
        input.record.data = input.pixels.data();
        result = FCaptureNextFrame(device, &record);
      }
      if (result == kCaptureNoSample) {
        wait_for_camera();
        continue;
      }
      // An occupied camera is not reopened: the run reports failure and ends. This signal does not
      // look at result_reported, so a run that announced success earlier can still announce a
      // failure.
      if (result == kCameraInUse) {
        SERVICE_LOG("device %s is occupied.", EscapeLogText(vantra::os::WideToUtf8(camera_name)).c_str());
        SendCaptureResult(context, false);
        break;
      }
      // Other errors get one attempt to reopen the camera. The listener must be set again on the
      // reopened device, or nothing would wake the loop for its frames. If reopening fails, the
      // run ends, and a camera marked as removed is not reported as a failure.
      if (result != 0) {
        SERVICE_LOG("Capture failed. error=0X%.8X", static_cast<unsigned>(result));
        FStopCapture(device);
        if (FStartCapture(device, cam_width, cam_height, camera_name) == 0) {
          ListenForFrames(context, device);
          SERVICE_LOG("Reopen device %s success", EscapeLogText(vantra::os::WideToUtf8(camera_name)).c_str());
          // The camera may come back at another size; the copy must fit the input block.
          input.pixels.resize(Nv12Bytes(cam_width, cam_height));
          continue;
        }
        if (!g_service_state.camera_removed) SendCaptureResult(context, false);
        break;
      }
      if (input.record.width == 0 || input.record.height == 0 ||
          static_cast<int64_t>(input.record.index) == last_index) {
        wait_for_camera();  // no frame yet, or none since the last one
        continue;
      }
      // Read after the copying fetch, so it names the frame whose pixels are in the input block.
      // Setting it before the tracker is called means a frame the tracker rejects is skipped, not
      // tried again.
      last_index = static_cast<int64_t>(input.record.index);
      // The tracker's frame number has 32 bits, so only the low half goes there; the test for new
      // frames uses the full index.
      const int input_index = static_cast<int>(input.record.index & 0xFFFFFFFFu);
      if (write_log) SERVICE_LOG("capture one frame %d time: %.2f ms.", input_index, ElapsedMs(round_start));
      const Clock::time_point frame_start = Clock::now();

      const size_t out_bytes = Nv12Bytes(out_width, out_height);
      // Output memory is allocated anew only when the size in bytes changes, such as from 1382400
      // for 1280x720 to 3110400 for 1920x1080.
      if (output.pixels.size() != out_bytes) {
        const size_t old_block = output.BlockBytes();
        output.pixels.resize(out_bytes);
        SERVICE_LOG("output buffer resize old=%d new=%d", static_cast<int>(old_block),
                    static_cast<int>(output.BlockBytes()));
      }
      // The height counts the rows of both planes: a 1280x720 picture is described as 1280 wide
      // and 1080 high, with one channel and a stride of 1280.
      TrackerImage in_image{0,
                            input_index,
                            3,
                            static_cast<int32_t>(input.record.width),
                            static_cast<int32_t>(input.record.height * 3 / 2),
                            1,
                            static_cast<int32_t>(input.record.width),
                            input.pixels.data()};
      TrackerImage out_image{0,
                             0,
                             3,
                             static_cast<int32_t>(out_width),
                             static_cast<int32_t>(out_height * 3 / 2),
                             1,
                             static_cast<int32_t>(out_width),
                             output.pixels.data()};
      if (HumanTracker_Push(tracker, &in_image) != 0) {
        SERVICE_LOG("HumanTracker_Push failed.");
        continue;
      }
      const Clock::time_point pushed = Clock::now();
      if (write_log) {
        SERVICE_LOG("HumanTracker_Push time: %.2f ms. input frame: %d output frame: %d.", ElapsedMs(frame_start),
                    input_index, out_image.frame_index);
      }
      const int32_t framed = HumanTracker_AutoFrame(tracker, method.c_str(), &out_image);
      if (framed != 0) {
        char detail[512] = {};
        HumanTracker_ErrorDetail(framed, detail, sizeof(detail));
        SERVICE_LOG("HumanTracker AutoFrame AUTO failed error:%s.", detail);
        continue;
      }
      if (write_log) {
        SERVICE_LOG("HumanTracker_AutoFrame time: %.2f ms. input frame: %d output frame: %d.", ElapsedMs(pushed),
                    input_index, out_image.frame_index);
      }
      // The picture is written only if the header read in this round asks for its exact size.
      // Otherwise the consumer would take pixels laid out for one size as another, so the frame is
      // dropped after tracking.
      if (!current || now.data_size != out_bytes || out_bytes > kSharedFramePixelBytes) {
        SERVICE_LOG("Output param is changed.");
        continue;
      }
      std::memcpy(PixelArea(context), output.pixels.data(), out_bytes);
      // Success is signaled once per run, and only after a real picture is in the section, not
      // when the camera merely opens.
      if (!context.result_reported.exchange(1)) SendCaptureResult(context, true);
      // Volatile forces a real read of the flag, which other processes can change at any time. An
      // active preview switches it on; this code does not switch it off.
      auto* active = reinterpret_cast<volatile uint8_t*>(context.section_view) + offsetof(SharedFrameHeader, active);
      if (g_service_state.preview) *active = 1;
      if (*active != 0 && g_service_state.consumer_active && context.data_written && context.data_received) {
        // A receipt left over from an earlier frame (a late answer) must not count for this
        // one, or the consumer reads frames being overwritten. StopCapture clears running
        // before it gives its receipt: a run that is stopping by now may have lost that receipt
        // here and must not wait for another.
        (void)context.data_received->Wait(0);
        if (context.running) {
          context.data_written->Set();
          // Holds the loop back until the consumer has taken the picture, since the next frame
          // goes to the same bytes. A timeout is only logged, so a consumer that stops answering
          // slows the loop but does not end it.
          if (context.data_received->Wait(kDataReceivedTimeout_ms) != vantra::ipc::WaitResult::kSignaled) {
            SERVICE_LOG("Wait receive data event timeout.");
          }
        }
      }
      if (write_log) SERVICE_LOG("process one frame time: %.2f ms.\n", ElapsedMs(round_start));
    }
  }

  // Normal and failed runs both come through here. The camera and the buffers are given up before
  // EndRun sets stopped, so whoever waits on that event finds the device already let go.
  SERVICE_LOG("Capture thread exit ......");
  FStopCapture(device);
  SERVICE_LOG("Stop capture success.");
  input = FrameBlock{};
  output = FrameBlock{};
  device.reset();
  EndRun(context);
}

// Replaces the last picture with black, using the size in the header. It signals data_written
// without looking at the active flag and does not wait for a receipt.
void WriteBlackFrame(CaptureContext& context) {
  if (!context.section_view) {
    SERVICE_LOG("Shared memory is null.");
    return;
  }
  const SharedFrameHeaderValues header = ReadSharedFrameHeader(context.section_view);
  if (header.data_size == 0) {
    SERVICE_LOG("Shared memory is null.");
    return;
  }
  // The consumer's header is not trusted: the frame never leaves the section's pixel area.
  const size_t bytes = std::min<size_t>(header.data_size, kSharedFramePixelBytes);
  // Each part is cut to what is left. For 1280x720 with a data size of 1000000, luma takes 921600
  // bytes and chroma the remaining 78400 instead of 460800. Bytes beyond both stay 0.
  const size_t luma = std::min<uint64_t>(uint64_t{header.width} * header.height, bytes);
  const size_t chroma = std::min<uint64_t>(uint64_t{header.width} * header.height / 2, bytes - luma);
  std::vector<uint8_t> block(bytes, 0);
  // Black in video-range YUV is luma 16 with both chroma values at the neutral 128; zeros
  // throughout would show as green.
  std::fill_n(block.begin(), luma, uint8_t{16});
  std::fill_n(block.begin() + static_cast<std::ptrdiff_t>(luma), chroma, uint8_t{128});
  std::memcpy(PixelArea(context), block.data(), bytes);
  if (context.data_written) context.data_written->Set();
}
