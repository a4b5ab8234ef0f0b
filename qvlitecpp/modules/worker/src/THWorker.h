// Base of every pipeline stage of a tracker session.
//
// A worker has a process-unique name (also its TimeMeter entry), an optional thread that
// runs one iteration (work + postProcess) per trigger, downstream workers that it
// triggers after each iteration, an optional debug video recorder and a borrowed section
// of its session's configuration.
//
// Thread safety: wake, stop and the triggers of postProcess may come from any thread.
// A trigger that arrives while the worker is busy is dropped; a stop is never lost.
// runIteration may come from any thread too: iterations, on the worker's own thread or
// not, run one at a time; betweenIterations runs a caller's step in the same turns. An
// exception out of an iteration on the worker's own thread is logged and the worker goes
// on. Owners stop the first worker of a chain, join every worker that has a thread, and
// only then destroy the workers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ConfigStore.h"
#include "ImageLogger.h"

namespace qvlite {

class THWorker {
 public:
  static constexpr int kReportEvery = 300;

  explicit THWorker(const std::string& base_name);
  virtual ~THWorker();
  THWorker(const THWorker&) = delete;
  THWorker& operator=(const THWorker&) = delete;

  // One iteration of the stage.
  virtual void work() = 0;

  // Starts the thread: one iteration per trigger, or back to back with free_run.
  void start(bool free_run);
  void run(bool free_run);
  // One iteration (work + postProcess) on the calling thread, after the one in progress.
  void runIteration();
  // Runs `step` on the calling thread between two iterations, never beside one: a session's
  // static calls take turns with its thread this way. `step` must not run an iteration.
  template <class Step>
  decltype(auto) betweenIterations(Step&& step) {
    std::lock_guard<std::mutex> lock(iteration_mutex_);
    return step();
  }
  void postProcess();
  bool addNext(THWorker* next);
  void wake();
  void stop();
  void join();

  // `config` stays owned by the session; `section` names the object whose
  // "print_fps_log" member switches the timing reports.
  void setConfig(const SessionConfig* config, const std::string& section);
  void setVideoLogger(int32_t fps, int32_t skip_count, int32_t max_count, const std::vector<std::string>& file_names,
                      const std::vector<int32_t>& resolution);

  const std::string& name() const { return name_; }
  bool running() const { return running_.load(); }
  // Iterations counted while "print_fps_log" is on.
  uint64_t iterationCount() const { return iteration_count_.load(); }
  // Iterations finished by the worker's own thread.
  uint64_t threadIterations() const { return thread_iterations_.load(); }
  // True while the thread waits for a trigger.
  bool waitingForTrigger() const;

 protected:
  ImageLogger* videoLogger() { return video_logger_.get(); }

 private:
  void trigger();
  bool printFpsLog() const;

  std::string name_;
  std::atomic<uint64_t> iteration_count_{0};
  const SessionConfig* config_ = nullptr;
  std::string config_section_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::mutex iteration_mutex_;  // held for a whole iteration, whichever thread runs it
  std::condition_variable cv_;
  std::atomic<bool> running_{false};
  bool triggered_ = false;
  bool waiting_ = false;
  std::vector<THWorker*> next_;
  std::unique_ptr<ImageLogger> video_logger_;
  std::atomic<uint64_t> thread_iterations_{0};
};

}  // namespace qvlite
