// A camera in the user's PipeWire session. While shown, it is a node of media class
// Video/Source and role Camera with the description given (the service's camera name), which
// offers NV12, I420 and YUY2 at the sizes the service renders (1280x720 first). When an
// application starts streaming from it, a FrameBridge asks the service for the negotiated
// size and signals the start (waiting for the service's section when it is not there yet);
// from the first framed picture on (no buffer before it), each frame is converted straight
// into a PipeWire buffer and queued; when the last
// application stops, the bridge signals the stop.
//
// The node drives its graph: a frame from the service is what starts a cycle, so clients get
// each frame as soon as it is queued.
//
// Threading: one controlling thread calls Connect, Show, Hide, Update and the destructor.
// PipeWire's events run on the camera's own loop thread and only record what happened;
// Update applies it on the controlling thread (starting or stopping the bridge there, never
// under the loop's lock). The bridge's thread takes a buffer and queues it under the loop's
// lock and converts the frame into it outside the lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ipc/runtime_folder.h"

namespace vantra::vcam {

// The hardware id the service's virtual camera device carries, which this driver binds.
inline constexpr char kServiceCameraHardwareId[] = "VQT_AVSHWS";

// True while the service's virtual camera device exists in the folder.
bool ServiceCameraPresent(const ipc::RuntimeFolder& folder);

class PipewireCamera {
 public:
  struct Stats {
    uint64_t frames_queued = 0;
    uint64_t frames_dropped = 0;     // the application held every buffer, or the size was changing
    double mean_queue_delay_us = 0;  // from the service's signal seen to the buffer queued
  };

  // Connects to the PipeWire daemon of the session (PIPEWIRE_REMOTE, else the default one);
  // null with a sentence in *error when there is none.
  static std::unique_ptr<PipewireCamera> Connect(std::string description, std::string* error);
  ~PipewireCamera();
  PipewireCamera(const PipewireCamera&) = delete;
  PipewireCamera& operator=(const PipewireCamera&) = delete;

  // Offers the node for the service whose objects are in folder; true when it is offered
  // (also when it already was).
  bool Show(const ipc::RuntimeFolder& folder, std::string* error);
  // Removes the node; an application streaming from it sees its stream end.
  void Hide();
  bool shown() const;

  // Waits up to timeout_ms for news from PipeWire and applies it.
  void Update(int64_t timeout_ms);

  // False once the daemon has gone away; the camera is then of no further use.
  bool connected() const;
  bool streaming() const;
  Stats stats() const;

 private:
  struct Impl;
  explicit PipewireCamera(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantra::vcam
