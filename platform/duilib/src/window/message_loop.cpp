// The UI thread's queue of posted messages and tasks, the clock, the timers and the loop.
#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <time.h>

#include "internal.h"

namespace DuiLib {
namespace detail {
namespace {

// Runs the UI thread's work: PostMessage and PostTask hand items to Enqueue, which stores them
// under this mutex and wakes the thread, and RunLoop takes them out through PumpOne. In that loop
// a timer fires only when the queue is empty, and with nothing due the loop waits on the surface.
// Quit and clock state is atomic, whereas timers and deferred deletions have no lock and must be
// touched on the UI thread only.
std::mutex g_queue_mutex;
std::deque<Posted> g_queue;  // guarded by g_queue_mutex
std::atomic<bool> g_quit{false};
std::atomic<int> g_quit_code{0};

std::atomic<bool> g_fake_clock{false};
std::atomic<uint64_t> g_fake_now{0};

std::vector<Timer> g_timers;                    // UI thread only
std::vector<std::function<void()>> g_deferred;  // UI thread only
uint64_t g_timer_seq = 0;
constexpr UINT kMinTimerMs = 10;

// Monotonic time, so setting the system date neither fires timers early nor holds them back.
uint64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace

uint64_t NowMs() { return g_fake_clock ? g_fake_now.load() : MonotonicMs(); }

void SetFakeClock(bool on, uint64_t start_ms) {
  // The time is stored before the switch, so a thread that sees the fake clock on also sees its
  // start time.
  g_fake_now = start_ms;
  g_fake_clock = on;
}

bool FakeClockActive() { return g_fake_clock; }

void SetFakeNow(uint64_t ms) { g_fake_now = ms; }

void Enqueue(Posted item) {
  {
    std::lock_guard<std::mutex> lock(g_queue_mutex);
    g_queue.push_back(std::move(item));
  }
  // Called after the lock is released, so the woken thread can take the queue mutex at once.
  WakeUiThread();
}

void DeferDelete(std::function<void()> deleter) { g_deferred.push_back(std::move(deleter)); }

void FlushDeferred() {
  while (!g_deferred.empty()) {
    std::vector<std::function<void()>> batch;
    // A deleter may call DeferDelete, which would change the vector being walked. Swapping it out
    // prevents that, and the outer loop then runs the additions too.
    batch.swap(g_deferred);
    for (auto& fn : batch) fn();
  }
}

bool PumpOne() {
  FlushDeferred();
  Posted item;
  {
    std::lock_guard<std::mutex> lock(g_queue_mutex);
    if (g_queue.empty()) return false;
    // Moved out so that the item runs without the lock; a handler that posts would otherwise
    // deadlock on this non-recursive mutex.
    item = std::move(g_queue.front());
    g_queue.pop_front();
  }
  if (item.task) {
    item.task();
    return true;
  }
  if (item.msg == WM_QUIT && item.hwnd == nullptr) {
    // Once taken from the queue, WM_QUIT is a state that ends every nested loop.
    SetQuit(static_cast<int>(item.wParam));
    return true;
  }
  WindowRecord* rec = FindRecord(item.hwnd);
  if (rec == nullptr || rec->destroying) return true;  // the window has gone
  // For WM_CLOSE, wParam carries the result, such as IDCANCEL from a dismissed popup. It is stored
  // before the dispatch, which may end the window.
  if (item.msg == WM_CLOSE) rec->close_code = static_cast<UINT>(item.wParam);
  Dispatch(rec, item.msg, item.wParam, item.lParam);
  return true;
}

bool QuitPending() { return g_quit; }
int QuitCode() { return g_quit_code; }
void ClearQuit() { g_quit = false; }
void SetQuit(int code) {
  // Stored before the flag, so whoever sees the quit also sees its code.
  g_quit_code = code;
  g_quit = true;
}

void ResetQueue() {
  std::deque<Posted> drop;
  {
    std::lock_guard<std::mutex> lock(g_queue_mutex);
    // The discarded items are destroyed when the function returns, outside the lock, because a
    // task may own objects whose destructors post.
    drop.swap(g_queue);
  }
  g_quit = false;
  g_timers.clear();
  FlushDeferred();
}

void RunLoop(const std::function<bool()>& stop) {
  while (!g_quit && !stop()) {
    // One item per pass, so quit and stop are tested again after each.
    if (PumpOne()) continue;
    uint64_t now = NowMs();
    if (FireOneDueTimer(now)) continue;
    std::optional<uint64_t> deadline;
    // A fake clock only moves when a test moves it; waiting for it would never end.
    if (!g_fake_clock) deadline = NextTimerDue();
    GetSurface().Wait(deadline);
  }
}

void AddTimer(const Timer& timer) {
  // Setting the same window, control and id again replaces the timer and restarts its period.
  RemoveTimer(timer.hwnd, timer.control, timer.id, false);
  Timer t = timer;
  // As on the system the skins were made for: shorter periods are raised to 10 ms.
  t.elapse_ms = std::max<UINT>(t.elapse_ms, kMinTimerMs);
  t.due_ms = NowMs() + t.elapse_ms;
  t.seq = ++g_timer_seq;
  g_timers.push_back(t);
}

bool RemoveTimer(HWND hwnd, CControlUI* control, UINT id, bool any_id) {
  auto it = std::remove_if(g_timers.begin(), g_timers.end(), [&](const Timer& t) {
    return t.hwnd == hwnd && t.control == control && (any_id || t.id == id);
  });
  bool removed = it != g_timers.end();
  g_timers.erase(it, g_timers.end());
  return removed;
}

void RemoveTimersOf(CPaintManagerUI* manager) {
  g_timers.erase(std::remove_if(g_timers.begin(), g_timers.end(),
                                [&](const Timer& t) { return t.manager == manager; }),
                 g_timers.end());
}

void RemoveTimersOfWindow(HWND hwnd) {
  g_timers.erase(std::remove_if(g_timers.begin(), g_timers.end(),
                                [&](const Timer& t) { return t.hwnd == hwnd; }),
                 g_timers.end());
}

std::optional<uint64_t> NextTimerDue() {
  std::optional<uint64_t> due;
  for (const Timer& t : g_timers) {
    // With no timers the result stays empty, which makes RunLoop wait until it is woken.
    if (!due || t.due_ms < *due) due = t.due_ms;
  }
  return due;
}

bool FireOneDueTimer(uint64_t now) {
  auto best = g_timers.end();
  for (auto it = g_timers.begin(); it != g_timers.end(); ++it) {
    if (it->due_ms > now) continue;
    // The earliest due time wins, and equal times go by the lower sequence number.
    if (best == g_timers.end() || it->due_ms < best->due_ms ||
        (it->due_ms == best->due_ms && it->seq < best->seq)) {
      best = it;
    }
  }
  if (best == g_timers.end()) return false;
  // The handler may add or remove timers and so invalidate the iterator; it therefore gets a copy,
  // and rescheduling comes first. A timer due at 1000 with period 100 moves to 1100 when fired at
  // 1030, but to 1251 when fired at 1250.
  Timer fired = *best;
  // Periods count from the due time, so a late loop does not drift; a loop that fell more
  // than a period behind skips the missed periods instead of firing them in a burst.
  best->due_ms = std::max(best->due_ms + best->elapse_ms, now + 1);
  // A new number puts this timer behind others due at the same time, so they take turns.
  best->seq = ++g_timer_seq;
  if (fired.control != nullptr) {
    TEventUI event;
    event.Type = UIEVENT_TIMER;
    event.pSender = fired.control;
    event.wParam = fired.id;
    event.lParam = fired.elapse_ms;
    event.dwTimestamp = now;
    fired.control->Event(event);
  } else if (WindowRecord* rec = FindRecord(fired.hwnd)) {
    Dispatch(rec, WM_TIMER, fired.id, 0);
  }
  return true;
}

}  // namespace detail

uint64_t GetTickCount64() { return detail::NowMs(); }

void PostQuitMessage(int exit_code) {
  detail::Posted item;
  item.msg = WM_QUIT;
  item.wParam = static_cast<WPARAM>(exit_code);
  detail::Enqueue(std::move(item));
}

void PostTask(std::function<void()> fn) {
  // PumpOne tells a task from a message by whether the function is set, so an empty one would be
  // taken for a message.
  if (!fn) return;
  detail::Posted item;
  item.task = std::move(fn);
  detail::Enqueue(std::move(item));
}

// True means queued, not delivered: PumpOne drops the message if the window has gone by then.
bool PostMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // Tested before the null check because quitting concerns the whole loop, and PumpOne accepts
  // WM_QUIT as such only without a window.
  if (uMsg == WM_QUIT) {
    PostQuitMessage(static_cast<int>(wParam));
    return true;
  }
  if (hwnd == nullptr) return false;
  detail::Posted item;
  item.hwnd = hwnd;
  item.msg = uMsg;
  item.wParam = wParam;
  item.lParam = lParam;
  detail::Enqueue(std::move(item));
  return true;
}

bool SetTimer(HWND hwnd, UINT id, UINT elapse_ms) {
  if (detail::FindRecord(hwnd) == nullptr) return false;
  detail::Timer t;
  t.hwnd = hwnd;
  t.id = id;
  t.elapse_ms = elapse_ms;
  detail::AddTimer(t);
  return true;
}

// The null control limits the match to timers set on the window itself, so a control's timer with
// the same id keeps running.
bool KillTimer(HWND hwnd, UINT id) { return detail::RemoveTimer(hwnd, nullptr, id, false); }

}  // namespace DuiLib
