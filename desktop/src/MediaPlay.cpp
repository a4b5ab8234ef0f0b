#include "MediaPlay.h"

#include <chrono>
#include <cstring>

#include <libyuv/convert_argb.h>
#include <libyuv/scale_argb.h>

#include "AppMessages.h"
#include "common/logger.h"
#include "duilib/window.h"
#include "platform/os/os.h"

std::optional<PreviewFrameGeometry> CheckSharedFrameHeader(const SharedFrameHeader& header, size_t section_bytes) {
  const uint64_t width = header.width;
  const uint64_t height = header.height;
  if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0) return std::nullopt;
  // libyuv takes int sizes and strides; a BGRA row must fit one.
  if (width * 4 > INT32_MAX || height > INT32_MAX) return std::nullopt;
  const uint64_t data_size = width * height * 3 / 2;
  if (header.data_size != data_size) return std::nullopt;
  if (section_bytes < kSharedFramePixelOffset || data_size > section_bytes - kSharedFramePixelOffset) {
    return std::nullopt;
  }
  return PreviewFrameGeometry{static_cast<uint32_t>(width), static_cast<uint32_t>(height), data_size};
}

CMediaPlay::CMediaPlay(MediaPlayOptions options) : options_(std::move(options)) {}

CMediaPlay::~CMediaPlay() {
  if (thread.joinable()) {
    running = false;
    if (playEvent) playEvent->Set();  // a paused loop wakes and sees the end
    thread.join();
  }
  {
    CCriticalSectionAutoLock hold(lock);
    frameBuffer.clear();
    frameBuffer.shrink_to_fit();
    Logger::GetInstance()->Write("CMediaPlay::~CMediaPlay, Has Destruct");
  }
  renderer.reset();
}

int CMediaPlay::Init(DuiLib::HWND video, DuiLib::HWND page, const std::string& settings) {
  videoWnd = video;
  mainWnd = page;
  settingsPath = settings;
  OpenSharedMemory();
  renderer = std::make_shared<CD3D11Render>();
  renderer->Init(videoWnd, kWidth, kHeight);
  {
    CCriticalSectionAutoLock hold(lock);
    if (frameBuffer.empty()) frameBuffer.assign(kFrameBytes, 0);
  }
  if (!playEvent) {
    vantra::ipc::Result<vantra::ipc::Event> event = vantra::ipc::Event::CreateUnnamed(vantra::ipc::EventReset::kManual, false);
    if (event) playEvent.emplace(std::move(*event));
  }
  return 1;
}

int CMediaPlay::OpenSharedMemory() {
  if (opened_) return 0;
  const vantra::ipc::RuntimeFolder folder = options_.runtime_dir.empty()
                                                ? vantra::ipc::RuntimeFolder::Default()
                                                : vantra::ipc::RuntimeFolder::At(options_.runtime_dir);
  vantra::ipc::Result<vantra::ipc::FileMapping> mapping =
      vantra::ipc::FileMapping::Open(kSharedMemSectionName, vantra::ipc::MapAccess::kReadWrite, folder);
  if (!mapping) {
    // While the service is away this fails every pass; one record per change is enough.
    const int error = mapping.sys_errno() != 0 ? mapping.sys_errno() : static_cast<int>(mapping.error());
    if (error != lastOpenError) {
      Logger::GetInstance()->Write("OpenFileMapping failed with error: %d", error);
      lastOpenError = error;
    }
    return -1;
  }
  lastOpenError = 0;
  section = std::make_unique<vantra::ipc::FileMapping>(std::move(*mapping));
  opened_ = true;
  return 0;
}

bool CMediaPlay::StartThread() {
  if (thread.joinable() || !playEvent) return false;
  running = true;
  try {
    thread = std::thread([this] { ReadSharedMemory(); });
  } catch (const std::system_error&) {
    running = false;
    return false;
  }
  return true;
}

void CMediaPlay::Play() {
  if (playEvent) playEvent->Set();
}

void CMediaPlay::Pause() {
  if (playEvent) playEvent->Reset();
}

bool CMediaPlay::IsPlaying() const { return playEvent && playEvent->Wait(0) == vantra::ipc::WaitResult::kSignaled; }

bool CMediaPlay::ReadOnce(bool* post) {
  if (post != nullptr) *post = false;
  if (!opened_ && OpenSharedMemory() != 0) return false;
  const uint8_t* base = section->data();
  const size_t section_bytes = std::min(section->size(), kSharedMemSectionBytes);
  SharedFrameHeader header;
  std::memcpy(&header, base, sizeof header);
  const std::optional<PreviewFrameGeometry> geometry = CheckSharedFrameHeader(header, section_bytes);
  if (!geometry) return false;
  if (geometry->width != known.width || geometry->height != known.height || converted.empty()) {
    known = *geometry;
    converted.assign(static_cast<size_t>(known.width) * known.height * 4, 0);
  }
  if (scaled.empty()) scaled.assign(kFrameBytes, 0);
  const int width = static_cast<int>(known.width);
  const int height = static_cast<int>(known.height);
  const uint8_t* luma = base + kSharedFramePixelOffset;
  const uint8_t* chroma = luma + static_cast<size_t>(known.width) * known.height;
  if (libyuv::NV12ToARGB(luma, width, chroma, width, converted.data(), width * 4, width, height) != 0) return false;
  if (libyuv::ARGBScale(converted.data(), width * 4, width, height, scaled.data(), kWidth * 4, kWidth, kHeight,
                        libyuv::kFilterNone) != 0) {
    return false;
  }
  {
    CCriticalSectionAutoLock hold(lock);
    if (frameBuffer.size() != static_cast<size_t>(kFrameBytes)) frameBuffer.assign(kFrameBytes, 0);
    std::memcpy(frameBuffer.data(), scaled.data(), kFrameBytes);
  }
  if (post != nullptr) *post = base[offsetof(SharedFrameHeader, active)] != 0;
  return true;
}

int CMediaPlay::ReadSharedMemory() {
  if (opened_) {
    SharedFrameHeader header;
    std::memcpy(&header, section->data(), sizeof header);
    Logger::GetInstance()->Write("begin: dataLength=%d width=%d height=%d format=%d.", static_cast<int>(header.data_size),
                                 static_cast<int>(header.width), static_cast<int>(header.height),
                                 static_cast<int>(header.format));
  }
  while (running) {
    playEvent->Wait(vantra::ipc::kInfinite);
    if (!running) break;
    const int64_t pass_start = vantra::os::MonotonicNs();
    bool post = false;
    if (ReadOnce(&post) && post) DuiLib::PostMessage(mainWnd, FrameReady);
    const int64_t spent_ms = (vantra::os::MonotonicNs() - pass_start) / 1000000;
    if (spent_ms < options_.period_ms) {
      std::this_thread::sleep_for(std::chrono::milliseconds(options_.period_ms - spent_ms));
    }
  }
  {
    CCriticalSectionAutoLock hold(lock);
    converted.clear();
    scaled.clear();
  }
  Logger::GetInstance()->Write("Read shared memory thread exited.");
  return 0;
}

void CMediaPlay::Present() {
  CCriticalSectionAutoLock hold(lock);
  if (renderer && !frameBuffer.empty()) renderer->Present(frameBuffer.data());
}

std::vector<uint8_t> CMediaPlay::FrameCopy() {
  CCriticalSectionAutoLock hold(lock);
  return frameBuffer;
}
