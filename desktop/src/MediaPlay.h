// The preview player: a thread that reads the service's shared frame section, converts each
// NV12 frame to BGRA scaled to 1280 x 720 (no filtering), keeps the newest one and tells the
// main page (FrameReady) while the header's active flag is set. The main page presents it on
// its UI thread through the renderer (D3D11Render.h).
//
// The section is opened read-write and, once mapped, stays mapped while the player lives;
// the player takes none of its events or locks: a frame may be read while the service writes
// the next. A header is checked before anything is allocated or read: both sides non-zero
// and even, the data size exactly width * height * 3 / 2, and the pixels inside the section,
// all in 64-bit arithmetic.
//
// Threading: Init, StartThread, Present and the destructor on the UI thread; Play and Pause on
// any thread; the player thread writes the frame buffer and the UI thread reads it, both
// under the player's lock. Failures to open the section are logged once per change.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "D3D11Render.h"
#include "common/critical_section.h"
#include "duilib/types.h"
#include "ipc/event.h"
#include "ipc/file_mapping.h"
#include "SharedFrame.h"

// A frame the header describes, once checked.
struct PreviewFrameGeometry {
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t data_size = 0;  // width * height * 3 / 2
};
// The geometry of the frame the header describes, or nothing when it must be skipped.
std::optional<PreviewFrameGeometry> CheckSharedFrameHeader(const SharedFrameHeader& header, size_t section_bytes);

struct MediaPlayOptions {
  std::string runtime_dir;  // empty: the default runtime folder
  int period_ms = 33;       // one pass per period at most
};

class CMediaPlay {
 public:
  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 720;
  static constexpr int kFrameBytes = kWidth * kHeight * 4;

  explicit CMediaPlay(MediaPlayOptions options = {});
  ~CMediaPlay();
  CMediaPlay(const CMediaPlay&) = delete;
  CMediaPlay& operator=(const CMediaPlay&) = delete;

  // Keeps the windows and the settings path, tries the section once, sets up the renderer on
  // the video window (a failure leaves presenting without effect); 1.
  int Init(DuiLib::HWND videoWnd, DuiLib::HWND mainWnd, const std::string& settingsPath);
  int OpenSharedMemory();  // 0 or -1
  // Starts the player thread (once); false when it could not be started.
  bool StartThread();
  void Play();
  void Pause();
  bool IsPlaying() const;
  // UI thread, on FrameReady: the newest frame into the renderer's back buffer, presented.
  void Present();

  // One pass of the loop, without the wait or the pacing: reads and converts the frame in
  // the section. True when the frame buffer got a new frame; *post tells whether the header
  // asks for it to be shown.
  bool ReadOnce(bool* post);
  // A copy of the frame buffer (tests).
  std::vector<uint8_t> FrameCopy();
  bool renderer_ready() const { return renderer && renderer->ready(); }
  bool opened() const { return opened_.load(); }

 private:
  int ReadSharedMemory();
  bool MapSamples(uint32_t width, uint32_t height);
  void MapWindows(uint32_t width);
  void GatherRow(const uint8_t* luma, const uint8_t* chroma, bool simd);

  static constexpr size_t kGroup = 8;  // output columns gathered at once
  static constexpr size_t kGroups = kWidth / kGroup;
  static_assert(kWidth % (kGroup * 2) == 0);

  MediaPlayOptions options_;
  DuiLib::HWND videoWnd = nullptr;
  DuiLib::HWND mainWnd = nullptr;
  int outWidth = kWidth;
  int outHeight = kHeight;
  std::vector<uint8_t> frameBuffer;
  std::string settingsPath;
  CMyCriticalSection lock;
  std::shared_ptr<CD3D11Render> renderer;
  std::unique_ptr<vantra::ipc::FileMapping> section;
  std::atomic<bool> running{false};
  std::optional<vantra::ipc::Event> playEvent;
  std::atomic<bool> opened_{false};
  std::thread thread;
  // Conversion state of the player thread.
  PreviewFrameGeometry known;
  std::vector<uint8_t> converted;  // the whole frame, when the samples cannot be mapped
  std::vector<uint8_t> scaled;
  bool sampled = false;
  std::vector<uint32_t> sampleRows;     // the source row of each output row
  std::vector<uint32_t> sampleColumns;  // the source column of each output column
  // Gathering 8 output columns at a time from a 16-byte window of the source rows: per group
  // the window's start and its picks of luma, U and V.
  bool windowed = false;
  std::vector<uint32_t> windowStarts;
  std::vector<uint8_t> windowPicks;
  size_t repeatedPairs = 0;  // leading pairs of groups that repeat the first with windows a step on
  uint32_t repeatStep = 0;
  std::vector<uint8_t> samples;  // Y, U and V of one output row, kWidth bytes each
  int lastOpenError = 0;
};
