/*
 * Pulls camera samples one at a time, converts them to NV12 and keeps the newest for copying.
 * Start requests the first sample and OnReadSample requests the next, so the chain runs until Stop
 * clears the capturing flag. Two buffers alternate: the callback fills the back one while
 * CopyNewestFrame reads the published one. The read lock covers the reader, decoder and listener,
 * the frame lock the published record; where both are held, the read lock is taken first, and that
 * order must stay.
 */
#include "Grabora/CameraMediaCapaturer.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "Grabora/CaptureLog.h"
#include "Grabora/MediaTypes.h"
#include "IntelMSDKDecoder/IntelMSDKDecoder.h"
#include "Text.h"
#include "common/app_settings.h"
#include "wic/jpeg.h"

namespace {

constexpr mf::GUID kPixelFormat24bppBGR = mf::NamedGuid("GUID_WICPixelFormat24bppBGR");
// Keeps the size arithmetic within 32 bits: 16384 * 16384 * 3 is 805306368, below 2^32.
constexpr uint32_t kMaxSide = 16384;

// Builds a random version 4 GUID. The masks set the version and variant bits: random bits 0xABC
// give 0x4ABC in Data3, and 0xFF in Data4[0] becomes 0xBF.
mf::GUID NewGuid() {
  std::random_device rd;
  mf::GUID g{};
  g.Data1 = rd();
  g.Data2 = static_cast<uint16_t>(rd());
  g.Data3 = static_cast<uint16_t>((rd() & 0x0FFF) | 0x4000);
  for (auto& b : g.Data4) b = static_cast<uint8_t>(rd());
  g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);
  return g;
}

}  // namespace

CameraMediaCapaturer::CameraMediaCapaturer(std::shared_ptr<mf::MediaSource> source)
    : identity_(grabora::WideFromUtf8(mf::GuidToString(NewGuid()))),
      source_(std::move(source)),
      decode_pixel_format_(kPixelFormat24bppBGR) {
  // Read once here, so a changed setting takes effect with the next capturer.
  write_log_ = vantra::settings::ReadSetting(vantra::settings::kWriteLog, grabora::SettingsFile());
}

CameraMediaCapaturer::~CameraMediaCapaturer() {
  Stop();
  // Stop() does nothing for a capturer that never captured; a reader may still exist.
  std::shared_ptr<mf::SourceReader> reader;
  {
    CCriticalSectionAutoLock lock(read_lock_);
    reader.swap(reader_);
  }
  if (reader) reader->Release();
}

// Steady clock in nanoseconds, matching the frequency of 1000000000 set in Start: a difference of
// 33400000 is logged as 33 ms.
int64_t CameraMediaCapaturer::Counter() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Holds the read lock throughout, so a callback that arrives early waits until the set-up is
// complete.
mf::HRESULT CameraMediaCapaturer::Start() {
  CCriticalSectionAutoLock lock(read_lock_);
  mf::HRESULT hr = mf::MFStartup(mf::kVersion, mf::kStartupFull);
  if (mf::Failed(hr)) {
    std::printf("%s\n", "Media layer start-up failed");
    return hr;
  }
  if (capturing_) return mf::kOk;

  std::shared_ptr<mf::SourceReader> reader;
  hr = mf::MFCreateSourceReaderFromMediaSource(source_, this, &reader);
  if (mf::Failed(hr)) return hr;

  std::shared_ptr<mf::MediaType> type;
  hr = reader->GetNativeMediaType(mf::kFirstVideoStream, media_type_index, &type);
  MediaTypeItemMap items;
  uint32_t w = 0, h = 0;
  if (mf::Succeeded(hr)) {
    FillMediaTypeItems(*type, &items);
    auto it = items.find(mf::MF_MT_FRAME_SIZE);
    try {
      if (it != items.end()) {
        it->second->Parse();
        w = it->second->first;
        h = it->second->second;
      }
    } catch (const std::exception&) {
      // Zero sides fail the check below, so an unparsable size ends as kInvalidArg, just like a
      // missing one. A negative side does too: -2 is held as 4294967294, above kMaxSide.
      w = h = 0;
    }
    // NV12 needs even sides; the size also bounds every buffer below.
    if (w == 0 || h == 0 || w % 2 || h % 2 || w > kMaxSide || h > kMaxSide) hr = mf::kInvalidArg;
  }
  if (mf::Succeeded(hr)) {
    width_ = w;
    height_ = h;
    // A full luma plane plus half as much chroma: 1920x1080 gives 2073600 + 1036800 = 3110400
    // bytes. The NLX::Frame record sits in front of the pixels in the same buffer.
    data_size_ = w * h * 3 / 2;
    data_offset_ = sizeof(NLX::Frame);
    frame_buffer_size_ = data_size_ + data_offset_;
    hr = reader->SetCurrentMediaType(mf::kFirstVideoStream, *type);
  }
  if (mf::Succeeded(hr)) {
    decoder_ = std::make_unique<IntelMSDKDecoder>();
    // A failed Init does not fail the start; Convert then takes the software path for MJPG.
    hardware_decoder_ = decoder_->Init();
    reader_ = reader;
    // Must be true before the first request: a callback that finds it false returns without asking
    // for another sample, which would end the chain.
    capturing_ = true;
    // The timing is set before the read: its callback may run at once on another thread.
    frequency_ = 1000000000;
    last_read_ = Counter();
    hr = reader_->ReadSample(mf::kFirstVideoStream, 0);
    if (mf::Failed(hr)) capturing_ = false;
  }
  if (mf::Failed(hr)) {
    reader_.reset();
    reader->Release();
  }
  return hr;
}

// Clearing the flag first turns new callbacks away. One already converting holds the read lock, so
// the decoder and buffers are freed after it has finished.
void CameraMediaCapaturer::Stop() {
  if (!capturing_) return;
  capturing_ = false;
  std::shared_ptr<mf::SourceReader> reader;
  {
    CCriticalSectionAutoLock lock(read_lock_);
    reader.swap(reader_);
  }
  // Outside the read lock: a callback waiting for it must be able to finish.
  if (reader) reader->Release();
  {
    CCriticalSectionAutoLock lock(read_lock_);
    if (decoder_) {
      decoder_->Close();
      decoder_.reset();
    }
    // The listener does not survive a stop and has to be set again for the next run.
    frame_listener_ = nullptr;
  }
  CCriticalSectionAutoLock lock(frame_lock_);
  published_ = false;
  // Points into one of the buffers freed below, so it is cleared under the lock that
  // CopyNewestFrame takes.
  newest_ = nullptr;
  // Swapping gives the memory back, which clear() need not do. The empty buffer also makes the
  // callback allocate again with the size of the next start.
  std::vector<uint8_t>().swap(frame_buffers_[0]);
  std::vector<uint8_t>().swap(frame_buffers_[1]);
  software_jpeg_.Free();
}

void CameraMediaCapaturer::SetFrameListener(FrameListener listener) {
  CCriticalSectionAutoLock lock(read_lock_);
  frame_listener_ = std::move(listener);
}

// Chooses the path by subtype; another subtype gives false and no frame is published.
bool CameraMediaCapaturer::Convert(const uint8_t* data, size_t length, uint8_t* nv12) {
  if (subtype == mf::MFVideoFormat_MJPG) {
    if (hardware_decoder_ && decoder_)
      return decoder_->Decode(data, static_cast<uint32_t>(length), nv12, data_size_, width_, height_) == 0;
    return software_jpeg_.Convert(data, length, nv12, width_, height_) == 0;
  }
  if (subtype == mf::MFVideoFormat_NV12) return grabora::CopyNv12(data, length, nv12, width_, height_) == 0;
  if (subtype == mf::MFVideoFormat_YUY2) return grabora::Yuy2ToNv12(data, length, nv12, width_, height_) == 0;
  return false;
}

int CameraMediaCapaturer::DecodeJpegWithWic(const uint8_t* data, size_t length, const mf::GUID& pixel_format,
                                            uint8_t* buffer, size_t buffer_size, uint32_t width) {
  if (!(pixel_format == kPixelFormat24bppBGR) || width == 0) return -1;
  // The height follows from the buffer: 6220800 bytes at width 1920 give 1080 rows. The zero width
  // rejected above would divide by zero here.
  uint32_t height = static_cast<uint32_t>(buffer_size / 3 / width);
  return wic::DecodeJpegToBgr24(data, length, buffer, buffer_size, width, height);
}

mf::HRESULT CameraMediaCapaturer::OnReadSample(mf::HRESULT read_status, uint32_t, uint32_t, int64_t,
                                               mf::Sample* sample) {
  if (write_log_) {
    callback_time_ = Counter();
    auto ms = static_cast<int64_t>(static_cast<double>(callback_time_ - last_read_) / frequency_ * 1000);
    grabora::Logger::Instance().Debug("read one frame index: {0} use time: {1} ms", frame_counter_, ms);
  }
  if (!capturing_) return mf::kFail;
  status_ = 0;
  CCriticalSectionAutoLock lock(read_lock_);
  // Checked again because Stop may have run while this callback waited for the lock.
  if (!capturing_ || !reader_) return mf::kFail;

  if (mf::Failed(read_status)) {
    status_ = read_status;
  } else if (!sample) {
    status_ = kStatusNoSample;
  } else {
    std::shared_ptr<mf::MediaBuffer> buffer;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    mf::HRESULT hr = sample->GetBufferByIndex(0, &buffer);
    if (mf::Succeeded(hr)) hr = buffer->Lock(&data, nullptr, &length);
    if (mf::Failed(hr)) {
      status_ = hr;
    } else {
      if (frame_buffers_[0].empty()) {
        CCriticalSectionAutoLock frame(frame_lock_);
        frame_buffers_[0].assign(frame_buffer_size_, 0);
        frame_buffers_[1].assign(frame_buffer_size_, 0);
        front_ = 0;
      }
      // The back buffer is not the one newest_ points to, so the slow conversion runs without the
      // frame lock and does not hold up CopyNewestFrame.
      const int back = 1 - front_;
      uint8_t* pixels = frame_buffers_[back].data() + data_offset_;
      int64_t convert_start = write_log_ ? Counter() : 0;
      bool ok = data && Convert(data, length, pixels);
      if (write_log_) {
        auto ms = static_cast<int64_t>(static_cast<double>(Counter() - convert_start) / frequency_ * 1000);
        grabora::Logger::Instance().Debug("decode one frame index: {0} use time: {1} ms", frame_counter_, ms);
      }
      // A failed conversion leaves newest_ and front_ alone: readers keep the previous frame and
      // the same back buffer is filled next time.
      if (ok) {
        CCriticalSectionAutoLock frame(frame_lock_);
        auto* record = reinterpret_cast<NLX::Frame*>(frame_buffers_[back].data());
        record->format = format_;
        record->size = static_cast<int32_t>(data_size_);
        record->data = pixels;
        record->width = width_;
        record->height = height_;
        record->index = frame_counter_++;
        newest_ = record;
        front_ = back;
        published_ = true;
        status_ = 0;
      }
      // The sample bytes are valid while the buffer is locked, so this must follow the conversion.
      buffer->Unlock();
    }
  }
  // Stamped before the request, which the next callback may answer before this one returns.
  if (write_log_) last_read_ = Counter();
  // Requested even after a failed read or a missing sample, so that one bad sample does not end
  // the chain.
  reader_->ReadSample(mf::kFirstVideoStream, 0);
  // Called whether or not a new frame was published. The read lock is still held, so a slow
  // listener delays Stop; the frame lock is free, so it may copy the frame.
  if (frame_listener_) frame_listener_();
  return status_;
}

// Returns a negative status unchanged. A return of 0 can also mean that nothing is published yet,
// in which case *out is untouched.
int32_t CameraMediaCapaturer::CopyNewestFrame(NLX::Frame* out) {
  CCriticalSectionAutoLock lock(frame_lock_);
  int32_t status = status_;
  if (status < 0) return status;
  if (!out || !published_ || !newest_ || newest_->width == 0 || newest_->height == 0) return 0;
  out->width = newest_->width;
  out->height = newest_->height;
  out->format = newest_->format;
  out->size = newest_->size;
  out->index = newest_->index;
  // The caller's buffer must hold newest_->size bytes. With a null data pointer just the fields
  // are filled, which tells a caller the size to allocate.
  if (out->data) std::memcpy(out->data, newest_->data, static_cast<size_t>(newest_->size));
  return 0;
}
