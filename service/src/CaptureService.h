// The capture loop and the shared-frame feed of the service: one capture thread at a time
// opens the camera through the capture library, pushes every new frame into the person
// tracker, renders the framed picture and writes it into the shared section
// "Global\SharedMemSection", where the virtual camera's consumer and the desktop preview
// read it.
//
// The section holds a packed 18-byte SharedFrameHeader and then one NV12 frame. Width,
// height and data size are the consumer's request. A request is taken only when it is NV12,
// of a size the service renders (SharedFrameSizeRendered) and its data size is
// width * height * 3 / 2; one that is not, or whose size the tracker refuses, leaves the run
// at the size in use, writing no frame while the header disagrees with it, and after
// request_mend_after_ms the size in use is put back into the header.
// While the consumer streams and the header's active flag is set, every written frame is
// signalled with "Global\DataWrittenEvent" and the loop waits up to 1000 ms for
// "Global\DataReceivedEvent". The first written frame of a run signals
// "Global\CaptureSuccessEvent"; a run that cannot start or breaks down signals
// "Global\CaptureFailedEvent".
//
// Threading: StartCapture and StopCapture may run on any thread; they serialise on the
// context lock, and StopCapture returns only when the capture thread has ended. The capture
// thread never takes the context lock. The pipe thread may change the mode (then set
// mode_changed) and the camera name at any time. Section and event set-up (Init/Create/
// CloseSharedMemoryEvents, CreateCaptureStatusEvents), InitAiModule and StopAiModule run
// while no capture runs. The section itself is shared with other processes without a lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/critical_section.h"
#include "ipc/event.h"
#include "ipc/file_mapping.h"
#include "SharedFrame.h"

// Waits of the loop.
inline constexpr int64_t kDataReceivedTimeout_ms = 1000;
// Upper bound of one wait for the camera; a frame, a mode request or a stop ends it at once.
inline constexpr int64_t kFrameWaitTimeout_ms = 1000;
// The consumer rewrites the header without a signal: a waiting loop looks at it this often.
inline constexpr int64_t kHeaderPollInterval_ms = 10;
// Between events the worker looks this often whether the section was cut short.
inline constexpr int64_t kSectionCheckInterval_ms = 1000;
// A request in the header that the run does not take stands this long before the size in
// use is put back.
inline constexpr int64_t kRequestMendAfter_ms = 1000;

// Wakes the capture thread when the camera has something new or the run is to stop.
// Thread-safe: any thread notifies, one thread at a time waits.
class FrameSignal {
 public:
  // Number of notifications so far; take it before looking at the camera, then wait past it.
  uint64_t Count() const;
  void Notify();
  // Waits until a notification after `seen`, `running` cleared (the stopper notifies after
  // clearing it) or `timeout_ms` passed; true unless the time ran out.
  bool WaitPast(uint64_t seen, const std::atomic<int>& running, int64_t timeout_ms);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t count_ = 0;
};

// The header fields the loop works with, read in one go.
struct SharedFrameHeaderValues {
  uint32_t data_size = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t format = 0;
};

struct CaptureContext {
  CaptureContext();
  ~CaptureContext();  // stops a capture run still going
  CaptureContext(const CaptureContext&) = delete;
  CaptureContext& operator=(const CaptureContext&) = delete;

  int64_t tracker = 0;                       // person-tracker handle; 0 until initialised
  SharedFrameHeader* section_view = nullptr;  // the mapped section
  std::optional<vantra::ipc::FileMapping> mapping;
  std::atomic<int> running{0};  // the loop runs while set; cleared to stop it
  CMyCriticalSection lock;      // serialises StartCapture and StopCapture
  std::optional<vantra::ipc::Event> stopped;  // manual reset; set when a capture thread ends
  uint32_t input_width = 1280, input_height = 720;  // camera size last given to the tracker
  std::string framing_method = "PEOPLE6VERT";
  std::atomic<int> mode{0};             // 0 people, 1 combined, 2 group
  std::atomic<int> result_reported{0};  // the run's result has been signalled
  std::atomic<int> mode_changed{0};     // set by RequestMode
  FrameSignal frame_signal;             // the camera's frames, RequestMode and StopCapture wake the loop
  // Upper bound of one wait for the camera; tests lengthen it to show what wakes the loop.
  int64_t frame_wait_timeout_ms = kFrameWaitTimeout_ms;
  // How long the header may hold a request the run does not take before the size in use is
  // put back into it.
  int64_t request_mend_after_ms = kRequestMendAfter_ms;

  // The camera identifier the desktop application asked for; the opened camera's friendly
  // name once a run has opened one.
  std::wstring CameraName() const;
  void SetCameraName(std::wstring name);

  // Further state of the feed: the last request taken, and the output size in use.
  SharedFrameHeaderValues last_header{1382400, 1280, 720, kSharedFrameFormatNV12};
  uint32_t last_output_width = 1280, last_output_height = 720;
  std::wstring last_camera_name;  // friendly name of the last opened camera

  // The five shared events (Init/CreateSharedMemoryAndEvents) and the three capture events
  // (CreateCaptureStatusEvents).
  std::optional<vantra::ipc::Event> data_written, data_received, no_more_data, hwsim_start, hwsim_stop;
  std::optional<vantra::ipc::Event> start_capture, capture_success, capture_failed;

  // Set while a capture thread owns a run (from StartCapture to the thread's last step).
  std::atomic<bool> thread_active{false};
  std::thread thread;
  // Serialises looking at the section and making it anew (RenewSectionIfBroken).
  std::mutex section_mutex;

 private:
  mutable std::mutex name_mutex_;
  std::wstring camera_name_;
};

// Creates the person tracker from "config.json" beside the executable and sets it up for
// NV12 input: 0, -1 when the tracker cannot be made, -3 when it refuses the input format.
int InitAiModule(CaptureContext& context);
// Releases the tracker.
void StopAiModule(CaptureContext& context);
// True while a tracker made by InitAiModule is ready.
bool AiModuleReady();

// Opens the section and the five shared events made by another process, else creates
// them: 0 ok, 1 failure.
int InitSharedMemoryAndEvents(CaptureContext& context);
int CreateSharedMemoryAndEvents(CaptureContext& context);
// Closes the five shared events (the section stays mapped).
void CloseSharedMemoryEvents(CaptureContext& context);
// A member of group vantra may cut the section's file short; the fault handler keeps the
// process alive, but the consumers no longer see what is written. When that happened the
// section is made anew at the same address (section_view stays good for every thread) and,
// given, the request header put back; the consumers reopen it themselves. The run calls it
// each round, the worker while no run writes. Any thread.
void RenewSectionIfBroken(CaptureContext& context, const SharedFrameHeader* request);
// Once a second or so: what members did to the service's objects is put right, so that
// every opener takes them again: a section made longer is cut back to its size (a broken one
// renewed while no run does it), an event file of another size or with its format words
// overwritten mended in place. Any thread.
void MendSharedObjects(CaptureContext& context);
// Creates (or opens) the three capture events; false when one could not be made.
bool CreateCaptureStatusEvents(CaptureContext& context);

// Starts a capture run unless one runs; StopCapture ends a run and waits for its thread.
void StartCapture(CaptureContext& context);
void StopCapture(CaptureContext& context);
// Hands the running loop another framing mode and wakes it; any thread.
void RequestMode(CaptureContext& context, int mode);
// The body of the capture thread. StartCapture has claimed the run (thread_active and
// running set, stopped reset) before it runs.
void CaptureThread(CaptureContext& context);

// Writes a black frame of the header's size (bounded by the data size and the section) and
// signals "Global\DataWrittenEvent".
void WriteBlackFrame(CaptureContext& context);

// Set "QVLITE::<key>" and "AutoFrame::<method>::<key>"; true when the tracker took the value.
bool SetTrackerAttr(int64_t handle, const std::string& key, const std::string& value);
bool SetAutoFrameAttr(int64_t handle, const std::string& method, const std::string& key, const std::string& value);

// The header fields, read once.
SharedFrameHeaderValues ReadSharedFrameHeader(const SharedFrameHeader* view);
