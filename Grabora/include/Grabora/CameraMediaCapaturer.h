// Reads one camera through an asynchronous source reader and publishes every sample as
// the newest NV12 frame.
//
// Threading: Start and Stop run on the caller's thread; OnReadSample runs on the reader's
// worker thread, one call at a time. Start, Stop and the callback serialise on the read
// lock; the newest frame is guarded by the frame lock, always taken after the read lock.
// A sample is converted into a second buffer and swapped in under the frame lock, so a
// reader of the newest frame never sees a torn or half-converted picture. Stop returns
// only when no callback runs and none can follow.
//
// A frame listener lets a reader of the newest frame sleep until there is something to
// read: it is called on the reader's worker thread, under the read lock, at the end of
// every read callback (a published frame, a read error or an empty read). It must be quick,
// must not call into this capturer and must not block on the thread that calls Stop; no
// call follows Stop's return.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Grabora/Convert.h"
#include "Grabora/Frame.h"
#include "common/critical_section.h"
#include "mf/mf.h"

class IntelMSDKDecoder;

class CameraMediaCapaturer final : public mf::SourceReaderCallback {
 public:
  // Status after a read that completed without a sample.
  static constexpr int32_t kStatusNoSample = 21;

  explicit CameraMediaCapaturer(std::shared_ptr<mf::MediaSource> source);
  ~CameraMediaCapaturer() override;
  CameraMediaCapaturer(const CameraMediaCapaturer&) = delete;
  CameraMediaCapaturer& operator=(const CameraMediaCapaturer&) = delete;

  // Opens the reader on native type `media_type_index` and issues the first read.
  // Returns 0 when capturing, else the failing result (nothing is then read).
  mf::HRESULT Start();
  // Also drops the frame listener.
  void Stop();

  // Replaces the frame listener (empty: none); any thread, at any time.
  using FrameListener = std::function<void()>;
  void SetFrameListener(FrameListener listener);

  mf::HRESULT OnReadSample(mf::HRESULT status, uint32_t stream_index, uint32_t stream_flags, int64_t time_100ns,
                           mf::Sample* sample) override;
  mf::HRESULT OnFlush(uint32_t) override { return mf::kOk; }
  mf::HRESULT OnEvent(uint32_t, uint32_t) override { return mf::kOk; }

  // Under the frame lock: a negative status is returned as it stands; otherwise the newest
  // frame, if any was published in this run, is copied into `out` (record and pixels).
  int32_t CopyNewestFrame(NLX::Frame* out);

  // JPEG to 24-bit BGR into `buffer` (rows of width * 3 bytes); 0 or -1.
  int DecodeJpegWithWic(const uint8_t* data, size_t length, const mf::GUID& pixel_format, uint8_t* buffer,
                        size_t buffer_size, uint32_t width);

  bool capturing() const { return capturing_.load(); }
  bool hardware_decoder() const { return hardware_decoder_; }
  const mf::GUID& media_subtype() const { return subtype; }
  const std::wstring& identity() const { return identity_; }
  int32_t status() const { return status_.load(); }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

  // Set by the device before Start().
  uint32_t media_type_index = 0;
  mf::GUID subtype = mf::MFVideoFormat_MJPG;

 private:
  bool Convert(const uint8_t* data, size_t length, uint8_t* nv12);
  static int64_t Counter();

  std::wstring identity_;
  std::shared_ptr<mf::SourceReader> reader_;
  std::shared_ptr<mf::MediaSource> source_;
  std::atomic<bool> capturing_{false};
  CMyCriticalSection read_lock_;
  CMyCriticalSection frame_lock_;
  NLX::Frame* newest_ = nullptr;
  std::atomic<int32_t> status_{0};
  uint32_t height_ = 0, width_ = 0;
  uint64_t frame_counter_ = 0;
  mf::GUID decode_pixel_format_{};
  uint64_t frame_buffer_size_ = 0;
  uint64_t data_offset_ = 32;
  uint32_t data_size_ = 0;
  // Two frame buffers (record + pixels): the published one and the one being converted.
  std::vector<uint8_t> frame_buffers_[2];
  int front_ = 0;
  grabora::SoftwareJpegPath software_jpeg_;
  uint32_t format_ = NLX::kFormatNV12;
  std::unique_ptr<IntelMSDKDecoder> decoder_;
  FrameListener frame_listener_;  // guarded by the read lock
  bool hardware_decoder_ = false;
  int64_t last_read_ = 0, callback_time_ = 0, frequency_ = 1000000000;
  int write_log_ = 0;
  bool published_ = false;
};
