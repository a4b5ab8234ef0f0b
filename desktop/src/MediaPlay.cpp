#include "MediaPlay.h"

#include <chrono>
#include <climits>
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

// The source pixel each output pixel of ARGBScale without filtering takes: scaling an image
// whose pixels hold their own coordinates tells it exactly. Point sampling takes one source
// row per output row and the same columns in every row.
bool CMediaPlay::MapSamples(uint32_t width, uint32_t height) {
  sampleRows.clear();
  sampleColumns.clear();
  if (width > 0xFFFF || height > 0xFFFF) return false;
  std::vector<uint32_t> coordinates(static_cast<size_t>(width) * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) coordinates[static_cast<size_t>(y) * width + x] = y << 16 | x;
  }
  std::vector<uint32_t> sampled(static_cast<size_t>(kWidth) * kHeight);
  if (libyuv::ARGBScale(reinterpret_cast<const uint8_t*>(coordinates.data()), static_cast<int>(width) * 4,
                        static_cast<int>(width), static_cast<int>(height), reinterpret_cast<uint8_t*>(sampled.data()),
                        kWidth * 4, kWidth, kHeight, libyuv::kFilterNone) != 0) {
    return false;
  }
  std::vector<uint32_t> rows(kHeight), columns(kWidth);
  for (int x = 0; x < kWidth; ++x) columns[x] = sampled[x] & 0xFFFF;
  for (int y = 0; y < kHeight; ++y) {
    rows[y] = sampled[static_cast<size_t>(y) * kWidth] >> 16;
    for (int x = 0; x < kWidth; ++x) {
      if (sampled[static_cast<size_t>(y) * kWidth + x] != (rows[y] << 16 | columns[x])) return false;
    }
  }
  // libyuv's own column sampler, one row at a time, when it takes the same columns.
  std::vector<uint32_t> one_row(kWidth);
  rowScaler = libyuv::ARGBScale(reinterpret_cast<const uint8_t*>(coordinates.data()), static_cast<int>(width) * 4,
                                static_cast<int>(width), 1, reinterpret_cast<uint8_t*>(one_row.data()), kWidth * 4,
                                kWidth, 1, libyuv::kFilterNone) == 0 &&
              one_row == columns;
  sampleRows = std::move(rows);
  sampleColumns = std::move(columns);
  return true;
}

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
    // Only the rows and columns the scaling samples are converted; when the samples cannot
    // be mapped the whole frame is converted and scaled.
    sampled = MapSamples(known.width, known.height);
    converted.assign(static_cast<size_t>(known.width) * (sampled ? 1 : known.height) * 4, 0);
  }
  if (scaled.size() != static_cast<size_t>(kFrameBytes)) scaled.assign(kFrameBytes, 0);
  const int width = static_cast<int>(known.width);
  const int height = static_cast<int>(known.height);
  const uint8_t* luma = base + kSharedFramePixelOffset;
  const uint8_t* chroma = luma + static_cast<size_t>(known.width) * known.height;
  if (width == kWidth && height == kHeight) {
    // Scaling to the same size copies: the conversion goes straight to the output.
    if (libyuv::NV12ToARGB(luma, width, chroma, width, scaled.data(), kWidth * 4, width, height) != 0) return false;
  } else if (sampled) {
    const auto* row = reinterpret_cast<const uint32_t*>(converted.data());
    uint32_t converted_row = UINT32_MAX;
    for (int y = 0; y < kHeight; ++y) {
      const uint32_t source = sampleRows[y];
      if (source != converted_row) {
        if (libyuv::NV12ToARGB(luma + static_cast<size_t>(source) * known.width, width,
                               chroma + static_cast<size_t>(source / 2) * known.width, width, converted.data(),
                               width * 4, width, 1) != 0) {
          return false;
        }
        converted_row = source;
      }
      uint8_t* out = scaled.data() + static_cast<size_t>(y) * kWidth * 4;
      if (rowScaler) {
        libyuv::ARGBScale(converted.data(), width * 4, width, 1, out, kWidth * 4, kWidth, 1, libyuv::kFilterNone);
      } else {
        auto* pixels = reinterpret_cast<uint32_t*>(out);
        for (int x = 0; x < kWidth; ++x) pixels[x] = row[sampleColumns[x]];
      }
    }
  } else {
    if (libyuv::NV12ToARGB(luma, width, chroma, width, converted.data(), width * 4, width, height) != 0) return false;
    if (libyuv::ARGBScale(converted.data(), width * 4, width, height, scaled.data(), kWidth * 4, kWidth, kHeight,
                          libyuv::kFilterNone) != 0) {
      return false;
    }
  }
  {
    // The new frame takes the frame buffer's place; the old one is overwritten next pass.
    CCriticalSectionAutoLock hold(lock);
    frameBuffer.swap(scaled);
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
