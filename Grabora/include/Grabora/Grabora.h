// The capture library: opens the physical camera and delivers its newest frame as NV12.
//
// Use: FStartCapture once per capture run, FCaptureNextFrame as often as wanted, then
// FStopCapture with the same shared pointer. FInitCapture and FUpdateCapture are offered
// for completeness.
//
// Threading: FInitCapture, FUpdateCapture, FStartCapture and FStopCapture share the
// unlocked device list and must not run at the same time. FCaptureNextFrame may run on any
// thread, concurrently with the camera's read callback; it copies the newest frame under
// the capturer's frame lock. A caller that sleeps between calls lets the capturer's frame
// listener wake it (CameraMediaCapaturer::SetFrameListener, after FStartCapture succeeded).
// The exports exchange C++ types, so the library and its caller are built with the same
// compiler and standard library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Grabora/CameraDevice.h"
#include "Grabora/CameraMediaCapaturer.h"
#include "Grabora/Frame.h"

// Enumerates the cameras; true when the media layer started and the enumeration succeeded.
bool FInitCapture();

// With second = false, `text` (NUL-terminated) becomes the preferred camera link, which
// ranks a camera whose identifier equals it one higher at the next enumeration; with
// second = true it is only stored.
void FUpdateCapture(const wchar_t* text, bool second);

// Enumerates afresh and opens the camera whose identifier equals `camera_id` (ignoring
// case), else the highest-ranked one. Width and height 0 let the library choose the size
// and receive it. Returns 0 and stores the device in `device` when the camera captures;
// -1 (with `device` unchanged) when there is no camera, no media type fits or the reader
// could not be opened.
int FStartCapture(std::shared_ptr<CameraDevice>& device, unsigned& width, unsigned& height, std::wstring camera_id);

// 1 when `device` (or `frame`, or *frame) is empty. A negative status when the camera
// reported a read error since the last callback. Otherwise 0; when a frame was published
// in this run, its record and size bytes of pixels are copied into **frame first (the
// pixel area must hold width * height * 3 / 2 bytes of the size FStartCapture reported).
int32_t FCaptureNextFrame(std::shared_ptr<CameraDevice>& device, NLX::Frame** frame);

// Stops the capturer of `device` if it runs, then shuts the media layer down once.
void FStopCapture(std::shared_ptr<CameraDevice>& device);
