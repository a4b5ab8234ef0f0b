// Process-wide named interval statistics of the pipeline stages and detectors.
//
// Each entry measures start-to-stop periods (after skipping its first `skip` stops) and
// named stages between marks, with rolling averages over a window and all-time extremes.
//
// Thread safety: the registry is locked for every lookup, insertion and removal. An
// entry's values are changed only by the thread that owns the measured code (one entry
// per worker or detector), so the values themselves take no lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qvlite {

// Rolling average over the last `window` samples; minimum and maximum over all samples.
class RollingStats {
 public:
  explicit RollingStats(int32_t window);
  void add(double sample);
  double average() const;  // 0 without samples
  double minimum() const { return min_; }
  double maximum() const { return max_; }
  size_t count() const { return samples_.size(); }

 private:
  int32_t window_;
  int32_t cursor_ = 0;
  double sum_ = 0.0;
  double min_;
  double max_;
  std::vector<double> samples_;
};

struct TimeMeterEntry {
  TimeMeterEntry(int32_t skip, int32_t window, int64_t now_ns);
  int32_t call_count = 0;
  int32_t skip_count;
  int64_t start_time;
  int64_t last_time;
  std::map<std::string, double> stage_last;
  std::map<std::string, RollingStats> stage_stats;
  double last_period = 0.0;
  RollingStats total;
  int32_t window;
};

class TimeMeter {
 public:
  // Monotonic nanoseconds; tests replace it to drive time by hand (nullptr restores).
  using Clock = int64_t (*)();
  static void setClock(Clock clock);

  // Creates the entry; throws std::runtime_error when the name is taken.
  static bool init(const std::string& name, int skip_count, int window);
  static void start(const std::string& name);
  static void stop(const std::string& name);
  static void mark(const std::string& name, const std::string& stage);
  static std::string report(const std::string& name);
  static void remove(const std::string& name);
};

}  // namespace qvlite
