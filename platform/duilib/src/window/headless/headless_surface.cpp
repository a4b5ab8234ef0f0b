// The headless surface: windows exist only as records; painting happens on demand into
// images (testing API). Waiting blocks on a condition variable that posts signal.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "internal.h"

namespace DuiLib::detail {
namespace {

// Implements Surface with no display behind it: calls that would change a real window do nothing,
// while the monitors and cursor position come from two globals that SetHeadlessMonitors and
// SetHeadlessCursor replace. Those globals have their own mutex, apart from the one behind Wait
// and Wake. Wait and Wake share a flag, so a wake that arrives before the wait still ends it.
std::vector<MonitorInfo> DefaultMonitors() {
  MonitorInfo m;
  m.rcMonitor = RECT{0, 0, 1920, 1080};
  m.rcWork = m.rcMonitor;
  m.dpi = 96;
  m.primary = true;
  return {m};
}

std::mutex g_state_mutex;
std::vector<MonitorInfo> g_monitors = DefaultMonitors();  // guarded by g_state_mutex
POINT g_cursor{100, 100};                                 // guarded by g_state_mutex

class HeadlessSurface : public Surface {
 public:
  void Create(WindowRecord*) override {}
  void Destroy(WindowRecord*) override {}
  void Show(WindowRecord*, bool) override {}
  void Place(WindowRecord*) override {}
  void SetTitle(WindowRecord*) override {}
  void Invalidate(WindowRecord*) override {}
  void Iconify(WindowRecord*, bool) override {}
  void SetTopmost(WindowRecord*, bool) override {}
  void BeginMoveDrag(WindowRecord*, POINT) override {}
  void MakePopup(WindowRecord*) override {}
  void SetModal(WindowRecord*, HWND, bool) override {}
  void SetTooltip(WindowRecord*, const std::string&) override {}
  void SetHandCursor(WindowRecord*, bool) override {}

  // The deadline is an absolute NowMs time and becomes a relative wait here: deadline 1500 at time
  // 1200 waits at most 300 ms. A deadline already reached returns at once.
  void Wait(std::optional<uint64_t> deadline_ms) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (deadline_ms) {
      uint64_t now = NowMs();
      if (*deadline_ms > now) {
        cv_.wait_for(lock, std::chrono::milliseconds(*deadline_ms - now),
                     [this] { return woken_; });
      }
    } else {
      cv_.wait(lock, [this] { return woken_; });
    }
    // Cleared under the lock on each path, so several wakes before a wait count as one. The caller
    // must look at its queue again instead of counting wakes.
    woken_ = false;
  }

  void Wake() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      woken_ = true;
    }
    cv_.notify_all();
  }

  std::vector<MonitorInfo> Monitors() override {
    std::lock_guard<std::mutex> lock(g_state_mutex);
    return g_monitors;
  }

  bool CursorPos(POINT* pt) override {
    std::lock_guard<std::mutex> lock(g_state_mutex);
    *pt = g_cursor;
    return true;
  }

  void* Widget(WindowRecord*) override { return nullptr; }
  void PlaceNative(WindowRecord*, void*, const RECT&, bool) override {}
  void RemoveNative(WindowRecord*, void*) override {}
  void SetDefaultIcon(void*) override {}

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;  // guarded by mutex_
};

}  // namespace

std::unique_ptr<Surface> MakeHeadlessSurface() { return std::make_unique<HeadlessSurface>(); }

void SetHeadlessMonitors(const std::vector<MonitorInfo>& monitors) {
  std::lock_guard<std::mutex> lock(g_state_mutex);
  // An empty list restores the single default monitor, so Monitors never reports none.
  g_monitors = monitors.empty() ? DefaultMonitors() : monitors;
}

void SetHeadlessCursor(POINT pt) {
  std::lock_guard<std::mutex> lock(g_state_mutex);
  g_cursor = pt;
}

}  // namespace DuiLib::detail
