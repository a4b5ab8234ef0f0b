/*
 * Keeps named timing entries in one process-wide registry and turns clock readings into
 * millisecond statistics. A measured pass runs start, any number of marks, then stop: start sets
 * both time stamps, each mark measures from the previous stamp and moves it, and stop measures the
 * whole pass from the start. Passes are counted in stop, and until the skip count is reached no
 * times are recorded. An entry is created on first use if init has not made it.
 */
#include "TimeMeter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <mutex>
#include <stdexcept>

namespace qvlite {
namespace {

int64_t steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Atomic because setClock may swap the function while other threads are reading the time.
std::atomic<TimeMeter::Clock> g_clock{&steadyNow};

int64_t now() { return g_clock.load()(); }

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<TimeMeterEntry>> entries;
};

Registry& registry() {
  static Registry r;
  return r;
}

// Looks the entry up, creating it (skip 0, window 1000) when absent. Entries are only
// erased by remove(), which their owner calls after its last use.
TimeMeterEntry& entryFor(const std::string& name) {
  // The lock ends with this function, yet the returned reference stays valid: the map owns each
  // entry through a pointer, so later insertions do not move it.
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.entries.find(name);
  if (it == r.entries.end())
    it = r.entries.emplace(name, std::make_unique<TimeMeterEntry>(0, 1000, now())).first;
  return *it->second;
}

double msBetween(int64_t from, int64_t to) { return static_cast<double>(to - from) / 1e6; }

// Formats in two passes: the first only measures the length, the second writes into a buffer with
// one extra byte for the terminator, which the final resize drops.
std::string format(const char* fmt, const char* label, double a, double b, double c, double d) {
  const int n = std::snprintf(nullptr, 0, fmt, label, a, b, c, d);
  if (n < 0) throw std::runtime_error("Error during formatting.");
  std::string out(static_cast<size_t>(n) + 1, '\0');
  if (std::snprintf(out.data(), out.size(), fmt, label, a, b, c, d) < 0)
    throw std::runtime_error("Error during formatting.");
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

RollingStats::RollingStats(int32_t window)
    : window_(window), min_(std::numeric_limits<double>::max()), max_(std::numeric_limits<double>::min()) {}

void RollingStats::add(double sample) {
  min_ = std::min(min_, sample);
  max_ = std::max(max_, sample);
  if (window_ <= 0) return;  // a window of nothing keeps only the extremes
  // Once full, the oldest sample is overwritten and the sum adjusted. With window 3 and samples 1,
  // 2, 3, the cursor is back at 0; adding 4 replaces the 1, the sum goes from 6 to 9 and the
  // average is 3.
  if (static_cast<int32_t>(samples_.size()) >= window_) {
    sum_ -= samples_[static_cast<size_t>(cursor_)];
    samples_[static_cast<size_t>(cursor_)] = sample;
    sum_ += sample;
  } else {
    samples_.push_back(sample);
    sum_ += sample;
  }
  cursor_ = cursor_ + 1 >= window_ ? 0 : cursor_ + 1;
}

double RollingStats::average() const {
  return samples_.empty() ? 0.0 : sum_ / static_cast<double>(samples_.size());
}

TimeMeterEntry::TimeMeterEntry(int32_t skip, int32_t window_size, int64_t now_ns)
    : skip_count(skip), start_time(now_ns), last_time(now_ns), total(window_size), window(window_size) {}

void TimeMeter::setClock(Clock clock) { g_clock.store(clock ? clock : &steadyNow); }

bool TimeMeter::init(const std::string& name, int skip_count, int window) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // An entry made implicitly by start, stop, mark or report also counts as taken, so init has to
  // come before them.
  if (r.entries.count(name)) throw std::runtime_error("TimeMeter::init duplicated key (name=" + name + ")");
  r.entries.emplace(name, std::make_unique<TimeMeterEntry>(skip_count, window, now()));
  return true;
}

void TimeMeter::start(const std::string& name) {
  TimeMeterEntry& e = entryFor(name);
  // With a skip count of 2, passes 0 and 1 leave the stamps alone and the third is the first one
  // timed.
  if (e.call_count >= e.skip_count) e.start_time = e.last_time = now();
}

void TimeMeter::stop(const std::string& name) {
  TimeMeterEntry& e = entryFor(name);
  if (e.call_count >= e.skip_count) {
    const int64_t t = now();
    const double d = msBetween(e.start_time, t);
    e.total.add(d);
    e.last_period = d;
    e.last_time = t;
  }
  ++e.call_count;
}

void TimeMeter::mark(const std::string& name, const std::string& stage) {
  TimeMeterEntry& e = entryFor(name);
  auto it = e.stage_stats.find(stage);
  // A stage is registered even during skipped passes, so the report can list it with zeros before
  // it has a sample.
  if (it == e.stage_stats.end()) {
    e.stage_last[stage] = 0.0;
    it = e.stage_stats.emplace(stage, RollingStats(e.window)).first;
  }
  if (e.call_count < e.skip_count) return;
  const int64_t t = now();
  const double d = msBetween(e.last_time, t);
  e.stage_last[stage] = d;
  it->second.add(d);
  e.last_time = t;
}

std::string TimeMeter::report(const std::string& name) {
  const TimeMeterEntry& e = entryFor(name);
  // Also the result for a window of 0 or less, since no samples are stored then.
  if (e.total.count() == 0) return "";
  std::string out = "[" + name + "]: \n\t";
  if (e.call_count <= e.skip_count) return out;
  out += format("[%s] %.2f, avg:%.2f, min:%.2f, max:%.2f", "total", e.last_period, e.total.average(),
                e.total.minimum(), e.total.maximum());
  for (const auto& [stage, stats] : e.stage_stats) {
    // Without samples the extremes still hold their numeric-limit starting values, so zeros are
    // printed instead.
    const bool any = stats.count() > 0;
    out += format("\n\t[%s] %.2f, avg:%.2f, min:%.2f, max:%.2f", stage.c_str(), e.stage_last.at(stage),
                  any ? stats.average() : 0.0, any ? stats.minimum() : 0.0, any ? stats.maximum() : 0.0);
  }
  return out;
}

void TimeMeter::remove(const std::string& name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Destroys the entry, so no thread may still be using a reference to it; an unknown name is
  // ignored.
  r.entries.erase(name);
}

}  // namespace qvlite
