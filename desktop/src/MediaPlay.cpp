#include "MediaPlay.h"

#include <chrono>
#include <climits>
#include <cstring>

#include <libyuv/convert_argb.h>
#include <libyuv/cpu_id.h>
#include <libyuv/scale_argb.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "AppMessages.h"
#include "ServiceLink.h"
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
  const vantra::ipc::RuntimeFolder folder = ServiceRuntimeFolder(options_.runtime_dir);
  vantra::ipc::Result<vantra::ipc::FileMapping> mapping =
      vantra::ipc::FileMapping::Open(kSharedMemSectionName, kSharedMemSectionBytes,
                                     vantra::ipc::MapAccess::kReadWrite, folder);
  if (!mapping) {
    // While the service is away this fails every pass; one record per change is enough.
    const int error = mapping.sys_errno() != 0 ? mapping.sys_errno() : static_cast<int>(mapping.error());
    if (error != lastOpenError) {
      Logger::GetInstance()->Write("OpenFileMapping failed with error: %d (%s)", error,
                                   vantra::ipc::ErrorText(mapping.error()));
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
  sampleRows = std::move(rows);
  sampleColumns = std::move(columns);
  MapWindows(width);
  return true;
}

// Each group of 8 output columns is picked from one 16-byte window of the luma row and the
// window at the same place in the chroma row, starting at an even column inside the row;
// possible when the group's source columns lie close enough together, as they do for widths
// up to about twice the output's.
void CMediaPlay::MapWindows(uint32_t width) {
  constexpr uint32_t kWindow = 16;
  windowed = false;
  windowStarts.assign(kGroups, 0);
  windowPicks.assign(kGroups * 32, 0);
  if (width < kWindow) return;
  for (size_t group = 0; group < kGroups; ++group) {
    const uint32_t* columns = sampleColumns.data() + group * kGroup;
    const uint32_t low = *std::min_element(columns, columns + kGroup);
    const uint32_t high = *std::max_element(columns, columns + kGroup);
    const uint32_t start = std::min(low & ~1u, width - kWindow);
    if ((high | 1) - start >= kWindow) return;
    windowStarts[group] = start;
    // Two groups share 64 bytes of picks: luma of both, then chroma (U, V) of both.
    uint8_t* luma = windowPicks.data() + group / 2 * 64 + group % 2 * 16;
    uint8_t* chroma = luma + 32;
    for (size_t i = 0; i < kGroup; ++i) {
      luma[i] = static_cast<uint8_t>(columns[i] - start);
      luma[kGroup + i] = 0x80;  // the window's other half is not used
      chroma[i] = static_cast<uint8_t>((columns[i] & ~1u) - start);
      chroma[kGroup + i] = static_cast<uint8_t>((columns[i] | 1) - start);
    }
  }
  // Sizes in a simple ratio to the output repeat the first pair's picks, each pair's windows
  // a fixed step further on, up to the row's end.
  repeatStep = windowStarts[2] - windowStarts[0];
  repeatedPairs = 0;
  for (size_t pair = 0; pair < kGroups / 2; ++pair, ++repeatedPairs) {
    if (windowStarts[pair * 2] != windowStarts[0] + pair * repeatStep ||
        windowStarts[pair * 2 + 1] != windowStarts[1] + pair * repeatStep ||
        std::memcmp(windowPicks.data() + pair * 64, windowPicks.data(), 64) != 0) {
      break;
    }
  }
  windowed = true;
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Two 16-byte windows of a row, one per 128-bit lane.
__attribute__((target("avx2"))) inline __m256i Window(const uint8_t* row, size_t first, size_t second) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + first))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + second)), 1);
}

// 16 output columns a turn: each 128-bit lane picks a group from its own window; the lanes'
// halves are then put in order. Without kChroma U and V stay as they are.
template <bool kChroma>
__attribute__((target("avx2"))) inline void PickPair(const uint8_t* luma, const uint8_t* chroma, size_t first,
                                                     size_t second, __m256i luma_picks, __m256i chroma_picks,
                                                     uint8_t* y, uint8_t* u, uint8_t* v) {
  const __m256i luma_picked =
      _mm256_permute4x64_epi64(_mm256_shuffle_epi8(Window(luma, first, second), luma_picks), 0xD8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y), _mm256_castsi256_si128(luma_picked));
  if constexpr (kChroma) {
    const __m256i chroma_picked =
        _mm256_permute4x64_epi64(_mm256_shuffle_epi8(Window(chroma, first, second), chroma_picks), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u), _mm256_castsi256_si128(chroma_picked));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v), _mm256_extracti128_si256(chroma_picked, 1));
  }
}

// Two pairs of groups with the same picks, 32 output columns: the four groups' halves are
// put in order by one interleave and one permute per plane.
template <bool kChroma>
__attribute__((target("avx2"))) inline void PickTwoPairs(const uint8_t* luma, const uint8_t* chroma, size_t first,
                                                         size_t second, size_t step, __m256i luma_picks,
                                                         __m256i chroma_picks, uint8_t* y, uint8_t* u, uint8_t* v) {
  const __m256i luma0 = _mm256_shuffle_epi8(Window(luma, first, second), luma_picks);
  const __m256i luma1 = _mm256_shuffle_epi8(Window(luma, first + step, second + step), luma_picks);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(y),
                      _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(luma0, luma1), 0xD8));
  if constexpr (kChroma) {
    const __m256i chroma0 = _mm256_shuffle_epi8(Window(chroma, first, second), chroma_picks);
    const __m256i chroma1 = _mm256_shuffle_epi8(Window(chroma, first + step, second + step), chroma_picks);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(u),
                        _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(chroma0, chroma1), 0xD8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v),
                        _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(chroma0, chroma1), 0xD8));
  }
}

template <bool kChroma>
__attribute__((target("avx2"))) void PickRow(const uint8_t* luma, const uint8_t* chroma, const uint32_t* starts,
                                             const uint8_t* picks, size_t pairs, size_t repeated, uint32_t step,
                                             uint8_t* y, uint8_t* u, uint8_t* v) {
  size_t pair = 0;
  const __m256i luma_picks = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(picks));
  const __m256i chroma_picks = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(picks + 32));
  size_t first = starts[0], second = starts[1];
  for (; pair + 1 < repeated; pair += 2, first += 2 * step, second += 2 * step) {
    PickTwoPairs<kChroma>(luma, chroma, first, second, step, luma_picks, chroma_picks, y + pair * 16, u + pair * 16,
                          v + pair * 16);
  }
  for (; pair < repeated; ++pair, first += step, second += step) {
    PickPair<kChroma>(luma, chroma, first, second, luma_picks, chroma_picks, y + pair * 16, u + pair * 16,
                      v + pair * 16);
  }
  for (; pair < pairs; ++pair) {
    const uint8_t* pair_picks = picks + pair * 64;
    PickPair<kChroma>(luma, chroma, starts[pair * 2], starts[pair * 2 + 1],
                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pair_picks)),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pair_picks + 32)), y + pair * 16,
                      u + pair * 16, v + pair * 16);
  }
}

void PickWindows(const uint8_t* luma, const uint8_t* chroma, const uint32_t* starts, const uint8_t* picks,
                 size_t pairs, size_t repeated, uint32_t step, uint8_t* y, uint8_t* u, uint8_t* v) {
  if (chroma != nullptr) {
    PickRow<true>(luma, chroma, starts, picks, pairs, repeated, step, y, u, v);
  } else {
    PickRow<false>(luma, chroma, starts, picks, pairs, repeated, step, y, u, v);
  }
}
bool CanPickWindows() { return libyuv::TestCpuFlag(libyuv::kCpuHasAVX2) != 0; }
#else
void PickWindows(const uint8_t*, const uint8_t*, const uint32_t*, const uint8_t*, size_t, size_t, uint32_t, uint8_t*,
                 uint8_t*, uint8_t*) {}
bool CanPickWindows() { return false; }
#endif

}  // namespace

// The Y, U and V of each output column's source pixel in one source row; without chroma the
// U and V gathered last stay.
void CMediaPlay::GatherRow(const uint8_t* luma, const uint8_t* chroma, bool simd) {
  uint8_t* __restrict y = samples.data();
  uint8_t* __restrict u = y + kWidth;
  uint8_t* __restrict v = u + kWidth;
  if (windowed && simd) {
    PickWindows(luma, chroma, windowStarts.data(), windowPicks.data(), kGroups / 2, repeatedPairs, repeatStep, y, u,
                v);
    return;
  }
  const uint32_t* columns = sampleColumns.data();
  for (int x = 0; x < kWidth; ++x) y[x] = luma[columns[x]];
  if (chroma == nullptr) return;
  for (int x = 0; x < kWidth; ++x) {
    u[x] = chroma[columns[x] & ~1u];
    v[x] = chroma[columns[x] | 1];
  }
}

bool CMediaPlay::ReadOnce(bool* post) {
  if (post != nullptr) *post = false;
  if (opened_ && (section->Broken() || section->size() < kSharedMemSectionBytes)) {
    // Someone cut the section short; the service makes it anew, and the preview follows.
    Logger::GetInstance()->Write("The shared section was cut short; opening it again.");
    section.reset();
    opened_ = false;
  }
  if (!opened_ && OpenSharedMemory() != 0) return false;
  const uint8_t* base = section->data();
  const size_t section_bytes = std::min(section->size(), kSharedMemSectionBytes);
  SharedFrameHeader header;
  std::memcpy(&header, base, sizeof header);
  const std::optional<PreviewFrameGeometry> geometry = CheckSharedFrameHeader(header, section_bytes);
  if (!geometry) return false;
  if (geometry->width != known.width || geometry->height != known.height) {
    known = *geometry;
    // Only the pixels the scaling samples are converted; when the samples cannot be mapped
    // the whole frame is converted and scaled.
    sampled = MapSamples(known.width, known.height);
    converted.assign(sampled ? 0 : static_cast<size_t>(known.width) * known.height * 4, 0);
    samples.assign(sampled ? kWidth * 3 : 0, 0);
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
    // Sampling first and converting second: only the output's pixels are converted, as 4:4:4
    // rows, which libyuv turns into the bytes the NV12 conversion gives for the same Y, U, V.
    const bool simd = CanPickWindows();
    uint32_t chroma_row = UINT32_MAX;  // the row whose U and V the samples hold
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* out = scaled.data() + static_cast<size_t>(y) * kWidth * 4;
      const uint32_t source = sampleRows[y];
      if (y > 0 && source == sampleRows[y - 1]) {
        std::memcpy(out, out - kWidth * 4, kWidth * 4);
        continue;
      }
      // Two source rows share a chroma row: its U and V are gathered once.
      const bool same_chroma = source / 2 == chroma_row;
      chroma_row = source / 2;
      GatherRow(luma + static_cast<size_t>(source) * known.width,
                same_chroma ? nullptr : chroma + static_cast<size_t>(chroma_row) * known.width, simd);
      const uint8_t* y_row = samples.data();
      if (libyuv::I444ToARGB(y_row, kWidth, y_row + kWidth, kWidth, y_row + 2 * kWidth, kWidth, out, kWidth * 4, kWidth,
                             1) != 0) {
        return false;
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
    // The new frame takes the frame buffer's place; the old one is overwritten next pass, so
    // the pair, once made, is never reallocated.
    CCriticalSectionAutoLock hold(lock);
    if (frameBuffer.size() != scaled.size()) frameBuffer.assign(scaled.size(), 0);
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
    known = {};
    converted.clear();
    scaled.clear();
    samples.clear();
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
